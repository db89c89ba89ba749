/*
 * Checks the XML archives of the legacy record types: data sets, search options, solution lists,
 * progress, server information and the solution frontier. Each test writes a record with to_xml
 * and compares the exact text or a fragment of it. It then reads the text back with from_xml,
 * often after replaced() edits one spot, and expects either an equal record or an Archive_error.
 * The tests pin down the header and member-name checks, class-version handling, the size limits on
 * matrix and vector blocks, and what a receiver holds after a failed read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "archive/archive_error.hpp"
#include "archive/legacy_archive.hpp"

using archive::Archive_error;
using archive::from_xml;
using archive::to_xml;

namespace {

// Every expected archive begins with this prologue, which holds the archive signature and version
// 9 that the header checks test.
const std::string prologue =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<!DOCTYPE boost_serialization>\n"
    "<boost_serialization signature=\"serialization::archive\" version=\"9\">\n";
const std::string closing = "</boost_serialization>\n";

// Replaces only the first match; if the text is missing, the test records a failure and returns
// the string unchanged, so a wrong fragment cannot pass unnoticed.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
    const std::size_t p = s.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    if (p != std::string::npos) s.replace(p, from.size(), to);
    return s;
}

// ublas matrices have no operator== here, so the sizes are compared first and then the flat
// storage element by element.
bool same(const quorix::data_set& a, const quorix::data_set& b) {
    auto same_matrix = [](const boost::numeric::ublas::matrix<float>& x, const boost::numeric::ublas::matrix<float>& y) {
        return x.size1() == y.size1() && x.size2() == y.size2() &&
               std::equal(x.data().begin(), x.data().end(), y.data().begin());
    };
    return a.r_ == b.r_ && a.t_ == b.t_ && a.w_ == b.w_ && same_matrix(a.X_, b.X_) && same_matrix(a.Y_, b.Y_) &&
           a.X_symbols_ == b.X_symbols_ && a.Y_symbols_ == b.Y_symbols_;
}

// Only the first symbols vector carries class information; the second, of the same type, is
// written with a bare tag.
const std::string symbols_tail =
    "\t<X_symbols_ class_id=\"1\" tracking_level=\"0\" version=\"0\">\n\t\t<count>0</count>\n"
    "\t\t<item_version>0</item_version>\n\t</X_symbols_>\n\t<Y_symbols_>\n\t\t<count>0</count>\n"
    "\t\t<item_version>0</item_version>\n\t</Y_symbols_>\n</data_set>\n" + closing;

}  // namespace

// An empty data set writes a size element of 0 for each of r_, t_ and w_, and rows and columns for
// both matrices, with no data blocks.
TEST(LegacyDataSet, EmptyRecordAndEmptyMatrixColumns) {
    quorix::data_set empty;
    const std::string text = to_xml(empty);
    EXPECT_EQ(text, prologue +
                        "<data_set class_id=\"0\" tracking_level=\"0\" version=\"0\">\n\t<binary_format>1</binary_format>\n"
                        "\t<r__size__>0</r__size__>\n\t<t__size__>0</t__size__>\n\t<w__size__>0</w__size__>\n"
                        "\t<X__rows__>0</X__rows__>\n\t<X__cols__>0</X__cols__>\n\t<Y__rows__>0</Y__rows__>\n"
                        "\t<Y__cols__>0</Y__cols__>\n" +
                        symbols_tail);
    quorix::data_set back;
    // A non-empty r_ in the receiver shows that reading replaces the earlier contents instead of
    // appending to them.
    back.r_ = {1};
    from_xml(text, back);
    EXPECT_TRUE(same(back, empty));

    quorix::data_set three_rows;
    // Three rows of zero columns hold no values, yet the row count must survive the round trip.
    three_rows.X_.resize(3, 0);
    const std::string t2 = to_xml(three_rows);
    EXPECT_NE(t2.find("<X__rows__>3</X__rows__>\n\t<X__cols__>0</X__cols__>\n\t<Y__rows__>"), std::string::npos);
    from_xml(t2, back);
    EXPECT_EQ(back.X_.size1(), 3u);
    EXPECT_EQ(back.X_.size2(), 0u);
}

TEST(LegacyDataSet, BlockLayout) {
    quorix::data_set one;
    one.t_ = {1.0f};
    const std::string text = to_xml(one);
    // One float is written as its size element followed by an encoded block on its own lines
    // inside the element.
    EXPECT_NE(text.find("\t<t__size__>1</t__size__>\n\t<t_>\nAACAPw==\n\t</t_>\n\t<w__size__>"), std::string::npos) << text;

    quorix::data_set many;
    for (int i = 0; i < 18; ++i) many.w_.push_back(0.25f * i - 1.0f);
    const std::string t18 = to_xml(many);
    const std::size_t start = t18.find("<w_>\n") + 5, end = t18.find("\n\t</w_>");
    const std::string block = t18.substr(start, end - start);
    // 18 floats of 4 bytes are 72 bytes, a multiple of three, so the block has no '=' padding. Its
    // 96 characters are broken once after the 72nd, which gives 97.
    EXPECT_EQ(block.size(), 97u);
    EXPECT_EQ(block.find('\n'), 72u);
    EXPECT_EQ(block.find('='), std::string::npos);
    quorix::data_set back;
    from_xml(t18, back);
    EXPECT_TRUE(same(back, many));

    // The padding must be followed by white space: the end tag right after it is consumed with it.
    EXPECT_THROW(from_xml(replaced(text, "AACAPw==\n\t</t_>", "AACAPw==</t_>"), back), Archive_error);
    // Member names are compared, at their end tags.
    EXPECT_THROW(from_xml(replaced(replaced(text, "<r__size__>", "<r_size__>"), "</r__size__>", "</r_size__>"), back),
                 Archive_error);
    // The root's name is not.
    from_xml(replaced(replaced(text, "<data_set ", "<other "), "</data_set>", "</other>"), back);
    // Renaming the root changes nothing in the record read.
    EXPECT_TRUE(same(back, one));
}

// The binary_format 0 form stores each number as its own item element. Reading it must give the
// same record as the binary form.
TEST(LegacyDataSet, ElementPerNumberFormReadsLikeTheBinaryForm) {
    quorix::data_set d;
    d.r_ = {3, -4};
    d.t_ = {0.5f, 1.5f};
    d.X_.resize(2, 2);
    d.X_(0, 0) = 1;
    d.X_(0, 1) = 2;
    d.X_(1, 0) = 3;
    d.X_(1, 1) = -0.25f;
    d.Y_.resize(2, 1);
    d.Y_(0, 0) = 7;
    d.Y_(1, 0) = 8;
    d.X_symbols_ = {"a", "b"};
    d.Y_symbols_ = {"y"};
    const std::string elements =
        prologue +
        "<data_set class_id=\"0\" tracking_level=\"0\" version=\"0\">\n<binary_format>0</binary_format>\n"
        "<r_><count>2</count><item_version>0</item_version><item>3</item><item>-4</item></r_>\n"
        "<t_><count>2</count><item_version>0</item_version><item>0.5</item><item>1.5</item></t_>\n"
        "<w_><count>0</count><item_version>0</item_version></w_>\n"
        "<X_ class_id=\"1\" tracking_level=\"0\" version=\"0\"><size1>2</size1><size2>2</size2>"
        "<data class_id=\"2\" tracking_level=\"0\" version=\"0\"><size>4</size><item>1</item><item>2</item>"
        "<item>3</item><item>-0.25</item></data></X_>\n"
        "<Y_><size1>2</size1><size2>1</size2><data><size>2</size><item>7</item><item>8</item></data></Y_>\n"
        "<X_symbols_ class_id=\"3\" tracking_level=\"0\" version=\"0\"><count>2</count><item_version>0</item_version>"
        "<item>a</item><item>b</item></X_symbols_>\n"
        "<Y_symbols_><count>1</count><item_version>0</item_version><item>y</item></Y_symbols_>\n</data_set>\n";
    quorix::data_set from_elements, from_blocks;
    from_xml(elements, from_elements);
    from_xml(to_xml(d), from_blocks);
    EXPECT_TRUE(same(from_elements, d));
    EXPECT_TRUE(same(from_blocks, d));
    // A stored count other than rows x columns is refused.
    EXPECT_THROW(from_xml(replaced(elements, "<size>4</size>", "<size>3</size>"), from_elements), Archive_error);
}

// Sizes beyond 2^30 - 1, negative ones, products that overflow and blocks longer than the
// payload are refused before anything is sized by them; the receiver keeps its record.
TEST(LegacyDataSet, SizeLimits) {
    quorix::data_set d;
    d.t_ = {1.0f};
    d.X_.resize(1, 1);
    const std::string text = to_xml(d);
    const std::string spoilt[] = {
        replaced(text, "<t__size__>1<", "<t__size__>-1<"),
        replaced(text, "<t__size__>1<", "<t__size__>1073741824<"),
        replaced(text, "<t__size__>1<", "<t__size__>1000<"),
        replaced(replaced(text, "<X__rows__>1<", "<X__rows__>65536<"), "<X__cols__>1<", "<X__cols__>65536<"),
        replaced(text, "<X__cols__>1<", "<X__cols__>-1<"),
        replaced(text, "<X__rows__>1<", "<X__rows__>2147483648<"),
    };
    for (const std::string& s : spoilt) {
        quorix::data_set kept;
        // The receiver starts with r_ = {42} and must still hold it after the throw, so nothing is
        // resized before the sizes are checked.
        kept.r_ = {42};
        EXPECT_THROW(from_xml(s, kept), Archive_error);
        EXPECT_EQ(kept.r_, std::vector<std::int32_t>{42});
    }
}

TEST(LegacySearchOptions, DefaultsAndTheirText) {
    // Only the relationship is given, so every other member shows its constructor default in the
    // expected text.
    const quorix::search_options o("0=f(0)");
    const std::string text = to_xml(o);
    std::string want = prologue + "<search_options class_id=\"0\" tracking_level=\"0\" version=\"1\">\n" +
                       "\t<search_relationship_>0=f(0)</search_relationship_>\n"
                       "\t<building_blocks_ class_id=\"1\" tracking_level=\"0\" version=\"0\">\n"
                       "\t\t<count>8</count>\n\t\t<item_version>0</item_version>\n";
    for (const char* b : {"1.23", "a", "a+b", "a-b", "a*b", "a/b", "sin(a)", "cos(a)"})
        want += std::string("\t\t<item>") + b + "</item>\n";
    want +=
        "\t</building_blocks_>\n\t<normalize_fitness_by_>1</normalize_fitness_by_>\n"
        "\t<fitness_metric_>0</fitness_metric_>\n\t<solution_population_size_>64</solution_population_size_>\n"
        "\t<predictor_population_size_>8</predictor_population_size_>\n"
        "\t<trainer_population_size_>8</trainer_population_size_>\n"
        "\t<solution_crossover_probability_>0.69999999</solution_crossover_probability_>\n"
        "\t<solution_mutation_probability_>0.029999999</solution_mutation_probability_>\n"
        "\t<predictor_crossover_probability_>0.5</predictor_crossover_probability_>\n"
        "\t<predictor_mutation_probability_>0.059999999</predictor_mutation_probability_>\n"
        "\t<implicit_derivative_dependencies_></implicit_derivative_dependencies_>\n"
        "\t<max_delays_per_variable_>0</max_delays_per_variable_>\n"
        "\t<max_history_fraction_>0.5</max_history_fraction_>\n"
        "\t<min_implicit_variables_used_>2</min_implicit_variables_used_>\n</search_options>\n" + closing;
    EXPECT_EQ(text, want);
}

TEST(LegacySearchOptions, ReadingResetsAndFollowsTheClassVersion) {
    quorix::search_options changed("x=f(y)");
    changed.building_blocks_ = {"exp(a)"};
    changed.fitness_metric_ = 3;
    changed.max_delays_per_variable_ = 4;
    changed.max_history_fraction_ = 0.25f;
    changed.min_implicit_variables_used_ = 1;
    const std::string v1 = to_xml(changed);
    const std::size_t cut = v1.find("\t<max_delays_per_variable_>");
    // The version-0 text is the version-1 text cut just before max_delays_per_variable_, closed
    // with the root end tag, and given version 0.
    const std::string v0 = replaced(v1.substr(0, cut) + "</search_options>\n", "version=\"1\"", "version=\"0\"");

    quorix::search_options o("0=f(0)");
    // Setting 9 before the read shows that members missing from a version-0 archive go back to
    // their defaults instead of keeping old values.
    o.max_delays_per_variable_ = 9;
    from_xml(v0, o);
    EXPECT_EQ(o.search_relationship_, "x=f(y)");
    EXPECT_EQ(o.building_blocks_, std::vector<std::string>{"exp(a)"});
    EXPECT_EQ(o.fitness_metric_, 3);
    EXPECT_EQ(o.max_delays_per_variable_, 0);
    EXPECT_EQ(o.max_history_fraction_, 0.5f);
    EXPECT_EQ(o.min_implicit_variables_used_, 2);

    // A later class version reads like version 1; version 0 with the later members fails at the
    // root's end.
    from_xml(replaced(v1, "version=\"1\"", "version=\"7\""), o);
    EXPECT_EQ(o.max_delays_per_variable_, 4);
    EXPECT_EQ(o.min_implicit_variables_used_, 1);
    // The full version-1 member list under version 0 leaves max_delays_per_variable_ where the
    // reader expects the root's end tag.
    EXPECT_THROW(from_xml(replaced(v1, "version=\"1\"", "version=\"0\""), o), Archive_error);

    // An empty sequence of building blocks stays empty.
    quorix::search_options none("0=f(0)");
    none.building_blocks_.clear();
    from_xml(to_xml(none), o);
    EXPECT_TRUE(o.building_blocks_.empty());

    // A failure at fitness_metric_ keeps what was read before it and the defaults after it.
    from_xml(v1, o);
    // A non-numeric fitness_metric_ throws after the relationship and building blocks have been
    // read. Members from fitness_metric_ on keep their reset defaults, not the values from the
    // previous read.
    EXPECT_THROW(from_xml(replaced(v1, "<fitness_metric_>3<", "<fitness_metric_>x<"), o), Archive_error);
    EXPECT_EQ(o.search_relationship_, "x=f(y)");
    EXPECT_EQ(o.building_blocks_, std::vector<std::string>{"exp(a)"});
    EXPECT_EQ(o.fitness_metric_, 0);
    EXPECT_EQ(o.max_delays_per_variable_, 0);
}

TEST(LegacySolutionRecords, SolutionsAndTheSignRule) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<quorix::solution_info> solutions(3);
    solutions[0] = quorix::solution_info("f = x");
    solutions[0].fitness_ = -0.25f;
    solutions[1].fitness_ = 0.25f;
    // 4000000000 is above 2^31 - 1, so age_ must round-trip as an unsigned value.
    solutions[1].age_ = 4000000000u;
    solutions[2].fitness_ = nan;
    solutions[2].text_ = "a < b";
    EXPECT_EQ(quorix::solution_info("t").complexity_, 0.0f);
    const std::string text = to_xml(solutions);
    EXPECT_NE(text.find("<vector_solution_info class_id=\"0\" tracking_level=\"0\" version=\"0\">\n\t<count>3</count>"),
              std::string::npos);
    EXPECT_NE(text.find("<fitness_>-0.25</fitness_>"), std::string::npos);
    std::vector<quorix::solution_info> back;
    from_xml(text, back);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0].text_, "f = x");
    // -0.25 is written with its sign but reads back as 0.25, while 0.25 and NaN come back
    // unchanged.
    EXPECT_EQ(back[0].fitness_, 0.25f);
    EXPECT_EQ(back[1].fitness_, 0.25f);
    EXPECT_EQ(back[1].age_, 4000000000u);
    EXPECT_TRUE(std::isnan(back[2].fitness_));
    EXPECT_EQ(back[2].text_, "a < b");
    EXPECT_THROW(from_xml(replaced(text, "<count>3</count>", "<count>4</count>"), back), Archive_error);
    // The count of 4 runs past the three stored items and throws; back still has the three items
    // from the earlier read.
    EXPECT_EQ(back.size(), 3u);
}

TEST(LegacySolutionRecords, ProgressServerAndFront) {
    quorix::search_progress p;
    p.solution_.text_ = "f = 1";
    p.solution_.score_ = 2;
    p.solution_.fitness_ = 0.5f;
    p.solution_.complexity_ = 3;
    p.solution_.age_ = 7;
    p.generations_ = 10;
    p.generations_per_sec_ = 2.5f;
    // 1e6f is written as 1000000, with no exponent.
    p.evaluations_ = 1e6f;
    p.evaluations_per_sec_ = 0.1f;
    p.total_population_size_ = 640;
    EXPECT_EQ(to_xml(p), prologue +
                             "<search_progress class_id=\"0\" tracking_level=\"0\" version=\"0\">\n"
                             "\t<solution_ class_id=\"1\" tracking_level=\"0\" version=\"0\">\n"
                             "\t\t<text_>f = 1</text_>\n\t\t<score_>2</score_>\n\t\t<fitness_>0.5</fitness_>\n"
                             "\t\t<complexity_>3</complexity_>\n\t\t<age_>7</age_>\n\t</solution_>\n"
                             "\t<generations_>10</generations_>\n\t<generations_per_sec_>2.5</generations_per_sec_>\n"
                             "\t<evaluations_>1000000</evaluations_>\n"
                             "\t<evaluations_per_sec_>0.1</evaluations_per_sec_>\n"
                             "\t<total_population_size_>640</total_population_size_>\n</search_progress>\n" +
                             closing);
    quorix::search_progress pb;
    from_xml(to_xml(p), pb);
    EXPECT_EQ(pb.solution_.text_, "f = 1");
    EXPECT_EQ(pb.total_population_size_, 640);

    quorix::server_info s;
    s.hostname_ = "h";
    s.operating_system_ = "Linux";
    s.quorix_version_ = 98.1;
    s.cpu_cores_ = 8;
    const std::string st = to_xml(s);
    // A double is written with 17 significant digits, so 98.1 appears as 98.099999999999994 and
    // reads back to the same double.
    EXPECT_NE(st.find("<quorix_version_>98.099999999999994</quorix_version_>"), std::string::npos);
    quorix::server_info sb;
    from_xml(st, sb);
    EXPECT_EQ(sb.quorix_version_, 98.1);
    EXPECT_EQ(sb.operating_system_, "Linux");

    quorix::solution_frontier empty;
    EXPECT_EQ(to_xml(empty), prologue +
                                 "<solution_frontier class_id=\"0\" tracking_level=\"0\" version=\"0\">\n"
                                 "\t<front_ class_id=\"1\" tracking_level=\"0\" version=\"0\">\n\t\t<count>0</count>\n"
                                 "\t\t<item_version>0</item_version>\n\t</front_>\n</solution_frontier>\n" +
                                 closing);
    quorix::solution_frontier f;
    f.front_.resize(2);
    // Reading an empty frontier clears the two items already in f.
    from_xml(to_xml(empty), f);
    EXPECT_TRUE(f.front_.empty());
}

TEST(LegacyArchives, HeaderChecks) {
    const std::string text = to_xml(quorix::server_info{});
    quorix::server_info s;
    // Archive version 10 is refused and version 8 is accepted, along with a changed signature, a
    // renamed member and tracking level 1, which are refused.
    EXPECT_THROW(from_xml(replaced(text, "version=\"9\"", "version=\"10\""), s), Archive_error);
    EXPECT_THROW(from_xml(replaced(text, "serialization::archive", "serialization::archivX"), s), Archive_error);
    EXPECT_NO_THROW(from_xml(replaced(text, "version=\"9\"", "version=\"8\""), s));
    EXPECT_THROW(from_xml(replaced(text, "<cpu_cores_>0</cpu_cores_>", "<cpu_cores>0</cpu_cores>"), s),
                 Archive_error);
    EXPECT_THROW(from_xml(replaced(text, "tracking_level=\"0\"", "tracking_level=\"1\""), s), Archive_error);
    // An end tag whose name is longer than the expected one is compared safely.
    std::vector<quorix::solution_info> v;
    // A data_set archive read as a solution vector meets end tags that do not match the expected
    // names and must throw.
    EXPECT_THROW(from_xml(to_xml(quorix::data_set()), v), Archive_error);
}

namespace {

// The archive of the record ends with the root's end tag and the closing root line, once; it
// reads back, with that line and without it, into a record that writes the same text again.
template <class R>
void expect_complete_and_read_either_way(const R& record, R blank, const std::string& root) {
    // For each record type the text must end with the root end tag and the closing line. The
    // closing line appears once, because find returns its first position, which must be the end.
    // Both the full text and the text without that line must read back into a record that writes
    // the same text again.
    const std::string text = to_xml(record);
    const std::string end = "</" + root + ">\n" + closing;
    ASSERT_GE(text.size(), end.size()) << root;
    EXPECT_EQ(text.substr(text.size() - end.size()), end) << root;
    EXPECT_EQ(text.find(closing), text.size() - closing.size()) << root;
    for (const std::string& payload : {text, text.substr(0, text.size() - closing.size())}) {
        R back = blank;
        from_xml(payload, back);
        EXPECT_EQ(to_xml(back), text) << root << (payload.size() < text.size() ? " without" : " with")
                                       << " the closing line";
    }
}

}  // namespace

TEST(LegacyArchives, EveryArchiveIsCompleteAndReadsWithOrWithoutItsClosingLine) {
    quorix::data_set d;
    d.t_ = {0.5f, 2.0f};
    d.X_.resize(2, 1);
    d.X_(0, 0) = 1.0f;
    d.X_(1, 0) = -3.0f;
    d.X_symbols_ = {"x"};
    expect_complete_and_read_either_way(d, quorix::data_set(), "data_set");

    quorix::search_options o("y = f(x)");
    o.fitness_metric_ = 2;
    expect_complete_and_read_either_way(o, quorix::search_options("0=f(0)"), "search_options");

    // Fitness values that are not negative, which the reader would turn round.
    std::vector<quorix::solution_info> solutions(2);
    // The leading space in the text must survive, since the rewritten archive is compared byte for
    // byte.
    solutions[0] = quorix::solution_info(" x*2");
    solutions[0].fitness_ = 0.5f;
    solutions[1].fitness_ = 2.0f;
    solutions[1].age_ = 9;
    expect_complete_and_read_either_way(solutions, {}, "vector_solution_info");

    quorix::search_progress p;
    p.solution_ = solutions[0];
    p.evaluations_ = 12.0f;
    expect_complete_and_read_either_way(p, {}, "search_progress");

    quorix::server_info s;
    s.hostname_ = "h";
    s.cpu_cores_ = 3;
    expect_complete_and_read_either_way(s, {}, "server_info");

    quorix::solution_frontier f;
    f.front_ = solutions;
    expect_complete_and_read_either_way(f, {}, "solution_frontier");
}
