#pragma once
// The reply record of the framed protocol: whether a command succeeded, and a text for the
// requester's log.

#include <string>
#include <utility>

namespace net {

struct Error_code {
    bool error = true;                            // true: the command failed
    std::string message = "Error code not set";  // the success text or the reason of the failure
};

// A reply saying the command succeeded.
inline Error_code make_success(std::string message) { return Error_code{false, std::move(message)}; }
// A reply saying the command failed, and why.
inline Error_code make_error(std::string message) { return Error_code{true, std::move(message)}; }

}  // namespace net
