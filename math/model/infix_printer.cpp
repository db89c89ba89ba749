// The infix printer of trees and register code. Its text keys the value caches and is the
// solution text clients read back, so every byte of it is fixed. Printers run on several threads
// at once: all state lives in the call's own locals.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "math/model/context.hpp"
#include "math/model/expression.hpp"
#include "math/model/register_code.hpp"
#include "math/model/solution.hpp"

namespace math {

namespace {

// Printed in place of an operand that cannot be followed: a history expression with no children, a
// register argument naming no earlier instruction, or an instruction index out of range.
constexpr const char* missing_operand = "???";
constexpr int form_postfix = 3;  // supported, though no operator of the table uses it

std::int64_t abs64(std::int64_t v) noexcept { return v < 0 ? -v : v; }

// Formats v in decimal into a local buffer. A failed snprintf (result zero or less) appends
// fallback instead, and the count is clamped to the bytes actually written, so -42 appends "-42".
void append_int(std::string& out, std::int64_t v, const char* fallback) {
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    if (n <= 0)
        out += fallback;
    else
        out.append(buf, static_cast<std::size_t>(std::min<int>(n, sizeof buf - 1)));
}

// Writes the exponent of a formatted number without plus sign and leading zeros
// ("1e+005" and "1e+05" both become "1e5"); only the first exponent is trimmed.
std::size_t trim_exponent(char* t, std::size_t len) noexcept {
    // The scan reads up to t[p+3], so a text shorter than four bytes is returned as it is.
    if (len < 4) return len;
    for (std::size_t p = 0; p + 4 <= len; ++p) {
        if (t[p] != 'e' && t[p] != 'E') continue;
        std::size_t from = 0, count = 0;
        // Trace: "1e+005" has p=1, from=2 and count=3, dropping "+00"; "1e+05" drops "+0"; "1e+15"
        // drops only the plus, giving "1e15".
        if (t[p + 1] == '+') {
            from = p + 1;
            if (t[p + 2] == '0' && t[p + 3] == '0')
                count = 3;
            else if (t[p + 2] == '0' && std::isdigit(static_cast<unsigned char>(t[p + 3])))
                count = 2;
            else
                count = 1;
        } else if (t[p + 1] == '-' && t[p + 2] == '0') {
            // A negative exponent keeps its minus: "1e-005" drops "00" and "1e-05" drops "0", both
            // giving "1e-5"; "1e-15" has no leading zero, and the scan goes on.
            from = p + 2;
            if (t[p + 3] == '0')
                count = 2;
            else if (std::isdigit(static_cast<unsigned char>(t[p + 3])))
                count = 1;
            else
                continue;
        } else {
            continue;
        }
        // The buffer is not re-terminated, so only the returned length is valid.
        std::memmove(t + from, t + from + count, len - from - count);
        return len - count;
    }
    return len;
}

// NaN and infinities print in parentheses so that they read back as one operand, which is why
// needs_parentheses never wraps them again.
void print_constant(std::string& out, double v, const char* format) {
    if (std::isnan(v)) {
        out += "(nan)";
        return;
    }
    if (std::isinf(v)) {
        out += v > 0 ? "(+inf)" : "(-inf)";
        return;
    }
    if (format == nullptr || format[0] != '%') {
        // Structure-only modes: every constant prints as the same text, with its sign.
        if (v < 0) out += '-';
        // A null format prints the constant's token, and any other non-'%' format prints itself,
        // so trees that differ only in their constants give the same text.
        out += format == nullptr ? op::print_token(op::CONSTANT) : format;
        return;
    }
    char buf[256];
    int n = std::snprintf(buf, sizeof buf, format, v);
    // A format that snprintf rejects falls back to "%g"; if that also fails, the constant's token
    // is printed.
    if (n <= 0) n = std::snprintf(buf, sizeof buf, "%g", v);
    if (n <= 0) {
        out += op::print_token(op::CONSTANT);
        return;
    }
    // snprintf returns the length it wanted, which may exceed the buffer; only the bytes written
    // are used. With "%g", 100000 gives "1e+05", trimmed to "1e5".
    const std::size_t len = std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1);
    out.append(buf, trim_exponent(buf, len));
}

// A name is used only for an in-range index with a non-empty name; otherwise the text is "_" plus
// the absolute index, so an unnamed 7 prints "_7" and -3 prints "_3".
void print_variable(std::string& out, const Context& ctx, std::int64_t i) {
    if (i >= 0 && i < static_cast<std::int64_t>(ctx.variable_names.size()) &&
        !ctx.variable_names[static_cast<std::size_t>(i)].empty()) {
        out += ctx.variable_names[static_cast<std::size_t>(i)];
        return;
    }
    out += '_';
    append_int(out, abs64(i), "??");
}

bool is_history_leaf(int id) noexcept {
    return id == op::DELAY_COLUMN || id == op::SMA_COLUMN || id == op::WMA_COLUMN || id == op::MMA_COLUMN ||
           id == op::SMM_COLUMN;
}

bool is_history_expression(int id) noexcept {
    return id == op::DELAY || id == op::SMA || id == op::WMA || id == op::MMA || id == op::SMM;
}

// delay(column, lag) and its kin: the column is reduced modulo the column count and the lag
// modulo the history rows, in 64 bits so that the most negative int has an absolute value.
void print_history_leaf(std::string& out, const Context& ctx, const Op& o) {
    out += op::print_token(o.id);
    out += '(';
    // Example: with 10 columns and index -23, c becomes 23 % 10 = 3, printing as variable 3 if it
    // is below variable_count, else "_3"; with no columns c stays unreduced.
    std::int64_t c = o.index;
    const std::int64_t columns = ctx.column_count();
    if (columns != 0) c = abs64(c) % columns;
    if (c < ctx.variable_count)
        print_variable(out, ctx, c);
    else {
        out += '_';
        append_int(out, abs64(c), "??");
    }
    out += ", ";
    std::int64_t lag = o.integer;
    // With 5 history rows a lag of 12 prints as 2; with none the lag prints unreduced, sign
    // included.
    if (ctx.history_rows != 0) lag = abs64(lag) % ctx.history_rows;
    append_int(out, lag, "??");
    out += ')';
}

// Where the bodies of called equations come from.
struct Equation_source {
    // Callers here set at most one pointer, and the solution is checked first; with neither set,
    // count is 0, so no call expands.
    const evo::Solution* solution = nullptr;
    const std::vector<Expression>* functions = nullptr;

