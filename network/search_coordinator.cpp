/*
 * Coordinates one client's search across a tree of peer servers and an optional local session:
 * start_peers deals the host list into groups, each led by one Client_connection that receives the
 * rest of its group, and hands each group a block of island offsets, with the local session taking
 * the offset after the last block. generation_ is raised by every start and disconnect, so
 * deferred steps queued by after_workers_end for an older search are skipped on the event loop.
 * Pause, resume, stop and solutions go to every peer as requests and to the local session
 * directly. get_progress merges the peers' last reports with the local one through
 * Progress_merger.
 */
#include "network/search_coordinator.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <utility>

#include "math/model/solution.hpp"
#include "network/event_loop.hpp"
#include "network/log_escape.hpp"
#include "network/log_mutex.hpp"
#include "network/progress_merge.hpp"
#include "network/tls_context.hpp"
#include "search/session/search_session.hpp"
#include "search/settings.hpp"

namespace net {

namespace {

// Offsets of a whole tree stay far below the int range, so no node's offset can overflow.
constexpr std::int64_t offset_limit = std::int64_t{1} << 30;

// The context requires a verified certificate from every peer; a trust file that cannot be loaded
// does not throw here but is stored in error, and a search with a non-empty host list is then
// refused by host_list_refusal.
Tls_context_ptr make_peer_context(const std::string& trust_file, std::string& error) {
    auto context = std::make_shared<boost::asio::ssl::context>(make_tls_context());
    context->set_verify_mode(boost::asio::ssl::verify_peer | boost::asio::ssl::verify_fail_if_no_peer_cert);
    boost::system::error_code failure;
    context->load_verify_file(trust_file, failure);
    if (failure) error = "the peer trust store " + kx::escape_control(trust_file) + " cannot be read: " + failure.message();
    return context;
}

}  // namespace

Client::Client(std::ostream* log_target, Peer_settings peer_settings)
    : logger(log_target, std::string()), peer_settings_(std::move(peer_settings)) {
    ssl_context = make_peer_context(peer_settings_.peer_trust, trust_error_);
}

// Logging is muted first so that teardown writes no lines; close_steps can run twice here, and
// each time it hands only a session that still has threads to a joiner.
Client::~Client() {
    mute_log();
    end_search();
    disconnect();
    if (is_searching()) close_steps();
    if (has_open_peer()) close_steps();
    release_peers();
    // A session whose workers still run is held by its joiner until they have ended.
    session.reset();
}

void Client::set_settings(Settings_ptr new_settings) { settings = std::move(new_settings); }

std::string Client::host_list_refusal(const Host_list& hosts) const {
    if (hosts.empty()) return {};
    const std::string host = first_disallowed_host(hosts, peer_settings_.allowed_peers);
    if (!host.empty()) return "Peer " + host + " is not an allowed peer";
    if (!trust_error_.empty()) return "Peers cannot be verified: " + trust_error_;
    return {};
}

std::string Client::start_refusal(const Host_list& hosts, Local_search local, int offset, int stride) const {
    if (!settings) return "No settings have been sent for the search";
    std::string sizes = evo::validate_client_sizes(*settings);
    if (!sizes.empty()) return sizes;
    // Normalises stride exactly as start_peers does, so the checks below judge the stride the
    // search will actually use.
    if (local == Local_search::run && offset == 0 && stride == 0) stride = 1;
    if (offset < 0) return "The offset " + std::to_string(offset) + " is negative";
    // A search that runs nowhere here keeps the stride it was given, 0 included.
    if (stride < (local == Local_search::run ? 1 : 0))
        return "The stride " + std::to_string(stride) + " is below " + (local == Local_search::run ? "1" : "0");
    // Widened to 64 bits so the sum cannot overflow int; for example offset 1073741820 with 5
    // hosts gives 1073741825, above 2^30, and is refused.
    if (static_cast<std::int64_t>(offset) + static_cast<std::int64_t>(hosts.size()) > offset_limit)
        return "The offset " + std::to_string(offset) + " with " + std::to_string(hosts.size()) +
               " hosts is above " + std::to_string(offset_limit);
    return host_list_refusal(hosts);
}

void Client::start_search(const Host_list& hosts, int groups, Local_search local, int first_offset, int new_stride) {
    const std::string refusal = start_refusal(hosts, local, first_offset, new_stride);
    if (!refusal.empty()) throw Search_refused(refusal);
    // Raising the generation first makes every step still deferred from the previous search a
    // no-op once it reaches the loop.
    ++generation_;
    running = true;
    paused = false;
    release_peers();
    session.reset();
    start_peers(hosts, groups, local, first_offset, new_stride);
    if (local == Local_search::run) start_local_session(settings);
}

void Client::start_search_then(const Host_list& hosts, int groups, Local_search local, int first_offset,
                               int new_stride, Continuation then) {
    const std::string refusal = start_refusal(hosts, local, first_offset, new_stride);
    if (!refusal.empty()) throw Search_refused(refusal);
    ++generation_;
    running = true;
    paused = false;
    release_peers();
    // The old session is kept alive here so its workers can be waited for before the new ones
    // count evaluations on the same settings.
    std::shared_ptr<evo::Search_session> last = std::move(session);
    session.reset();
    start_peers(hosts, groups, local, first_offset, new_stride);
    if (local != Local_search::run) return then(nullptr);
    // then is called exactly once from this lambda, with the exception start_local_session threw
    // or with null.
    auto start_local = [this, chosen = settings, then = std::move(then)] {
        try {
            start_local_session(chosen);
        } catch (...) {
            return then(std::current_exception());
        }
        then(nullptr);
    };
    // The new workers start only once the last search's have ended: both count evaluations on
    // the same settings.
    if (!last) return start_local();
    after_workers_end(std::move(last), std::move(start_local));
}

void Client::start_peers(const Host_list& hosts, int groups, Local_search local, int first_offset, int new_stride) {
    if (local == Local_search::run && first_offset == 0 && new_stride == 0) new_stride = 1;

    // Groups beyond the host count would stay empty and make no peer.
    const std::size_t group_count =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(groups, 1)), std::max<std::size_t>(hosts.size(), 1));
    std::vector<Host_list> dealt(group_count);
    // Round-robin deal: hosts A,B,C,D,E with 2 groups give {A,C,E} and {B,D}; the peer to E gets
    // list {A,C} at offset 0, the peer to D gets {B} at offset 3, and the local session starts at
    // offset 5.
    for (std::size_t i = 0; i < hosts.size(); ++i) dealt[i % group_count].push_back(hosts[i]);

    int next_offset = first_offset;
    for (Host_list& group : dealt) {
        if (group.empty()) continue;
        const int size = static_cast<int>(group.size());
        Host_port peer = std::move(group.back());
        group.pop_back();
        peers.push_back(Client_connection::create(ssl_context, std::move(peer.first), peer.second, group, settings,
                                                  &logger, next_offset, new_stride));
        // Each group's block of offsets is as wide as the group, connected host included.
        next_offset += size;
    }
    offset = next_offset;
    stride = new_stride;
}

