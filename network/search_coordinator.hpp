#pragma once
// The search coordinator of one client: runs the client's search on a local session and spreads
// it over the peer servers of a host list as a tree, relays pause, resume and stop to every part,
// merges their progress and hands solutions on to all of them. Every operation runs on the
// network thread, with two exceptions: a legacy connection runs immigrate and random_individuals
// on a thread of their own while it waits for their reply, when nothing else of its coordinator
// runs but the steps that end it; those only read the peer list, and peers take queued texts
// under their own lock. The coordinator has no lock of its own. The forms ending in _then never wait for
// the local workers: those end on a joiner thread and the rest of the step follows on the event
// loop; they need the coordinator owned by a std::shared_ptr. Both kinds of client connection
// hold one directly; what they call is virtual only so that a test stand-in can take the place
// of a whole search behind a connection.

#include <boost/asio/ssl/context.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "network/client_connection.hpp"
#include "network/host_list.hpp"
#include "network/logger.hpp"
#include "search/population/individual.hpp"
#include "search/session/search_progress.hpp"

namespace evo {
class Search_session;
class Settings;
class Solution;
}  // namespace evo

namespace net {

// The server's rules for the peers a search may be spread to.
struct Peer_settings {
    Host_list allowed_peers;                // the only host:port pairs a host list may name
    std::string peer_trust = "mycert.pem";  // PEM file of the certificates a peer may present
};

// A search start or hand-over refused before anything changed; what() is the reason, for the
// caller's error reply.
class Search_refused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether a search start also runs the search on this server.
enum class Local_search { run, skip };

class Client : public std::enable_shared_from_this<Client> {
public:
    using Settings_ptr = boost::shared_ptr<const evo::Settings>;
    // What a _then step runs on the event loop once done: with null, or with the exception that
    // stopped it.
    using Continuation = std::function<void(std::exception_ptr failure)>;

    // The TLS context of every peer connection: verifies peers against the trust store.
    Tls_context_ptr ssl_context;
    Settings_ptr settings;                         // the next search's settings and data
    std::shared_ptr<evo::Search_session> session;  // the local search, once one was started
    std::vector<std::shared_ptr<Client_connection>> peers;  // one per non-empty group, in order
    bool running = false;  // a search was started and has not been ended, disconnected or closed
    bool paused = false;   // the last pause has not been followed by a resume, start or end
    int offset = 0;        // the local session's share of the linear fits
    int stride = 1;        // the number of shares
    kx::Logger logger;     // the peers log through it; the coordinator itself writes nothing

    // A coordinator logging to log_target (which must outlive it), with the server's peer rules.
    // A trust store that cannot be read refuses every search with peers, not the coordinator.
    explicit Client(std::ostream* log_target, Peer_settings peer_settings = Peer_settings());
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    // Mutes, ends and closes everything; the local workers end on a joiner, which keeps the
    // session alive until they have.
    virtual ~Client();

    // Replaces the settings of the next search; a running search keeps its own.
    void set_settings(Settings_ptr new_settings);
    // The reason a search start with these arguments would be refused, or empty: no settings,
    // unusable sizes, offset or stride out of range, a host not allowed, no trust store.
    std::string start_refusal(const Host_list& hosts, Local_search local, int offset, int stride) const;
    // The reason hosts would be refused (a host not allowed, no trust store), or empty.
    std::string host_list_refusal(const Host_list& hosts) const;
    // Ends the last search's peers and session and starts anew: hosts dealt round-robin into
    // max(1, groups) groups, each group's last host a peer relaying to the rest, then the local
    // session. Throws Search_refused, changing nothing, for what start_refusal names.
    void start_search(const Host_list& hosts, int groups, Local_search local, int offset, int stride);
    // The same with the hosts read from text; a bad port throws boost::bad_lexical_cast.
    void start_search_from_text(std::string text, int groups, Local_search local, int offset, int stride);
    // start_search without waiting: refusals throw at once as there, the peers start at once, and
    // the new local session starts once the last one's workers have ended; then runs after that.
    // A start, disconnect or close meanwhile starts nothing and drops then.
    void start_search_then(const Host_list& hosts, int groups, Local_search local, int offset, int stride,
                           Continuation then);
    // The same with the hosts read from text.
    virtual void start_search_from_text_then(std::string text, int groups, Local_search local, int offset,
                                             int stride, Continuation then);
    // Asks every peer to pause and the local workers to stop after their step.
    virtual void pause();
    // Asks every peer to resume and restarts the local workers where they stood.
    void unpause();
    // unpause without waiting: the local workers restart once the paused ones have ended, then
    // then runs. A start, disconnect or close meanwhile restarts nothing and drops then.
    void unpause_then(Continuation then);
    // Runs then on the event loop once no local worker is left (at once without a session),
    // asking those still running to stop.
    void when_local_workers_end(Continuation then);
    // Asks every peer to end its search and the local workers to stop; waits for nothing.
    virtual void end_search();
    // Ends the search and lets every peer connection end; waits for nothing.
    virtual void disconnect();
    // Disconnects, hands the local workers to a joiner and ends every peer at once.
    virtual void close();
    // After a disconnect or close, for a client that has gone: drops the settings and the local
    // session, so that their data are freed at once, or, for a session whose workers are still
    // ending, as soon as its joiner lets go of it; until then it still counts as searching.
    void release_data();
    // Silences this logger and every peer's for good.
    virtual void mute_log();
    // Whether a search runs anywhere: started and not ended, an active peer, or a local worker
    // (one that a joiner has not yet joined included).
    virtual bool is_searching() const;
    // Whether the search is paused and still counts as searching.
    bool is_paused() const;
    // Whether any peer's socket is open.
    virtual bool has_open_peer() const;

    // The whole tree's progress: every peer's last report, then the local session's.
    virtual evo::Search_progress get_progress();
    // Queues the solution text for every peer and hands it to the local session.
    void resume_solution(const std::string& text, std::int64_t age);
    // resume_solution with the solution's text; throws Search_refused without settings.
    virtual void immigrate(const evo::Solution& solution, std::int64_t age);
    // count members drawn at random from the local search's first island; empty individuals
    // while there is no local session or it has no member yet.
    virtual std::vector<evo::Individual<evo::Solution>> random_individuals(std::size_t count);

private:
    // Mutes and closes every peer, as destruction would, and drops them: a connection that a
    // handler still holds must not write to this logger or keep its peer busy.
    void release_peers();
    void close_steps();
    // Runs step on the event loop once the session has no thread left, unless a start,
    // disconnect or close comes first.
    void after_workers_end(std::shared_ptr<evo::Search_session> stopping, std::function<void()> step);
    // Deals the hosts into groups and makes one peer connection per group; sets offset and stride.
    void start_peers(const Host_list& hosts, int groups, Local_search local, int first_offset, int new_stride);
    // Makes, prepares and starts the local session of a new search with these settings.
    void start_local_session(const Settings_ptr& chosen);
    // Restarts the local workers where they stood once the paused ones have ended, then then.
    void resume_local(Continuation then);

    Peer_settings peer_settings_;
    std::weak_ptr<evo::Search_session> released_session_;  // a session let go of while its workers ended
    std::uint64_t generation_ = 0;  // counts starts, disconnects and closes, so stale steps do nothing
    std::string trust_error_;
};

// Makes the coordinator of one connection, logging through the connection's logger (not owned).
using Coordinator_factory = std::function<std::shared_ptr<Client>(std::ostream* log)>;

// Makes coordinators with these peer rules.
Coordinator_factory coordinator_factory(Peer_settings peers = Peer_settings());

}  // namespace net
