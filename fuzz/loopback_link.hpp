#pragma once
// Blocking loopback set-up that survives the fuzzer's own timer signal. libFuzzer's timeout
// check interrupts blocking system calls once a second; a connect so interrupted goes on in the
// background and an accept can simply be asked again.

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/system_error.hpp>

namespace fuzz_link {

inline void connect(boost::asio::ip::tcp::socket& socket, const boost::asio::ip::tcp::endpoint& to) {
    boost::system::error_code error;
    socket.connect(to, error);
    while (error == boost::asio::error::interrupted)
        socket.wait(boost::asio::ip::tcp::socket::wait_write, error);
    if (error) throw boost::system::system_error(error, "connect");
}

inline void accept(boost::asio::ip::tcp::acceptor& acceptor, boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code error;
    do acceptor.accept(socket, error);
    while (error == boost::asio::error::interrupted);
    if (error) throw boost::system::system_error(error, "accept");
}

}  // namespace fuzz_link
