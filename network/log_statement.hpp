#pragma once
// One log statement that holds the log lock from its first insertion to its final flush, so that
// statements written to one logger from several threads never mix their characters.

#include <mutex>
#include <ostream>

#include "network/log_mutex.hpp"

namespace kx {

// Use as a temporary: kx::Log_statement(log) << "text" << value << std::endl;
class Log_statement {
public:
    // Takes the log lock for the statement's whole length.
    explicit Log_statement(std::ostream& log) : lock_(log_mutex()), log_(log) {}
    Log_statement(const Log_statement&) = delete;
    Log_statement& operator=(const Log_statement&) = delete;
    // Flushes the stream before the lock is released.
    ~Log_statement() { log_.flush(); }

    // Inserts a value into the stream.
    template <class V>
    Log_statement& operator<<(const V& value) {
        log_ << value;
        return *this;
    }
    // Applies a manipulator such as std::endl.
    Log_statement& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
        manipulator(log_);
        return *this;
    }

private:
    std::unique_lock<std::recursive_mutex> lock_;
    std::ostream& log_;
};

}  // namespace kx
