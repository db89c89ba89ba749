#pragma once
// Text archive payloads of the settings record.

#include <string>

#include "search/settings.hpp"

namespace archive {

// The payload of a settings record (its data set as base64 blocks).
std::string to_text(const evo::Settings& settings);

// Reads a settings payload into a fresh record, checks it as a record from outside (sizes,
// metric and missing-value ids, equation count, data shape), prepares its data and only then
// replaces settings with it. Throws Archive_error, settings unchanged, on any refusal.
void from_text(const std::string& text, evo::Settings& settings);

// The reason a record read from outside may not be used, or an empty string.
std::string check_received(const evo::Settings& settings);

}  // namespace archive
