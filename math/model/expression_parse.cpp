// The infix grammar. Kept in its own translation unit: the parser templates are heavy to compile.

#include "math/model/expression_parse.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include <boost/phoenix/core.hpp>
#include <boost/phoenix/function.hpp>
#include <boost/phoenix/operator.hpp>
#include <boost/proto/proto.hpp>
#include <boost/spirit/include/qi.hpp>

#include "math/model/context.hpp"
#include "math/model/number_text.hpp"

namespace math {

Expression nan_expression() { return Expression(Op::constant(std::numeric_limits<double>::quiet_NaN())); }

namespace {

// ---- node builders (the semantic actions) ----
// Each builds one node from what its construct read; every field the node does not name is zero.

struct lazy_real_impl {
    Expression operator()(double v) const { return Expression(Op::constant(v)); }
};
struct lazy_integer_impl {
    Expression operator()(int n) const { return Expression(Op::integer_constant(n)); }
};
struct lazy_variable_impl {
    Expression operator()(int i) const { return Expression(Op::var(i)); }
};
struct lazy_nullary_impl {
    Expression operator()(op::OP_ID k) const { return Expression(Op(k)); }
};
struct lazy_unary_impl {
    Expression operator()(op::OP_ID k, Expression a) const {
        std::vector<Expression> kids;
        kids.push_back(std::move(a));
        return Expression(Op(k), std::move(kids));
    }
};
struct lazy_binary_impl {
    Expression operator()(op::OP_ID k, Expression a, Expression b) const {
        std::vector<Expression> kids;
        kids.reserve(2);
        kids.push_back(std::move(a));
        kids.push_back(std::move(b));
        return Expression(Op(k), std::move(kids));
    }
};
struct lazy_ternary_impl {
    Expression operator()(op::OP_ID k, Expression a, Expression b, Expression c) const {
        std::vector<Expression> kids;
        kids.reserve(3);
        kids.push_back(std::move(a));
        kids.push_back(std::move(b));
        kids.push_back(std::move(c));
        return Expression(Op(k), std::move(kids));
    }
};
struct lazy_nary_impl {
    Expression operator()(op::OP_ID k, std::vector<Expression> args) const { return Expression(Op(k), std::move(args)); }
};
struct lazy_function_impl {
    Expression operator()(int e, std::vector<Expression> args) const {
        Op o(op::CALL);
        o.index = e;
        return Expression(o, std::move(args));
    }
};
struct lazy_history_variable_impl {
    Expression operator()(op::OP_ID k, const Expression& v, int n) const {
        Op o(k);
        o.integer = n;
        o.variable = v.op.variable;
        o.index = v.op.variable;
        return Expression(o);
    }
};
struct lazy_history_impl {
    Expression operator()(op::OP_ID k, Expression a, int n) const {
        Expression e = lazy_unary_impl()(k, std::move(a));
        e.op.integer = n;
        return e;
    }
};

// ---- grammar attributes ----

// A tree under construction with its height, so that the height bound costs nothing to check.
struct Parsed {
    Expression tree;
    int height = 0;
};

using Arguments = std::vector<Parsed>;

std::vector<Expression> trees_of(Arguments& args, int& height) {
    std::vector<Expression> trees;
    trees.reserve(args.size());
    height = 1;
    for (Parsed& a : args) {
        height = std::max(height, a.height + 1);
        trees.push_back(std::move(a.tree));
    }
    return trees;
}

bool within_height(int height) { return height <= max_parse_height; }

// The ids of the two forms of a history operator: over one variable, and over any expression.
struct History_ids {
    op::OP_ID leaf;
    op::OP_ID expression;
};

// Phoenix adapters: they place the builders' nodes into the rule results and check the height
// bound; a result of false fails the construct as if it had not matched.
struct Take {
    template <typename T>
    void operator()(T& to, T& from) const { to = std::move(from); }
};
struct Append {
    void operator()(Arguments& to, Parsed& from) const { to.push_back(std::move(from)); }
};
struct Leaf_real {
    void operator()(Parsed& out, double v) const { out = {lazy_real_impl()(v), 1}; }
};
struct Leaf_integer {
    void operator()(Parsed& out, int n) const { out = {lazy_integer_impl()(n), 1}; }
};
struct Leaf_variable {
    void operator()(Parsed& out, int i) const { out = {lazy_variable_impl()(i), 1}; }
};
// Prefix or postfix operator over a; a may be out itself.
struct Wrap_unary {
    bool operator()(Parsed& out, op::OP_ID k, Parsed& a) const {
        int height = a.height + 1;
        if (!within_height(height)) return false;
        Expression child = std::move(a.tree);
        out.tree = lazy_unary_impl()(k, std::move(child));
        out.height = height;
        return true;
    }
};
// One step of a left fold: out becomes k(out, b).
struct Fold_binary {
    bool operator()(Parsed& out, op::OP_ID k, Parsed& b) const {
        int height = std::max(out.height, b.height) + 1;
        if (!within_height(height)) return false;
        Expression left = std::move(out.tree);
        out.tree = lazy_binary_impl()(k, std::move(left), std::move(b.tree));
        out.height = height;
        return true;
    }
};
// A call by operator name, accepted when the name takes that many arguments: the name stands in
// the table of k arguments for arity <= k <= maximum (k up to 3), and in the table of argument
// lists when the operator is variadic or takes four or more.
struct Table_call {
    bool operator()(Parsed& out, op::OP_ID k, Arguments& args) const {
        const std::size_t n = args.size();
        const bool listed = op::is_variadic(k) || op::max_arguments(k) >= 4;
        const bool fixed = n <= 3 && static_cast<int>(n) >= op::arity(k) && static_cast<int>(n) <= op::max_arguments(k);
        if (!listed && !fixed) return false;
        int height = 1;
        std::vector<Expression> trees = trees_of(args, height);
        if (!within_height(height)) return false;
        // The forms are tried in the order one, two, list, none, three arguments; all of them
        // build the same node.
        if (n == 1 && fixed) out.tree = lazy_unary_impl()(k, std::move(trees[0]));
        else if (n == 2 && fixed) out.tree = lazy_binary_impl()(k, std::move(trees[0]), std::move(trees[1]));
        else if (listed) out.tree = lazy_nary_impl()(k, std::move(trees));
        else if (n == 0) out.tree = lazy_nullary_impl()(k);
        else out.tree = lazy_ternary_impl()(k, std::move(trees[0]), std::move(trees[1]), std::move(trees[2]));
        out.height = height;
        return true;
    }
};
struct Equation_call {
    bool operator()(Parsed& out, int e, Arguments& args) const {
        int height = 1;
        std::vector<Expression> trees = trees_of(args, height);
        if (!within_height(height)) return false;
        out.tree = lazy_function_impl()(e, std::move(trees));
        out.height = height;
        return true;
    }
};
struct History_leaf {
    void operator()(Parsed& out, const History_ids& ids, const Parsed& variable, int n) const {
        out.tree = lazy_history_variable_impl()(ids.leaf, variable.tree, n);
        out.height = 1;
    }
};
struct History_expression {
    bool operator()(Parsed& out, const History_ids& ids, Parsed& a, int n) const {
        int height = a.height + 1;
        if (!within_height(height)) return false;
        out.tree = lazy_history_impl()(ids.expression, std::move(a.tree), n);
        out.height = height;
        return true;
    }
};

namespace qi = boost::spirit::qi;
namespace phx = boost::phoenix;
namespace latin1 = boost::spirit::iso8859_1;

using Iterator = std::string::const_iterator;
using Skipper = latin1::space_type;

// Longest-match lookup for the symbol tables: a ternary search tree held in two flat vectors.
// The library's own tree frees its nodes recursively, one level per key character, which a long
// variable name would turn into a stack overflow.
template <typename T>
class Flat_tst {
public:
    template <typename It, typename Filter>
    T* find(It& first, It last, Filter filter) {
        It i = first, latest = first;
        int p = root_;
        T* found = nullptr;
        while (p >= 0 && i != last) {
            char c = filter(*i);
            const Node& node = nodes_[static_cast<std::size_t>(p)];
            if (c == node.id) {
                if (node.data >= 0) {
                    found = &data_[static_cast<std::size_t>(node.data)];
                    latest = i;
                }
                p = node.eq;
                ++i;
            } else {
                p = c < node.id ? node.lt : node.gt;
            }
        }
        if (found) first = ++latest;
        return found;
    }

