#pragma once
// The hosts a search spreads over: (host name, port) pairs, read from a text or checked against
// the peers this server may contact.

#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace net {

// One peer server: its host name and port.
using Host_port = std::pair<std::string, int>;
// Peer servers in order; duplicates are kept.
using Host_list = std::deque<Host_port>;

// Reads items separated by runs of "\r\n,; \t": a host alone (port 443) or host:port, each part
// trimmed of white space. Items whose host is empty or starts with '#', ';', '/' or '%' are
// skipped. A port that is not an optionally signed decimal int throws boost::bad_lexical_cast and
// no list is returned. Nothing is resolved and ports are not range-checked here.
Host_list parse_host_list(const std::string& text);

// The hosts of the items of text that name no port (which parse_host_list reads as port 443), in
// order; the text is read, and refused, as parse_host_list reads it.
std::vector<std::string> hosts_without_port(const std::string& text);

// The first host of hosts whose exact (name, port) is not in allowed, written "name:port" with
// control characters escaped; empty when every host is allowed.
std::string first_disallowed_host(const Host_list& hosts, const Host_list& allowed);

}  // namespace net
