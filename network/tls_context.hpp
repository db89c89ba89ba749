#pragma once
// Every TLS context of the server and of its peer connections comes from here.

#include <boost/asio/ssl/context.hpp>

namespace net {

// The side a connection takes in the TLS handshake.
enum class Tls_role { client, server };

// A context of the version-flexible method that refuses anything older than TLS 1.2 and otherwise
// keeps the TLS library's own defaults (ciphers, security level, no compression). Certificates,
// keys and peer verification are the owner's to add.
boost::asio::ssl::context make_tls_context();

}  // namespace net