    // Adds a key; a key already present keeps its value.
    template <typename It>
    T* add(It first, It last, const T& value) {
        if (first == last) return nullptr;
        int parent = -1;  // the node whose link is followed, -1 for the root
        Link link = EQ;
        for (;;) {
            const char c = *first;
            int p = parent < 0 ? root_ : link_of(parent, link);
            if (p < 0) {
                p = static_cast<int>(nodes_.size());
                nodes_.push_back(Node{c, -1, -1, -1, -1});
                if (parent < 0) root_ = p;
                else link_of(parent, link) = p;
            }
            Node& node = nodes_[static_cast<std::size_t>(p)];
            parent = p;
            if (c == node.id) {
                if (++first == last) {
                    if (node.data < 0) {
                        node.data = static_cast<int>(data_.size());
                        data_.push_back(value);
                    }
                    return &data_[static_cast<std::size_t>(node.data)];
                }
                link = EQ;
            } else {
                link = c < node.id ? LT : GT;
            }
        }
    }

    void clear() {
        nodes_.clear();
        data_.clear();
        root_ = -1;
    }

private:
    struct Node {
        char id;
        int lt, eq, gt, data;
    };

    enum Link { LT, EQ, GT };

    int& link_of(int p, Link link) {
        Node& node = nodes_[static_cast<std::size_t>(p)];
        return link == LT ? node.lt : (link == EQ ? node.eq : node.gt);
    }

