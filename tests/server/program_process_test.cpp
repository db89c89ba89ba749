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
#include "tests/server/server_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A folder of its own, removed with the object.
struct Temporary_folder {
    Temporary_folder() {
        char pattern[] = "/tmp/kx-program-XXXXXX";
        if (mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary folder");
        path = pattern;
    }
    ~Temporary_folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

// A program started in a folder with its output streams in files there; ended on destruction.
class Child {
public:
    Child(const fs::path& folder, std::vector<std::string> words)
        : out_(folder / ("stdout." + std::to_string(++started))), err_(folder / ("stderr." + std::to_string(started))) {
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        const std::string out = out_.string(), err = err_.string();
        const std::string program = KX_SERVER_PROGRAM;
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(folder.c_str()) != 0) _exit(126);
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(126);
            setenv("KARVESTOR_SERVER", program.c_str(), 1);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }

    // Waits for the exit code; -1 after the limit or on a signal.
    int wait_exit(std::chrono::seconds limit = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (std::chrono::steady_clock::now() > deadline) return -1;
            std::this_thread::sleep_for(5ms);
        }
        return -1;
    }
    // Ends the program if it still runs.
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    std::string out() const { return read_file(out_); }
    std::string err() const { return read_file(err_); }

    // The ports of the three "Listening on: " lines in the log, once they are there.
    std::vector<std::uint16_t> listening_ports(std::chrono::seconds limit = 20s) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            std::vector<std::uint16_t> ports;
            std::istringstream in(out());
            for (std::string line; std::getline(in, line);) {
                const auto at = line.find("Listening on: ");
                const auto paren = line.find(" (", at);
                if (at == std::string::npos || paren == std::string::npos) continue;
                const std::string name = line.substr(at, paren - at);
                ports.push_back(static_cast<std::uint16_t>(std::stoi(name.substr(name.rfind(':') + 1))));
            }
            if (ports.size() >= 3 || std::chrono::steady_clock::now() > deadline) return ports;
            std::this_thread::sleep_for(10ms);
        }
    }

private:
    // Each child writes files of its own, so that no reader sees an earlier child's output.
    static inline int started = 0;
    fs::path out_;
    fs::path err_;
    pid_t pid_ = -1;
};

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

}  // namespace
