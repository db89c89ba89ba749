// The built program and its start script run as separate processes, as a user runs them.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ssl.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/network/watchdog.hpp"
#include "tests/server/program/program_process.hpp"
#include "tests/server/server_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kx_test::Child;
using kx_test::read_file;
using kx_test::Temporary_folder;

TEST(Program_process, HelpVersionAndCommandLineErrors) {
    kx_test::Watchdog watchdog{60s};
    const struct {
        std::vector<std::string> args;
        int code;
        std::string err_start;
    } cases[] = {
        {{"--help"}, 0, "\nQuorix Dedicated Server 0.98.1 Beta (build 1052)\n\nUSAGE: karvestor_server [options]\n\nAllowed options:\n"},
        {{"--version"}, 0, "Quorix Dedicated Server 0.98.1 Beta (build 1052)\n"},
        {{"--bogus"}, 1, "unrecognised option '--bogus'\nUse --help for more options.\n"},
        {{"--port"}, 1, "the required argument for option '--port' is missing\nUse --help for more options.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Temporary_folder folder;
        std::vector<std::string> words{KX_SERVER_PROGRAM};
        words.insert(words.end(), c.args.begin(), c.args.end());
        Child child(folder.path, words);
        EXPECT_EQ(child.wait_exit(), c.code);
        EXPECT_EQ(child.err().rfind(c.err_start, 0), 0u) << child.err();
        if (c.args[0] != "--help") {
            EXPECT_EQ(child.err(), c.err_start);
        }
        EXPECT_EQ(child.out(), "");
    }
}

// Whether a TLS client that trusts only the given certificate completes a handshake as localhost.
bool verified_handshake(std::uint16_t port, const std::string& trusted) {
    boost::asio::io_context io;
    boost::asio::ssl::context tls(boost::asio::ssl::context::tls_client);
    tls.load_verify_file(trusted);
    tls.set_verify_mode(boost::asio::ssl::verify_peer);
    tls.set_verify_callback(boost::asio::ssl::host_name_verification("localhost"));
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream(io, tls);
    stream.lowest_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port});
    boost::system::error_code error;
    stream.handshake(boost::asio::ssl::stream_base::client, error);
    return !error;
}

TEST(Program_process, StartScriptMakesAPrivateCertificateOnceAndServes) {
    kx_test::Watchdog watchdog{120s};
    Temporary_folder folder;
    const std::string script = std::string(KX_SOURCE_DIR) + "/scripts/start-server";
    const fs::path pem = folder.path / "mycert.pem";
    std::string first_pem;
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        Child server(folder.path, {script, "--port", "0", "--ssl_port", "0", "--quorix_port", "0", "--cores", "64"});
        const auto ports = server.listening_ports();
        ASSERT_EQ(ports.size(), 3u) << server.out() << server.err();
        EXPECT_NE(server.out().find("> Using 64 CPU cores\n"), std::string::npos) << server.out();

        struct stat info {};
        ASSERT_EQ(stat(pem.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        if (start == 0)
            first_pem = read_file(pem);
        else
            EXPECT_EQ(read_file(pem), first_pem);
        EXPECT_EQ(server.err().find("Made a self-signed certificate") != std::string::npos, start == 0);

        // Both TLS ports present the generated certificate; the legacy port greets.
        EXPECT_TRUE(verified_handshake(ports[0], pem.string()));
        EXPECT_TRUE(verified_handshake(ports[1], pem.string()));
        kx_test::Plain_client legacy(ports[2]);
        EXPECT_EQ(legacy.receive_text_reply().second, "Connected successully");
    }
}

// Occurrences of fragment in text.
int count_of(const std::string& text, const std::string& fragment) {
    int n = 0;
    for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + fragment.size())) ++n;
    return n;
}

