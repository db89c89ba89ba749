// The program's command line and restart loop with a fake clock, sleep, server factory and a
// runner that only records.

#include "server/lib/program/program_entry.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "network/event_loop.hpp"
#include "search/core_count.hpp"
#include "server/lib/program/idle_clock.hpp"
#include "server/lib/program/server_shutdown_exception.hpp"
#include "server/lib/program/standard_server.hpp"
#include "tests/network/watchdog.hpp"
#include "tests/server/server_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Records the commands it is asked to run; runs nothing.
struct Recording_runner : net::Command_runner {
    std::vector<std::vector<std::string>> calls;  // every command, in order
    // Stores the words exactly as given and reports 0, as a command that succeeded would, so the
    // program's halt path always sees success and no real command ever runs.
    int run(const std::vector<std::string>& words) override {
        calls.push_back(words);
        return 0;
    }
};

// A program environment on a fake wall clock that each sleep moves on.
struct Fake_program {
    // Receives the command-line texts, retry messages and the closing "Server exiting"; log,
    // below, is the stream handed on to the server factory, which the settings test checks by
    // address.
    std::ostringstream err;
    std::ostringstream log;
    Recording_runner runner;
    // Fake time moves only when the program sleeps, so each retry's cost in wall time is set by
    // sleep_step and not by the real clock.
    std::chrono::system_clock::time_point now{std::chrono::seconds(1'800'000'000)};
    // Added to now on every sleep whatever pause was asked for; the retry test sets it to one hour
    // so that a single pause passes the program's time limit at once.
    std::chrono::milliseconds sleep_step{1000};
    // Holds the pauses the program asked for, which are not the amounts now was moved by.
    std::vector<std::chrono::milliseconds> sleeps;
    // Copied into the environment on each run, so every test must set it before calling run.
    net::Server_factory make_server;

    // Puts the program name in front as argv[0], so argc counts it; the arguments of each case
    // start at argv[1].
    int run(std::vector<const char*> args) {
        args.insert(args.begin(), "karvestor_server");
        net::Program_environment e;
        e.err = &err;
        e.log = &log;
        e.now = [this] { return now; };
        // Records the asked pause, then advances the fake clock by sleep_step; with the default
        // step each one-second pause costs exactly one fake second.
        e.sleep = [this](std::chrono::milliseconds pause) {
            sleeps.push_back(pause);
            now += sleep_step;
        };
        e.make_server = make_server;
        e.runner = &runner;
        return net::program_main(static_cast<int>(args.size()), args.data(), e);
    }
};

// Searching again from one past each match counts overlapping matches: "aaa" holding "aa" gives 0
// and then 1, so 2.
int occurrences(const std::string& text, const std::string& fragment) {
    int n = 0;
    for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
    return n;
}

// Compared byte for byte with what the program prints, including the trailing spaces where an
// option's text wraps onto a second line.
const char help_text[] =
    "\n"
    "Quorix Dedicated Server 0.98.1 Beta (build 1052)\n"
    "\n"
    "USAGE: karvestor_server [options]\n"
    "\n"
    "Allowed options:\n"
    "  -h [ --help ]         show the help message\n"
    "  -v [ --version ]      show the version information\n"
    "  --cores arg           override the number of CPU cores to use\n"
    "  --port arg            override the default port to listen on\n"
    "  --ssl_port arg        override SSL port to listen on\n"
    "  --quorix_port arg     override legacy Quorix port to listen on\n"
    "  --shutdown arg        automatically halt the server when idle\n"
    "  --allowed_peers arg   host:port list of the peer servers a search may be \n"
    "                        spread to (default none)\n"
    "  --peer_trust arg      PEM file of the certificates a peer server must present\n"
    "                        (default mycert.pem)\n"
    "  --quorix_address arg  address the legacy Quorix port listens on (default \n"
    "                        127.0.0.1)\n"
    "  --data_dir arg        folder the legacy port reads data files from (default \n"
    "                        the working directory)\n"
    "  --max_frame_bytes arg largest message accepted, in bytes (default 536870912)\n"
    "\n";

// Each list of arguments either prints help or version and exits with 0, or is refused with the
// hint and exits with 1; no server is built and nothing reaches the log in any case.
TEST(Program_entry, CommandLineTextsAndExitCodes) {
    const std::string more = "\nUse --help for more options.\n";
    const struct {
        std::vector<const char*> args;
        int code;
        std::string err;
    } cases[] = {
        {{"--help"}, 0, help_text},
        {{"-h", "-v"}, 0, help_text},
        {{"--version"}, 0, "Quorix Dedicated Server 0.98.1 Beta (build 1052)\n"},
        {{"--bogus"}, 1, "unrecognised option '--bogus'" + more},
        {{"--port"}, 1, "the required argument for option '--port' is missing" + more},
        {{"--shutdown"}, 1, "the required argument for option '--shutdown' is missing" + more},
        {{"--port", "x1"}, 1, "the argument ('x1') for option '--port' is invalid" + more},
        // Refused here rather than wrapped to 16 bits or used as a negative count later.
        {{"--port", "65536"}, 1, "the argument ('65536') for option '--port' is invalid" + more},
        {{"--quorix_port=-1"}, 1, "the argument ('-1') for option '--quorix_port' is invalid" + more},
        {{"--cores=-2"}, 1, "the argument ('-2') for option '--cores' is invalid" + more},
        {{"--cores", "1025"}, 1, "the argument ('1025') for option '--cores' is invalid" + more},
        {{"--max_frame_bytes", "0"}, 1, "the argument ('0') for option '--max_frame_bytes' is invalid" + more},
        {{"--quorix_address", "localhost"}, 1,
         "the argument ('localhost') for option '--quorix_address' is invalid" + more},
        {{"--allowed_peers", "a:1,b:x"}, 1, "the argument ('a:1,b:x') for option '--allowed_peers' is invalid" + more},
        {{"--allowed_peers", "a:65536"}, 1, "the argument ('a:65536') for option '--allowed_peers' is invalid" + more},
        {{"--ssl_port", "1", "--ssl_port", "2"}, 1, "option '--ssl_port' cannot be specified more than once" + more},
    };
    // A fresh Fake_program per case, so output from one case never reaches the next case's
    // comparison.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Fake_program p;
        // Reaching the factory fails the case; throwing the shutdown exception then ends the run
        // at once instead of starting the retry loop.
        p.make_server = [](const net::Program_settings&, std::ostream*) -> std::shared_ptr<net::Server> {
            ADD_FAILURE() << "a server was built";
            throw net::server_shutdown_exception("Shutdown");
        };
        EXPECT_EQ(p.run(c.args), c.code);
        EXPECT_EQ(p.err.str(), c.err);
        // Help, version and refusals are written to the error stream only.
        EXPECT_EQ(p.log.str(), "");
    }
}

// The trust file and the data folder are checked before any server is built, and a refusal quotes
// the system's own reason.
TEST(Program_entry, NamedFilesFoldersAndPeersAreCheckedAtStart) {
    const kx_test::Test_certificate trust;
    const fs::path folder = fs::path(trust.pem_path()).parent_path();
    const std::string missing = (folder / "absent.pem").string();
    const std::string empty = (folder / "empty.pem").string();
    const std::string locked = (folder / "locked.pem").string();
    const std::string folder_text = folder.string();
    // Opening and closing the stream leaves a file of zero bytes, which holds no PEM certificate.
    std::ofstream(empty).close();
    fs::copy_file(trust.pem_path(), locked);
    // With no permissions the copy can still be opened by root, so it is used only in the block
    // that runs without root's rights.
    fs::permissions(locked, fs::perms::none);
    const std::string more = "\nUse --help for more options.\n";
    // For instance refused("folder", "/t/absent.pem", "data_dir", "No such file or directory")
    // gives "the folder ('/t/absent.pem') for option '--data_dir' cannot be used: No such file or
    // directory" followed by the hint.
    const auto refused = [&](const std::string& what, const std::string& value, const std::string& option,
                             const std::string& reason) {
        return "the " + what + " ('" + value + "') for option '--" + option + "' cannot be used: " + reason + more;
    };
    struct Case {
        std::vector<const char*> args;
        std::string err;  // empty: the server is built
    };
    // Every case ends with 1: a refused one at the check, an accepted one because its factory
    // throws the shutdown exception, after which the error stream holds only "Server exiting" and
    // a blank line.
    const auto check = [](const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.err);
            Fake_program p;
            bool built = false;
            p.make_server = [&](const net::Program_settings&, std::ostream*) -> std::shared_ptr<net::Server> {
                built = true;
                throw net::server_shutdown_exception("Shutdown");
            };
            EXPECT_EQ(p.run(c.args), 1);
            // The server is built exactly when no refusal is expected, so a check that fails never
            // reaches the factory.
            EXPECT_EQ(built, c.err.empty());
            EXPECT_EQ(p.err.str(), c.err.empty() ? "Server exiting\n\n" : c.err);
        }
    };
    check({
        {{"--allowed_peers", "a:1", "--peer_trust", missing.c_str()},
         refused("file", missing, "peer_trust", "No such file or directory")},
        {{"--allowed_peers", "a:1", "--peer_trust", empty.c_str()},
         refused("file", empty, "peer_trust", "it holds no certificate in PEM form (no certificate or crl found)")},
        {{"--allowed_peers", "a:1", "--peer_trust", folder_text.c_str()},
         refused("file", folder_text, "peer_trust", "Is a directory")},
        // Without peers the trust file is never read.
        {{"--peer_trust", missing.c_str()}, ""},
        {{"--allowed_peers", "a:1", "--peer_trust", trust.pem_path().c_str()}, ""},
        {{"--data_dir", missing.c_str()}, refused("folder", missing, "data_dir", "No such file or directory")},
        {{"--data_dir", empty.c_str()}, refused("folder", empty, "data_dir", "Not a directory")},
        {{"--data_dir", folder_text.c_str()}, ""},
        {{"--allowed_peers", "a:1,b"},
         "the argument ('a:1,b') for option '--allowed_peers' is invalid: the host 'b' has no port" + more},
        {{"--allowed_peers", "a:1;b:2\nc \t"},
         "the argument ('a:1;b:2\nc \t') for option '--allowed_peers' is invalid: the host 'c' has no port" + more},
    });
    // Permissions hold back only a program that runs without root's rights.
    if (geteuid() != 0) {
        // Files in the data folder are opened by name: searching it is needed, listing it is not.
        const std::string search_only = (folder / "search-only").string();
        const std::string list_only = (folder / "list-only").string();
        fs::create_directory(search_only);
        fs::create_directory(list_only);
        // Execute alone lets files be opened by name inside the folder; read alone allows listing
        // but not opening, which the program refuses.
        fs::permissions(search_only, fs::perms::owner_exec);
        fs::permissions(list_only, fs::perms::owner_read);
        // Run only without root's rights, where these permissions actually hold the program back.
        check({
            {{"--allowed_peers", "a:1", "--peer_trust", locked.c_str()},
             refused("file", locked, "peer_trust", "Permission denied")},
            {{"--data_dir", search_only.c_str()}, ""},
            {{"--data_dir", list_only.c_str()}, refused("folder", list_only, "data_dir", "Permission denied")},
        });
        // Removable again with the certificate's folder.
        fs::permissions(search_only, fs::perms::owner_all);
        // Restored so the folder can be deleted along with the certificate's other files.
        fs::permissions(list_only, fs::perms::owner_all);
    }
}

