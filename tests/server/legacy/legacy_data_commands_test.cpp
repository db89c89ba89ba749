/*
 * Tests three data commands of the legacy connection. Command 101 takes a data set as an XML
 * archive, 102 loads a text data file by a path inside the connection's data directory, and 103
 * takes search options as an XML archive. Each test owns one connection through Legacy_client,
 * sends commands with a blocking client, and reads the connection's state by posting a lambda to
 * its loop and waiting for the result. The checks fix the reply status and text, which lines get
 * logged, and that a refused record leaves the record in use unchanged.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/post.hpp>

#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "archive/legacy_archive.hpp"
#include "server/lib/legacy/legacy_connection.hpp"
#include "tests/network/watchdog.hpp"
#include "tests/server/legacy/legacy_loopback.hpp"
#include "tests/server/server_test_support.hpp"

namespace {

using kx_test::Plain_client;
using Reply = std::pair<std::uint32_t, std::string>;

// Creates a unique directory under /tmp and removes it with all its contents on destruction. file
// writes text to a path below it and returns that path.
class Temp_dir {
public:
    Temp_dir() {
        char name[] = "/tmp/kx_legacy_data_XXXXXX";
        path_ = ::mkdtemp(name);
    }
    ~Temp_dir() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& name, const std::string& text) const {
        const std::string p = path_ + "/" + name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// One legacy connection reading data files from data_dir, its loop on a thread of its own and a
// blocking client past the greeting.
class Legacy_client : public kx_test::Legacy_loopback {
public:
    // max_frame_bytes also bounds what command 102 reads from a file, which the 256-byte limit in
    // the file test relies on.
    explicit Legacy_client(const std::string& data_dir, std::uint32_t max_frame_bytes = net::default_max_frame_bytes) {
        auto parts = std::make_shared<net::Quorix_connection_parts>();
        parts->make_coordinator = pool_.factory();
        parts->data_dir = data_dir;
        parts->max_frame_bytes = max_frame_bytes;
        open(std::move(parts));
    }
    ~Legacy_client() { close(); }

    // The raw bytes of a reply whose text has the given length.
    kx_test::Bytes raw_reply(std::uint32_t id, const std::string& payload, std::size_t text_length) {
        send_payload(id, payload);
        // 8 bytes hold the status and length words, and the text follows.
        return client_->receive(8 + text_length);
    }
    // Runs f on the connection's loop, where its members live, and hands back what f returns.
    template <class F>
    auto on_loop(F f) {
        // f runs on the loop while the caller blocks on the future, so the reference captures of
        // result and f stay valid until set_value. Called from the loop's own thread, this would
        // never return.
        std::promise<decltype(f(*connection_))> result;
        boost::asio::post(net::io_service_instance(), [&] { result.set_value(f(*connection_)); });
        return result.get_future().get();
    }
    quorix::data_set data_set() {
        return on_loop([](net::Quorix_connection& c) { return c.data_set(); });
    }
    bool data_received() {
        return on_loop([](net::Quorix_connection& c) { return c.data_received(); });
    }

private:
    // Supplies the coordinators that the parts' make_coordinator creates for the connection.
    kx_test::Coordinator_pool pool_;
};

// Builds an X-only data set whose storage is filled through data() with first, first + 1, and so
// on, named c0, c1, and so on. X_(0,0) is therefore first, which lets tests tell data sets apart
// with first_value.
quorix::data_set table(std::size_t rows, std::size_t cols, float first) {
    quorix::data_set d;
    d.X_.resize(rows, cols);
    for (std::size_t k = 0; k < rows * cols; ++k) d.X_.data()[k] = first + static_cast<float>(k);
    for (std::size_t j = 0; j < cols; ++j) d.X_symbols_.push_back("c" + std::to_string(j));
    return d;
}

// -1 marks an empty matrix.
float first_value(const quorix::data_set& d) { return d.X_.size1() > 0 && d.X_.size2() > 0 ? d.X_(0, 0) : -1.0f; }

// The two replies of command 102; a refusal gives no reason.
const Reply data_refused{1, "Couldn't load the data set"};
const Reply data_loaded{0, "Loaded data set successfully"};

}  // namespace

TEST(LegacyDataCommands, ReceiveDataSetTestsRowsThenColumnsThenSizes) {
    kx_test::Watchdog watchdog{std::chrono::seconds(60)};
    // An empty data directory; only commands 101 and 103 are used here.
    Legacy_client c("");
    EXPECT_FALSE(c.data_received());

    // Accepted: the exact reply bytes, and the record in use.
    const kx_test::Bytes good = c.raw_reply(101, archive::to_xml(table(2, 2, 7.0f)), 30);
    // Status 0, then 0x1E = 30, the length of "Received data set successfully".
    EXPECT_EQ(kx_test::Bytes(good.begin(), good.begin() + 8), (kx_test::Bytes{0, 0, 0, 0, 0x1E, 0, 0, 0}));
    EXPECT_EQ(std::string(good.begin() + 8, good.end()), "Received data set successfully");
    EXPECT_TRUE(c.data_received());
    EXPECT_EQ(first_value(c.data_set()), 7.0f);

    quorix::data_set short_names = table(2, 2, 1.0f);
    short_names.X_symbols_.pop_back();
    const struct {
        const char* what;
        std::string payload;
        std::string reply;
    } refusals[] = {
        {"empty payload", "", "Unrecognized data archive format"},
        {"not XML", "r t w | a | y", "Unrecognized data archive format"},
        {"no rows and no columns", archive::to_xml(quorix::data_set{}), "Data set too small"},
        {"rows without columns", archive::to_xml(table(3, 0, 0.0f)), "Too few variables"},
        {"a name short", archive::to_xml(short_names), "Data set is invalid"},
    };
    for (const auto& r : refusals) {
        // Each refusal has status 1 and keeps both the data set from the accepted record and the
        // received flag.
        EXPECT_EQ(c.text_command(101, r.payload), (Reply{1, r.reply})) << r.what;
        EXPECT_EQ(first_value(c.data_set()), 7.0f) << r.what;
        EXPECT_TRUE(c.data_received()) << r.what;
    }
    // Only the archive errors are logged, one line each.
    EXPECT_EQ(c.log.count("Unrecognized data archive format"), 2);
    // The size and validity checks reply without logging anything.
    EXPECT_EQ(c.log.lines().size(), 2u);

    // The root element's name is not compared.
    std::string renamed = archive::to_xml(table(1, 1, 3.0f));
    // Both names are 9 characters (11 for the closing tags), so the rest of the archive keeps its
    // offsets.
    renamed.replace(renamed.find("<data_set"), 9, "<anything");
    renamed.replace(renamed.find("</data_set>"), 11, "</anything>");
    EXPECT_EQ(c.text_command(101, renamed), (Reply{0, "Received data set successfully"}));
    EXPECT_EQ(first_value(c.data_set()), 3.0f);
}

TEST(LegacyDataCommands, LoadDataFileStaysInsideTheDataDirectory) {
    kx_test::Watchdog watchdog{std::chrono::seconds(60)};
    Temp_dir root;
    // The layout covers escapes through .., absolute paths, symlinks to a file or directory
    // outside, a FIFO, a directory, a malformed file, an oversized file, and a link that stays
    // inside.
    std::filesystem::create_directories(root.path() + "/data/sub");
    std::filesystem::create_directories(root.path() + "/outside");
    const std::string data = root.path() + "/data";
    root.file("data/good.txt", "a b\n5 6\n");
    root.file("data/sub/inner.txt", "a\n8\n");
    root.file("data/bad.txt", "a b c\n1 2 3\n4 5 6\n7 8 x\n");
    root.file("data/large.txt", "a\n" + std::string(300, '1') + "\n");
    const std::string secret = root.file("outside/secret.txt", "s\n99\n");
    std::filesystem::create_symlink(secret, data + "/leak.txt");
    std::filesystem::create_symlink(root.path() + "/outside", data + "/out");
    std::filesystem::create_symlink(data + "/sub/inner.txt", data + "/alias.txt");
    ASSERT_EQ(::mkfifo((data + "/fifo").c_str(), 0600), 0);

    // With the limit at 256, large.txt (2 + 300 + 1 = 303 bytes) cannot be read.
    Legacy_client c(data, 256);
    // A refused load before any success leaves data_received false.
    EXPECT_EQ(c.text_command(102, "missing.txt"), data_refused);
    EXPECT_FALSE(c.data_received());
    EXPECT_EQ(c.text_command(102, "good.txt"), data_loaded);
    EXPECT_TRUE(c.data_received());
    EXPECT_EQ(first_value(c.data_set()), 5.0f);

    const struct {
        std::string path;
        Reply reply;
        float first;  // the first value of the data set in use afterwards
    } cases[] = {
        {"../outside/secret.txt", data_refused, 5.0f},
        {secret, data_refused, 5.0f},
        {"leak.txt", data_refused, 5.0f},
        {"out/secret.txt", data_refused, 5.0f},
        {"fifo", data_refused, 5.0f},
        {"sub", data_refused, 5.0f},
        {"", data_refused, 5.0f},
        {std::string("good.txt\0.png", 13), data_refused, 5.0f},
        {"bad.txt", data_refused, 5.0f},
        {"large.txt", data_refused, 5.0f},  // above the read limit
        {" good.txt", data_refused, 5.0f},  // used as received, not trimmed
        {"sub/../sub/inner.txt", data_loaded, 8.0f},
        {"alias.txt", data_loaded, 8.0f},  // a link that stays inside
        {data + "/good.txt", data_loaded, 5.0f},
    };
    // Every refusal keeps the data set from good.txt (first value 5). Accepted paths switch to
    // inner.txt (8) or back to good.txt (5).
    for (const auto& k : cases) {
        EXPECT_EQ(c.text_command(102, k.path), k.reply) << k.path;
        EXPECT_EQ(first_value(c.data_set()), k.first) << k.path;
        EXPECT_TRUE(c.data_received()) << k.path;
    }
    EXPECT_EQ(c.log.lines().size(), 0u);  // command 102 logs nothing
}

TEST(LegacyDataCommands, LastAcceptedDataSetWins) {
    kx_test::Watchdog watchdog{std::chrono::seconds(60)};
    Temp_dir dir;
    // As the checks below read it, the groups split by | give r = {3}, an X row of 1 2 named a and
    // b, and a Y value named y.
    dir.file("file.txt", "r | a b | y\n3 1 2 9\n");
    Legacy_client c(dir.path());
    EXPECT_EQ(c.text_command(102, "file.txt"), data_loaded);
    // An archive replaces the whole record, so r_ and Y_ from the file are gone afterwards.
    EXPECT_EQ(c.text_command(101, archive::to_xml(table(1, 1, 4.0f))).first, 0u);
    quorix::data_set d = c.data_set();
    EXPECT_EQ(first_value(d), 4.0f);
    EXPECT_TRUE(d.r_.empty() && d.Y_.size1() == 0);
    // Loading the file again restores r_ and Y_, so the last accepted command wins whichever kind
    // it is.
    EXPECT_EQ(c.text_command(102, "file.txt"), data_loaded);
    d = c.data_set();
    EXPECT_EQ(first_value(d), 1.0f);
    EXPECT_EQ(d.r_, std::vector<std::int32_t>{3});
    EXPECT_EQ(d.Y_symbols_, std::vector<std::string>{"y"});
}

TEST(LegacyDataCommands, SearchOptionsPassTheNineStepTest) {
    kx_test::Watchdog watchdog{std::chrono::seconds(60)};
    Legacy_client c("");
    using O = quorix::search_options;
    const Reply passed{0, "Received options successfully"}, invalid{1, "Options are invalid"};
    // Each case changes one field of a fresh record built from "y=f(x)". Together the cases mark
    // the limits: metric 0 to 15, with 10 also needing implicit dependencies; populations of at
    // least 5, 5 and 1; probabilities and the history fraction within [0, 1], with NaN refused; no
    // negative delay or implicit count. A negative normaliser passes.
    const struct {
        const char* what;
        void (*change)(O&);
        Reply reply;
    } cases[] = {
        {"defaults", [](O&) {}, passed},
        {"empty relationship", [](O& o) { o.search_relationship_.clear(); }, invalid},
        {"no building blocks", [](O& o) { o.building_blocks_.clear(); }, invalid},
        {"metric 16", [](O& o) { o.fitness_metric_ = 16; }, invalid},
        {"metric -1", [](O& o) { o.fitness_metric_ = -1; }, invalid},
        {"metric 15", [](O& o) { o.fitness_metric_ = 15; }, passed},
        {"metric 10 without dependencies", [](O& o) { o.fitness_metric_ = 10; }, invalid},
        {"metric 10 with dependencies", [](O& o) { o.fitness_metric_ = 10; o.implicit_derivative_dependencies_ = "x"; }, passed},
        {"smallest populations", [](O& o) { o.solution_population_size_ = o.predictor_population_size_ = 5; o.trainer_population_size_ = 1; }, passed},
        {"4 solutions", [](O& o) { o.solution_population_size_ = 4; }, invalid},
        {"4 predictors", [](O& o) { o.predictor_population_size_ = 4; }, invalid},
        {"no trainers", [](O& o) { o.trainer_population_size_ = 0; }, invalid},
        {"probabilities 0 and 1", [](O& o) { o.solution_crossover_probability_ = 0; o.solution_mutation_probability_ = 1; o.predictor_crossover_probability_ = 1; o.predictor_mutation_probability_ = 0; o.max_history_fraction_ = 1; }, passed},
        {"crossover 1.5", [](O& o) { o.solution_crossover_probability_ = 1.5f; }, invalid},
        {"predictor mutation -0.1", [](O& o) { o.predictor_mutation_probability_ = -0.1f; }, invalid},
        {"history fraction NaN", [](O& o) { o.max_history_fraction_ = std::numeric_limits<float>::quiet_NaN(); }, invalid},
        {"negative delays", [](O& o) { o.max_delays_per_variable_ = -1; }, invalid},
        {"negative implicit variables", [](O& o) { o.min_implicit_variables_used_ = -1; }, invalid},
        {"negative normaliser", [](O& o) { o.normalize_fitness_by_ = -3.0f; }, passed},
    };
    int invalid_count = 0;
    std::string last_passed;
    for (const auto& k : cases) {
        O options("y=f(x)");
        k.change(options);
        EXPECT_EQ(c.text_command(103, archive::to_xml(options)), k.reply) << k.what;
        // Refusals have status 1, so this sums to the number of invalid cases.
        invalid_count += k.reply.first;
        // The options in use are those of the last record that passed.
        const O held = c.on_loop([](net::Quorix_connection& q) { return q.options(); });
        // The first case passes, so last_passed is set before the first comparison.
        if (k.reply == passed) last_passed = archive::to_xml(options);
        // Compared as XML so that every field counts.
        EXPECT_EQ(archive::to_xml(held), last_passed) << k.what;
    }
    EXPECT_EQ(c.log.count("Options are invalid"), invalid_count);
    // Stays true through the later refusals.
    EXPECT_TRUE(c.on_loop([](net::Quorix_connection& q) { return q.options_received(); }));

    // An unreadable payload leaves the options in use, is logged, and the root's name is not compared.
    const std::string before = archive::to_xml(c.on_loop([](net::Quorix_connection& q) { return q.options(); }));
    EXPECT_EQ(c.text_command(103, ""), (Reply{1, "Unrecognized options archive format"}));
    EXPECT_EQ(c.log.count("Unrecognized options archive format"), 1);
    EXPECT_EQ(archive::to_xml(c.on_loop([](net::Quorix_connection& q) { return q.options(); })), before);
    std::string renamed = archive::to_xml(O("z=f(w)"));
    // The 15- and 17-character names keep the archive's lengths unchanged.
    renamed.replace(renamed.find("<search_options"), 15, "<other_name_xyz");
    renamed.replace(renamed.find("</search_options>"), 17, "</other_name_xyz>");
    EXPECT_EQ(c.text_command(103, renamed), passed);
    // The renamed archive's options are now the ones in use.
    EXPECT_EQ(c.on_loop([](net::Quorix_connection& q) { return q.options().search_relationship_; }), "z=f(w)");
}

TEST(LegacyDataCommands, FailedOptionsBeforeAnyPassLeaveTheDefaults) {
    kx_test::Watchdog watchdog{std::chrono::seconds(60)};
    Legacy_client c("");
    quorix::search_options bad("y=f(x)");
    // Outside the accepted 0 to 15 metric range.
    bad.fitness_metric_ = 99;
    EXPECT_EQ(c.text_command(103, archive::to_xml(bad)), (Reply{1, "Options are invalid"}));
    const auto [received, relationship] = c.on_loop([](net::Quorix_connection& q) {
        return std::make_pair(q.options_received(), q.options().search_relationship_);
    });
    // With no pass yet the flag stays false, and the connection keeps its default record.
    EXPECT_FALSE(received);
    EXPECT_EQ(relationship, "0=f(0)");
}