    int count() const noexcept {
        if (solution) return solution->equation_count();
        if (functions) return static_cast<int>(functions->size());
        return 0;
    }
    bool has_body(int i) const noexcept {
        if (i < 0 || i >= count()) return false;
        // An empty code has no root to decode.
        return !solution || !solution->equations[static_cast<std::size_t>(i)].code.empty();
    }
    // Precondition: has_body(i). A solution body is decoded from its code on each call, and a
    // function body is returned by value, so substituting into it leaves the source unchanged.
    Expression body(int i) const {
        if (solution) return Expression::from_bytecode(solution->equations[static_cast<std::size_t>(i)].code);
        return (*functions)[static_cast<std::size_t>(i)];
    }
};

// Prints a tree recursively, one stack frame per level, inlining called equations when the source
// has their bodies.
class Tree_printer {
public:
    Tree_printer(std::string& out, const Context& ctx, const char* format, Equation_source source)
        : out_(out), ctx_(ctx), format_(format), source_(source) {}

    // A history expression prints only its first child and the absolute lag. Prefix forms print
    // child 0 only, and infix forms join every child with the token, so a three-child sum prints
    // "a+b+c". Other forms print as name(args) unless a call expands.
    void print(const Expression& n, bool parenthesize) {
        if (parenthesize) out_ += '(';
        const Op& o = n.op;
        const int id = o.id;
        if (is_history_leaf(id)) {
            print_history_leaf(out_, ctx_, o);
        } else if (is_history_expression(id)) {
            out_ += op::print_token(id);
            out_ += '(';
            if (n.children.empty())
                out_ += missing_operand;
            else
                print(n.children[0], false);
            out_ += ", ";
            append_int(out_, abs64(o.integer), "??");
            out_ += ')';
        } else {
            switch (op::print_form(id)) {
            case op::FORM_LEAF:
                ctx_.print_op(out_, o, format_);
                break;
            case op::FORM_PREFIX:
                if (n.children.empty()) {
                    empty_operator(id);
                } else {
                    out_ += op::print_token(id);
                    operand(n, 0);
                }
                break;
            case op::FORM_INFIX:
                if (n.children.empty()) {
                    empty_operator(id);
                } else {
                    for (std::size_t k = 0; k < n.children.size(); ++k) {
                        if (k) out_ += op::print_token(id);
                        operand(n, k);
                    }
                }
                break;
            case form_postfix:
                if (n.children.empty()) {
                    empty_operator(id);
                } else {
                    operand(n, 0);
                    out_ += op::print_token(id);
                }
                break;
            default:
                if (id == op::CALL && expand_call(n)) break;
                ctx_.print_op(out_, o, format_);
                out_ += '(';
                for (std::size_t k = 0; k < n.children.size(); ++k) {
                    if (k) out_ += ", ";
                    operand(n, k);
                }
                out_ += ')';
                break;
            }
        }
        if (parenthesize) out_ += ')';
    }

private:
    // Wrapping depends on the child's position k as well as on its kind, so a child may print bare
    // on the left and wrapped on the right.
    void operand(const Expression& n, std::size_t k) {
        const Expression& c = n.children[k];
        print(c, Context::needs_parentheses(n.op, c.op, static_cast<int>(k)));
    }