// The parsed settings arrive at the factory unchanged, the core override is in force while the
// server is built, and the log pointer is the program's own log stream.
TEST(Program_entry, SettingsReachTheServerFactory) {
    // The trust file and the data folder must exist: both are checked before the server is built.
    const kx_test::Test_certificate trust;
    // The certificate's own folder, so a data folder that surely exists passes the start checks.
    const std::string data_dir = fs::path(trust.pem_path()).parent_path().string();
    const struct {
        std::vector<const char*> args;
        int cores;  // effective core count seen while the server is built
        net::Program_settings expected;
    } cases[] = {
        {{}, evo::effective_core_count(), {}},
        {{"--cores", "0"}, evo::effective_core_count(), {}},
        {{"--cores", "64", "--port", "0", "--ssl_port", "65535", "--quorix_port", "7", "--shutdown", "yes",
          "--allowed_peers", "a:1,b:2", "--peer_trust", trust.pem_path().c_str(), "--quorix_address", "0.0.0.0",
          "--data_dir", data_dir.c_str(), "--max_frame_bytes", "1048576"},
         64,
         {net::Idle_shutdown::on, 0, 65535, 7, 64, {{"a", 1}, {"b", 2}}, trust.pem_path(), "0.0.0.0", data_dir, 1048576}},
    };
    for (const auto& c : cases) {
        Fake_program p;
        net::Program_settings seen;
        int cores_seen = 0;
        // Captures the settings and the effective core count at the moment of building, then
        // throws so the run ends.
        p.make_server = [&](const net::Program_settings& s, std::ostream* log) -> std::shared_ptr<net::Server> {
            EXPECT_EQ(log, &p.log);
            seen = s;
            cores_seen = evo::effective_core_count();
            throw net::server_shutdown_exception("Shutdown");
        };
        EXPECT_EQ(p.run(c.args), 1);
        // The program leaves its override in this global; clearing it keeps the next case and
        // later tests on the machine's count.
        evo::cores_override = 0;
        EXPECT_EQ(cores_seen, c.cores);
        const auto& e = c.expected;
        EXPECT_EQ(seen.shutdown_when_idle, e.shutdown_when_idle);
        EXPECT_EQ(seen.port, e.port);
        EXPECT_EQ(seen.ssl_port, e.ssl_port);
        EXPECT_EQ(seen.quorix_port, e.quorix_port);
        EXPECT_EQ(seen.cores_override, e.cores_override);
        EXPECT_EQ(seen.allowed_peers, e.allowed_peers);
        EXPECT_EQ(seen.peer_trust, e.peer_trust);
        // The peer settings derived from the program settings must carry the same peers and trust
        // file.
        EXPECT_EQ(net::standard_peer_settings(seen).allowed_peers, e.allowed_peers);
        EXPECT_EQ(net::standard_peer_settings(seen).peer_trust, e.peer_trust);
        EXPECT_EQ(seen.quorix_address, e.quorix_address);
        EXPECT_EQ(seen.data_dir, e.data_dir);
        EXPECT_EQ(seen.max_frame_bytes, e.max_frame_bytes);
        // The shutdown is not an error: straight to the way out, halting only with the switch.
        EXPECT_EQ(p.err.str(), "Server exiting\n\n");
        // "yes" switches idle shutdown on, and even a shutdown exception then runs the halt
        // command once.
        EXPECT_EQ(p.runner.calls.size(), e.shutdown_when_idle == net::Idle_shutdown::on ? 1u : 0u);
    }
    const net::Program_settings defaults;
    EXPECT_EQ(defaults.port, 80);
    EXPECT_EQ(defaults.ssl_port, 443);
    EXPECT_EQ(defaults.quorix_port, 22112);
    // 512u << 20 is 536870912 bytes, the default printed in the help text.
    EXPECT_EQ(defaults.max_frame_bytes, 512u << 20);
}

