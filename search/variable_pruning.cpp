/*
 * Drops variables the target never uses, except ones with protected names, from the context, the
 * variable options and every data series, then renumbers the target's variables to the shrunk
 * order.
 */
#include <numeric>
#include <string>
#include <vector>

#include "search/settings.hpp"

namespace evo {

namespace {

// Variables that stay although the target does not use them.
bool is_protected_name(const std::string& name) {
    static const char* const names[] = {"Ex",          "ex",            "Excursion", "excursion", "SmoothedPwr",
                                        "SmoothedPower", "SmoothPwr",   "SmoothPower", "PWR",     "Pwr",
                                        "pwr",         "Power",         "power"};
    for (const char* n : names)
        if (name == n) return true;
    return false;
}

}  // namespace

bool Settings::prune_unused_variables(math::Expression& target, std::vector<math::Data_series>& series) {
    // The variable count comes from the first series' columns; with no series nothing is removed.
    const int n = series.empty() ? 0 : series.front().column_count();
    std::vector<int> keep(static_cast<std::size_t>(n));
    std::iota(keep.begin(), keep.end(), 0);
    bool removed = false;
    // From the highest index down, so that a removal never moves a variable still to examine.
    for (int i = n - 1; i >= 0; --i) {
        // Variable i and column k share one index; only higher indices were removed so far, so the
        // target's original numbering still fits.
        const std::size_t k = static_cast<std::size_t>(i);
        if (k < context.variable_names.size() && is_protected_name(context.variable_names[k])) continue;
        if (target.uses_variable(i)) continue;
        for (auto& s : series) {
            auto& cols = s.columns.columns();
            if (k < cols.size()) cols.erase(cols.begin() + static_cast<std::ptrdiff_t>(k));
            if (k < s.column_statistics.size())
                s.column_statistics.erase(s.column_statistics.begin() + static_cast<std::ptrdiff_t>(k));
        }
        context.remove_variable(i);
        // keep lists the surviving old indices in order.
        keep.erase(keep.begin() + static_cast<std::ptrdiff_t>(k));
        if (k < variable_options.size()) variable_options.erase(variable_options.begin() + static_cast<std::ptrdiff_t>(k));
        removed = true;
    }
    if (removed) {
        // map takes each old index to its new one; removed indices map to 0, which the target
        // never refers to. Example: of four, removing 1 and 3 keeps {0, 2} and maps 2 to 1.
        std::vector<int> map(static_cast<std::size_t>(n), 0);
        for (std::size_t j = 0; j < keep.size(); ++j) map[static_cast<std::size_t>(keep[j])] = static_cast<int>(j);
        target.remap_variables(map);
    }
    return removed;
}

}  // namespace evo