    // An operator without operands has no infix form; its call form reads back as the same tree.
    void empty_operator(int id) {
        out_ += op::name(id);
        out_ += "()";
    }

    // Writes the called equation's body with the call's arguments put in; false when the call
    // stays in call form (no such equation, or an equation that reaches itself through calls).
    bool expand_call(const Expression& n) {
        const int i = n.op.index;
        // A context with no equations, or an index the source cannot supply, keeps the call form.
        if (ctx_.equation_count <= 0 || !source_.has_body(i)) return false;
        // If f0 calls f1 and f1 calls f0, the inner f0 is found on the stack and prints as a call.
        if (std::find(expanding_.begin(), expanding_.end(), i) != expanding_.end()) return false;
        // Equations that each call the next several times expand to text exponential in their
        // number; refuse it before it exhausts memory.
        if (out_.size() > Expression::max_printed_length) throw std::length_error("expression text too long");
        Expression body = source_.body(i);
        body.substitute_variables(n.children);
        expanding_.push_back(i);
        // Wrapping the body makes it bind as one operand wherever the call stood; popping
        // afterwards lets a later sibling call to the same equation expand too.
        print(body, true);
        expanding_.pop_back();
        return true;
    }

    std::string& out_;
    const Context& ctx_;
    const char* format_;
    Equation_source source_;
    std::vector<int> expanding_;  // equations whose bodies are being written, outermost first
};

// Prints register code by following argument indices to earlier instructions, so an instruction
// reached along several paths is printed once per path.
class Code_printer {
public:
    Code_printer(std::string& out, const Bytecode& code, const Context& ctx, const char* format)
        : out_(out), code_(code), ctx_(ctx), format_(format) {}

    // Operand count comes from the arity capped at three, not from the code. Unlike Tree_printer,
    // the history lag prints as stored, and its operand is never wrapped.
    void print(int j, bool parenthesize) {
        if (parenthesize) out_ += '(';
        const RegisterOp& r = code_.ops[static_cast<std::size_t>(j)];
        const Op& o = r.op;
        const int id = o.id;
        const int n = std::min(op::arity(id), 3);
        if (is_history_leaf(id)) {
            print_history_leaf(out_, ctx_, o);
        } else if (is_history_expression(id)) {
            out_ += op::print_token(id);
            out_ += '(';
            operand(j, 0, false);
            out_ += ", ";
            append_int(out_, o.integer, "??");
            out_ += ')';
        } else {
            switch (op::print_form(id)) {
            case op::FORM_LEAF:
                ctx_.print_op(out_, o, format_);
                break;
            case op::FORM_PREFIX:
                out_ += op::print_token(id);
                operand(j, 0, true);
                break;
            case op::FORM_INFIX:
                for (int k = 0; k < n; ++k) {
                    if (k) out_ += op::print_token(id);
                    operand(j, k, true);
                }
                break;
            case form_postfix:
                operand(j, 0, true);
                out_ += op::print_token(id);
                break;
            default:
                ctx_.print_op(out_, o, format_);
                out_ += '(';
                for (int k = 0; k < n; ++k) {
                    if (k) out_ += ", ";
                    operand(j, k, true);
                }
                out_ += ')';
                break;
            }
        }
        if (parenthesize) out_ += ')';
    }

private:
    // Operand k of instruction j; an index that names no earlier instruction (instruction 0
    // has none) prints "???" instead of being followed.
    void operand(int j, int k, bool test_parentheses) {
        const RegisterOp& r = code_.ops[static_cast<std::size_t>(j)];
        const int a = r.args[static_cast<std::size_t>(k)];
        // Requiring a < j makes each step go to a lower index, so the walk ends even on malformed
        // code.
        if (a < 0 || a >= j) {
            out_ += missing_operand;
            return;
        }
        const bool p = test_parentheses && Context::needs_parentheses(r.op, code_.ops[static_cast<std::size_t>(a)].op, k);
        print(a, p);
    }