// Must run after start_peers, which sets the offset and stride the session starts with.
void Client::start_local_session(const Settings_ptr& chosen) {
    auto local_session = std::make_shared<evo::Search_session>();
    local_session->set_data(chosen);
    session = std::move(local_session);
    session->start(evo::Start_mode::rebuild, offset, stride);
}

// stop_then reports from a joiner thread; the step is posted back to the loop and runs only if
// this Client still exists and no newer start or disconnect has raised generation_ meanwhile.
void Client::after_workers_end(std::shared_ptr<evo::Search_session> stopping, std::function<void()> step) {
    auto& loop = io_service_instance();
    // Reported from the joiner, carried out on the loop, which counts as busy until then; the
    // guard is released on the loop too.
    stopping->stop_then([executor = loop.get_executor(), weak = weak_from_this(), generation = generation_,
                         step = std::move(step), guard = boost::asio::make_work_guard(loop)]() mutable {
        boost::asio::post(executor, [weak = std::move(weak), generation, step = std::move(step),
                                     guard = std::move(guard)] {
            const auto self = weak.lock();
            if (self && self->generation_ == generation) step();
        });
    });
}

void Client::start_search_from_text(std::string text, int groups, Local_search local, int first_offset,
                                    int new_stride) {
    start_search(parse_host_list(text), groups, local, first_offset, new_stride);
}

void Client::start_search_from_text_then(std::string text, int groups, Local_search local, int first_offset,
                                         int new_stride, Continuation then) {
    start_search_then(parse_host_list(text), groups, local, first_offset, new_stride, std::move(then));
}

void Client::pause() {
    paused = true;
    for (const auto& peer : peers) peer->request_pause();
    // Pausing stops the local workers; unpause restarts them in resume mode.
    if (session) session->signal_stop();
}

void Client::unpause() {
    paused = false;
    for (const auto& peer : peers) peer->request_resume();
    // A session without settings has nothing to resume and is left as it is.
    if (session && session->settings) session->start(evo::Start_mode::resume, offset, stride);
}

