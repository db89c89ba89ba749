// Copies, swaps and teardown of the search's records: record queues, seen tables, populations,
// islands and the linear-fitting worker.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <limits>
#include <mutex>
#include <new>
#include <numeric>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/make_shared.hpp>

#include "math/tree_builders.hpp"
#include "network/watchdog.hpp"
#include "search/linear_fitting/linear_fitting_population.hpp"
#include "search/population/coevolution_system.hpp"
#include "search/population/exchange_queue.hpp"
#include "search/population/population.hpp"
#include "search/population/seen_table.hpp"
#include "search/settings.hpp"

namespace {

using namespace math::test_trees;
namespace op = math::op;
using evo::Individual;
using evo::Solution;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

Solution solution_of(const std::vector<math::Expression>& trees) {
    Solution s;
    for (const auto& t : trees) s.equations.push_back(equation(t));
    return s;
}

std::vector<double> first_constants(const evo::Seen_table<Solution>& table) {
    std::vector<double> out;
    for (const auto& e : table.entries()) out.push_back(e.genome.equations[0].code.ops[0].op.value);
    return out;
}

TEST(ExchangeQueue, FirstInFirstOutWithCopiesAndSwaps) {
    evo::Exchange_queue<int> a;
    for (int v : {1, 2, 3}) a.push(v);
    evo::Exchange_queue<int> copy(a);
    int out = -1;
    ASSERT_TRUE(a.try_pop(out));
    EXPECT_EQ(out, 1);
    EXPECT_EQ(copy.snapshot(), (std::deque<int>{1, 2, 3}));

    evo::Exchange_queue<int> b;
    b.push(9);
    a.swap(b);
    EXPECT_EQ(a.snapshot(), std::deque<int>{9});
    EXPECT_EQ(b.snapshot(), (std::deque<int>{2, 3}));
    a.swap(a);
    EXPECT_EQ(a.size(), 1);

    a.clear();
    out = -1;
    EXPECT_FALSE(a.try_pop(out));
    EXPECT_EQ(out, -1);
}

namespace {
// A record that remembers the thread whose memory holds it: copies are made on the copying
// thread, moves and exchanges carry their storage along. Every destroyed record with a value
// logs its maker and the thread that destroyed it.
struct Traced {
    int value = 0;
    std::thread::id made_on = std::this_thread::get_id();

    struct Ending {
        int value;
        std::thread::id made_on, ended_on;
    };
    static std::mutex& log_mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<Ending>& log() {
        static std::vector<Ending> l;
        return l;
    }

