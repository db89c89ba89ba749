#pragma once
// XML archive payloads of the legacy port's records, each under its root element name. Every
// archive written is complete, its closing root line included; the readers take a payload with
// or without that line.

#include <string>
#include <vector>

#include "archive/legacy_data_set.hpp"
#include "archive/legacy_search_options.hpp"
#include "archive/legacy_solution_records.hpp"

namespace archive {

// Largest number of values of one vector or matrix in a legacy data set.
constexpr long long max_legacy_values = (1LL << 30) - 1;

// Root "data_set": written in the binary-block form.
std::string to_xml(const quorix::data_set& data);
// Reads either form into a fresh record and swaps it in on success; throws Archive_error with
// data unchanged on any refusal.
void from_xml(const std::string& text, quorix::data_set& data);

// Root "search_options".
std::string to_xml(const quorix::search_options& options);
// Reads directly into options, which is first reset to search_options("0=f(0)"); a failed read
// throws Archive_error and leaves the members read so far and the defaults after them.
void from_xml(const std::string& text, quorix::search_options& options);

// Root "vector_solution_info".
std::string to_xml(const std::vector<quorix::solution_info>& solutions);
// A negative fitness reads as its magnitude. Throws Archive_error, solutions unchanged.
void from_xml(const std::string& text, std::vector<quorix::solution_info>& solutions);

// Root "search_progress".
std::string to_xml(const quorix::search_progress& progress);
void from_xml(const std::string& text, quorix::search_progress& progress);

// Root "server_info".
std::string to_xml(const quorix::server_info& server);
void from_xml(const std::string& text, quorix::server_info& server);

// Root "solution_frontier".
std::string to_xml(const quorix::solution_frontier& front);
void from_xml(const std::string& text, quorix::solution_frontier& front);

}  // namespace archive
