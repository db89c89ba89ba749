#pragma once
// Archive forms of data sets, their series and the aligned vectors of their values, which
// travel as base64 blocks of raw little-endian doubles. Included only by the translation units
// that instantiate text archives of records holding them.

#include <climits>
#include <cstdint>
#include <string>

#include "archive/archive_error.hpp"
#include "archive/base64_block.hpp"
#include "archive/collections.hpp"
#include "math/data/aligned_cols_matrix.hpp"
#include "math/data/aligned_vector.hpp"
#include "math/data/data_set.hpp"

static_assert(sizeof(double) == 8, "blocks hold IEEE 754 binary64 values");

namespace boost::serialization {

template <class Archive>
void serialize(Archive& ar, std::vector<double, kx::aligned_allocator<double, 64>>& v, const unsigned int) {
    if constexpr (Archive::is_saving::value) {
        if (v.size() > static_cast<std::size_t>(INT_MAX)) throw ::archive::Archive_error("vector too long for an archive");
        const int count = static_cast<int>(v.size());
        ar << make_nvp("count", count);
        if (count >= 1) {
            const bool binary = true;
            ar << make_nvp("binary", binary);
            ar.write_block(v.data(), v.size() * sizeof(double));
        }
    } else {
        int count = 0;
        ar >> make_nvp("count", count);
        // Either form takes at least two characters a value; check before anything is sized.
        ar.check_count(count, ::archive::min_item_chars, "value count");
        if (count < 1) {
            v.clear();  // keeps the storage
            return;
        }
        bool binary = false;
        ar >> make_nvp("binary", binary);
        const std::size_t n = static_cast<std::size_t>(count);
        if (binary) {
            if (::archive::base64_length(n * sizeof(double)) > ar.remaining())
                throw ::archive::Archive_error("value block exceeds what the payload can hold");
            v.resize(n);
            ar.read_block(v.data(), n * sizeof(double));
        } else {
            v.resize(n);
            for (double& x : v) ar >> make_nvp("item", x);
        }
    }
}

template <class Archive>
void serialize(Archive& ar, kx::aligned_cols_matrix<double, 64, 1>& m, const unsigned int) {
    ar& make_nvp("columns", m.columns());
}

template <class Archive>
void serialize(Archive& ar, math::Data_series& s, const unsigned int) {
    ar& make_nvp("positions", s.positions);
    ar& make_nvp("weights", s.weights);
    ar& make_nvp("columns", s.columns);
}

template <class Archive>
void serialize(Archive& ar, math::Data_set& d, const unsigned int) {
    if constexpr (Archive::is_saving::value) {
        // The text grows once for all blocks rather than once per block; each vector's tokens
        // take at most a few dozen characters besides.
        std::size_t chars = 1024;
        auto add = [&chars](const kx::aligned_vector<double, 64, 1>& v) {
            chars += ::archive::base64_block_length(v.size() * sizeof(double)) + 64;
        };
        for (const auto& s : d.series) {
            add(s.positions);
            add(s.weights);
            for (const auto& c : s.columns.columns()) add(c);
        }
        ar.reserve_text(chars);
    }
    ar& make_nvp("series", d.series);
    if constexpr (Archive::is_loading::value) {
        // The statistics assume a well-formed set, so the shape is checked first.
        const std::string reason = math::validate_data(d);
        if (!reason.empty()) throw ::archive::Archive_error("data set refused: " + reason);
        // Statistics and content hashes never travel; they are rebuilt from the values.
        d.update_statistics();
    }
}

}  // namespace boost::serialization
