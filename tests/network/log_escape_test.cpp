/*
 * Checks that escape_control turns control bytes, including NUL and 0x7F, into uppercase \xHH
 * escapes, and leaves printable ASCII and bytes above 0x7F as they are.
 */
#include "network/log_escape.hpp"

#include <gtest/gtest.h>

namespace {

TEST(LogEscape, ControlCharactersBecomeHexEscapes) {
    using namespace std::string_literals;
    const struct {
        std::string text, logged;
    } cases[] = {
        {"host-1.example", "host-1.example"},
        {"line\nforged> entry", "line\\x0Aforged> entry"},
        {"\x1b[2Jbell\a\r\t", "\\x1B[2Jbell\\x07\\x0D\\x09"},
        {"nul\0end"s, "nul\\x00end"},
        {"del\x7f", "del\\x7F"},
        {"caf\xe9 \xc3\xa9", "caf\xe9 \xc3\xa9"},  // bytes above 0x7F pass unchanged
        {"", ""},
    };
    // The expected escaped text is printed with any failure.
    for (const auto& c : cases) EXPECT_EQ(kx::escape_control(c.text), c.logged) << c.logged;
}

}  // namespace
