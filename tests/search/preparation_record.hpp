/*
 * Builds reproducible random settings records from a seed, prepares them, and reduces everything
 * preparation derives to a short digest. Draws (splitmix64) feeds cell and random_record in a
 * fixed order, so a seed always yields the same record. dump writes the context, the applied
 * normalisation and the raw, working, training and validation sets as text with each double as its
 * 64-bit pattern, and digest folds that text with FNV-1a. search_digests ties these together per
 * seed, so a change in any bit the dump writes, NaN payloads and zero signs included, changes that
 * seed's digest.
 */
#pragma once
// Random settings records with awkward data (NaN, infinities, signed zeros, ties, duplicate rows)
// and a text dump of everything data preparation derives from them, bit for bit, so that a
// faster preparation can be checked against digests taken from the earlier one.

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "math/model/expression_parse.hpp"
#include "math/model/operators.hpp"
#include "search/option_reader.hpp"
#include "search/settings.hpp"

namespace prep_record {

// splitmix64: the same draws on every platform and library.
class Draws {
public:
    explicit Draws(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        // The result depends only on the seed and the number of earlier calls, with no std
        // distribution whose output could vary between libraries.
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Reduces a draw modulo n: n must be positive, and below(5) yields 0 to 4.
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
    // The top 53 bits scaled by 2^-53 give a double in [0, 1): a zero draw maps to 0.0, the
    // largest to just under 1.
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // A p of 0 or less never succeeds; 1 or more always does.
    bool chance(double p) { return unit() < p; }

private:
    std::uint64_t state_;
};

// One cell of a column of the given kind: 0 spread values, 1 few values (ties), 2 mostly zeros
// of both signs, 3 integers.
inline double cell(Draws& d, int kind, double special_rate) {
    // The special check is drawn first, and a special cell returns without the kind's own draws,
    // so special_rate shifts every later draw of the record.
    if (d.chance(special_rate)) {
        switch (d.below(5)) {
        case 0: return std::numeric_limits<double>::quiet_NaN();
        case 1: return std::numeric_limits<double>::infinity();
        case 2: return -std::numeric_limits<double>::infinity();
        case 3: return 0.0;
        default: return -0.0;
        }
    }
    switch (kind) {
    // unit - 0.4 lies in [-0.4, 0.6) and is scaled by 2^-4 to 2^7; a drawn 4 gives factor 1.
    case 0: return (d.unit() - 0.4) * std::ldexp(1.0, d.below(12) - 4);
    case 1: return static_cast<double>(d.below(4)) * 0.25 - 0.5;
    // Seventy percent zeros, half of them negative; otherwise a value in [-0.5, 0.5).
    case 2: return d.chance(0.7) ? (d.chance(0.5) ? 0.0 : -0.0) : d.unit() - 0.5;
    default: return static_cast<double>(d.below(200) - 100);
    }
}

// A delay-type operator id, enabled in an equation to make the split keep every row in order.
inline int delay_type_id() {
    for (int id = 0; id < math::op::OP_COUNT; ++id)
        if (math::op::is_internal_variant(id)) return id;
    // No id passes is_internal_variant: callers must check before indexing with the result.
    return -1;
}

// A record of the given seed: one to three series of random rows over two to five variables,
// random per-variable options, split options and target.
inline evo::Settings random_record(std::uint64_t seed, int max_rows = 700) {
    Draws d(seed);
    evo::Settings s("record");
    const int columns = 2 + d.below(4);
    for (int c = 0; c < columns; ++c) s.context.add_variable("x" + std::to_string(c), c);
    const int series = 1 + d.below(3);
    static const int row_choices[] = {1, 2, 3, 7, 40, 120, 260, 700, 2000};
    std::vector<int> kinds;
    for (int c = 0; c < columns; ++c) kinds.push_back(d.below(4));
    // A record either has no special values or one rate between 0.02 and 0.12 shared by all its
    // columns.
    const double special_rate = d.chance(0.3) ? 0.0 : 0.02 + 0.1 * d.unit();
    for (int k = 0; k < series; ++k) {
        int rows = row_choices[d.below(9)];
        if (rows > max_rows) rows = max_rows;
        // Only multi-series records can have an empty series; each has a 10% chance, so all of
        // them may be empty.
        if (series > 1 && d.chance(0.1)) rows = 0;
        math::Data_series one(rows, columns);
        for (int r = 0; r < rows; ++r) {
            // A duplicate copies the whole previous row and draws nothing for its cells; row 0
            // never is one.
            const bool duplicate = r > 0 && d.chance(0.15);
            for (int c = 0; c < columns; ++c)
                one.columns(static_cast<std::size_t>(r), static_cast<std::size_t>(c)) =
                    duplicate ? one.columns(static_cast<std::size_t>(r - 1), static_cast<std::size_t>(c))
                              : cell(d, kinds[static_cast<std::size_t>(c)], special_rate);
        }
        if (d.chance(0.2))
            for (int r = 0; r < rows; ++r) one.positions.push_back(d.chance(0.8) ? r * 0.5 : d.unit());
        if (d.chance(0.2))
            for (int r = 0; r < rows; ++r) one.weights.push_back(d.chance(0.9) ? d.unit() * 2 : 0.0);
        s.raw_data.series.push_back(one);
    }

    s.variable_options.resize(static_cast<std::size_t>(columns));
    for (auto& o : s.variable_options) {
        if (d.chance(0.25)) {
            o.missing = true;
            o.missing_method = d.below(9);
        }
        if (d.chance(0.15)) {
            o.outliers = true;
            o.outlier_threshold = d.chance(0.5) ? 1.5 : 3.0;
        }
        if (d.chance(0.15)) {
            o.normalize = true;
            o.normalize_offset = d.chance(0.5) ? "0.25" : "<none>";
            o.normalize_scale = d.chance(0.5) ? "2" : "x0";
        }
        if (d.chance(0.1)) {
            o.condition = true;
            o.condition_expression = d.chance(0.5) ? "x1" : "x0 + 0.5";
        }
        // The chance is drawn before the row-count test, so every record consumes this draw;
        // smoothing is then kept to records of at most 300 rows.
        if (d.chance(0.05) && s.raw_data.total_rows() <= 300) {
            o.smooth = true;
            o.smooth_amount = 0.3;
        }
    }
    if (d.chance(0.2)) s.options.put("target.weight_expression", d.chance(0.5) ? "x1" : "x0 * x0");

    const int mode = d.below(3);
    s.options.put(evo::option_key::data_mode, mode);
    if (mode == 2) {
        s.options.put(evo::option_key::custom_split_mode, d.below(2));
        s.options.put(evo::option_key::custom_train_fraction, d.chance(0.3) ? 1.0 : d.unit());
        s.options.put(evo::option_key::custom_validation_fraction, d.chance(0.3) ? 1.0 : d.unit());
        s.options.put(evo::option_key::custom_history_fraction, d.unit() * 0.5);
    }

    const int target_kind = d.below(3);
    if (target_kind > 0) {
        // With three columns the text reads x2 = f0(x0, x1); with two, x1 = f0(x0).
        const std::string text = "x" + std::to_string(columns - 1) + " = f0(x0" + (columns > 2 ? ", x1)" : ")");
        math::Expression target;
        math::Expression_grammar(s.context).parse(text, target);
        s.set_target(std::move(target));
        // delay_type_id draws nothing, so this branch leaves the draw sequence unchanged.
        if (target_kind == 2 && delay_type_id() >= 0 && !s.function_options.empty()) {
            s.function_options[0].ops[static_cast<std::size_t>(delay_type_id())].enabled = true;
            s.apply_function_options();
        }
    }
    return s;
}

inline void put(std::string& out, double x) {
    std::uint64_t bits;
    // Copying the bits writes NaN payloads and signed zeros distinctly, where printing the value
    // could merge them.
    std::memcpy(&bits, &x, sizeof bits);
    char text[24];
    std::snprintf(text, sizeof text, " %016" PRIx64, bits);
    out += text;
}

inline void put(std::string& out, const math::Statistics& s) {
    for (double x : {s.min, s.max, s.mean, s.median, s.std_dev, s.iq_mean, s.iqr}) put(out, x);
    out += '\n';
}

template <class Values>
void put_values(std::string& out, const char* what, const Values& v) {
    out += what;
    // The count precedes the values so adjacent lists cannot run together.
    out += ' ' + std::to_string(v.size());
    for (double x : v) put(out, x);
    out += '\n';
}

inline void put_hash(std::string& out, const std::string& hash) {
    char text[4];
    out += "hash";
    // Reading bytes as unsigned char keeps values above 0x7f at two digits; an empty hash prints
    // only the label.
    for (unsigned char c : hash) {
        std::snprintf(text, sizeof text, "%02x", c);
        out += text;
    }
    out += '\n';
}

inline void put(std::string& out, const char* name, const math::Data_set& d) {
    out += std::string("set ") + name + ' ' + std::to_string(d.series.size()) + '\n';
    put_hash(out, d.hash);
    put(out, d.position_statistics);
    put(out, d.weight_statistics);
    for (const auto& st : d.column_statistics) put(out, st);
    for (const auto& s : d.series) {
        out += "series\n";
        put_hash(out, s.hash);
        put(out, s.position_statistics);
        put(out, s.weight_statistics);
        for (const auto& st : s.column_statistics) put(out, st);
        put_values(out, "positions", s.positions);
        put_values(out, "weights", s.weights);
        for (const auto& c : s.columns.columns()) put_values(out, "column", c);
    }
}

inline void put(std::string& out, const math::Context& c) {
    out += "context " + std::to_string(c.variable_count) + ' ' + std::to_string(c.history_rows) + ' ' +
           std::to_string(c.explicit_column_count) + ' ' + std::to_string(c.equation_count) + '\n';
    for (const auto& n : c.variable_names) out += n + '\n';
    for (auto k : c.columns) out += ' ' + std::to_string(k);
    out += '\n';
    for (auto id : c.allowed_ops) out += ' ' + std::to_string(static_cast<int>(id));
    out += '\n';
    for (const auto& e : c.equation_contexts) put(out, e);
}

// Everything the preparation derives, and the inputs it may change.
inline std::string dump(const evo::Settings& s) {
    std::string out;
    put(out, s.context);
    for (const auto& o : s.variable_options) {
        put(out, o.applied_offset);
        put(out, o.applied_scale);
    }
    out += '\n';
    put(out, "raw", s.raw_data);
    put(out, "working", s.working_data);
    put(out, "training", s.training_data);
    put(out, "validation", s.validation_data);
    return out;
}

// FNV-1a over the dump, in hex: short enough to keep a table of them in a test.
inline std::string digest(const std::string& text) {
    // Each byte is xored in and then multiplied by the prime, so the digest depends on byte order.
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016" PRIx64, h);
    return hex;
}

}  // namespace prep_record

namespace prep_record {

// Digests of the prepared records of seeds 1 .. count: prepared with and without cleaning, then
// split again in kept order, and the search copy of those that call an equation.
inline std::vector<std::string> search_digests(int count) {
    std::vector<std::string> out;
    for (int seed = 1; seed <= count; ++seed) {
        evo::Settings s = random_record(static_cast<std::uint64_t>(seed));
        std::string text;
        try {
            // Every fourth seed (4, 8, ...) prepares without cleaning; the rest clean.
            s.prepare_data(seed % 4 == 0 ? evo::Cleaning::skip : evo::Cleaning::run);
            text = dump(s);
            s.split_rows(evo::Row_order::kept, math::Row_split::Seed::fixed);
            text += dump(s);
            if (s.context.equation_count > 0) text += dump(*s.make_search_copy());
        } catch (const std::exception& e) {
            // text is declared outside the try, so dumps made before a throw stay in the digest
            // together with the message.
            text += std::string("thrown: ") + e.what();
        }
        out.push_back(digest(text));
    }
    return out;
}

}  // namespace prep_record
