/*
 * Checks the text archive's conventions against exact expected strings. It covers the accepted
 * header versions, how numbers and length-prefixed strings are written, where class information
 * appears, and how older class versions of options and contexts are read and brought up to date.
 * It also covers base64 blocks of doubles, and data sets whose hashes and statistics are rebuilt
 * when read. Most tests write through the shared write helper, read the text back and compare
 * both. A trailing marker value such as 5 or 42 shows exactly where reading stopped.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "archive/archive_error.hpp"
#include "archive/data_set_archive.hpp"
#include "archive/expression_archive.hpp"
#include "archive/options_archive.hpp"
#include "archive/reply_archive.hpp"
#include "archive_test_support.hpp"

using archive::Archive_error;
using namespace archive_test;

namespace {

// Compares doubles by their bit patterns, so that a negative zero cannot pass as a positive one
// the way it would with ==.
std::uint64_t bits(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

}  // namespace

// Versions 8 and 9 are accepted. Versions 10 and 18, a misspelt signature, an empty text, an
// oversized leading length and a nonzero value after the version are all refused.
TEST(ArchiveConventions, HeaderVersionsAndSignature) {
    net::Error_code r;
    EXPECT_NO_THROW(archive::from_text("22 serialization::archive 9 0 0 0 2 ok", r));
    EXPECT_NO_THROW(archive::from_text("22 serialization::archive 8 0 0 0 2 ok", r));
    for (const char* bad : {"22 serialization::archive 10 0 0 0 2 ok", "22 serialization::archive 18 0 0 0 2 ok",
                            "22 serialization::archivX 9 0 0 0 2 ok", "", "4000000000 serialization::archive 9",
                            "22 serialization::archive 9 1 0 0 2 ok"}) {
        SCOPED_TRACE(bad);
        // Prefilled, so that the check below proves a refused read leaves the target's message
        // unchanged.
        net::Error_code kept = net::make_success("kept");
        EXPECT_THROW(archive::from_text(bad, kept), Archive_error);
        EXPECT_EQ(kept.message, "kept");
    }
}

TEST(ArchiveConventions, NumberForms) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        const char* text;
    };
    // NaN and infinity are written as words and whole values carry no decimal point. Other values
    // get up to 17 significant digits, so 0.1 shows as 0.10000000000000001 while 2.5 stays 2.5,
    // and -0.0 is written as plain 0.
    const Case cases[] = {
        {nan, "nan"},         {-nan, "-nan"},     {inf, "inf"},
        {-inf, "-inf"},       {2.5, "2.5"},       {1.0, "1"},
        {0.5, "0.5"},         {-0.0, "0"},        {0.1, "0.10000000000000001"},
        {1e300, "1.0000000000000001e+300"},       {-3.0, "-3"},
        {5e-324, "4.9406564584124654e-324"},      {123456789012.0, "123456789012"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = write(c.value);
        EXPECT_EQ(text, header + " " + c.text);
        // Prefilled with 7, so that a read that stores nothing cannot pass.
        double back = 7.0;
        read(text, back);
        // A NaN is checked only as a NaN. A negative zero is expected back as positive zero,
        // because it was written as 0.
        if (std::isnan(c.value)) EXPECT_TRUE(std::isnan(back));
        else EXPECT_EQ(bits(back), bits(c.value == 0 ? 0.0 : c.value));
    }
    // Floats get up to nine significant digits, so 0.7f is written as 0.69999999.
    EXPECT_EQ(write(0.1f, 3.14159265f, 0.7f), header + " 0.1 3.1415927 0.69999999");
}

// Each string is preceded by its length, so empty text, text of spaces only and text with line
// breaks all survive. The trailing 5 must be the next value read.
TEST(ArchiveConventions, StringsByCount) {
    const std::string texts[] = {"", "a b", "line\nbreak ", "  "};
    for (const std::string& s : texts) {
        std::string back = "x";
        int after = 0;
        read(write(s, 5), back, after);
        EXPECT_EQ(back, s);
        EXPECT_EQ(after, 5);
    }
    // An empty string leaves two spaces: one after its count of 0 and one before the next value.
    EXPECT_EQ(write(std::string(), 5), header + " 0  5");
}

TEST(ArchiveConventions, ClassInformationOnlyAtFirstOccurrence) {
    // An empty collection writes no class information for its items; it comes with the first
    // item that occurs later.
    EXPECT_EQ(write(std::vector<evo::Variable_options>(), evo::Variable_options()),
              header + " 0 0 0 2 0 2 0 0.5 5 <row> 6 <none> 0 0 0 2 0 6 <none> 6 <none> 0 1 0 1 1");
    // A constant leaf: operator, then no children; the second tree carries no class information.
    const math::Expression constant(math::Op::constant(2.5));
    const math::Expression variable(math::Op::var(1));
    EXPECT_EQ(write(constant, variable), header + " 0 0 0 0 0 2.5 0 0 0 0 0 0 0 2 0 0 1 0 0 0");
    // Vectors of numbers carry none at all.
    EXPECT_EQ(write(std::vector<double>{1.5}, std::vector<int>{3, 4}), header + " 1 0 1.5 2 0 3 4");
}

TEST(ArchiveConventions, VariableOptionsByClassVersion) {
    // Members 1, 2, 3, [4,] 5 and 6, then for versions below 2 a bool, an enumeration and a
    // string that are discarded; a trailing int shows where reading stopped.
    struct Case {
        const char* text;
        const char* second_expression;
        bool full;
    };
    const Case cases[] = {
        {" 0 0 1 0.25 2 xx 1 3 1 7 3 abc 42", "<none>", false},
        {" 0 1 1 0.25 2 xx 2 ww 1 3 1 7 3 abc 42", "ww", false},
        {" 0 2 1 0.25 2 xx 2 ww 1 3 1 4 1 2 of 2 sc 0.5 3 1 2 c1 42", "ww", true},
        {" 0 3 1 0.25 2 xx 2 ww 1 3 1 4 1 2 of 2 sc 0.5 3 1 2 c1 42", "ww", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        evo::Variable_options o;
        int after = 0;
        read(header + c.text, o, after);
        EXPECT_EQ(after, 42);
        EXPECT_TRUE(o.smooth);
        EXPECT_EQ(o.smooth_amount, 0.25);
        EXPECT_EQ(o.smooth_x, "xx");
        EXPECT_EQ(o.smooth_weight, c.second_expression);
        EXPECT_TRUE(o.missing);
        EXPECT_EQ(o.missing_method, 3);
        // A default-built object supplies the expected values of the members that versions 0 and 1
        // do not carry.
        const evo::Variable_options d;
        EXPECT_EQ(o.outliers, c.full ? true : d.outliers);
        EXPECT_EQ(o.outlier_threshold, c.full ? 4.0 : d.outlier_threshold);
        EXPECT_EQ(o.normalize, c.full ? true : d.normalize);
        EXPECT_EQ(o.normalize_offset, c.full ? "of" : d.normalize_offset);
        EXPECT_EQ(o.normalize_scale, c.full ? "sc" : d.normalize_scale);
        EXPECT_EQ(o.applied_offset, c.full ? 0.5 : d.applied_offset);
        EXPECT_EQ(o.applied_scale, c.full ? 3.0 : d.applied_scale);
        EXPECT_EQ(o.condition, c.full ? true : d.condition);
        EXPECT_EQ(o.condition_expression, c.full ? "c1" : d.condition_expression);
    }
}

// Lists of 80, 83 or 90 archived operators all come back with exactly 83 entries. Each archived
// entry " 1 2" is enabled with weight 2, entries past the archive are disabled with weight 1, and
// entries beyond 83 are dropped.
TEST(ArchiveConventions, FunctionOptionsBroughtTo83) {
    for (int archived : {80, 83, 90}) {
        SCOPED_TRACE(archived);
        std::string text = header + " 0 0 0 0 " + std::to_string(archived) + " 0 0 0";
        for (int i = 0; i < archived; ++i) text += " 1 2";
        evo::Function_options f;
        read(text, f);
        ASSERT_EQ(f.ops.size(), 83u);
        for (int i = 0; i < 83; ++i) {
            EXPECT_EQ(f.ops[i].enabled, i < archived);
            EXPECT_EQ(f.ops[i].weight, i < archived ? 2.0 : 1.0);
        }
    }
}

TEST(ArchiveConventions, ContextVersionsAndRepairs) {
    // Names a, b, c; no ids; 82 weights of 2; no sub-contexts; counts 1 and 3; then, at version
    // 1, the given column list, 4 history rows and 9 columns.
    auto text = [](int version, const std::string& columns, int weights) {
        std::string t = header + " 0 " + std::to_string(version) + " 0 0 3 0 1 a 1 b 1 c 0 0 0 0 " +
                        std::to_string(weights) + " 0";
        for (int i = 0; i < weights; ++i) t += " 2";
        t += " 0 0 0 1 1 3";
        if (version >= 1) t += " " + columns + " 4 9";
        return t;
    };
    struct Case {
        int version;
        std::string columns;
        int weights;
        std::vector<int> want_columns;
        int want_history;
    };
    // Version 0 has no column list, so the columns become 0,1,2 for the three names and
    // history_rows keeps its prior 7. At version 1 a list of three columns is kept, but a list of
    // two is replaced by 0,1,2, and history becomes 4. Weights come back at 83: 82 are padded with
    // 0 and 90 are cut.
    const Case cases[] = {
        {0, "", 82, {0, 1, 2}, 7},
        {1, "3 0 5 6 7", 83, {5, 6, 7}, 4},
        {1, "2 0 5 6", 90, {0, 1, 2}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        math::Context ctx;
        ctx.history_rows = 7;
        read(text(c.version, c.columns, c.weights), ctx);
        EXPECT_EQ(ctx.variable_names, (std::vector<std::string>{"a", "b", "c"}));
        ASSERT_EQ(ctx.weights.size(), 83u);
        EXPECT_EQ(ctx.weights[81], 2.0);
        EXPECT_EQ(ctx.weights[82], c.weights >= 83 ? 2.0 : 0.0);
        EXPECT_EQ(ctx.columns, c.want_columns);
        EXPECT_EQ(ctx.history_rows, c.want_history);
        EXPECT_EQ(ctx.variable_count, 3);
        EXPECT_EQ(ctx.equation_count, 1);
    }
    // Sub-contexts: item version 1, and no class information before either of them.
    math::Context outer;
    outer.equation_contexts.resize(2);
    const std::string written = write(outer);
    EXPECT_NE(written.find(" 1 0 0 2 1 0 0 0 0 83 0 1"), std::string::npos) << written;
    math::Context back;
    read(written, back);
    EXPECT_EQ(back.equation_contexts.size(), 2u);
}

TEST(ArchiveConventions, BlocksOfValues) {
    // Count, flag 1, two line breaks, base64 in lines of 72 with padding, and the next token on
    // a line of its own.
    struct Case {
        int values;
        std::vector<std::size_t> lines;
        const char* padding;
    };
    // Each double is 8 bytes. 1 value gives 8 bytes, which is 11 characters plus "="; 2 values
    // give 22 plus "=="; 3 values give 24 bytes and 32 characters with no padding. 7 values give
    // 56 bytes and 75 characters, split into lines of 72 and 3, plus "=".
    const Case cases[] = {{1, {11}, "="}, {2, {22}, "=="}, {3, {32}, ""}, {7, {72, 3}, "="}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values);
        kx::aligned_vector<double, 64, 1> v;
        for (int i = 0; i < c.values; ++i) v.push_back(0.1 * i - 1.0);
        const std::string text = write(v, 5);
        const std::string start = header + " 0 0 " + std::to_string(c.values) + " 1\n\n";
        ASSERT_EQ(text.substr(0, start.size()), start);
        std::string body = text.substr(start.size());
        ASSERT_GE(body.size(), 2u);
        EXPECT_EQ(body.substr(body.size() - 2), "\n5");
        body.resize(body.size() - 2);
        const std::string padding = c.padding;
        ASSERT_EQ(body.substr(body.size() - padding.size()), padding);
        body.resize(body.size() - padding.size());
        std::vector<std::size_t> lines;
        // Splits the body on line breaks. The bound p <= size keeps the last segment even when it
        // is empty.
        for (std::size_t p = 0, q; p <= body.size(); p = q + 1) {
            q = body.find('\n', p);
            if (q == std::string::npos) q = body.size();
            lines.push_back(q - p);
        }
        EXPECT_EQ(lines, c.lines);
        // Prefilled with one value, so that the comparison shows reading replaces the contents
        // rather than appending to them.
        kx::aligned_vector<double, 64, 1> back{9.0};
        int after = 0;
        read(text, back, after);
        EXPECT_EQ(back, v);
        EXPECT_EQ(after, 5);
    }
    kx::aligned_vector<double, 64, 1> one{1.0};
    EXPECT_EQ(write(one), header + " 0 0 1 1\n\nAAAAAAAA8D8=");

    // The element-wise form is read; an empty vector keeps its storage.
    kx::aligned_vector<double, 64, 1> v(10, 3.0);
    // Flag 0 selects the element-wise form, with each value written as a plain number.
    read(header + " 0 0 2 0 1.5 -2", v);
    EXPECT_EQ(v, (kx::aligned_vector<double, 64, 1>{1.5, -2.0}));
    // The capacity is noted so that reading an empty vector can be shown not to release its
    // storage.
    const std::size_t capacity = v.capacity();
    read(header + " 0 0 0", v);
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(v.capacity(), capacity);
}

// Two series of 4 and 5 rows by 2 columns, the second with weights of 0.5. Statistics are computed
// on the original only after it is written. Matching hashes and statistics after the read
// therefore show that the reader rebuilds them itself.
TEST(ArchiveConventions, DataSetRebuildsStatisticsAndHashes) {
    math::Data_set d;
    for (int s = 0; s < 2; ++s) {
        math::Data_series series(4 + s, 2);
        for (int r = 0; r < series.row_count(); ++r) {
            series.columns(r, 0) = r * 1.5 + s;
            series.columns(r, 1) = -r;
        }
        if (s == 1) series.weights.assign(5, 0.5);
        d.series.push_back(series);
    }
    const std::string text = write(d);
    d.update_statistics();
    math::Data_set back;
    read(text, back);
    ASSERT_EQ(back.series.size(), 2u);
    EXPECT_EQ(back.hash, d.hash);
    EXPECT_FALSE(back.hash.empty());
    for (std::size_t s = 0; s < 2; ++s) {
        EXPECT_EQ(back.series[s].hash, d.series[s].hash);
        EXPECT_EQ(back.series[s].columns, d.series[s].columns);
        EXPECT_EQ(back.series[s].weights, d.series[s].weights);
    }
    EXPECT_EQ(back.column_statistics.size(), d.column_statistics.size());
    EXPECT_EQ(back.column_statistics[0].median, d.column_statistics[0].median);
    EXPECT_EQ(back.weight_statistics.mean, d.weight_statistics.mean);

    // A set without series: class information of the set and of its series vector, count 0.
    const math::Data_set none;
    EXPECT_EQ(write(none), header + " 0 0 0 0 0 0");
    read(write(none), back);
    EXPECT_TRUE(back.series.empty());
}

// A series whose second column is one value short, and then a series with 2 positions against 3
// rows, must each fail to read.
TEST(ArchiveConventions, MalformedDataSetIsRefusedBeforeItsStatistics) {
    math::Data_set d;
    d.series.emplace_back(3, 2);
    d.series[0].columns[1].pop_back();
    math::Data_set back;
    EXPECT_FALSE(read_succeeds(write(d), back));
    d.series[0] = math::Data_series(3, 2);
    d.series[0].positions.assign(2, 0.0);
    EXPECT_FALSE(read_succeeds(write(d), back));
}