    std::vector<Node> nodes_;
    std::vector<T> data_;
    int root_ = -1;
};

template <typename T>
using Table = qi::symbols<char, T, Flat_tst<T>>;

// The real-number terminal: the library's real parser (through read_real, which reads the
// numbers that parser cannot scale by its own route), except that an exponent letter without
// exponent digits makes the whole number fail instead of leaving the letter unread ("2e").
struct Real_number : qi::primitive_parser<Real_number> {
    template <typename Context, typename It>
    struct attribute {
        using type = double;
    };

    template <typename It, typename Context, typename Skip, typename Attribute>
    bool parse(It& first, const It& last, Context&, const Skip& skipper, Attribute& attr) const {
        qi::skip_over(first, last, skipper);
        It it = first;
        double v = 0.0;
        if (!read_real(it, last, v)) return false;
        if (it != last && (*it == 'e' || *it == 'E')) {
            const char before = *(it - 1);
            if ((before >= '0' && before <= '9') || before == '.') return false;
        }
        first = it;
        boost::spirit::traits::assign_to(v, attr);
        return true;
    }

    template <typename Context>
    boost::spirit::info what(Context&) const { return boost::spirit::info("real"); }
};

using Expression_rule = qi::rule<Iterator, Parsed(), Skipper>;

// A nested expression: the start rule entered one level deeper, refused beyond the nesting bound.
struct Nested : qi::parser<Nested> {
    template <typename Context, typename It>
    struct attribute {
        using type = Parsed;
    };

    const Expression_rule* rule;
    int* depth;

    template <typename It, typename Context, typename Skip, typename Attribute>
    bool parse(It& first, const It& last, Context& context, const Skip& skipper, Attribute& attr) const {
        if (*depth >= max_parse_nesting) return false;
        struct Level {
            int* depth;
            explicit Level(int* d) : depth(d) { ++*depth; }
            ~Level() { --*depth; }
        } level(depth);
        return rule->parse(first, last, context, skipper, attr);
    }

    template <typename Context>
    boost::spirit::info what(Context&) const { return boost::spirit::info("nested expression"); }
};

// The context-free tables, built once and shared read-only by every grammar.
struct Shared_tables {
    Table<double> constant_names;
    Table<op::OP_ID> call_names;
    Table<History_ids> history_names;

