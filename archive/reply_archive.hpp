#pragma once
// Text archive payloads of the reply record.

#include <string>

#include "archive/error_code.hpp"

namespace archive {

// The payload of a reply: the record's class information, the flag and the message.
std::string to_text(const net::Error_code& reply);
// Reads a reply payload; throws Archive_error (reply unchanged) on any refusal, a message
// shorter than its stated length included.
void from_text(const std::string& text, net::Error_code& reply);

}  // namespace archive
