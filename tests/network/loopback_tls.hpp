#pragma once
// Two ends of a real TLS connection over loopback, with a self-signed certificate for localhost
// made at run time in a temporary directory.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "network/connection.hpp"
#include "network/tls_context.hpp"

namespace kx_test {

// A certificate and private key for "localhost" and 127.0.0.1 in one PEM file, as the server
// keeps them; the directory goes with the object.
class Test_certificate {
public:
    Test_certificate() {
        char pattern[] = "/tmp/kx-tls-XXXXXX";
        if (mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary directory");
        dir_ = pattern;
        pem_ = (dir_ / "cert.pem").string();
        write_self_signed(pem_);
    }
    Test_certificate(const Test_certificate&) = delete;
    Test_certificate& operator=(const Test_certificate&) = delete;
    ~Test_certificate() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    // Path of the PEM file holding the certificate and the key.
    const std::string& pem_path() const { return pem_; }

private:
    static void write_self_signed(const std::string& path) {
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
        std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
        if (!key || !cert) throw std::runtime_error("no key or certificate");
        X509_set_version(cert.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
        X509_set_pubkey(cert.get(), key.get());
        X509_NAME* name = X509_get_subject_name(cert.get());
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"),
                                   -1, -1, 0);
        X509_set_issuer_name(cert.get(), name);
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
        X509_EXTENSION* names =
            X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
        if (names == nullptr) throw std::runtime_error("no subject alternative names");
        X509_add_ext(cert.get(), names, -1);
        X509_EXTENSION_free(names);
        if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) throw std::runtime_error("could not sign");
        std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "w"), std::fclose);
        if (!file || PEM_write_X509(file.get(), cert.get()) != 1 ||
            PEM_write_PrivateKey(file.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
            throw std::runtime_error("could not write " + path);
    }

    std::filesystem::path dir_;
    std::string pem_;
};

// The server's side: the certificate chain and key from the PEM file.
inline boost::asio::ssl::context server_context(const Test_certificate& cert) {
    auto context = net::make_tls_context();
    context.use_certificate_chain_file(cert.pem_path());
    context.use_private_key_file(cert.pem_path(), boost::asio::ssl::context::pem);
    return context;
}

// The client's side: verifies the server's certificate against the test certificate.
inline boost::asio::ssl::context client_context(const Test_certificate& cert) {
    auto context = net::make_tls_context();
    context.set_verify_mode(boost::asio::ssl::verify_peer);
    context.load_verify_file(cert.pem_path());
    return context;
}

// A listening socket on a free loopback port.
inline boost::asio::ip::tcp::acceptor loopback_acceptor(boost::asio::io_context& loop) {
    return boost::asio::ip::tcp::acceptor(
        loop, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
}

// Accepts server, connects client, then runs both TLS handshakes (the client checks the name
// localhost); each side's ready runs once its handshake is done. Runs on the loops of the
// connections' sockets.
template <class C>
void start_loopback_pair(boost::asio::ip::tcp::acceptor& acceptor, const std::shared_ptr<C>& server,
                         const std::shared_ptr<C>& client, std::function<void()> server_ready,
                         std::function<void()> client_ready) {
    acceptor.async_accept(server->stream().lowest_layer(),
                          [server, ready = std::move(server_ready)](const boost::system::error_code& error) {
                              if (error) throw std::runtime_error("accept: " + error.message());
                              server->start_handshake(net::Tls_role::server, ready);
                          });
    client->stream().set_verify_callback(boost::asio::ssl::host_name_verification("localhost"));
    client->stream().lowest_layer().async_connect(
        acceptor.local_endpoint(), [client, ready = std::move(client_ready)](const boost::system::error_code& error) {
            if (error) throw std::runtime_error("connect: " + error.message());
            client->start_handshake(net::Tls_role::client, ready);
        });
}

// Runs the loop until done() holds; false when the limit passed first.
inline bool run_until(boost::asio::io_context& loop, const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (loop.stopped()) loop.restart();
        loop.run_one_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace kx_test
