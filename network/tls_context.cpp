/*
 * Sets a TLS 1.2 floor on the native OpenSSL handle and throws rather than return a context
 * without it.
 */
#include "network/tls_context.hpp"

#include <openssl/ssl.h>

#include <stdexcept>

namespace net {

boost::asio::ssl::context make_tls_context() {
    boost::asio::ssl::context context(boost::asio::ssl::context::tls);
    if (SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION) != 1)
        throw std::runtime_error("could not require TLS 1.2 or later");
    return context;
}

}  // namespace net
