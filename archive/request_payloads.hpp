#pragma once
// The two request payloads of the framed protocol that are not records of their own: the hosts
// a search spreads to, and a solution to resume from.

#include <deque>
#include <string>
#include <utility>

namespace net {

// Payload of the search start: host name and port pairs, then the offset and stride that share
// the linear-fitting work among the nodes of a search.
struct Search_start {
    std::deque<std::pair<std::string, int>> hosts;  // peers to spread the search to, in order
    int offset = 0;                                 // this node's share of the linear fits
    int stride = 1;                                 // number of shares
};

// Payload of a solution handed on: its text and its age.
struct Resume_solution {
    std::string text;  // the solution's equations as text
    long long age = 0;  // generations the solution has lived
};

}  // namespace net

namespace archive {

// Three top-level items: the host deque (pairs with their class information), then the two ints.
std::string to_text(const net::Search_start& start);
// Throws Archive_error, start unchanged, on any refusal.
void from_text(const std::string& text, net::Search_start& start);

// Two top-level items: the text, then the age.
std::string to_text(const net::Resume_solution& solution);
// Throws Archive_error, solution unchanged, on any refusal.
void from_text(const std::string& text, net::Resume_solution& solution);

}  // namespace archive
