#pragma once
// The reply record of the framed protocol: whether a command failed, and a text for the log of the
// requester. A record about to be read into holds the error "Error code not set", so a reply that
// never overwrites it reads as a failure.

#include <boost/serialization/string.hpp>

#include <string>
#include <utility>

namespace net {

struct Error_code {
    // True when the command failed.
    bool error = true;
    // The success text or the reason of the failure.
    std::string message = "Error code not set";

    template <class Archive>
    void serialize(Archive& archive, const unsigned int /*version*/) {
        archive & error;
        archive & message;
    }
};

// A reply telling that the command succeeded.
inline Error_code make_success(std::string message) { return Error_code{false, std::move(message)}; }
// A reply telling that the command failed, and why.
inline Error_code make_error(std::string message) { return Error_code{true, std::move(message)}; }

}  // namespace net