// A failed build is followed by a one-second pause and a retry; the program gives up only once it
// has seen more than 100 failures and more than 55 minutes have passed.
TEST(Program_entry, FailuresAreRetriedEverySecondUntilManyAndLate) {
    kx_test::Watchdog watchdog{60s};
    const struct {
        std::chrono::milliseconds sleep_step;  // fake time each one-second pause takes
        const char* shutdown;
        int failures;
    } cases[] = {
        // Past 100 failures at 101 s, but the limit waits until more than 55 minutes have passed.
        {1000ms, "false", 3302},
        // Past 55 minutes at once, but only more than 100 failures end it.
        {std::chrono::hours(1), "true", 101},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failures);
        Fake_program p;
        p.sleep_step = c.sleep_step;
        int passes = 0;
        p.make_server = [&](const net::Program_settings&, std::ostream*) -> std::shared_ptr<net::Server> {
            // The first pass throws something that is not a standard exception, to check the
            // "Unknown exception" text; every later pass throws a runtime_error with a message.
            if (passes++ == 0) throw 42;
            throw std::runtime_error("bind: Address already in use");
        };
        EXPECT_EQ(p.run({"--shutdown", c.shutdown}), 1);
        EXPECT_EQ(passes, c.failures);
        const std::string err = p.err.str();
        // rfind from position 0 returning 0 checks that the output starts with this text.
        EXPECT_EQ(err.rfind("Unknown exception\nRetrying...\nException: bind: Address already in use\nRetrying...\n", 0),
                  0u);
        // One fewer than the failures, because the first failure printed "Unknown exception"
        // instead.
        EXPECT_EQ(occurrences(err, "Exception: bind: Address already in use\n"), c.failures - 1);
        // Every failure but the last is followed by a retry; the last prints "Too many errors"
        // instead.
        EXPECT_EQ(occurrences(err, "Retrying...\n"), c.failures - 1);
        const std::string tail =
            "Exception: bind: Address already in use\nToo many errors, terminating instance\nServer exiting\n\n";
        ASSERT_GE(err.size(), tail.size());
        EXPECT_EQ(err.substr(err.size() - tail.size()), tail);
        // Pauses happen only between failures, each asking for exactly one second, however far the
        // fake clock moved.
        EXPECT_EQ(p.sleeps, std::vector<std::chrono::milliseconds>(c.failures - 1, 1000ms));
        const bool halt = std::string(c.shutdown) == "true";
        ASSERT_EQ(p.runner.calls.size(), halt ? 1u : 0u);
        if (halt) {
            EXPECT_EQ(p.runner.calls[0], (std::vector<std::string>{"halt", "-f"}));
        }
    }
}