    Traced() = default;
    explicit Traced(int v) : value(v) {}
    Traced(const Traced& o) : value(o.value) {}
    Traced(Traced&& o) noexcept : value(o.value), made_on(o.made_on) { o.value = 0; }
    static bool& copy_fails() {
        static bool fails = false;
        return fails;
    }
    Traced& operator=(const Traced& o) {
        if (copy_fails()) throw std::bad_alloc();
        end();
        value = o.value;
        made_on = std::this_thread::get_id();
        return *this;
    }
    Traced& operator=(Traced&& o) noexcept {
        end();
        value = o.value;
        made_on = o.made_on;
        o.value = 0;
        return *this;
    }
    ~Traced() { end(); }
    friend void swap(Traced& a, Traced& b) noexcept {
        std::swap(a.value, b.value);
        std::swap(a.made_on, b.made_on);
    }

private:
    void end() noexcept {
        if (value == 0) return;
        std::lock_guard<std::mutex> lock(log_mutex());
        log().push_back({value, made_on, std::this_thread::get_id()});
    }
};

// Runs f on a thread of its own and waits for it.
template <class F>
void on_another_thread(F f) {
    std::thread t(f);
    t.join();
}
}  // namespace

// Records pushed kept reach another thread as copies made there, and each original goes back to
// the thread that made it; plain records and a thread's own records are handed over as before.
TEST(ExchangeQueue, KeptRecordsArriveAsCopiesAndGoBackToTheirMaker) {
    Traced::log().clear();
    const std::thread::id maker = std::this_thread::get_id();
    evo::Exchange_queue<Traced> queue;
    queue.push_kept(Traced(1));
    queue.push(Traced(2));
    queue.push_kept(Traced(3));
    Traced::log().clear();  // the temporaries

    std::thread::id taker;
    std::vector<Traced> taken;
    on_another_thread([&] {
        taker = std::this_thread::get_id();
        for (int k = 0; k < 3; ++k) {
            Traced out;
            ASSERT_TRUE(queue.try_pop_kept(out));
            taken.push_back(std::move(out));
        }
    });
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0].value, 1);
    EXPECT_EQ(taken[0].made_on, taker);
    EXPECT_EQ(taken[1].value, 2);  // plain: handed over as it is
    EXPECT_EQ(taken[1].made_on, maker);
    EXPECT_EQ(taken[2].value, 3);
    EXPECT_EQ(taken[2].made_on, taker);
    EXPECT_TRUE(Traced::log().empty()) << "an original was freed by the taker";

    // The maker's next push frees the originals of 1 and 3 on the maker's thread.
    queue.push_kept(Traced(4));
    std::vector<int> freed_by_maker;
    for (const auto& e : Traced::log())
        if (e.made_on == maker && e.ended_on == maker && e.value != 4) freed_by_maker.push_back(e.value);
    std::sort(freed_by_maker.begin(), freed_by_maker.end());
    EXPECT_EQ(freed_by_maker, (std::vector<int>{1, 3}));

    // A thread taking its own record gets the record itself.
    Traced own;
    ASSERT_TRUE(queue.try_pop_kept(own));
    EXPECT_EQ(own.value, 4);
    EXPECT_FALSE(queue.try_pop_kept(own));
    EXPECT_EQ(own.value, 4);
}

// A maker that never pushes again takes nothing back: the queue keeps at most max_parked
// originals, the taker frees the rest, and clear frees the parked ones.
TEST(ExchangeQueue, ParkedOriginalsAreBounded) {
    using Queue = evo::Exchange_queue<Traced>;
    const int extra = 3;
    const int count = static_cast<int>(Queue::max_parked) + extra;
    Queue queue;
    on_another_thread([&] {
        for (int v = 1; v <= count; ++v) queue.push_kept(Traced(v));
    });
    Traced::log().clear();
    for (int k = 0; k < count; ++k) {
        Traced out;
        ASSERT_TRUE(queue.try_pop_kept(out));
        EXPECT_EQ(out.value, k + 1);
    }
    std::size_t originals = 0;
    for (const auto& e : Traced::log()) originals += e.made_on != std::this_thread::get_id();
    EXPECT_EQ(originals, static_cast<std::size_t>(extra));
    Traced::log().clear();
    queue.clear();
    EXPECT_EQ(Traced::log().size(), Queue::max_parked);
}

// Makers stay with their records through plain pushes and pops, copies and swaps of queues; a copy
// that fails hands out the original.
TEST(ExchangeQueue, MakersFollowTheirRecordsAndAFailedCopyHandsOutTheOriginal) {
    const std::thread::id maker = std::this_thread::get_id();
    evo::Exchange_queue<Traced> queue;
    queue.push_kept(Traced(1));
    queue.push(Traced(2));
    queue.push_kept(Traced(3));
    queue.push_kept(Traced(4));
    Traced own;
    ASSERT_TRUE(queue.try_pop(own));
    EXPECT_EQ(own.value, 1);
    evo::Exchange_queue<Traced> copy(queue);  // copies made here, with no maker
    evo::Exchange_queue<Traced> other;
    other.push(Traced(9));
    queue.swap(other);  // queue: 9; other: 2, 3, 4

    struct Received {
        int value;
        bool made_by_taker;
    };
    std::vector<Received> from_other, from_copy, from_queue;
    on_another_thread([&] {
        auto drain = [](evo::Exchange_queue<Traced>& q, std::vector<Received>& into) {
            Traced out;
            while (q.try_pop_kept(out)) into.push_back({out.value, out.made_on == std::this_thread::get_id()});
        };
        drain(other, from_other);
        drain(copy, from_copy);
        drain(queue, from_queue);
    });
    auto pairs = [](const std::vector<Received>& r) {
        std::vector<std::pair<int, bool>> out;
        for (const auto& x : r) out.emplace_back(x.value, x.made_by_taker);
        return out;
    };
    using P = std::vector<std::pair<int, bool>>;
    EXPECT_EQ(pairs(from_other), (P{{2, false}, {3, true}, {4, true}}));
    EXPECT_EQ(pairs(from_copy), (P{{2, false}, {3, false}, {4, false}}));
    EXPECT_EQ(pairs(from_queue), (P{{9, false}}));

    // A copy that fails: the taker receives the maker's original, and nothing stays parked.
    queue.push_kept(Traced(5));
    int received = 0;
    bool original = false;
    on_another_thread([&] {
        Traced out;
        Traced::copy_fails() = true;
        const bool popped = queue.try_pop_kept(out);
        Traced::copy_fails() = false;
        received = popped ? out.value : -1;
        original = out.made_on == maker;
    });
    EXPECT_EQ(received, 5);
    EXPECT_TRUE(original);
    EXPECT_EQ(queue.size(), 0);
    Traced::log().clear();
    queue.clear();
    EXPECT_TRUE(Traced::log().empty());
}

