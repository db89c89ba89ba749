// Host list texts: every text either reads into pairs that hold no separator and no empty or
// comment host, or is refused with the conversion error.

#include <boost/lexical_cast/bad_lexical_cast.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "network/host_list.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const net::Host_list hosts = net::parse_host_list(text);
        for (const auto& host : hosts) {
            if (host.first.empty() || host.first.find_first_of("\r\n,; \t") != std::string::npos) std::abort();
            if (host.first.front() == '#' || host.first.front() == '/' || host.first.front() == '%') std::abort();
        }
        (void)net::first_disallowed_host(hosts, hosts);
    } catch (const boost::bad_lexical_cast&) {
    }
    return 0;
}
