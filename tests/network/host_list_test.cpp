// Host list texts: separators, trimming, ports, comment items, and texts refused as a whole.

#include "network/host_list.hpp"

#include <gtest/gtest.h>

#include <boost/lexical_cast/bad_lexical_cast.hpp>

#include <string>
#include <vector>

namespace {

using net::Host_list;

// Commas, semicolons and whitespace all separate items, and the default port is 443. Items
// starting with '#', '/' or '%' are dropped, as is an item with an empty host. Duplicates are
// kept, and a port may take any int value, including a sign.
TEST(HostList, ReadsItemsInOrder) {
    const struct {
        std::string text;
        Host_list hosts;
    } cases[] = {
        {"alpha, beta:8080;gamma", {{"alpha", 443}, {"beta", 8080}, {"gamma", 443}}},
        {"  alpha  \r\n\n beta:22 ", {{"alpha", 443}, {"beta", 22}}},
        {"", {}},
        {" ,;\t\r\n", {}},
        {"alpha:+7", {{"alpha", 7}}},
        {"alpha:-1", {{"alpha", -1}}},
        {"alpha:2147483647;b:-2147483648", {{"alpha", 2147483647}, {"b", -2147483647 - 1}}},
        {":80", {}},
        {"#alpha;/alpha,%alpha:80 ;beta", {{"beta", 443}}},
        {"\vbeta\f", {{"beta", 443}}},
        {"a,a", {{"a", 443}, {"a", 443}}},
    };
    for (const auto& c : cases) EXPECT_EQ(net::parse_host_list(c.text), c.hosts) << c.text;
}

TEST(HostList, BadPortRefusesTheWholeText) {
    // A single bad port fails the whole text, even one inside a comment item or after a good item.
    for (const char* text : {"alpha:", "alpha : 80", "alpha:1:2", "alpha:2147483648", "alpha:-2147483649",
                             "alpha:+", "alpha:-", "alpha:0x10", "ok, :x", "#alpha:x", "alpha:99999999999999999999"}) {
        try {
            net::parse_host_list(text);
            ADD_FAILURE() << "accepted " << text;
        } catch (const boost::bad_lexical_cast& e) {
            // This is the message of boost::bad_lexical_cast.
            EXPECT_STREQ(e.what(), "bad lexical cast: source type value could not be interpreted as target");
        }
    }
}

TEST(HostList, HostsWithoutPortAreNamed) {
    const struct {
        std::string text;
        std::vector<std::string> hosts;
    } cases[] = {
        {"", {}},
        {"alpha:1, beta:2", {}},
        {"alpha, beta:8080;gamma", {"alpha", "gamma"}},
        {" alpha \t", {"alpha"}},
        {"#alpha, /beta, :80", {}},
    };
    // Only items without a port are named, in text order.
    for (const auto& c : cases) EXPECT_EQ(net::hosts_without_port(c.text), c.hosts) << c.text;
    // A bad port anywhere still throws, even when other items lack a port.
    EXPECT_THROW(net::hosts_without_port("alpha, beta:x"), boost::bad_lexical_cast);
}

TEST(HostList, DisallowedHostsAreNamedEscaped) {
    const Host_list allowed = {{"alpha", 443}, {"beta", 8080}};
    EXPECT_EQ(net::first_disallowed_host({}, {}), "");
    // Order and duplicates in the checked list do not matter, as long as each host and port pair
    // is allowed.
    EXPECT_EQ(net::first_disallowed_host({{"beta", 8080}, {"alpha", 443}, {"alpha", 443}}, allowed), "");
    EXPECT_EQ(net::first_disallowed_host({{"alpha", 443}, {"beta", 443}}, allowed), "beta:443");
    // Hosts are compared case-sensitively, and a matching host with a different port counts as
    // disallowed.
    EXPECT_EQ(net::first_disallowed_host({{"Alpha", 443}}, allowed), "Alpha:443");
    // Control bytes in the named host are escaped.
    EXPECT_EQ(net::first_disallowed_host({{"al\x1b[2J", 1}}, {}), "al\\x1B[2J:1");
}

}  // namespace