// Islands pushing and taking migrants at once: every record arrives exactly once (run under the
// thread sanitizer in its build).
TEST(ExchangeQueue, ConcurrentKeptPushesAndTakesLoseNothing) {
    kx_test::Watchdog watchdog(std::chrono::seconds(60));
    constexpr int threads = 4, per_thread = 3000;
    evo::Exchange_queue<std::vector<int>> queue;
    std::vector<std::vector<int>> received(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            std::vector<int> out;
            for (int k = 0; k < per_thread; ++k) {
                queue.push_kept(std::vector<int>(3, t * per_thread + k));
                if (queue.try_pop_kept(out)) received[static_cast<std::size_t>(t)].push_back(out.at(0));
            }
        });
    for (auto& th : pool) th.join();
    std::vector<int> all;
    for (const auto& r : received) all.insert(all.end(), r.begin(), r.end());
    std::vector<int> left;
    while (queue.try_pop_kept(left)) all.push_back(left.at(0));
    std::sort(all.begin(), all.end());
    std::vector<int> expected(threads * per_thread);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(all, expected);
}

// Two threads swapping the same pair in opposite orders: each swap needs both locks, and a fixed
// "mine, then theirs" order would leave each thread holding one and waiting for the other.
TEST(ExchangeQueue, OppositeSwapsOfOnePairNeverDeadlock) {
    kx_test::Watchdog watchdog(std::chrono::seconds(60));
    evo::Exchange_queue<int> a;
    evo::Exchange_queue<int> b;
    a.push(1);
    constexpr int swaps = 100000;
    std::atomic<bool> go{false};
    std::thread other([&] {
        while (!go.load()) std::this_thread::yield();
        for (int k = 0; k < swaps; ++k) b.swap(a);
    });
    go = true;
    for (int k = 0; k < swaps; ++k) a.swap(b);
    other.join();
    // An even number of swaps in all leaves the record where it began.
    EXPECT_EQ(a.snapshot(), std::deque<int>{1});
    EXPECT_EQ(b.size(), 0);
}