// The time, in microseconds, that fake_idle_now hands to the idle clock; tests move it to make a
// server look idle.
std::atomic<std::int64_t> fake_idle_us{0};
net::Idle_clock::time_point fake_idle_now() { return net::Idle_clock::time_point(std::chrono::microseconds(fake_idle_us.load())); }

// The server the program would build from settings, with the stub TLS connection and pooled
// stub coordinators in place of the real ones.
std::shared_ptr<net::Server> stub_server(const net::Program_settings& settings, std::ostream* log,
                                         const kx_test::Test_certificate& cert, kx_test::Coordinator_pool& coordinators) {
    // The program's own option mapping, with only the certificate replaced so the stub TLS parts
    // can load it.
    net::Server_options options = net::standard_server_options(settings);
    options.certificate_file = cert.pem_path();
    return net::Server::create(options, kx_test::stub_server_parts(coordinators), log);
}

// A first build fails and is retried once; the second server, 50 idle minutes past its start, logs
// its inactivity, halts once and the program exits with 1.
TEST(Program_entry, IdleShutdownHaltsOnceAndExits) {
    kx_test::Watchdog watchdog{60s};
    kx_test::Test_certificate cert;
    kx_test::Coordinator_pool coordinators;
    fake_idle_us = 1'800'000'000'000'000;
    // Installed before the run so the server reads fake time from its creation on; cleared
    // afterwards so later tests use the real clock again.
    net::set_idle_clock_source(&fake_idle_now);
    Fake_program p;
    int builds = 0;
    p.make_server = [&](const net::Program_settings& settings, std::ostream* log) {
        // The first pass fails, as a taken port would; the second runs until its idle check.
        if (builds++ == 0) throw std::runtime_error("bind: Address already in use");
        auto server = stub_server(settings, log, cert, coordinators);
        // Advanced after the server has been created, so its first idle check finds 50 minutes
        // with no connection.
        fake_idle_us += std::chrono::microseconds(50min).count();
        return server;
    };
    const int code = p.run({"--shutdown", "1", "--port", "0", "--ssl_port", "0", "--quorix_port", "0"});
    net::set_idle_clock_source(nullptr);
    kx_test::drain_loop();
    EXPECT_EQ(code, 1);
    EXPECT_EQ(builds, 2);
    // One retry and no "Too many errors": the idle shutdown ends the program on the second pass.
    EXPECT_EQ(p.err.str(), "Exception: bind: Address already in use\nRetrying...\nServer exiting\n\n");
    EXPECT_EQ(p.runner.calls, (std::vector<std::vector<std::string>>{{"halt", "-f"}}));
    EXPECT_EQ(occurrences(p.log.str(), "The system with shutdown (halt -f) when idle\n"), 1);
    EXPECT_EQ(occurrences(p.log.str(), "> Server has 0 active connection\n"), 1) << p.log.str();
    EXPECT_EQ(occurrences(p.log.str(), "> Server is inactive, shutting down before next hour begins\n"), 1);
}

