#pragma once
// How the table of genomes already seen hashes and compares each kind of genome.

#include <cstdint>

#include "math/eval/predictor.hpp"
#include "math/model/hash32.hpp"
#include "math/model/solution.hpp"

namespace evo {

template <class Genome>
struct Genome_identity;

template <>
struct Genome_identity<Solution> {
    static std::uint32_t hash(const Solution& s) { return s.hash(); }
    static bool equal(const Solution& a, const Solution& b) { return a.equals(b); }
};

// Predictors take part in no front admission; their tables only need to be well formed.
template <>
struct Genome_identity<Predictor> {
    static std::uint32_t hash(const Predictor& p) noexcept {
        std::uint32_t h = math::hash_combine32(0, static_cast<std::uint32_t>(p.entries.size()));
        for (const Predictor_entry& e : p.entries) {
            h = math::hash_combine32(h, static_cast<std::uint32_t>(e.series));
            for (std::int32_t r : e.rows) h = math::hash_combine32(h, static_cast<std::uint32_t>(r));
        }
        return h;
    }
    static bool equal(const Predictor& a, const Predictor& b) noexcept {
        if (a.entries.size() != b.entries.size()) return false;
        for (std::size_t k = 0; k < a.entries.size(); ++k)
            if (a.entries[k].series != b.entries[k].series || a.entries[k].rows != b.entries[k].rows) return false;
        return true;
    }
};

}  // namespace evo