TEST(SolutionEquality, SameTreeFromTheLastInstruction) {
    const Solution a = solution_of({add(x(0), c(2.0))});
    // The same tree with an instruction the output does not reach in front.
    Solution padded = a;
    auto& ops = padded.equations[0].code.ops;
    ops.insert(ops.begin(), math::RegisterOp(math::Op::constant(5.0)));
    for (std::size_t k = 1; k < ops.size(); ++k)
        for (auto& arg : ops[k].args) ++arg;
    const struct {
        Solution other;
        bool equal;
    } cases[] = {
        {a, true},
        {padded, true},
        {solution_of({add(x(0), c(3.0))}), false},
        {solution_of({add(c(2.0), x(0))}), false},
        {solution_of({add(x(0), c(2.0)), x(0)}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(a.equals(c.other), c.equal);
    EXPECT_TRUE(solution_of({c(NaN)}).equals(solution_of({c(NaN)})));
    Solution empty;
    empty.equations.resize(1);
    EXPECT_FALSE(empty.equals(empty));
}

// Instruction 0 is variable `leaf`; each later one adds the previous one to itself.
Solution doubling_chain(int length, int leaf) {
    Solution s;
    s.equations.emplace_back();
    auto& ops = s.equations[0].code.ops;
    ops.emplace_back(math::Op::var(leaf));
    for (int k = 1; k < length; ++k) ops.emplace_back(math::Op(op::ADD), k - 1, k - 1);
    return s;
}

TEST(SolutionEquality, SharedInstructionsAreComparedOnce) {
    // 2^60 paths lead to the leaf: only remembering compared pairs lets either answer come.
    EXPECT_TRUE(doubling_chain(60, 0).equals(doubling_chain(60, 0)));
    EXPECT_FALSE(doubling_chain(60, 0).equals(doubling_chain(60, 1)));
    // Codes long enough that their pairs are kept in a set rather than a table.
    EXPECT_TRUE(doubling_chain(2100, 0).equals(doubling_chain(2100, 0)));
    EXPECT_FALSE(doubling_chain(2100, 0).equals(doubling_chain(2100, 1)));
}

TEST(SolutionEquality, ArgumentsThatNameNoEarlierInstruction) {
    // Arguments at or after their own position, or negative, name nothing and match only such
    // arguments; the comparison never reads outside the code.
    auto code = [](std::int32_t a0, std::int32_t a1) {
        Solution s;
        s.equations.emplace_back();
        s.equations[0].code.ops = {math::RegisterOp(math::Op::var(0)), math::RegisterOp(math::Op(op::ADD), a0, a1)};
        return s;
    };
    const struct {
        Solution a, b;
        bool equal;
    } cases[] = {
        {code(0, 7), code(0, -3), true},
        {code(1, 0), code(99, 0), true},
        {code(0, 0), code(0, 1), false},
        {code(-1, 0), code(0, 0), false},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(k.a.equals(k.b), k.equal);
        EXPECT_EQ(k.b.equals(k.a), k.equal);
    }
}

TEST(SeenTable, CopyHoldsTheSameEntriesCapacityAndCounters) {
    evo::Seen_table<Solution> table(3);
    for (double v : {1.0, 2.0, 3.0, 4.0}) table.insert(solution_of({c(v)}), 0);  // 1 is evicted
    EXPECT_TRUE(table.contains(solution_of({c(2.0)})));
    EXPECT_FALSE(table.contains(solution_of({c(1.0)})));

    evo::Seen_table<Solution> copy(table);
    EXPECT_EQ(first_constants(copy), (std::vector<double>{2.0, 4.0, 3.0}));
    EXPECT_EQ(copy.count(), 3);
    EXPECT_EQ(copy.capacity(), 3);
    EXPECT_EQ(copy.hits(), 1);
    EXPECT_EQ(copy.misses(), 1);
    EXPECT_EQ(copy.max_load_factor(), table.max_load_factor());
    // The copy's index leads to its own entries: lookups and evictions leave the source alone.
    EXPECT_TRUE(copy.contains(solution_of({c(3.0)})));
    copy.insert(solution_of({c(5.0)}), 0);
    EXPECT_EQ(first_constants(copy), (std::vector<double>{5.0, 3.0, 2.0}));
    EXPECT_EQ(first_constants(table), (std::vector<double>{2.0, 4.0, 3.0}));
    EXPECT_TRUE(table.contains(solution_of({c(4.0)})));
}

TEST(PopulationRecords, CopiesOwnTheirGenomesAndShareTheQueues) {
    evo::Exchange_queue<evo::Solution_population::Front_item> fronts;
    evo::Exchange_queue<Individual<Solution>> migrants;
    evo::Solution_population source(64, 0.015, 0.7);
    source.front_queue = &fronts;
    source.migration_queue = &migrants;
    source.members.emplace_back(solution_of({x(0)}), 1.5, 3);
    source.raw_front.insert({Individual<Solution>(solution_of({x(1)}), 2.0, 4), 1.0, 2.0});
    source.seen.insert(solution_of({x(0)}), 0);
    EXPECT_EQ(source.seen.capacity(), 650);
    EXPECT_EQ(evo::Predictor_population(8, 0.1, 0.5).seen.capacity(), 90);
    EXPECT_EQ(evo::Predictor_population(0, 0.1, 0.5).seen.capacity(), 10);

    evo::Coevolution_system island(source, evo::Predictor_population(8, 0.1, 0.5), evo::Trainer_population());
    evo::Coevolution_system copy = island;
    copy.solutions.members[0].genome.equations[0].code.ops[0].op.variable = 5;
    copy.solutions.raw_front.items[0].individual.genome.equations.clear();
    EXPECT_EQ(island.solutions.members[0].genome.equations[0].code.ops[0].op.variable, 0);
    EXPECT_EQ(island.solutions.raw_front.items[0].individual.genome.equation_count(), 1);
    EXPECT_EQ(copy.solutions.front_queue, &fronts);
    EXPECT_EQ(copy.solutions.migration_queue, &migrants);
    EXPECT_EQ(copy.predictors.front_queue, nullptr);
    EXPECT_TRUE(copy.solutions.seen.contains(solution_of({x(0)})));
    EXPECT_EQ(copy.solutions.target, 64);
    EXPECT_EQ(copy.solutions.crossover_probability, 0.7);

    evo::Coevolution_system other(evo::Solution_population(4, 0.5, 0.25), evo::Predictor_population(8, 0.1, 0.5),
                                  evo::Trainer_population());
    other.index = 7;
    swap(copy, other);
    EXPECT_EQ(copy.index, 7);
    EXPECT_EQ(copy.solutions.target, 4);
    EXPECT_EQ(copy.solutions.front_queue, nullptr);
    EXPECT_EQ(other.solutions.members.size(), 1u);
    EXPECT_TRUE(other.solutions.seen.contains(solution_of({x(0)})));
}

TEST(LinearFittingRecord, AssigningAFreshWorkerResetsEveryMember) {
    evo::Linear_fitting_population used;
    used.results.push({Individual<Solution>(solution_of({x(0)}), 0.0, 0), 1.0, 2.0});
    used.front.insert({Individual<Solution>(solution_of({x(0)}), 0.0, 0), 1.0, 2.0});
    used.generator.next();
    used.stop = true;
    used.running = true;
    used.design = Eigen::MatrixXd::Ones(5, 2);
    used.rhs = Eigen::VectorXd::Ones(5);
    used.rhs_mean = 3.0;
    used.rhs_deviation = 2.0;
    used.equation = 2;
    used.settings = boost::make_shared<evo::Settings>();
    used.offset = 3;
    used.stride = 4;
    used.candidates = 17;
    used.start_time = 12345;
    used.time_limit = 30000000;

    evo::Linear_fitting_population copy(used);
    EXPECT_TRUE(copy.stop.load());
    EXPECT_TRUE(copy.running.load());
    EXPECT_EQ(copy.results.size(), 1);
    EXPECT_EQ(copy.settings, used.settings);

    used = evo::Linear_fitting_population();
    EXPECT_EQ(used.results.size(), 0);
    EXPECT_TRUE(used.front.items.empty());
    EXPECT_EQ(used.generator, math::Rand48(1));
    EXPECT_FALSE(used.stop.load());
    EXPECT_FALSE(used.running.load());
    EXPECT_EQ(used.design.size(), 0);
    EXPECT_EQ(used.rhs.size(), 0);
    EXPECT_EQ(used.rhs_mean, 0.0);
    EXPECT_EQ(used.rhs_deviation, 0.0);
    EXPECT_EQ(used.equation, 0);
    EXPECT_EQ(used.settings, nullptr);
    EXPECT_EQ(used.offset, 0);
    EXPECT_EQ(used.stride, 1);
    EXPECT_EQ(used.candidates, 0);
    EXPECT_EQ(used.start_time, evo::fit_clock_not_set);
    EXPECT_EQ(used.time_limit, 60000000);
    // The copy made before keeps what it took.
    evo::Linear_fitting_population::Item item;
    EXPECT_TRUE(copy.take_result(item));
    EXPECT_EQ(item.objectives[1], 2.0);
}

}  // namespace