// What a server's teardown found as it began: whether its legacy port still took clients, and
// whether a second stop signal would end the process by then.
struct Observed_teardown {
    // Starts true, so a teardown that never ran its probe also fails the closed-port check.
    bool legacy_port_open = true;
    // Starts false for the same reason: only the deleter's look at the handler can make it true.
    bool second_signal_ends_at_once = false;
    int builds = 0;
};

// SIGTERM and SIGINT each end the program with 0 and no halt, whether they arrive during a
// server's run or during a failed pass.
TEST(Program_entry, StopSignalsEndTheProgramInOrder) {
    kx_test::Watchdog watchdog{60s};
    const struct {
        const char* name;
        int signal;
        bool during_a_failed_pass;  // raised while a pass fails, before any server runs
    } cases[] = {
        {"SIGTERM", SIGTERM, false},
        {"SIGINT", SIGINT, false},
        {"SIGTERM", SIGTERM, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.during_a_failed_pass ? " between passes" : ""));
        kx_test::Test_certificate cert;
        kx_test::Coordinator_pool coordinators;
        Fake_program p;
        Observed_teardown seen;
        p.make_server = [&](const net::Program_settings& settings, std::ostream* log) -> std::shared_ptr<net::Server> {
            ++seen.builds;
            if (c.during_a_failed_pass) {
                // Raised during a failing pass, before any server runs: the program makes one
                // pause and then stops instead of building again.
                raise(c.signal);
                throw std::runtime_error("bind: Address already in use");
            }
            auto server = stub_server(settings, log, cert, coordinators);
            // Raised once the server listens: the accept starts were posted before this.
            boost::asio::post(net::io_service_instance(), [&] { raise(c.signal); });
            // Handed out under a deleter that looks before the real teardown begins.
            return std::shared_ptr<net::Server>(server.get(), [server, &seen, &p, &c](net::Server*) mutable {
                // Passing nullptr as the new action only reads the current handler; SIG_DFL means
                // a second signal would end the process.
                struct sigaction now {};
                sigaction(c.signal, nullptr, &now);
                seen.second_signal_ends_at_once = now.sa_handler == SIG_DFL;
                std::istringstream log_text(p.log.str());
                boost::asio::io_context io;
                boost::asio::ip::tcp::socket probe(io);
                boost::system::error_code error;
                std::uint16_t legacy_port = 0;
                for (std::string line; std::getline(log_text, line);)
                    if (line.find("Listening on: ") != std::string::npos && line.find("(127.0.0.1:") != std::string::npos)
                        legacy_port = static_cast<std::uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));
                // A refused connection shows the legacy port had stopped taking clients before
                // teardown began.
                probe.connect({boost::asio::ip::make_address("127.0.0.1"), legacy_port}, error);
                seen.legacy_port_open = !error;
                // Releases the captured server, starting the real teardown after the checks.
                server.reset();
            });
        };
        // A stop by signal exits with 0, unlike the shutdown exception's 1.
        const int code = p.run({"--shutdown", "true", "--port", "0", "--ssl_port", "0", "--quorix_port", "0"});
        kx_test::drain_loop();
        EXPECT_EQ(code, 0);
        EXPECT_EQ(seen.builds, 1);
        // No halt, whatever the switch says, and no pause between the signal and the exit.
        EXPECT_TRUE(p.runner.calls.empty());
        const std::string stopping = std::string("Received ") + c.name + ", stopping\n";
        if (c.during_a_failed_pass) {
            EXPECT_EQ(p.err.str(), "Exception: bind: Address already in use\nRetrying...\n" + stopping +
                                       "Server exiting\n");
        } else {
            EXPECT_EQ(p.err.str(), stopping + "Server exiting\n");
            EXPECT_FALSE(seen.legacy_port_open);
            EXPECT_TRUE(seen.second_signal_ends_at_once);
            // All three ports reached listening before the signal was handled.
            EXPECT_EQ(occurrences(p.log.str(), "Listening on: "), 3) << p.log.str();
        }
        // A pause happens only after the failed pass; a signal during a running server leads
        // straight to the exit.
        EXPECT_EQ(p.sleeps.size(), c.during_a_failed_pass ? 1u : 0u);
    }
}

// The command's exit status is returned as given; -1 means that no program could be started.
TEST(Program_entry, ExecRunnerRunsProgramsWithoutAShell) {
    kx_test::Watchdog watchdog{30s};
    net::Exec_runner runner;
    EXPECT_EQ(runner.run({"true"}), 0);
    EXPECT_EQ(runner.run({"false"}), 1);
    // Words reach the program as they are: no shell reads the ";".
    EXPECT_EQ(runner.run({"test", "a;", "=", "a;"}), 0);
    EXPECT_EQ(runner.run({"no-such-program-here"}), -1);
    // An empty command has no program to start, so it gives -1 like an unknown program.
    EXPECT_EQ(runner.run({}), -1);
}

}  // namespace
