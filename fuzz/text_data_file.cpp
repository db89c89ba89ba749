// A text data file of any bytes through the reader, under small limits; also the first token
// through the fast cell conversion against Boost's lexical conversion.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include <boost/lexical_cast/try_lexical_convert.hpp>

#include "archive/cell_number.hpp"
#include "archive/legacy_data_set.hpp"

namespace {

bool same_float(float a, float b) {
    if (a != a && b != b) return true;
    std::uint32_t x, y;
    std::memcpy(&x, &a, 4);
    std::memcpy(&y, &b, 4);
    return x == y;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    // The token runs up to the first space, tab, CR, LF or comma, at most 64 bytes. With no
    // separator, find_first_of gives npos and the cap of 64 applies. Example: "1.5,2" gives "1.5".
    const std::string token = text.substr(0, std::min<std::size_t>(text.find_first_of(" \t\r\n,"), 64));
    float fast = 0.0f, reference = 0.0f;
    const bool fast_ok = quorix::read_cell_float(token, fast);
    const bool reference_ok = boost::conversion::try_lexical_convert(token, reference);
    // The two readers must agree on whether the token is accepted and, when it is, on the exact
    // bits.
    if (fast_ok != reference_ok || (fast_ok && !same_float(fast, reference))) std::abort();

    // Small limits: 64 KiB in all and 4 KiB for the first line.
    quorix::Text_read_limits limits;
    limits.max_bytes = 1 << 16;
    limits.max_first_line_bytes = 1 << 12;
    quorix::data_set record;
    // The record is preloaded with one known cell and one symbol, so that a refused read can be
    // checked to leave it as it was.
    record.X_.resize(1, 1);
    record.X_(0, 0) = 42.0f;
    record.X_symbols_ = {"kept"};
    std::istringstream in(text);
    std::string error;
    // A successful read must leave a valid record and no message. A failed one must give a message
    // and keep the preloaded contents.
    if (record.read_text(in, error, limits)) {
        if (!record.is_valid() || !error.empty()) std::abort();
    } else if (error.empty() || record.X_.size1() != 1 || record.X_(0, 0) != 42.0f || record.X_symbols_.size() != 1) {
        std::abort();
    }
    return 0;
}