// Waits until ready() holds, at most the limit; whether it did.
template <class Ready>
bool eventually(Ready ready, std::chrono::seconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(Program_process, RunningOutOfDescriptorsPausesAcceptingWithoutSpinning) {
#if defined(__SANITIZE_ADDRESS__)
    // The undefined-behaviour checker of that build opens a pipe to look at memory it has not
    // seen before, and with no descriptor left it reports a fault inside the networking library.
    GTEST_SKIP() << "the address and undefined-behaviour build needs descriptors of its own";
#endif
    kx_test::Watchdog watchdog{120s};
    Temporary_folder folder;
    kx_test::Test_certificate cert;
    fs::copy_file(cert.pem_path(), folder.path / "mycert.pem");
    // Few descriptors, so that a few dozen held clients use them all up.
    Child server(folder.path, {"/bin/sh", "-c", "ulimit -n 64 && exec \"$0\" \"$@\"", KX_SERVER_PROGRAM, "--port",
                               "0", "--ssl_port", "0", "--quorix_port", "0", "--cores", "1"});
    const auto ports = server.listening_ports();
    ASSERT_EQ(ports.size(), 3u) << server.out() << server.err();

    boost::asio::io_context io;
    std::vector<boost::asio::ip::tcp::socket> held;
    const std::string legacy_failure = "> Error accepting Quorix connection: Too many open files; accepting again";
    for (int k = 0; k < 200 && count_of(server.out(), legacy_failure) == 0; ++k) {
        held.emplace_back(io).connect({boost::asio::ip::make_address("127.0.0.1"), ports[2]});
        if (k % 10 == 9) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(eventually([&] { return count_of(server.out(), legacy_failure) == 1; })) << server.out();
    // A TLS port out of descriptors too says so once, for its own episode.
    held.emplace_back(io).connect({boost::asio::ip::make_address("127.0.0.1"), ports[0]});
    const std::string tls_failure = "> Error accepting connection: Too many open files; accepting again";
    ASSERT_TRUE(eventually([&] { return count_of(server.out(), tls_failure) == 1; })) << server.out();

    // Over three seconds the listeners wait rather than spin: little processor time, few lines.
    const double cpu_before = server.cpu_seconds();
    const int lines_before = count_of(server.out(), "\n");
    std::this_thread::sleep_for(3s);
    const double cpu_used = server.cpu_seconds() - cpu_before;
    const std::string out = server.out();
    EXPECT_LT(cpu_used, 0.5) << out;
    EXPECT_LE(count_of(out, "\n") - lines_before, 4) << out;
    EXPECT_EQ(count_of(out, legacy_failure), 1) << out;
    EXPECT_EQ(count_of(out, tls_failure), 1) << out;

    // Once the clients go, both ports serve again.
    for (auto& socket : held) socket.close();
    kx_test::Plain_client legacy(ports[2]);
    EXPECT_EQ(legacy.receive_text_reply().second, "Connected successully");
    EXPECT_TRUE(verified_handshake(ports[0], cert.pem_path()));
    EXPECT_EQ(server.err().find("Sanitizer"), std::string::npos) << server.err();
}

TEST(Program_process, SecondStopSignalEndsTheProgramBeforeTheFirstIsHandled) {
    kx_test::Watchdog watchdog{60s};
    Temporary_folder folder;
    kx_test::Test_certificate cert;
    fs::copy_file(cert.pem_path(), folder.path / "mycert.pem");
    Child server(folder.path, {KX_SERVER_PROGRAM, "--port", "0", "--ssl_port", "0", "--quorix_port", "0"});
    ASSERT_EQ(server.listening_ports().size(), 3u) << server.out() << server.err();
    // Held stopped, the program gets both signals before its event loop can look at the first,
    // as a program whose loop is busy would.
    for (const int number : {SIGSTOP, SIGTERM, SIGINT, SIGCONT}) server.signal(number);
    EXPECT_EQ(server.wait_exit(), -1);
    EXPECT_TRUE(server.end_signal() == SIGTERM || server.end_signal() == SIGINT) << server.end_signal();
    EXPECT_EQ(server.err().find("Server exiting"), std::string::npos) << server.err();
}

TEST(Program_process, StopSignalBetweenFailedPassesEndsTheProgram) {
    kx_test::Watchdog watchdog{60s};
    Temporary_folder folder;
    // No "mycert.pem": every pass fails and names the file and the reason.
    Child server(folder.path, {KX_SERVER_PROGRAM, "--port", "0", "--ssl_port", "0", "--quorix_port", "0"});
    const std::string failure = "Exception: use_certificate_file: mycert.pem: No such file or directory\n";
    ASSERT_TRUE(eventually([&] { return count_of(server.err(), failure + "Retrying...\n") >= 1; })) << server.err();
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait_exit(), 0);
    const std::string err = server.err();
    const std::string end = "Received SIGTERM, stopping\nServer exiting\n";
    ASSERT_GE(err.size(), end.size()) << err;
    EXPECT_EQ(err.substr(err.size() - end.size()), end) << err;
}

}  // namespace
