/*
 * Sends the request that starts a search (hosts, offset and stride) and the resume request
 * (solution text and signed age) through their text form. It checks the exact payloads and shows
 * that a damaged text throws Archive_error without changing the receiver.
 */
#include <gtest/gtest.h>

#include "archive/archive_error.hpp"
#include "archive/request_payloads.hpp"

using namespace archive;

TEST(RequestPayloads, SearchStart) {
    net::Search_start s;
    s.hosts = {{"alpha", 5001}, {"b", 7}};
    s.offset = 1;
    s.stride = 3;
    const std::string text = to_text(s);
    EXPECT_EQ(text, "22 serialization::archive 9 0 0 2 0 0 0 5 alpha 5001 1 b 7 1 3");
    net::Search_start back;
    from_text(text, back);
    EXPECT_EQ(back.hosts, s.hosts);
    EXPECT_EQ(back.offset, 1);
    EXPECT_EQ(back.stride, 3);
    EXPECT_EQ(to_text(net::Search_start{}), "22 serialization::archive 9 0 0 0 0 0 1");
    // The count 900000 is followed by only one host, so the read fails, and back keeps the hosts
    // it read before.
    EXPECT_THROW(from_text("22 serialization::archive 9 0 0 900000 0 0 0 5 alpha 5001", back), Archive_error);
    EXPECT_EQ(back.hosts, s.hosts);
}

TEST(RequestPayloads, ResumeSolution) {
    const net::Resume_solution r{"f = x + 1", -9000000000LL};
    const std::string text = to_text(r);
    // The age is below the 32-bit range and is written with its sign.
    EXPECT_EQ(text, "22 serialization::archive 9 9 f = x + 1 -9000000000");
    net::Resume_solution back;
    from_text(text, back);
    EXPECT_EQ(back.text, r.text);
    EXPECT_EQ(back.age, r.age);
    EXPECT_THROW(from_text("22 serialization::archive 9 9 f = x", back), Archive_error);
    EXPECT_EQ(back.text, r.text);
}
