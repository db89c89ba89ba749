#pragma once
// The solution frontier a legacy client reads: the records of which no other is at least as good
// in both fitness and complexity, best first.

#include <vector>

#include "archive/legacy_solution_records.hpp"

namespace net {

// Whether a comes before b: the higher score first, then the lower complexity. A NaN score goes
// after every number, and a NaN complexity after every number among equal or NaN scores, so the
// order stays strict and weak for any values.
bool frontier_before(const quorix::solution_info& a, const quorix::solution_info& b) noexcept;

// The records, offered in order, that the frontier keeps: those no other record is at least as
// good as in both fitness (higher is better) and complexity (lower is better), compared in single
// precision; of records equal in both, the one offered first; and every record with a NaN in
// either, which no comparison refuses or removes. Sorted by frontier_before, records equal in
// both keys in the order offered.
std::vector<quorix::solution_info> build_frontier(std::vector<quorix::solution_info> offered);

}  // namespace net
