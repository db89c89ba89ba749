// A client's text table: rows by line feed, cells by tab, loaded into a settings record; every
// cell also through the number reader on its own.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "math/data/data_set.hpp"
#include "search/settings.hpp"
#include "search/string_table.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const evo::Cleaning cleaning = data[0] & 1 ? evo::Cleaning::skip : evo::Cleaning::run;
    std::vector<std::vector<std::string>> rows(1);
    std::size_t columns = 1;
    for (std::size_t i = 1; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\n') {
            rows.emplace_back();
        } else {
            if (rows.back().empty()) rows.back().emplace_back();
            if (c == '\t') rows.back().emplace_back();
            else rows.back().back().push_back(c);
        }
        columns = std::max(columns, rows.back().size());
    }
    // The loader's work grows with the cells; the harness explores their content, not the size.
    if (rows.size() * columns > 4096) return 0;
    evo::String_table table(static_cast<int>(rows.size()), static_cast<int>(columns));
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            table.cell(static_cast<int>(r), static_cast<int>(c)) = rows[r][c];
            double v = 0;
            evo::try_parse_number(rows[r][c], v);
            evo::parse_number(rows[r][c]);
        }
    evo::Settings s;
    s.set_data_from_table(table, cleaning);
    if (!math::validate_data(s.raw_data).empty() || !math::validate_data(s.working_data).empty()) std::abort();
    return 0;
}
