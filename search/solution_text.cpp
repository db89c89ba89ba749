// The text form of a solution: written for clients and log lines, read back into register code
// of the settings' length.

#include <algorithm>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/lexical_cast.hpp>

#include "math/model/context.hpp"
#include "math/model/expression_parse.hpp"
#include "math/model/rand48.hpp"
#include "math/model/register_code.hpp"
#include "math/model/solution.hpp"
#include "search/settings.hpp"

namespace evo {

namespace {

bool is_blank(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string trimmed(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_blank(s[b])) ++b;
    while (e > b && is_blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// The texts read so far, by equation number.
struct Pieces {
    std::vector<std::string> texts;
    int count = 0;          // numbers that received a text
    bool numbered = false;  // some piece carried an explicit number
};

void take_piece(const std::string& raw, int equations, Pieces& pieces) {
    const std::string piece = trimmed(raw);
    if (piece.empty()) return;
    int k = 0;
    std::string expression;
    const std::size_t eq = piece.find('=');
    if (piece[0] == 'f' && eq != std::string::npos) {
        std::string name = piece.substr(1, eq - 1);
        const std::size_t close = name.rfind(')');
        if (close != std::string::npos) name = name.substr(close + 1);
        name = trimmed(name);
        if (!name.empty()) {
            try {
                k = boost::lexical_cast<int>(name);
            } catch (const std::exception&) {
                return;
            }
            pieces.numbered = true;
        }
        expression = piece.substr(eq + 1);
        if (expression.empty()) return;
    } else {
        expression = piece;
    }
    if (k < 0 || k >= equations) return;
    if (pieces.texts.size() < static_cast<std::size_t>(k) + 1) pieces.texts.resize(static_cast<std::size_t>(k) + 1);
    std::string& slot = pieces.texts[static_cast<std::size_t>(k)];
    if (slot.empty()) ++pieces.count;
    slot = expression;
}

// Whether the settings hold a context and operator options for each of their n equations.
bool can_build(const Settings& settings, int n) {
    const std::size_t count = static_cast<std::size_t>(std::max(n, 0));
    const auto& contexts = settings.context.equation_contexts;
    if (contexts.size() < count || settings.function_options.size() < count) return false;
    // Random code needs a leaf to draw; a client's operator list may allow none.
    for (std::size_t i = 0; i < count; ++i)
        if (!contexts[i].can_draw_op(0)) return false;
    return true;
}

}  // namespace

std::string Solution::to_text(const Settings& settings) const {
    const auto& contexts = settings.context.equation_contexts;
    // Each equation prints with its own context; fewer equations than contexts print as they are.
    if (equations.size() > contexts.size())
        throw std::invalid_argument("the solution has " + std::to_string(equations.size()) +
                                    " equations but the settings have " + std::to_string(contexts.size()) +
                                    " equation contexts");
    std::ostringstream out;
    for (std::size_t i = 0; i < equations.size(); ++i) {
        if (i) out << ", ";
        out << 'f';
        if (equations.size() > 1) out << i;
        out << " = ";
        std::string text;
        text.reserve(200);
        const math::Bytecode& code = equations[i].code;
        code.print(code.size() - 1, text, contexts[i], "%.10g", false);
        out << text;
    }
    return out.str();
}

bool Solution::parse_text(const std::string& text, const Settings& settings) {
    const int n = settings.context.equation_count;
    // Refused up front as well as by from_terms: the list of texts is sized by the equation count.
    if (!can_build(settings, n)) return false;
    if (text.size() > max_solution_text_length) return false;
    Pieces pieces;
    pieces.texts.reserve(static_cast<std::size_t>(std::max(n, 0)));
    int depth = 0;
    std::size_t start = 0;
    const std::size_t length = text.size();
    for (std::size_t p = 0; p < length; ++p) {
        const char c = text[p];
        if (c == '(') ++depth;
        if (c == ')') --depth;
        std::size_t end;
        if (p + 1 == length)
            end = length;  // the last piece takes in the last character, a comma included
        else if (c == ',' && depth == 0)
            end = p;
        else
            continue;
        if (end == start) continue;  // a comma at the start of a piece stays in it
        take_piece(text.substr(start, end - start), n, pieces);
        start = p + 1;
    }
    if (pieces.count == 0) return false;
    if (!pieces.numbered && n > 1) {
        // Every unnumbered piece went to equation 0, so the last one stands for all equations.
        const std::string last = pieces.texts.back();
        pieces.texts.resize(static_cast<std::size_t>(n), last);
        pieces.count = n;
    }
    if (static_cast<std::size_t>(n) > pieces.texts.size() || pieces.count < n) return false;
    pieces.texts.resize(static_cast<std::size_t>(n));
    return from_terms(pieces.texts, settings);
}

bool Solution::from_terms(const std::vector<std::string>& terms, const Settings& settings) {
    const int n = std::max(settings.context.equation_count, 0);
    const auto& contexts = settings.context.equation_contexts;
    if (!can_build(settings, n)) return false;
    equations.resize(static_cast<std::size_t>(n));
    math::Rand48 g(1);
    for (int i = 0; i < n; ++i) equations[static_cast<std::size_t>(i)].randomize(i, g, settings);
    if (terms.size() < static_cast<std::size_t>(n)) return false;
    const int length = settings.solution_ops;
    for (int i = 0; i < n; ++i) {
        const math::Context& ctx = contexts[static_cast<std::size_t>(i)];
        const std::string& term = terms[static_cast<std::size_t>(i)];
        if (term.size() > max_solution_text_length) return false;
        math::Expression tree{math::Op::constant(0.0)};
        if (math::parse_expression(term, ctx, tree) != -1) return false;
        if (!tree.is_pointwise_tree()) return false;
        // add(x) or pow(x) from the n-ary call form lack operands that encoding would read.
        if (!math::has_enough_children(tree)) return false;
        math::Bytecode code;
        code.encode(tree);
        // The operands of an n-ary node encode as a chain, which may be taller than any code
        // is allowed to decode to.
        if (code.decoded_height(code.size() - 1) > math::max_decoded_height) return false;
        if (code.size() > length) code.compact();
        if (code.size() < length) code.pad(length, g, ctx);
        Solution_equation& e = equations[static_cast<std::size_t>(i)];
        if (code.size() != length) {
            e.randomize(i, g, settings);
            return false;
        }
        e.code = std::move(code);
        e.code.mark_used(e.used);
    }
    return true;
}

}  // namespace evo
