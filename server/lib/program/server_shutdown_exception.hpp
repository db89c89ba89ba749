#pragma once
// The orderly end of a server that found no client searching: thrown out of the event loop to the
// restart loop, which takes the way out without counting it as an error.

#include <stdexcept>

namespace net {

class server_shutdown_exception : public std::runtime_error {
public:
    // what() returns the message.
    using std::runtime_error::runtime_error;
};

}  // namespace net
