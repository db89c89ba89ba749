/*
 * Splits a host text into items and reads each as a bare host or host:port. One walker,
 * read_items, drives both parse_host_list and hosts_without_port, so the two accept and refuse
 * exactly the same texts and differ only in what they keep. Ports are converted by hand and
 * refused with boost::bad_lexical_cast.
 */
#include "network/host_list.hpp"

#include <boost/lexical_cast/bad_lexical_cast.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "network/log_escape.hpp"

namespace net {

namespace {

// Each of these ends an item; two in a row give an empty piece, which read_items skips.
constexpr std::string_view separators = "\r\n,; \t";
constexpr std::string_view white_space = " \t\n\v\f\r";
constexpr int default_port = 443;

// Input that is empty or all white space gives an empty view.
std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(white_space);
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(white_space);
    return s.substr(first, last - first + 1);
}

[[noreturn]] void bad_port() { throw boost::bad_lexical_cast(typeid(std::string), typeid(int)); }

// An optional sign and one or more decimal digits within the int range.
int parse_port(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    // A sign is taken only at the very start, so "+" or "-" alone is refused by the next check.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) bad_port();
    // Accumulated as a negative number, whose range reaches the int minimum.
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') bad_port();
        // Each digit is subtracted. For example, "-2147483648" reaches the int minimum and is
        // kept, while "2147483648" reaches the same value and is refused once negated below. The
        // check after every digit keeps the 64-bit value from overflowing on long digit runs.
        value = value * 10 - (c - '0');
        if (value < std::numeric_limits<int>::min()) bad_port();
    }
    if (!negative) {
        value = -value;
        if (value > std::numeric_limits<int>::max()) bad_port();
    }
    return static_cast<int>(value);
}

// Calls item(host, has_port, port) for every item that names a host, in order.
template <class Item>
void read_items(const std::string& text, Item item) {
    const std::string_view all(text);
    std::size_t start = 0;
    while (start < all.size()) {
        // For the last item find_first_of gives npos; min clamps it to the end, and start then
        // passes size, which ends the loop.
        const auto end = std::min(all.find_first_of(separators, start), all.size());
        const std::string_view piece = trim(all.substr(start, end - start));
        start = end + 1;
        if (piece.empty()) continue;
        std::string_view host = piece;
        int port = default_port;
        // Only the first colon splits, so "h:1:2" hands "1:2" to parse_port, which refuses the
        // whole text.
        const auto colon = piece.find(':');
        if (colon != std::string_view::npos) {
            host = trim(piece.substr(0, colon));
            // Converted before the host is looked at, so ":x" and "#h:x" fail rather than vanish.
            port = parse_port(trim(piece.substr(colon + 1)));
        }
        if (host.empty()) continue;
        if (host.front() == '#' || host.front() == ';' || host.front() == '/' || host.front() == '%') continue;
        item(host, colon != std::string_view::npos, port);
    }
}

}  // namespace

Host_list parse_host_list(const std::string& text) {
    Host_list hosts;
    // Every item is kept, duplicates included, with port 443 when none was written.
    read_items(text, [&](std::string_view host, bool, int port) { hosts.emplace_back(std::string(host), port); });
    return hosts;
}

std::vector<std::string> hosts_without_port(const std::string& text) {
    std::vector<std::string> hosts;
    read_items(text, [&](std::string_view host, bool has_port, int) {
        if (!has_port) hosts.emplace_back(host);
    });
    return hosts;
}

// Each host is searched linearly in allowed, so the cost is hosts times allowed. An empty hosts
// list gives the empty string.
std::string first_disallowed_host(const Host_list& hosts, const Host_list& allowed) {
    for (const Host_port& host : hosts)
        if (std::find(allowed.begin(), allowed.end(), host) == allowed.end())
            return kx::escape_control(host.first) + ":" + std::to_string(host.second);
    return {};
}

}  // namespace net