    Shared_tables() {
        const double pi = 3.141592653589793;
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        constant_names.add("pi", pi)("Pi", pi)("PI", pi)("nan", nan)("inf", inf)("true", 1.0)("True", 1.0)(
            "TRUE", 1.0)("false", 0.0)("False", 0.0)("FALSE", 0.0);
        // One table for the calls by name: a name's node does not depend on how many arguments
        // it was given, and which counts a name accepts is checked once the arguments are read.
        for (int id = 0; id < op::OP_COUNT; ++id) {
            if (op::is_custom(id) || id == op::CALL || op::is_internal_variant(id)) continue;
            call_names.add(op::name(id), static_cast<op::OP_ID>(id));
        }
        const History_ids history[] = {{op::DELAY_COLUMN, op::DELAY},
                                       {op::SMA_COLUMN, op::SMA},
                                       {op::WMA_COLUMN, op::WMA},
                                       {op::MMA_COLUMN, op::MMA},
                                       {op::SMM_COLUMN, op::SMM}};
        for (const History_ids& h : history) history_names.add(op::name(h.leaf), h);
    }
};

const Shared_tables& shared_tables() {
    static const Shared_tables tables;
    return tables;
}

}  // namespace

struct Expression_grammar::Rules {
    Table<double> constant_names;
    Table<op::OP_ID> call_names;
    Table<History_ids> history_names;
    Table<int> variable_names;

    Expression_rule expression, logical_or, logical_and, equality, relational, additive, multiplicative, unary,
        power, primary, parenthesized, function_call, table_call, equation_call, history_call, variable_ref,
        number_literal;
    qi::rule<Iterator, Arguments(), Skipper> arguments;
    qi::rule<Iterator, int(), Skipper> integer_literal;

    int depth = 0;
    boost::proto::terminal<Nested>::type nested;
    boost::proto::terminal<Real_number>::type real;

    explicit Rules(const Context& context)
        : constant_names(shared_tables().constant_names),
          call_names(shared_tables().call_names),
          history_names(shared_tables().history_names) {
        const std::size_t count = std::min(
            static_cast<std::size_t>(std::max(context.variable_count, 0)), context.variable_names.size());
        for (std::size_t i = 0; i < count; ++i)
            if (!context.variable_names[i].empty()) variable_names.add(context.variable_names[i], static_cast<int>(i));

        boost::proto::value(nested).rule = &expression;
        boost::proto::value(nested).depth = &depth;
        define();
    }