    std::string& out_;
    const Bytecode& code_;
    const Context& ctx_;
    const char* format_;
};

bool is_call_form(int id) noexcept { return op::print_form(id) == op::FORM_CALL; }

}  // namespace

// CALL prints a bare "f" for index 0 or below when the context has at most one equation; otherwise
// the index follows, as in "f2".
void Context::print_op(std::string& out, const Op& o, const char* format) const {
    switch (o.id) {
    case op::CONSTANT:
        print_constant(out, o.value, format);
        break;
    case op::INTEGER:
        append_int(out, o.integer, op::print_token(op::INTEGER));
        break;
    case op::VARIABLE:
        print_variable(out, *this, o.variable);
        break;
    case op::CALL:
        out += 'f';
        if (equation_count > 1 || o.index > 0) append_int(out, o.index, "??");
        break;
    default:
        out += op::print_token(o.id);
        break;
    }
}

// The first rule that applies decides. Traces: SUBTRACT over ADD at k=1 gives "a-(b+c)"; SUBTRACT
// over MULTIPLY gives "a-b*c"; DIVIDE over MULTIPLY gives "a/(b*c)" at k=1 but "a*b/c" at k=0; POW
// over POW is wrapped.
bool Context::needs_parentheses(const Op& parent, const Op& child, int k) noexcept {
    const int p = parent.id;
    const int c = child.id;
    if (is_call_form(p)) return false;
    if (is_call_form(c) || c == op::VARIABLE) return false;
    if (c == op::CONSTANT && !std::isfinite(child.value)) return false;  // "(nan)" carries its own
    // Non-negative numbers print bare except under NEGATE, where 2 prints as "-(2)". A negative
    // constant on the right of SUBTRACT reaches the switch and prints as "a-(-3)".
    if (p != op::NEGATE && ((c == op::CONSTANT && child.value >= 0) || (c == op::INTEGER && child.integer >= 0)))
        return false;
    if (p == op::NEGATE && (c == op::MULTIPLY || c == op::DIVIDE)) return false;
    // A negation or number as the first operand of the four basic operations prints bare, as in
    // "-a+b".
    if ((c == op::NEGATE || c == op::CONSTANT || c == op::INTEGER) && k == 0 &&
        (p == op::ADD || p == op::SUBTRACT || p == op::MULTIPLY || p == op::DIVIDE))
        return false;
    switch (p) {
    case op::ADD:
    case op::EQUATION_EQUAL:
        return false;
    case op::SUBTRACT:
        return !(k == 0 || c == op::MULTIPLY || c == op::DIVIDE || c == op::POW);
    case op::DIVIDE:
        if (c == op::MULTIPLY) return k > 0;
        return c != op::POW;
    case op::MULTIPLY:
        return !(c == op::MULTIPLY || c == op::POW);
    default:
        return c == op::POW ? p == op::POW : true;
    }
}

void Expression::print(std::string& out, const Context& context, const char* format, bool parenthesize) const {
    Tree_printer(out, context, format, Equation_source{}).print(*this, parenthesize);
}

void Expression::print_with_solution(std::string& out, const evo::Solution& solution, const Context& context,
                                     const char* format, bool parenthesize) const {
    Tree_printer(out, context, format, Equation_source{&solution, nullptr}).print(*this, parenthesize);
}

void Expression::print_with_functions(std::string& out, const std::vector<Expression>& functions,
                                      const Context& context, const char* format, bool parenthesize) const {
    Tree_printer(out, context, format, Equation_source{nullptr, &functions}).print(*this, parenthesize);
}

std::string Expression::to_text(const Context& context, const char* format) const {
    std::string out;
    out.reserve(256);
    // An empty function list leaves every call in call form.
    print_with_functions(out, std::vector<Expression>(), context, format, false);
    return out;
}

// Both checks run before any text is written, so a refused instruction throws std::length_error
// and leaves out unchanged.
void Bytecode::print(int j, std::string& out, const Context& context, const char* format, bool parenthesize) const {
    if (j < 0 || j >= size()) {
        out += missing_operand;
        return;
    }
    // Instructions shared along many paths print once per path: refuse what would not fit.
    if (decoded_size(j) > max_decoded_nodes) throw std::length_error("expression too large");
    // The printer walks the code one stack frame per level.
    if (decoded_height(j) > max_decoded_height) throw std::length_error("expression too deep");
    Code_printer(out, *this, context, format).print(j, parenthesize);
}

}  // namespace math
