#include "archive/progress_reply_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive_error.hpp"
#include "archive/progress_archive.hpp"

namespace {

using Item = decltype(evo::Search_progress::front)::Item;

// A front item of one equation c * x0 + k (or of no instruction when k is negative), with its
// score and age; distinct k give distinct texts.
Item item(double k, int age = 3) {
    evo::Solution s;
    s.equations.emplace_back();
    auto& ops = s.equations[0].code.ops;
    if (k >= 0) {
        ops.emplace_back(math::Op::var(0));
        ops.emplace_back(math::Op::constant(2.5));
        ops.emplace_back(math::Op(math::op::MULTIPLY), 0, 1);
        ops.emplace_back(math::Op::constant(k));
        ops.emplace_back(math::Op(math::op::ADD), 2, 3);
    }
    return Item(evo::Individual<evo::Solution>(std::move(s), k + 0.5, age), k, 10.0 - k);
}

std::string reply(std::int64_t evaluations, const std::vector<Item>& items) {
    evo::Search_progress p;
    p.evaluations = evaluations;
    p.generations = evaluations / 10;
    p.active_threads = 2;
    p.front.items = items;
    return archive::to_text(p);
}

// What the plain reader makes of the text, as text again.
std::string plain(const std::string& text) {
    evo::Search_progress p;
    archive::from_text(text, p);
    return archive::to_text(p);
}

TEST(ProgressReplyReader, ReadsAsThePlainReaderAndReusesUnchangedItems) {
    const Item a = item(1), b = item(2), c = item(3), d = item(4), bare = item(-1);
    // Line breaks after the header, whose form is fixed.
    std::string spaced = reply(70, {c, a, d});
    for (std::size_t at = spaced.find(' ', 30); at != std::string::npos; at = spaced.find(' ', at + 3))
        spaced.replace(at, 1, " \n");
    std::string signed_age = reply(80, {c, a, d});
    signed_age.replace(signed_age.rfind(" 3 "), 3, " +3 ");
    const struct {
        const char* what;
        std::string text;
        std::size_t reused;
    } steps[] = {
        {"first reply", reply(10, {a, b, c}), 0},
        // Only the counters changed: nothing else is read.
        {"same front", reply(20, {a, b, c}), 3},
        // The first item introduces the classes, so it is read whenever the front changes.
        {"one dropped, one new", reply(30, {a, c, d}), 1},
        {"another item first", reply(40, {c, a, d}), 1},
        {"an item twice", reply(50, {c, d, d}), 2},
        // The item without instructions leaves the operator classes to the next one.
        {"first item without code", reply(60, {bare, a, d}), 1},
        {"other white space", spaced, 0},
        {"same again", spaced, 3},
        {"a sign the writer never puts", signed_age, 0},
        {"after it", reply(90, {c, a, d}), 0},
        {"empty front", reply(100, {}), 0},
    };
    archive::Progress_reply_reader reader;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        reader.read(step.text);
        EXPECT_EQ(archive::to_text(reader.progress()), plain(step.text));
        EXPECT_EQ(reader.reused_items(), step.reused);
    }
}

TEST(ProgressReplyReader, RefusalsLeaveTheLastRecord) {
    const Item a = item(1), b = item(2);
    archive::Progress_reply_reader reader;
    reader.read(reply(10, {a, b}));
    const std::string held = archive::to_text(reader.progress());

    // A new item whose addition names an instruction after it, beside one seen before.
    Item bad = item(5);
    bad.individual.genome.equations[0].code.ops[4].args[1] = 7;
    std::string cut = reply(20, {a, b});
    cut.resize(cut.size() - 4);
    // Beside the same front, a thread count no int holds.
    std::string threads = reply(20, {a, b});
    threads.replace(threads.find(" 20 2 2 "), 8, " 20 2 3000000000 ");
    for (const std::string& text : {reply(20, {a, b, bad}), reply(20, {a, bad, b}), cut, threads}) {
        EXPECT_THROW(plain(text), archive::Archive_error);
        EXPECT_THROW(reader.read(text), archive::Archive_error);
        EXPECT_EQ(archive::to_text(reader.progress()), held);
    }
    reader.read(reply(30, {a, b}));
    EXPECT_EQ(reader.reused_items(), 2u);
    reader.read(reply(40, {a, item(9), b}));
    EXPECT_EQ(reader.reused_items(), 1u);
}

}  // namespace
