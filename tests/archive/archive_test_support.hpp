#pragma once
// Writing and reading arbitrary top-level items in tests, and the header every payload starts
// with.

#include <string>

#include "archive/text_io.hpp"

namespace archive_test {

inline const std::string header = "22 serialization::archive 9";

template <class... Items>
std::string write(const Items&... items) {
    return archive::write_text_items(items...);
}

template <class... Items>
void read(const std::string& text, Items&... items) {
    archive::read_text_items(text, items...);
}

}  // namespace archive_test

namespace archive_test {

// True when the item reads without an archive error.
template <class Item>
bool read_succeeds(const std::string& text, Item& item) {
    try {
        read(text, item);
        return true;
    } catch (const archive::Archive_error&) {
        return false;
    }
}

}  // namespace archive_test
