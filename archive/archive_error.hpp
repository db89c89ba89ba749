#pragma once
// The one error that every archive reader and writer of this layer reports.

#include <stdexcept>
#include <string>

namespace archive {

// A payload that could not be read (malformed, out of bounds, or refused as a record) or a
// record that could not be written. The receiver of a refused read is left as it was.
class Archive_error : public std::runtime_error {
public:
    explicit Archive_error(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace archive
