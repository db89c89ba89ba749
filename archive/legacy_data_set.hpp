#pragma once
// The data set of the legacy port: a table of single-precision values with named input and
// output columns and three optional per-row columns.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include <boost/numeric/ublas/matrix.hpp>

namespace quorix {

// How much of a text data file the reader takes in. The bytes bound the rows and the first line
// bounds the columns, so a hostile file cannot make the record grow without limit.
struct Text_read_limits {
    std::size_t max_bytes = std::size_t{512} << 20;       // bytes of the whole text
    std::size_t max_first_line_bytes = std::size_t{1} << 20;  // bytes of the first line, before its line feed
};

class data_set {
public:
    // Reads the text data file at path (a regular file only). On failure the record is unchanged
    // and error says why; on success error is emptied.
    bool load_file(const std::string& path, std::string& error, const Text_read_limits& limits = {});
    // The same, without the reason.
    bool load_file(const std::string& path);
    // Replaces the record by the text data file read from in, when it reads completely and the
    // result is valid; otherwise leaves the record unchanged and says why in error.
    bool read_text(std::istream& in, std::string& error, const Text_read_limits& limits = {});
    // Names the inputs x0, x1, ... and the outputs y0, y1, ..., one name per column.
    void default_column_names();
    // Whether the record has rows and inputs, and every member agrees with the row and column counts.
    bool is_valid() const;
    // Exchanges the contents of two records without copying their values.
    void swap(data_set& other) noexcept;

    std::vector<std::int32_t> r_;              // one value per row, or empty (column "r")
    std::vector<float> t_;                     // one value per row, or empty (column "t")
    std::vector<float> w_;                     // one value per row, or empty (column "w")
    boost::numeric::ublas::matrix<float> X_;   // one row per data row, one column per input
    boost::numeric::ublas::matrix<float> Y_;   // one row per data row, one column per output
    std::vector<std::string> X_symbols_;       // the inputs' names
    std::vector<std::string> Y_symbols_;       // the outputs' names
};

}  // namespace quorix
