#pragma once
// Text archive payloads of the search progress record.

#include <string>

#include "search/session/search_progress.hpp"

namespace archive {

// The payload of a progress reply: the counters, active_threads, then the front with every
// item's solution down to its instructions. Use flags never travel.
std::string to_text(const evo::Search_progress& progress);

// Reads a progress payload into a fresh record, refusing register code that names unknown
// operators or no earlier instruction, and rebuilding every equation's use flags; throws
// Archive_error, progress unchanged, on any refusal.
void from_text(const std::string& text, evo::Search_progress& progress);

}  // namespace archive