    void define() {
        using qi::_1;
        using qi::_2;
        using qi::_3;
        using qi::_pass;
        using qi::_val;
        using qi::int_;
        using qi::lit;
        using qi::omit;
        const phx::function<Take> take;
        const phx::function<Append> append;
        const phx::function<Leaf_real> leaf_real;
        const phx::function<Leaf_integer> leaf_integer;
        const phx::function<Leaf_variable> leaf_variable;
        const phx::function<Wrap_unary> wrap_unary;
        const phx::function<Fold_binary> fold;
        const phx::function<Table_call> table_call_node;
        const phx::function<Equation_call> equation_call_node;
        const phx::function<History_leaf> history_leaf;
        const phx::function<History_expression> history_expression;
        const latin1::alnum_type alnum;

        // Rules read their first operand straight into their own result and fold what follows
        // onto it. An alternative that fails may leave a partial tree in that result, but every
        // rule that matches writes its whole result, so no partial tree outlives a failure.
        expression %= logical_or >> omit[*((lit(":=") >> logical_or)[_pass = fold(_val, op::EQUATION_EQUAL, _1)])];
        logical_or %= logical_and >> omit[*((+lit('|') >> logical_and)[_pass = fold(_val, op::OR, _1)])];
        logical_and %= equality >> omit[*((+lit('&') >> equality)[_pass = fold(_val, op::AND, _1)])];
        equality %= relational >> omit[*((+lit('=') >> relational)[_pass = fold(_val, op::EQUATION_EQUAL, _1)])];
        relational %= additive >> omit[*((lit("<=") >> additive)[_pass = fold(_val, op::LESS_OR_EQUAL, _1)] |
                                         (lit(">=") >> additive)[_pass = fold(_val, op::GREATER_OR_EQUAL, _1)] |
                                         (lit('<') >> additive)[_pass = fold(_val, op::LESS, _1)] |
                                         (lit('>') >> additive)[_pass = fold(_val, op::GREATER, _1)])];
        additive %= multiplicative >> omit[*((lit('+') >> multiplicative)[_pass = fold(_val, op::ADD, _1)] |
                                             (lit('-') >> multiplicative)[_pass = fold(_val, op::SUBTRACT, _1)])];
        multiplicative %= unary >> omit[*((lit('*') >> unary)[_pass = fold(_val, op::MULTIPLY, _1)] |
                                          (lit('/') >> unary)[_pass = fold(_val, op::DIVIDE, _1)])];
        // A number with a sign is never negated: "-" applies only where no number follows.
        unary = (*lit('+') >> power)[take(_val, _1)] |
                (lit('-') >> !real >> power)[_pass = wrap_unary(_val, op::NEGATE, _1)] |
                ((lit('~') | lit('!')) >> power)[_pass = wrap_unary(_val, op::NOT, _1)];
        // A primary that starts with "-" (a signed number) takes no "!" or "^"; any other primary
        // takes any run of them. Telling the two apart by the first character reads the primary
        // only once, where trying "primary not followed by ! or ^" first would read it twice.
        power %= (&lit('-') >> primary >> !(lit('!') | lit('^'))) |
                 (!lit('-') >> primary >>
                  omit[*(lit('!')[_pass = wrap_unary(_val, op::FACTORIAL, _val)] |
                         (lit('^') >> primary)[_pass = fold(_val, op::POW, _1)])]);
        primary %= function_call | variable_ref | parenthesized | number_literal;
        parenthesized = (lit('(') >> nested >> lit(')'))[take(_val, _1)];
        // The call forms by table name, by equation and by history name start with names that
        // never prefix one another, so at most one of the three can get past its "(".
        function_call %= table_call | equation_call | history_call;
        // Of the names found in the call tables only the longest can be followed by "(", so one
        // lookup and one reading of the arguments serve every argument count the name accepts.
        table_call = (call_names >> lit('(') >> arguments >> lit(')'))[_pass = table_call_node(_val, _1, _2)];
        equation_call =
            (lit('f') >> lit('(') >> arguments >> lit(')'))[_pass = equation_call_node(_val, 0, _1)] |
            (lit('f') >> int_ >> lit('(') >> arguments >> lit(')'))[_pass = equation_call_node(_val, _1, _2)] |
            (lit('g') >> lit('(') >> arguments >> lit(')'))[_pass = equation_call_node(_val, 1, _1)];
        history_call =
            (history_names >> lit('(') >> variable_ref >> lit(',') >> int_ >>
             lit(')'))[history_leaf(_val, _1, _2, _3)] |
            (history_names >> lit('(') >> nested >> lit(',') >> int_ >> lit(')'))[_pass = history_expression(_val, _1, _2, _3)];
        arguments = -(nested[append(_val, _1)] % lit(','));
        variable_ref = ((variable_names | (lit('_') >> int_)) >> !alnum)[leaf_variable(_val, _1)];
        number_literal = (constant_names >> !alnum)[leaf_real(_val, _1)] | integer_literal[leaf_integer(_val, _1)] |
                         real[leaf_real(_val, _1)];
        integer_literal = (int_ >> !(lit('.') | lit('e') | lit('E')))[_val = _1];
    }
};

Expression_grammar::Expression_grammar(const Context& context) : rules_(std::make_unique<Rules>(context)) {}

Expression_grammar::~Expression_grammar() = default;

int Expression_grammar::parse(const std::string& text, Expression& out) const {
    Rules& r = *rules_;
    r.depth = 0;
    Iterator first = text.begin();
    const Iterator last = text.end();
    const auto skipper = boost::spirit::compile<qi::domain>(latin1::space);
    Parsed result;
    if (!boost::proto::value(r.nested).parse(first, last, boost::spirit::unused, skipper, result)) {
        out = nan_expression();
        return 0;
    }
    out = std::move(result.tree);
    qi::skip_over(first, last, skipper);
    if (first == last) return -1;
    return static_cast<int>(std::min<std::ptrdiff_t>(first - text.begin(), std::numeric_limits<int>::max()));
}

int parse_expression(const std::string& text, const Context& context, Expression& out) {
    Expression_grammar grammar(context);
    return grammar.parse(text, out);
}

Expression Expression::from_text(const std::string& text, const Context& context) {
    Expression e;
    if (parse_expression(text, context, e) != -1) e = nan_expression();
    return e;
}

}  // namespace math
