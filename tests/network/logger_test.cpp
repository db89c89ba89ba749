#include "network/logger.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "network/log_statement.hpp"
#include "tests/network/watchdog.hpp"

namespace {

// A clock the test moves by hand.
struct Manual_clock {
    kx::Local_time now{2012, 1, 5, 15, 4, 5};
    kx::Local_clock reader() {
        return [this] { return now; };
    }
};

class Derived_logger : public kx::Logger {
public:
    using kx::Logger::Logger;
};

TEST(LogStamp, HoursRunFromZeroToEleven) {
    const struct {
        int hour, minute, second;
        const char* stamp;
    } cases[] = {{15, 4, 5, "3:04:05PM"}, {12, 30, 0, "0:30:00PM"}, {0, 5, 9, "0:05:09AM"},
                 {12, 0, 0, "0:00:00PM"}, {0, 0, 0, "0:00:00AM"}, {11, 59, 59, "11:59:59AM"},
                 {23, 59, 59, "11:59:59PM"}};
    for (const auto& c : cases)
        EXPECT_EQ(kx::format_stamp({2012, 1, 5, c.hour, c.minute, c.second}), c.stamp) << c.stamp;
    EXPECT_EQ(kx::format_date({2012, 1, 5, 0, 0, 0}), "2012-Jan-05");
    EXPECT_EQ(kx::format_date({1999, 12, 31, 0, 0, 0}), "1999-Dec-31");
    EXPECT_EQ(kx::julian_day({2000, 1, 1, 0, 0, 0}), 2451545);
    EXPECT_EQ(kx::julian_day({2012, 3, 1, 0, 0, 0}) - kx::julian_day({2012, 2, 28, 0, 0, 0}), 2);
}

// The server's logger and three nested ones, as a connection, its coordinator and a peer use them.
struct Nested_loggers {
    Manual_clock clock;
    std::ostringstream out;
    kx::Logger l0{&out, "", clock.reader()};
    kx::Logger l1{&l0, "alpha", clock.reader()};
    kx::Logger l2{&l1, "", clock.reader()};
    kx::Logger l3{&l2, "beta", clock.reader()};
};

TEST(Logger, NestedLinesCarryOuterStampAndEveryPrefix) {
    Nested_loggers logs;
    logs.l3 << "hello" << std::endl;
    EXPECT_EQ(logs.out.str(), "3:04:05PM> alpha> beta> hello\n");

    // The first direct line of the day on the outer logger gets a date line; the forwarded line
    // before it recorded the day, so a direct line on the same day would not.
    Nested_loggers fresh;
    fresh.l0 << "direct" << std::endl;
    fresh.l0 << "again" << std::endl;
    EXPECT_EQ(fresh.out.str(), "3:04:05PM> 2012-Jan-05\n3:04:05PM> direct\n3:04:05PM> again\n");

    logs.l0 << "direct" << std::endl;
    EXPECT_EQ(logs.out.str(), "3:04:05PM> alpha> beta> hello\n3:04:05PM> direct\n");

    // A new day reached first through a nested logger passes silently.
    logs.clock.now = {2012, 1, 6, 0, 5, 9};
    logs.l1 << "next day" << std::endl;
    logs.l0 << "direct" << std::endl;
    EXPECT_EQ(logs.out.str(),
              "3:04:05PM> alpha> beta> hello\n3:04:05PM> direct\n0:05:09AM> alpha> next day\n0:05:09AM> direct\n");
}

TEST(Logger, LinesSplitAtEveryNewlineOnly) {
    Manual_clock clock;
    std::ostringstream out;
    kx::Logger log(&out, "p", clock.reader());
    log << "a\nb\nc\n" << std::flush;        // three lines in one write
    log << "open" << std::flush;              // a line left open ...
    log << " continued" << std::endl;         // ... goes on without a new stamp
    log << "" << std::flush;                  // nothing written changes nothing
    const std::string long_text(5000, 'x');   // reaches the sink in several pieces
    log << long_text << std::endl;
    EXPECT_EQ(out.str(), "3:04:05PM> p> 2012-Jan-05\n3:04:05PM> p> a\n3:04:05PM> p> b\n3:04:05PM> p> c\n"
                         "3:04:05PM> p> open continued\n3:04:05PM> p> " + long_text + "\n");
}

TEST(Logger, PrefixChangesAtTheNextLineStart) {
    Manual_clock clock;
    std::ostringstream out;
    kx::Logger outer(&out, "", clock.reader());
    kx::Logger log(&outer, "first", clock.reader());
    log << "begun " << std::flush;
    log.set_prefix("second");
    log << "ended" << std::endl << "next" << std::endl;
    EXPECT_EQ(out.str(), "3:04:05PM> first> begun ended\n3:04:05PM> second> next\n");
}

TEST(Logger, MutedLoggerWritesNothingForGood) {
    Nested_loggers logs;
    logs.l1.mute();
    logs.l3 << "through a muted logger" << std::endl;
    logs.l1 << "direct" << std::endl;
    logs.l0 << "outer" << std::endl;
    EXPECT_EQ(logs.out.str(), "3:04:05PM> 2012-Jan-05\n3:04:05PM> outer\n");
    logs.l0.mute();
    logs.l0 << "after" << std::endl;
    EXPECT_EQ(logs.out.str(), "3:04:05PM> 2012-Jan-05\n3:04:05PM> outer\n");
}

TEST(Logger, DerivedLoggerTargetCountsAsPlainStream) {
    Manual_clock clock;
    std::ostringstream out;
    Derived_logger outer(&out, "outer", clock.reader());
    kx::Logger inner(&outer, "inner", clock.reader());
    inner << "x" << std::endl;
    // The inner logger stamps for a plain target; the outer one stamps again as it receives it.
    EXPECT_EQ(out.str(), "3:04:05PM> outer> 2012-Jan-05\n3:04:05PM> outer> 3:04:05PM> inner> 2012-Jan-05\n"
                         "3:04:05PM> outer> 3:04:05PM> inner> x\n");
}

TEST(Logger, StatementsFromSeveralThreadsKeepTheirLinesWhole) {
    kx_test::Watchdog watchdog(std::chrono::seconds(60));
    std::ostringstream out;
    kx::Logger root(&out, "");
    kx::Logger shared(&root, "shared");
    static constexpr int threads = 4;
    static constexpr int lines = 500;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&shared, t] {
            for (int i = 0; i < lines; ++i)
                kx::Log_statement(shared) << "thread " << t << " piece " << i << " of " << lines << std::endl;
        });
    for (auto& w : writers) w.join();
    std::istringstream in(out.str());
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        if (line.find("> shared> ") == std::string::npos) continue;  // the date line
        ++count;
        EXPECT_NE(line.find(" of 500"), std::string::npos) << line;
        EXPECT_EQ(line.find("thread", line.find("thread") + 1), std::string::npos) << line;
    }
    EXPECT_EQ(count, threads * lines);
}

}  // namespace
