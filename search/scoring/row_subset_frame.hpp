#pragma once
// The frame of every metric on a fitness predictor's rows: both sides of the target evaluated
// at every entry, four rows at a time in single precision, with each row's weight, handed to
// the metric in blocks of entries in order.

#include <cstddef>
#include <memory>
#include <vector>

#include "math/eval/predictor.hpp"
#include "math/metrics/metric_blocks.hpp"

namespace math {
class Data_set;
}

namespace evo {

class Settings;
class Solution;

class Row_subset_frame {
public:
    // Entries per block: bounds the working memory whatever the predictor's size.
    static constexpr std::size_t block_entries = 256;

    // Adds 4 per entry to the settings' evaluation counter and compiles both sides of the
    // target. Entries index the series of data.
    Row_subset_frame(const Solution& solution, const std::vector<Predictor_entry>& entries,
                     const math::Data_set& data, const Settings& settings);
    ~Row_subset_frame();
    Row_subset_frame(const Row_subset_frame&) = delete;
    Row_subset_frame& operator=(const Row_subset_frame&) = delete;

    // False when the target calls an equation the solution or settings lack, or an entry names
    // a series the data lack: nothing is evaluated and the error is +inf.
    bool readable() const noexcept { return readable_; }
    // The next block of entries; false after the last. The block's arrays stay valid until the
    // next call.
    bool next(math::Entry_block_x4& block);

    struct Workspace;

private:
    const std::vector<Predictor_entry>& entries_;
    const math::Data_set& data_;
    Workspace* work_ = nullptr;
    std::unique_ptr<Workspace> own_;  // when a frame is already running on this thread
    std::size_t done_ = 0;
    bool readable_ = false;
};

}  // namespace evo
