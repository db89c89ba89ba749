#pragma once
// Blocking loopback set-up that survives the fuzzer's own timer signal. libFuzzer's timeout
// check interrupts blocking system calls once a second; a connect so interrupted goes on in the
// background and an accept can simply be asked again.

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/system_error.hpp>

namespace fuzz_link {

template <class Socket>
void connect(Socket& socket, const boost::asio::ip::tcp::endpoint& to) {
    boost::system::error_code error;
    socket.connect(to, error);
    while (error == boost::asio::error::interrupted)
        socket.wait(Socket::wait_write, error);
    if (error) throw boost::system::system_error(error, "connect");
}

template <class Socket>
void accept(boost::asio::ip::tcp::acceptor& acceptor, Socket& socket) {
    boost::system::error_code error;
    do acceptor.accept(socket, error);
    while (error == boost::asio::error::interrupted);
    if (error) throw boost::system::system_error(error, "accept");
}

}  // namespace fuzz_link
