/*
 * Checks the text form of a reply made of an error flag and a message. Success and error replies
 * must write to fixed payloads. Reading accepts a message with or without a trailing space and one
 * with a line break. It refuses a wrong length, a flag other than 0 or 1, and a missing message,
 * and each time leaves the receiver's message unchanged.
 */
#include <gtest/gtest.h>

#include "archive/archive_error.hpp"
#include "archive/reply_archive.hpp"

using namespace archive;

TEST(ReplyArchive, GoldenPayloads) {
    EXPECT_EQ(to_text(net::make_success("Stopped search successfully")),
              "22 serialization::archive 9 0 0 0 27 Stopped search successfully");
    EXPECT_EQ(to_text(net::make_error("")), "22 serialization::archive 9 0 0 1 0 ");
    // A default Error_code counts as an error with a fixed message, so a reply that was never set
    // reads as a failure.
    EXPECT_TRUE(net::Error_code().error);
    EXPECT_EQ(net::Error_code().message, "Error code not set");
}

TEST(ReplyArchive, Reading) {
    struct Case {
        const char* text;
        bool accepted;
        bool error;
        const char* message;
    };
    // Each message follows its character count: the 27-character text is refused when its count
    // says 28, and the count 9 includes the line break.
    const Case cases[] = {
        {"22 serialization::archive 9 0 0 0 27 Stopped search successfully", true, false, "Stopped search successfully"},
        {"22 serialization::archive 9 0 0 1 0 ", true, true, ""},
        {"22 serialization::archive 9 0 0 1 0", true, true, ""},
        {"22 serialization::archive 9 0 0 1 9 two\nlines", true, true, "two\nlines"},
        {"22 serialization::archive 9 0 0 0 28 Stopped search successfully", false, false, ""},
        {"22 serialization::archive 9 0 0 2 2 ok", false, false, ""},
        {"22 serialization::archive 9 0 0 0", false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        net::Error_code r = net::make_success("before");
        if (c.accepted) {
            from_text(c.text, r);
            EXPECT_EQ(r.error, c.error);
            EXPECT_EQ(r.message, c.message);
        } else {
            EXPECT_THROW(from_text(c.text, r), Archive_error);
            EXPECT_EQ(r.message, "before");
        }
    }
}