void Client::unpause_then(Continuation then) {
    paused = false;
    for (const auto& peer : peers) peer->request_resume();
    resume_local(std::move(then));
}

void Client::resume_local(Continuation then) {
    if (!session || !session->settings) return then(nullptr);
    // A restart joins the paused workers first: that wait happens on a joiner instead.
    if (session->has_threads() || session->is_ending())
        return after_workers_end(session, [this, then = std::move(then)] { resume_local(then); });
    try {
        session->start(evo::Start_mode::resume, offset, stride);
    } catch (...) {
        return then(std::current_exception());
    }
    then(nullptr);
}

void Client::when_local_workers_end(Continuation then) {
    if (!session) return then(nullptr);
    after_workers_end(session, [then = std::move(then)] { then(nullptr); });
}

void Client::end_search() {
    for (const auto& peer : peers) peer->request_stop();
    if (session) session->signal_stop();
    running = false;
    paused = false;
}

void Client::disconnect() {
    // Raised again here so a deferred local start or resume cannot restart workers after the
    // disconnect.
    ++generation_;
    running = false;
    Client::end_search();
    for (const auto& peer : peers) peer->request_quit();
    // The workers' threads go to a joiner, so that they are joined when they end even if no one
    // comes back for this session.
    if (session && session->has_threads())
        session->stop_then(nullptr);
    else if (session)
        session->signal_stop();
}

void Client::close() {
    running = false;
    Client::disconnect();
    close_steps();
}

void Client::close_steps() {
    // Handed to a joiner rather than joined here or left detached: the joiner holds the session,
    // whose islands the workers still step, until they have ended.
    if (session && session->has_threads()) session->stop_then(nullptr);
    for (const auto& peer : peers) peer->close_if_open();
}

void Client::mute_log() {
    {
        std::lock_guard<std::recursive_mutex> lock(kx::log_mutex());
        // Muted under the shared log mutex, so no line another thread is writing is cut off
        // midway.
        logger.mute();
    }
    for (const auto& peer : peers) peer->mute_log();
}

bool Client::is_searching() const {
    if (running) return true;
    for (const auto& peer : peers)
        if (peer->is_active()) return true;
    if (session) return session->is_active() || session->is_ending();
    // A session handed off by release_data still counts while its workers run or wind down.
    const auto released = released_session_.lock();
    return released && (released->is_active() || released->is_ending());
}

void Client::release_data() {
    settings.reset();
    if (!session) return;
    // Only a weak reference is kept: the session lives on only as long as something else holds it.
    released_session_ = session;
    session.reset();
}

bool Client::is_paused() const { return paused && is_searching(); }

bool Client::has_open_peer() const {
    return std::any_of(peers.begin(), peers.end(), [](const auto& peer) { return peer->is_open(); });
}

evo::Search_progress Client::get_progress() {
    Progress_merger merger;
    evo::Search_progress reported;
    for (const auto& peer : peers) {
        // reported is reused across peers; copy_new fills it with the peer's counters and only the
        // front items the merger does not already cover, so add then sees fewer items.
        peer->copy_new_progress(merger, reported);
        merger.add(std::move(reported), peer->counts_threads() ? Thread_count::counted : Thread_count::ignored);
    }
    // The local session is added last, so on equal items the peers' earlier copies are kept.
    if (session) merger.add(session->get_progress(), Thread_count::counted);
    return merger.take();
}

void Client::resume_solution(const std::string& text, std::int64_t age) {
    for (const auto& peer : peers) peer->queue_solution(Outgoing_solution{text, age});
    // A text the local search cannot read still goes to the peers, whose settings may differ.
    if (session) session->immigrate_text(text, age);
}

void Client::immigrate(const evo::Solution& solution, std::int64_t age) {
    if (!settings) throw Search_refused("No settings have been sent to print the solution with");
    resume_solution(solution.to_text(*settings), age);
}

std::vector<evo::Individual<evo::Solution>> Client::random_individuals(std::size_t count) {
    // Without a session, count default-constructed individuals come back rather than none.
    if (!session) return std::vector<evo::Individual<evo::Solution>>(count);
    return session->random_individuals(count);
}

void Client::release_peers() {
    for (const auto& peer : peers) {
        // Muted before closing so the close itself logs nothing.
        peer->mute_log();
        peer->close();
    }
    peers.clear();
}

Coordinator_factory coordinator_factory(Peer_settings peers) {
    // Each coordinator made gets its own copy of the peer settings and the given log target.
    return [peers = std::move(peers)](std::ostream* log) { return std::make_shared<Client>(log, peers); };
}

}  // namespace net
