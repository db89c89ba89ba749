#pragma once
// The legacy port's records of one solution, the progress of a search, the server and the
// front of solutions.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quorix {

// One solution with its scores.
class solution_info {
public:
    solution_info() : solution_info(std::string()) {}
    // The text with unset scores and age 0. The complexity starts at 0 so that a record never
    // carries an indeterminate value.
    explicit solution_info(std::string text) : text_(std::move(text)) {}

    std::string text_;             // the solution's equations as infix text
    float score_ = -1e30f;         // ranking score
    float fitness_ = -1e30f;       // fitness as the legacy port reports it
    float complexity_ = 0.0f;      // the solution's complexity
    std::uint32_t age_ = 0;        // the solution's age
};

// The progress of a search.
struct search_progress {
    solution_info solution_;                  // one solution of the search
    float generations_ = 0.0f;                // generations so far
    float generations_per_sec_ = 0.0f;        // generations per second
    float evaluations_ = 0.0f;                // evaluations so far
    float evaluations_per_sec_ = 0.0f;        // evaluations per second
    std::int32_t total_population_size_ = 0;  // the search's total population size
};

// The server's description.
class server_info {
public:
    std::string hostname_;          // the machine's host name
    std::string operating_system_;  // the operating system's name
    double quorix_version_ = 0.0;   // the server's version number
    std::int32_t cpu_cores_ = 0;    // processor cores
};

// The front of solutions, in the order the legacy port puts them.
class solution_frontier {
public:
    std::vector<solution_info> front_;  // the front's solutions
};

}  // namespace quorix
