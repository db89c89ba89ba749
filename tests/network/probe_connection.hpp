#pragma once
// A connection of the tests' own over the transport, and a record standing in for the protocol's.

#include <functional>
#include <string>

#include "network/connection.hpp"

namespace kx_test {

// A record with a number, a text and a double, archived member by member.
struct Probe_record {
    int id = -1;
    std::string text;
    double value = 0.0;

    template <class Archive>
    void serialize(Archive& archive, const unsigned int) {
        archive & id;
        archive & text;
        archive & value;
    }
};

// A connection that records what its error hook is told.
class Probe : public net::Connection<Probe> {
public:
    using Connection::Connection;
    // Calls of the error hook so far.
    int failures = 0;
    // What the last call was told.
    bool socket_was_open = false;
    // Runs at each call of the hook, when set.
    std::function<void()> on_failure;

    void transport_failed(bool was_open) {
        ++failures;
        socket_was_open = was_open;
        if (on_failure) on_failure();
    }
};

}  // namespace kx_test
