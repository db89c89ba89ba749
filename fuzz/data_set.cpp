// A data set from outside, with series of any shape: checked, then given statistics, a hash,
// a row split and an aggregate when accepted.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "math/data/data_set.hpp"
#include "math/model/context.hpp"
#include "math/model/expression.hpp"
#include "math/model/expression_parse.hpp"

namespace {
struct Reader {
    const std::uint8_t* data;
    std::size_t size, at = 0;
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    double value() {
        static const double table[] = {0.0, -0.0, 1.0, -2.5, 3.0, std::numeric_limits<double>::quiet_NaN(),
                                       std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                       1e300, 5e-324};
        const std::uint8_t b = byte();
        if (b < 10) return table[b];
        if (b < 200) return static_cast<double>(b) - 100.0;
        std::uint64_t bits = 0;
        for (int k = 0; k < 8; ++k) bits |= static_cast<std::uint64_t>(byte()) << (8 * k);
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    // A length near base, and now and then another one.
    std::size_t length(std::size_t base) {
        const std::uint8_t b = byte();
        if (b < 0xF8 || (base == 0 && (b & 3) == 0)) return base;
        return base + (b & 3) - 1;
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    math::Data_set set;
    const int series = in.byte() % 4;
    const std::size_t columns = in.byte() % 6;
    for (int s = 0; s < series; ++s) {
        math::Data_series d;
        const std::size_t rows = in.byte() % 40;
        const std::size_t cols = in.length(columns);
        for (std::size_t j = 0; j < cols && j < 8; ++j) {
            kx::aligned_vector<double, 64, 1> c(in.length(rows));
            for (auto& v : c) v = in.value();
            d.columns.add_column(std::move(c));
        }
        const std::uint8_t extra = in.byte();
        if (extra & 1) {
            d.positions.resize(in.length(rows));
            for (auto& v : d.positions) v = in.value();
        }
        if (extra & 2) {
            d.weights.resize(in.length(rows));
            for (auto& v : d.weights) v = in.value();
        }
        set.series.push_back(std::move(d));
    }
    if (!math::validate_data(set).empty()) return 0;

    set.update_statistics();
    math::Data_set training, validation;
    const long long total = set.total_rows();
    const long long a = total * in.byte() / 255, b = total * in.byte() / 255;
    set.split_series_rows(a, b, in.byte() & 1, training, validation, in.byte() & 1, false);
    if (!math::validate_data(training).empty() || !math::validate_data(validation).empty()) std::abort();

    math::Context ctx;
    for (std::size_t j = 0; j < columns; ++j) ctx.add_variable("x" + std::to_string(j), static_cast<int>(j));
    static const char* const texts[] = {"mean(x0) + std(x1)", "median(x0*x1)", "density()", "iqr(x2) - sum(x0)"};
    const math::Expression e = math::Expression::from_text(texts[in.byte() % 4], ctx);
    for (const math::Data_set* d : {&set, &training}) {
        if (d->series.empty() || d->series[0].row_count() == 0) continue;
        const math::Row_ref ref{&d->series[0], 0};
        e.evaluate_at(*d, 0, 0, ref, ctx);
    }
    return 0;
}
