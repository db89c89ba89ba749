/*
 * Checks the text form of a search-progress record. Writing a record with one front item gives a
 * fixed payload. Reading that payload restores the counters and the item, and writing the result
 * gives the same text again. Damaged payloads throw Archive_error and leave the receiver's fields
 * as they were.
 */
#include <gtest/gtest.h>

#include <string>

#include "archive/archive_error.hpp"
#include "archive/progress_archive.hpp"

using archive::Archive_error;

namespace {

// The payload that the record built in WorkedExample must produce; the refusal test edits copies
// of it.
const std::string worked_example =
    "22 serialization::archive 9 0 0 1200 7 4 0 0 0 0 1 0 0 0 0 0 0 0 0 0 1 0 0 0 0 0 0 0 1 0 0 0 0 0 0 2.5 0 0 0 "
    "0 0 0 0.25 3 2 0 0.25 1";

}  // namespace

TEST(ProgressArchive, WorkedExample) {
    evo::Search_progress p;
    p.evaluations = 1200;
    p.generations = 7;
    p.active_threads = 4;
    evo::Solution s;
    s.equations.emplace_back();
    s.equations[0].code.ops.push_back(math::RegisterOp(math::Op::constant(2.5)));
    p.front.items.emplace_back(evo::Individual<evo::Solution>(std::move(s), 0.25, 3), 0.25, 1.0);
    EXPECT_EQ(archive::to_text(p), worked_example);

    evo::Search_progress back;
    archive::from_text(worked_example, back);
    EXPECT_EQ(back.evaluations, 1200);
    EXPECT_EQ(back.generations, 7);
    EXPECT_EQ(back.active_threads, 4);
    ASSERT_EQ(back.front.items.size(), 1u);
    const auto& item = back.front.items[0];
    EXPECT_EQ(item.individual.score, 0.25);
    EXPECT_EQ(item.individual.age, 3);
    EXPECT_EQ(item.objectives[0], 0.25);
    EXPECT_EQ(item.objectives[1], 1.0);
    // The used flags were never set on the written solution, yet they read back as {1}: the reader
    // derives them from the code, which here is one constant.
    EXPECT_EQ(item.individual.genome.equations[0].used, std::vector<char>{1});
    // Writing the read record gives the same text, so the read kept everything the writer emits.
    EXPECT_EQ(archive::to_text(back), worked_example);

    // An empty front: only its class information and its item vector's, count 0, item version 0.
    EXPECT_EQ(archive::to_text(evo::Search_progress()), "22 serialization::archive 9 0 0 0 0 0 0 0 0 0 0 0");
}

TEST(ProgressArchive, RefusalsLeaveTheRecordIntact) {
    std::string bad_argument = worked_example;
    // A one-argument operator whose argument names no earlier instruction.
    bad_argument.replace(bad_argument.find(" 0 2.5 0 0 0"), 12, " 7 2.5 0 0 0");
    // Refused texts: an argument index changed to 7, the payload cut by two characters, 3000000000
    // in the place of the item count, and 10 in place of 9 in the header.
    const std::string refused[] = {
        bad_argument,
        worked_example.substr(0, worked_example.size() - 2),
        "22 serialization::archive 9 0 0 1200 7 4 0 0 0 0 3000000000 0",
        "22 serialization::archive 10 0 0 1200 7 4 0 0 0 0 0 0",
    };
    for (const std::string& text : refused) {
        SCOPED_TRACE(text);
        evo::Search_progress kept;
        // A value that none of the payloads holds; it must still be there after each refused read.
        kept.generations = 99;
        EXPECT_THROW(archive::from_text(text, kept), Archive_error);
        EXPECT_EQ(kept.generations, 99);
    }
}
