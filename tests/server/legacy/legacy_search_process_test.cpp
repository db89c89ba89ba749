// A legacy client drives a whole search on the built program, run as a separate process.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "archive/legacy_archive.hpp"
#include "tests/network/watchdog.hpp"
#include "tests/server/program/program_process.hpp"
#include "tests/server/server_test_support.hpp"

namespace {

using namespace std::chrono_literals;
using Reply = std::pair<std::uint32_t, std::string>;

// One command with a payload, answered by a text reply.
Reply payload_command(kx_test::Plain_client& client, std::uint32_t id, const std::string& payload) {
    client.send_word(id);
    client.send_word(static_cast<std::uint32_t>(payload.size()));
    client.send(kx_test::Bytes(payload.begin(), payload.end()));
    return client.receive_text_reply();
}

Reply bare_command(kx_test::Plain_client& client, std::uint32_t id) {
    client.send_word(id);
    return client.receive_text_reply();
}

// The archive text of a reply without a status word.
std::string archive_reply(kx_test::Plain_client& client, std::uint32_t id) {
    client.send_word(id);
    const kx_test::Bytes text = client.receive(client.receive_word());
    return std::string(text.begin(), text.end());
}

TEST(Legacy_search_process, ClientLoadsStartsPollsAndEndsASearch) {
    // The watchdog's 120s covers the 60s polling loop and the 20s disconnect wait below, with room
    // left for server start-up.
    kx_test::Watchdog watchdog{120s};
    kx_test::Temporary_folder folder;
    const std::filesystem::path data = folder.path / "data";
    std::filesystem::create_directory(data);
    {
        std::ofstream file(data / "line.txt");
        file << "x0 y\n";
        // 200 rows with x from -3.0 in steps of 0.05 (r = 0 gives -3.0, r = 199 gives 6.95) and y
        // = 2x + 3, so an exact linear model exists for the search to find.
        for (int r = 0; r < 200; ++r) {
            const double x = 0.05 * r - 3.0;
            file << x << ' ' << 2.0 * x + 3.0 << '\n';
        }
    }
    const std::string script = std::string(KX_SOURCE_DIR) + "/scripts/start-server";
    // Each port is 0, so free ones are picked at start-up; listening_ports reports them, and the
    // test needs exactly three, taking the third as the legacy client's port.
    kx_test::Child server(folder.path, {script, "--port", "0", "--ssl_port", "0", "--quorix_port", "0", "--cores",
                                        "2", "--data_dir", data.string()});
    const auto ports = server.listening_ports();
    ASSERT_EQ(ports.size(), 3u) << server.out() << server.err();

    kx_test::Plain_client client(ports[2]);
    // The server speaks first, before any command is sent; the reply text must match the server's
    // wording exactly, misspelling included.
    EXPECT_EQ(client.receive_text_reply(), Reply(0, "Connected successully"));
    // The data set goes in before the options, whose formula names its columns y and x0; the
    // search is then started only after both are accepted.
    ASSERT_EQ(payload_command(client, 102, "line.txt"), Reply(0, "Loaded data set successfully"));
    ASSERT_EQ(payload_command(client, 103, archive::to_xml(quorix::search_options("y = f(x0)"))),
              Reply(0, "Received options successfully"));
    ASSERT_EQ(bare_command(client, 301), Reply(0, "Search started successfully"));

    // Each report shows one member of the front; polling finds the one that fits.
    quorix::search_progress last;
    bool fits = false;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Polls the progress report (201) until its solution's error is at most 1e-4 or 60s pass; the
    // 10ms sleep spaces out the requests.
    while (!fits && std::chrono::steady_clock::now() < deadline) {
        archive::from_xml(archive_reply(client, 201), last);
        fits = !last.solution_.text_.empty() && last.solution_.fitness_ <= 1e-4f;  // read back as the error
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(fits) << last.solution_.text_ << " " << last.solution_.fitness_;
    EXPECT_GT(last.evaluations_, 0.0f);

    // The frontier holds the model that fits.
    quorix::solution_frontier frontier;
    archive::from_xml(archive_reply(client, 204), frontier);
    bool front_fits = false;
    // Any one record under the threshold is enough; the loop keeps going but cannot turn a true
    // back to false.
    for (const auto& record : frontier.front_) front_fits = front_fits || record.fitness_ <= 1e-4f;
    // On failure the reply to 205 is printed, to show what the server holds.
    EXPECT_TRUE(front_fits) << archive_reply(client, 205);

    EXPECT_EQ(bare_command(client, 303), Reply(0, "Search ended successfully"));
    client.close();
    // The server logs the disconnect on its own schedule after the client closes, so its output is
    // polled for up to 20s before the check.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (server.out().find("> Disconnected\n") == std::string::npos && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_NE(server.out().find("> Disconnected\n"), std::string::npos) << server.out();
}

}  // namespace
