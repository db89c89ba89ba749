#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include <string>
#include <vector>

#include "archive/archive_error.hpp"
#include "archive/data_set_archive.hpp"
#include "archive/expression_archive.hpp"
#include "archive/options_archive.hpp"
#include "archive/property_tree_archive.hpp"
#include "archive/reply_archive.hpp"
#include "search/settings.hpp"
#include "archive_test_support.hpp"

using archive::Archive_error;
using namespace archive_test;

// A few bytes claiming billions of items, characters or values are refused before anything is
// sized by them; so are negative counts.
TEST(ArchiveBounds, CountsAreCheckedAgainstTheRemainingText) {
    const std::string strings[] = {" 0 0 0 4000000000 abc", " 0 0 0 -1 abc", " 0 0 0 5 abc"};
    for (const std::string& s : strings) {
        SCOPED_TRACE(s);
        net::Error_code r;
        EXPECT_THROW(archive::from_text(header + s, r), Archive_error);
    }
    const std::string vectors[] = {" 4000000000 0 1 2", " -1 0", " 18446744073709551615 0 1", " 3 0 1 2"};
    for (const std::string& s : vectors) {
        SCOPED_TRACE(s);
        std::vector<int> v;
        EXPECT_THROW(read(header + s, v), Archive_error);
    }
    const std::string blocks[] = {" 0 0 2000000000 1\n\nAAAA", " 0 0 -5 1", " 0 0 3 1\n\nAAAAAAAA8D8=",
                                  " 0 0 1 1\n\nAAAAAAAA8=", " 0 0 2 0 1"};
    for (const std::string& s : blocks) {
        SCOPED_TRACE(s);
        kx::aligned_vector<double, 64, 1> v;
        EXPECT_THROW(read(header + s, v), Archive_error);
    }
}

// An empty function option record takes four characters yet reads as a full operator list (and a
// context as a full weight list), so a short payload of many of them would hold hundreds of times
// its size: a received list of either is bounded by the equations a target can have.
TEST(ArchiveBounds, PerEquationListsAreBoundedByTheEquationCount) {
    for (int count : {evo::max_equation_count, evo::max_equation_count + 1}) {
        std::string text = header + " 0 0 " + std::to_string(count) + " 0 0 0 0 0 0 0";
        for (int i = 1; i < count; ++i) text += " 0 0";
        std::vector<evo::Function_options> options;
        EXPECT_EQ(read_succeeds(text, options), count <= evo::max_equation_count) << count;
        if (count <= evo::max_equation_count) {
            ASSERT_EQ(options.size(), static_cast<std::size_t>(count));
            EXPECT_EQ(options.back().ops.size(), static_cast<std::size_t>(math::op::OP_COUNT));
        }
        std::vector<math::Context> contexts;
        EXPECT_EQ(read_succeeds(write(std::vector<math::Context>(count)), contexts),
                  count <= evo::max_equation_count)
            << count;
    }
}

// Nesting beyond the limits (1000 expression or tree levels, 64 context levels) is an archive
// error rather than a stack overflow.
TEST(ArchiveBounds, NestingLimits) {
    auto expression_of_depth = [](int depth) {
        math::Expression e(math::Op::var(0));
        for (int i = 1; i < depth; ++i) {
            math::Expression outer{math::Op(math::op::SIN)};
            outer.children.push_back(std::move(e));
            e = std::move(outer);
        }
        return e;
    };
    auto context_of_depth = [](int depth) {
        math::Context c;
        for (int i = 1; i < depth; ++i) {
            math::Context outer;
            outer.equation_contexts.push_back(std::move(c));
            c = std::move(outer);
        }
        return c;
    };
    auto tree_of_depth = [](int depth) {
        boost::property_tree::ptree t;
        t.data() = "leaf";
        for (int i = 1; i < depth; ++i) {
            boost::property_tree::ptree outer;
            outer.push_back({"k", boost::property_tree::ptree()})->second.swap(t);
            t.swap(outer);
        }
        return t;
    };
    for (int depth : {1000, 1001}) {
        math::Expression e;
        EXPECT_EQ(read_succeeds(write(expression_of_depth(depth)), e), depth <= 1000) << depth;
        boost::property_tree::ptree t;
        EXPECT_EQ(read_succeeds(write(tree_of_depth(depth)), t), depth <= 1000) << depth;
    }
    for (int depth : {64, 65}) {
        math::Context c;
        EXPECT_EQ(read_succeeds(write(context_of_depth(depth)), c), depth <= 64) << depth;
    }
}
