/*
 * Checks the whitespace-separated text data format that quorix::data_set reads with read_text and
 * load_file. The first line either names the columns, split into groups by up to two bars, or is
 * already the first row. The tests cover the layouts the first line allows, the exact error text
 * for each refusal, the byte limits, which paths load_file accepts, the is_valid rules and default
 * column names, and agreement of read_cell_float with Boost lexical conversion. On every failure
 * the record must be left unchanged.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <boost/lexical_cast/try_lexical_convert.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "archive/cell_number.hpp"
#include "archive/legacy_data_set.hpp"
#include "tests/network/watchdog.hpp"

namespace {

using Names = std::vector<std::string>;
using Rows = std::vector<std::vector<float>>;

// Copies a matrix into nested vectors so gtest can compare it with an expected table and print it.
Rows rows_of(const boost::numeric::ublas::matrix<float>& m) {
    Rows out(m.size1(), std::vector<float>(m.size2()));
    for (std::size_t i = 0; i < m.size1(); ++i)
        for (std::size_t j = 0; j < m.size2(); ++j) out[i][j] = m(i, j);
    return out;
}

struct Read_result {
    bool ok;
    std::string error;
    quorix::data_set record;
};

Read_result read(const std::string& text, const quorix::Text_read_limits& limits = {}) {
    // The error starts as "stale", so a successful read must clear it for the EXPECT_EQ(got.error,
    // "") check to pass.
    Read_result result{false, "stale", {}};
    std::istringstream in(text);
    result.ok = result.record.read_text(in, result.error, limits);
    return result;
}

// A small valid record, to see that a failed read leaves what was there.
quorix::data_set earlier_record() {
    quorix::data_set d;
    d.X_.resize(1, 1);
    d.X_(0, 0) = 42.0f;
    d.X_symbols_ = {"kept"};
    return d;
}

class Temp_dir {
public:
    Temp_dir() {
        char name[] = "/tmp/kx_data_text_XXXXXX";
        // mkdtemp replaces the XXXXXX in place with a unique suffix and creates the directory.
        path_ = ::mkdtemp(name);
    }
    // remove_all deletes the written files and the fifo along with the directory.
    ~Temp_dir() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& name, const std::string& text) const {
        const std::string p = path_ + "/" + name;
        // Binary mode writes the text byte for byte, so the CR in the test data reaches the reader
        // unchanged.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

TEST(TextDataFile, LayoutsOfTheFirstLine) {
    const struct {
        const char* what;
        std::string text;
        Names x_names, y_names;
        Rows x, y;
        std::vector<std::int32_t> r;
        std::vector<float> t, w;
    } cases[] = {
        {"header with r, t, w, inputs and an output", "r t w | x1 x2 | y1\n1 0.5 2 10 20 30\n2 1.5 3 11 21 31\n",
         {"x1", "x2"}, {"y1"}, {{10, 20}, {11, 21}}, {{30}, {31}}, {1, 2}, {0.5f, 1.5f}, {2, 3}},
        {"other leading name and no outputs", "id | a b |\n7 1 2\n8 3 4\n", {"a", "b"}, {}, {{1, 2}, {3, 4}},
         {{}, {}}, {}, {}, {}},
        {"second of two r columns, an r that is no int", "r r | a |\n1 2.5 3\n4 5 6\n", {"a"}, {}, {{3}, {6}},
         {{}, {}}, {0, 5}, {}, {}},
        {"values first line is the first row", "1 2 3\n4 5 6\n", {"x0", "x1", "x2"}, {}, {{1, 2, 3}, {4, 5, 6}},
         {}, {}, {}, {}},
        {"commas do not separate the first line", "1,2,3\n4\n5\n", {"1,2,3"}, {}, {{4}, {5}}, {}, {}, {}, {}},
        {"names without bars", "a b c\n1,2,3\n", {"a", "b", "c"}, {}, {{1, 2, 3}}, {}, {}, {}, {}},
        {"percent and CR separate the first line", "% a\tb \r\n1 2\r\n", {"a", "b"}, {}, {{1, 2}}, {}, {}, {}, {}},
        {"rows span lines and share them", "a b\n1 2 3\n4\n", {"a", "b"}, {}, {{1, 2}, {3, 4}}, {}, {}, {}, {}},
        {"empty first line", "\n1\n2\n", {""}, {}, {{1}, {2}}, {}, {}, {}, {}},
        {"last value without a line break", "a\n1\n2", {"a"}, {}, {{1}, {2}}, {}, {}, {}, {}},
        {"comments skip their own line only", "a b\n% note 9 9\n%note\n1 2\n%\n3 4\n", {"a", "b"}, {},
         {{1, 2}, {3, 4}}, {}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        const Read_result got = read(c.text);
        ASSERT_TRUE(got.ok) << c.what << ": " << got.error;
        EXPECT_EQ(got.error, "") << c.what;
        const quorix::data_set& d = got.record;
        EXPECT_TRUE(d.is_valid()) << c.what;
        EXPECT_EQ(d.X_symbols_, c.x_names) << c.what;
        EXPECT_EQ(d.Y_symbols_, c.y_names) << c.what;
        EXPECT_EQ(rows_of(d.X_), c.x) << c.what;
        EXPECT_EQ(rows_of(d.Y_), c.y) << c.what;
        EXPECT_EQ(d.r_, c.r) << c.what;
        EXPECT_EQ(d.t_, c.t) << c.what;
        EXPECT_EQ(d.w_, c.w) << c.what;
    }
    // Cells take the names of NaN and the infinities, and a leading plus.
    const Read_result named = read("a\nnan\n-Infinity\n+1e2\n");
    ASSERT_TRUE(named.ok) << named.error;
    EXPECT_TRUE(std::isnan(named.record.X_(0, 0)));
    EXPECT_EQ(named.record.X_(1, 0), -INFINITY);
    EXPECT_EQ(named.record.X_(2, 0), 100.0f);
}

TEST(TextDataFile, RefusalsLeaveTheRecordAsItWas) {
    const std::string invalid = "Final data set is incomplete or invalid";
    const struct {
        const char* what;
        std::string text;
        std::string error;
    } cases[] = {
        {"non-numeric cell", "a b c\n1 2 3\n4 5 abc\n", "Missing or non-numeric value at row 2, column 3: 'abc'"},
        {"input ends inside a row", "a b c\n1 2 3\n4 5\n", "Missing or non-numeric value at row 2, column 3: ''"},
        {"last row cut short without a line break", "a b\n1 2\n3", "Missing or non-numeric value at row 2, column 2: ''"},
        {"rows counted after a first line of values", "1 2\n3 x\n", "Missing or non-numeric value at row 2, column 2: 'x'"},
        {"a bad value on a first line of values", "1 y\n", "Missing or non-numeric value at row 1, column 2: 'y'"},
        {"percent inside a row", "a b\n1 %2\n", "Missing or non-numeric value at row 1, column 2: '%2'"},
        {"float overflow", "a\n1e39\n", "Missing or non-numeric value at row 1, column 1: '1e39'"},
        {"header without rows", "| a | b\n", invalid},
        {"empty text", "", invalid},
        {"one bar counts among the names", "a | b\n1 2\n", invalid},
        {"three bars", "a | b | c | d\n1 2 3 4\n", invalid},
        {"bars only: rows of no cells", "| |\n1 2\n", invalid},
        {"a bar alone", "|\n1\n", invalid},
        {"no inputs between the bars", "r | | y\n1 2\n", invalid},
    };
    for (const auto& c : cases) {
        quorix::data_set d = earlier_record();
        std::string error;
        std::istringstream in(c.text);
        EXPECT_FALSE(d.read_text(in, error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(d.X_symbols_, Names{"kept"}) << c.what;
        EXPECT_EQ(rows_of(d.X_), (Rows{{42}})) << c.what;
    }
    std::istringstream failed("a\n1\n");
    // A stream that has already failed is refused with "Bad file stream" before anything is read.
    failed.setstate(std::ios::failbit);
    quorix::data_set d = earlier_record();
    std::string error;
    EXPECT_FALSE(d.read_text(failed, error));
    EXPECT_EQ(error, "Bad file stream");
    EXPECT_EQ(d.X_symbols_, Names{"kept"});
}

TEST(TextDataFile, LimitsBoundWhatIsRead) {
    // max_bytes counts the whole input, here 12 bytes. max_first_line_bytes counts the first line
    // without its line feed, here 3 for "a b".
    const std::string text = "a b\n1 2\n3 4\n";  // 12 bytes, first line 3
    quorix::Text_read_limits limits;
    limits.max_bytes = text.size();
    limits.max_first_line_bytes = 3;
    EXPECT_TRUE(read(text, limits).ok);

    limits.max_bytes = text.size() - 1;
    EXPECT_EQ(read(text, limits).error, "Data file is larger than 11 bytes");
    limits.max_bytes = text.size();
    limits.max_first_line_bytes = 2;
    EXPECT_EQ(read(text, limits).error, "First line is longer than 2 bytes");
    // A first line with no line feed at all is bounded the same way.
    limits.max_bytes = 1000;
    // 100 bytes with no line feed fit under max_bytes but still exceed the 2-byte first-line
    // limit.
    EXPECT_EQ(read(std::string(100, 'a'), limits).error, "First line is longer than 2 bytes");
}

TEST(TextDataFile, LoadFileOpensRegularFilesOnly) {
    kx_test::Watchdog watchdog{std::chrono::seconds(30)};
    Temp_dir dir;
    quorix::data_set d = earlier_record();
    std::string error;
    ASSERT_TRUE(d.load_file(dir.file("good.txt", "a | b | y\n1 2 3\n"), error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(rows_of(d.Y_), (Rows{{3}}));

    const std::string fifo = dir.path() + "/fifo";
    // An ordinary open of a fifo for reading blocks while no writer has it open, so the fifo is
    // among the paths that must be refused.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A missing file, the fifo, a directory and a character device all give the same "Unable to
    // open file" message. The form without the error string also returns false.
    for (const std::string& path : {dir.path() + "/missing.txt", fifo, dir.path(), std::string("/dev/zero")}) {
        quorix::data_set kept = earlier_record();
        EXPECT_FALSE(kept.load_file(path, error)) << path;
        EXPECT_EQ(error, "Unable to open file '" + path + "'");
        EXPECT_EQ(kept.X_symbols_, Names{"kept"});
        EXPECT_FALSE(kept.load_file(path)) << path;
    }
    // A bad file through the form without the reason.
    EXPECT_FALSE(d.load_file(dir.file("bad.txt", "a\nx\n")));
    // A failed load leaves Y_ as the good file set it.
    EXPECT_EQ(rows_of(d.Y_), (Rows{{3}}));
}

TEST(TextDataFile, ValidityAndDefaultNames) {
    quorix::data_set d;
    EXPECT_FALSE(d.is_valid());
    d.X_.resize(2, 1);
    d.X_symbols_ = {"a"};
    EXPECT_TRUE(d.is_valid());
    const struct {
        const char* what;
        void (*spoil)(quorix::data_set&);
    } spoils[] = {
        {"r of another length", [](quorix::data_set& x) { x.r_ = {1}; }},
        {"t of another length", [](quorix::data_set& x) { x.t_ = {1, 2, 3}; }},
        {"w of another length", [](quorix::data_set& x) { x.w_ = {1}; }},
        {"Y of another row count", [](quorix::data_set& x) { x.Y_.resize(1, 1); x.Y_symbols_ = {"y"}; }},
        {"a Y name short", [](quorix::data_set& x) { x.Y_.resize(2, 1); }},
        {"an X name too many", [](quorix::data_set& x) { x.X_symbols_.push_back("b"); }},
        {"no inputs", [](quorix::data_set& x) { x.X_.resize(2, 0); }},
    };
    for (const auto& s : spoils) {
        quorix::data_set bad = d;
        s.spoil(bad);
        EXPECT_FALSE(bad.is_valid()) << s.what;
    }
    d.Y_.resize(2, 0);
    d.r_ = {1, 2};
    // Zero outputs are allowed, and an r_ whose length matches the two rows keeps the record
    // valid.
    EXPECT_TRUE(d.is_valid());

    d.X_.resize(2, 3);
    d.Y_.resize(2, 2);
    d.X_symbols_ = {"a"};
    d.Y_symbols_ = {"p", "q", "r"};
    // The names are rebuilt from the column counts, so the one X name becomes three and the three
    // Y names become two.
    d.default_column_names();
    EXPECT_EQ(d.X_symbols_, (Names{"x0", "x1", "x2"}));
    EXPECT_EQ(d.Y_symbols_, (Names{"y0", "y1"}));
}

TEST(TextDataFile, CellNumbersAgreeWithLexicalConversion) {
    const char* tokens[] = {
        "1", "-0", "0", "1.5", ".5", "-.5", "1.", "1e5", "1E+05", "1e-5", "+1", "1e", "1e-", "1E+", "--1", "-", ".",
        "nan", "-NaN", "nan(x)", "nan(", "inf", "-INF", "Infinity", "infinit", "1e39", "-1e39", "3.4028235e38",
        "3.4028236e38", "1e-50", "1e-40", "1e-45", "0x10", "1,5", "", " 1", "1 ", "1.5.3", "00012.50",
        "0.1000000000000000055511151231257827", "16777217", "2.5e", "1e+", "e5", "-e5", "1d5",
    };
    for (const char* text : tokens) {
        const std::string token(text);
        float fast = 0.0f, reference = 0.0f;
        const bool fast_ok = quorix::read_cell_float(token, fast);
        const bool reference_ok = boost::conversion::try_lexical_convert(token, reference);
        EXPECT_EQ(fast_ok, reference_ok) << "'" << token << "'";
        if (fast_ok && reference_ok) {
            std::uint32_t a, b;
            std::memcpy(&a, &fast, 4);
            std::memcpy(&b, &reference, 4);
            // NaNs are compared with isnan, since their bit patterns may differ between the two
            // converters; every other accepted token must give the identical bits.
            EXPECT_TRUE(a == b || (std::isnan(fast) && std::isnan(reference))) << "'" << token << "'";
        }
    }
}
