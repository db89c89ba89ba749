#pragma once
// The local search of one client: its islands with one worker thread each, the linear-fitting
// worker with its thread, the two queues the islands share and the progress record. Every
// operation here runs on the thread that drives the search; workers never take its mutex. A
// driver that must not wait (the network thread) ends the workers with stop_then, which joins
// them on a joiner thread and reports back, and starts or resets only once they have ended.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <string>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "math/front/pareto_front.hpp"
#include "math/model/rand48.hpp"
#include "search/linear_fitting/linear_fitting_population.hpp"
#include "search/population/coevolution_system.hpp"
#include "search/population/exchange_queue.hpp"
#include "search/search_log.hpp"
#include "search/session/evolve_thread.hpp"
#include "search/session/search_progress.hpp"

namespace evo {

class Settings;

// The island every search copies into its islands; no setting changes it.
struct Island_prototype {
    int solution_target = 64;
    double solution_mutation_rate = 0.015;
    double solution_crossover = 0.7;
    int predictor_target = 8;
    double predictor_mutation_rate = 0.1;
    double predictor_crossover = 0.5;
    int trainer_target = 8;
};
inline constexpr Island_prototype island_prototype{};

// Seconds the linear-fitting worker may run after each start of a search.
inline constexpr int linear_fitting_seconds = 30;

// Front items one progress poll takes over from the islands at most; the rest wait for the next.
inline constexpr int progress_items_per_poll = 100;

// Whether a start begins a new search from nothing or resumes a paused one where it stood.
enum class Start_mode { rebuild, resume };

class Search_session : public std::enable_shared_from_this<Search_session> {
public:
    using Front_item = math::Pareto_item<Individual<Solution>, 2>;
    using Settings_ptr = boost::shared_ptr<const Settings>;
    using Island_worker = Evolve_thread<Coevolution_system>;

    math::Rand48 generator;                // seeds of the island workers; seeded from the clock
    std::vector<Coevolution_system> islands;  // numbered 0 .. n - 1 by set_data
    Settings_ptr settings;                 // the prepared settings and data; null until set_data
    Search_progress progress;              // kept between polls
    std::vector<std::shared_ptr<Island_worker>> threads;  // one per island while started
    std::atomic<bool> running{false};      // from a start until a stop; read by progress reports
    Linear_fitting_population linear_fitting;  // the linear-fitting worker's state
    std::thread linear_fitting_thread;     // runs linear_fitting's thread body
    Exchange_queue<Front_item> front_queue;    // islands' admitted solutions, for the progress
    Exchange_queue<Individual<Solution>> migration_queue;  // migrants shared by all islands
    std::recursive_mutex mutex;            // serialises set-up, start and stop, also nested
    Log_sink log;                          // where the workers' failures and skipped fits go

    // An empty search whose generator is seeded from the clock and its own address.
    explicit Search_session(Log_sink sink = standard_error_log());
    Search_session(const Search_session&) = delete;
    Search_session& operator=(const Search_session&) = delete;
    // Stops and waits for every thread, then destroys the members in reverse order. Never runs
    // while a joiner still holds the session.
    ~Search_session();

    // Installs settings and rebuilds the islands from the prototype, as many as the core count
    // gives, and resets the linear-fitting worker; the progress record and queues stay. Stops and
    // joins any running worker first. Throws std::invalid_argument for null settings or sizes
    // that validate_client_sizes refuses (nothing changes), and std::length_error for a negative
    // core count (the islands are then gone).
    void set_data(Settings_ptr new_settings);

    // Stops every worker, resets everything for a new search when mode is rebuild, then starts one
    // worker per island, seeded in island order from generator, and, when offset < stride, the
    // linear-fitting worker with a 30 s limit. Throws std::logic_error, starting and changing
    // nothing, when no settings are installed; a failure to create a thread propagates and the
    // workers started before it keep running.
    void start(Start_mode mode, int offset, int stride);

    // Stops every worker, then empties the islands, both queues, the progress record and the
    // linear-fitting worker and sets the evaluation counter to 0.
    void reset();

    // Ends a previous linear-fitting thread and starts a new one with the settings, offset,
    // stride and time limit in seconds. Starts nothing, and logs why, unless 0 <= offset <
    // stride and settings are installed. True when a thread was started.
    bool start_linear_fitting(int offset, int stride, int seconds);

    // Asks every worker to stop after its current step, without waiting.
    void signal_stop();
    // Asks every worker to stop and waits until each thread has ended, those handed to a joiner
    // by stop_then included; the island workers are released. set_data, start and reset stop
    // this way, so a driver that must not wait calls them only once is_ending() is false.
    void stop();
    // Asks every worker to stop and returns at once: a joiner thread joins their threads and,
    // once no thread of this session is left, runs when_ended there (may be empty); the island
    // workers are released. The session must be owned by a std::shared_ptr: the joiner holds it
    // until then, so whatever the threads touch outlives them even when every other owner is gone.
    void stop_then(std::function<void()> when_ended);
    // Whether threads handed to a joiner have not all been joined yet, or a draw of
    // random_individuals is still under way: either may still read the islands.
    bool is_ending();
    // Whether the search is at work: started and not stopped since, the linear-fitting worker
    // running, or an island worker still in its loop. Progress reports count threads by it.
    bool is_active();
    // Whether the session still holds threads of its own (a joiner's are counted by is_ending).
    bool has_threads() const;

    // ---- progress and solutions handed in from outside ----

    // Refreshes the counters and the active-thread figure of progress, takes over at most one
    // model of the linear-fitting worker (also handed on, unsimplified, to the migration queue)
    // and at most progress_items_per_poll items of the front queue, each brought to its final
    // form, scored on the whole data and offered to the progress front, and returns a deep copy
    // of progress. Runs on the driving thread without the session's mutex; takes no item while
    // no settings are installed.
    Search_progress get_progress();
    // Reads a solution from text against the installed settings and hands it on as an
    // immigrant with the given age; false, nothing changed, when the text does not read.
    bool immigrate_text(std::string text, std::int64_t age);
    // Copies of count members of the first island's solutions, each drawn with generator (one
    // step, index = output mod member count) while that island's worker is between two steps;
    // empty individuals, drawing nothing, while there is no island or no member. May run on a
    // thread other than the driver's: it waits for the step without the session's mutex, so a
    // stop meanwhile is not held up; the draw counts as an ending batch (stop waits for it, and
    // stop_then reports only after it).
    std::vector<Individual<Solution>> random_individuals(std::size_t count);
    // One such draw.
    Individual<Solution> random_individual();
    // Hands a solution on as an immigrant of score +infinity and the given age.
    void immigrate(Solution solution, std::int64_t age);
    // Repairs the immigrant's operators, scores it on the whole data, queues one front item for
    // the progress report and four copies per island on the migration queue. Needs settings.
    void add_immigrant(Individual<Solution> immigrant);

private:
    // Counts one batch as ended; the last one runs what waits for the end, on this thread.
    void end_batch();

    std::mutex ending_mutex_;                      // guards the two members below
    std::condition_variable ending_done_;          // told when ending_batches_ drops to 0
    int ending_batches_ = 0;                       // stop_then batches not all joined, and draws under way
    std::vector<std::function<void()>> when_ended_;  // what runs once ending_batches_ is 0
};

}  // namespace evo
