// The services settings preparation uses. Reading expression texts and filling missing values
// are temporary stand-ins until the parser and the missing-value methods exist.

#include "search/preparation_services.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "math/row_ref.hpp"
#include "math/spline.hpp"

namespace evo::services {

namespace {
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

class Mini_parser {
public:
    Mini_parser(const std::string& t, const math::Context& c) : text_(t), context_(c) {}

    bool parse(math::Expression& out) {
        if (!sum(out)) return false;
        blanks();
        return pos_ == text_.size();
    }

private:
    void blanks() {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    }
    bool take(char c) {
        blanks();
        if (pos_ < text_.size() && text_[pos_] == c) { ++pos_; return true; }
        return false;
    }
    bool binary(math::Expression& out, bool (Mini_parser::*next)(math::Expression&), char a, math::op::OP_ID ia,
                char b, math::op::OP_ID ib) {
        if (!(this->*next)(out)) return false;
        for (;;) {
            math::op::OP_ID id;
            if (take(a)) id = ia;
            else if (take(b)) id = ib;
            else return true;
            math::Expression rhs;
            if (!(this->*next)(rhs)) return false;
            math::Expression lhs = std::move(out);
            out = math::Expression(math::Op(id), {std::move(lhs), std::move(rhs)});
        }
    }
    bool sum(math::Expression& out) {
        return binary(out, &Mini_parser::product, '+', math::op::ADD, '-', math::op::SUBTRACT);
    }
    bool product(math::Expression& out) {
        return binary(out, &Mini_parser::unary, '*', math::op::MULTIPLY, '/', math::op::DIVIDE);
    }
    bool unary(math::Expression& out) {
        if (take('-')) {
            math::Expression inner;
            if (!unary(inner)) return false;
            out = math::Expression(math::Op(math::op::NEGATE), {std::move(inner)});
            return true;
        }
        return primary(out);
    }
    bool primary(math::Expression& out) {
        blanks();
        if (take('(')) return sum(out) && take(')');
        // Variable names first, longest match.
        int best = -1;
        std::size_t best_len = 0;
        for (std::size_t v = 0; v < context_.variable_names.size(); ++v) {
            const std::string& n = context_.variable_names[v];
            if (!n.empty() && n.size() > best_len && text_.compare(pos_, n.size(), n) == 0) {
                best = static_cast<int>(v);
                best_len = n.size();
            }
        }
        if (best >= 0) {
            pos_ += best_len;
            out = math::Expression(math::Op::var(best));
            return true;
        }
        if (pos_ < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '.')) {
            char* end = nullptr;
            const double v = std::strtod(text_.c_str() + pos_, &end);
            pos_ = static_cast<std::size_t>(end - text_.c_str());
            out = math::Expression(math::Op::constant(v));
            return true;
        }
        std::size_t e = pos_;
        while (e < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[e])) || text_[e] == '_')) ++e;
        const std::string word = text_.substr(pos_, e - pos_);
        for (int id = 3; id < math::op::OP_COUNT && !word.empty(); ++id) {
            if (word != math::op::name(id) || math::op::is_internal_variant(id)) continue;
            pos_ = e;
            if (!take('(')) return false;
            math::Expression node{math::Op(static_cast<math::op::OP_ID>(id))};
            do {
                math::Expression arg;
                if (!sum(arg)) return false;
                node.children.push_back(std::move(arg));
            } while (take(','));
            if (!take(')')) return false;
            out = std::move(node);
            return true;
        }
        return false;
    }

    const std::string& text_;
    const math::Context& context_;
    std::size_t pos_ = 0;
};

}  // namespace

math::Expression read_expression(const std::string& text, const math::Context& context) {
    math::Expression out;
    Mini_parser p(text, context);
    if (!p.parse(out)) return math::Expression(math::Op::constant(nan_value));
    return out;
}

double value_at(const math::Expression& e, const math::Data_set& data, int series, int row,
                const math::Context& context) {
    if (series < 0 || static_cast<std::size_t>(series) >= data.series.size()) return nan_value;
    const math::Row_ref at{&data.series[static_cast<std::size_t>(series)], row};
    return e.evaluate_at(data, series, row, at, context);
}

std::string expression_text(const math::Expression& e, const math::Context& context) {
    return e.to_text(context, "%.10g");
}

void fill_missing(const math::Context&, math::Data_set& data, int column, int method) {
    if (method != 5) return;
    for (auto& s : data.series)
        if (column >= 0 && column < s.column_count())
            for (auto& v : s.columns[static_cast<std::size_t>(column)])
                if (!std::isfinite(v)) v = 0.0;
}

std::vector<double> smoothed_values(const math::Data_set& data, double amount, const math::Expression& x,
                                    const math::Expression& y, const math::Expression& w,
                                    const math::Context& context, const std::vector<double>& abscissae) {
    const std::shared_ptr<math::Spline_set> set = math::make_spline_set(data, amount, x, y, w, context, 3);
    std::vector<double> out;
    out.reserve(abscissae.size());
    for (double a : abscissae) out.push_back(set->value(a));
    return out;
}

}  // namespace evo::services
