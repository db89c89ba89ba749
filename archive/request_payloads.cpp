/*
 * Writes each payload's fields as separate top-level text archive items and reads them back in the
 * same order into a fresh record.
 */
#include "archive/request_payloads.hpp"

#include "archive/collections.hpp"
#include "archive/text_io.hpp"

namespace archive {

std::string to_text(const net::Search_start& start) {
    return write_text_items(start.hosts, start.offset, start.stride);
}

void from_text(const std::string& text, net::Search_start& start) {
    net::Search_start read;
    // Offset and stride are both ints, so the read order alone tells them apart.
    read_text_items(text, read.hosts, read.offset, read.stride);
    start = std::move(read);
}

std::string to_text(const net::Resume_solution& solution) { return write_text_items(solution.text, solution.age); }

void from_text(const std::string& text, net::Resume_solution& solution) {
    net::Resume_solution read;
    read_text_items(text, read.text, read.age);
    solution = std::move(read);
}

}  // namespace archive
