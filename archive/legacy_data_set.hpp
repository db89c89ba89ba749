#pragma once
// The data set of the legacy port: a table of single-precision values with named input and
// output columns and three optional per-row columns.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/numeric/ublas/matrix.hpp>

namespace quorix {

class data_set {
public:
    std::vector<std::int32_t> r_;              // one value per row, or empty (column "r")
    std::vector<float> t_;                     // one value per row, or empty (column "t")
    std::vector<float> w_;                     // one value per row, or empty (column "w")
    boost::numeric::ublas::matrix<float> X_;   // one row per data row, one column per input
    boost::numeric::ublas::matrix<float> Y_;   // one row per data row, one column per output
    std::vector<std::string> X_symbols_;       // the inputs' names
    std::vector<std::string> Y_symbols_;       // the outputs' names
};

}  // namespace quorix
