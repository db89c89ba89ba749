// The legacy commands that describe the server and send the front of the client's search.

#include <boost/asio/ip/host_name.hpp>

#include <cstdint>
#include <exception>
#include <utility>
#include <vector>

#include "archive/legacy_archive.hpp"
#include "search/core_count.hpp"
#include "server/lib/legacy/legacy_frontier.hpp"
#include "server/lib/legacy/legacy_connection.hpp"

namespace net {

void Quorix_connection::send_server_info() {
    quorix::server_info info;
    boost::system::error_code error;
    info.hostname_ = boost::asio::ip::host_name(error);
    if (error) info.hostname_.clear();  // a machine without a name still answers
    // Clients expect the values of the platform the protocol was made for, whatever this one is.
    info.operating_system_ = "win32";
    info.quorix_version_ = 98.1;
    info.cpu_cores_ = evo::effective_core_count();
    send_archive_reply(archive::to_xml(info), &Quorix_connection::read_command);
}

void Quorix_connection::send_solution_frontier() {
    refresh_progress();
    std::vector<quorix::solution_info> offered;
    offered.reserve(progress_.front.items.size());
    for (const auto& item : progress_.front.items) {
        quorix::solution_info record;
        try {
            fill_solution_info(record, item.individual.genome);
        } catch (const std::exception&) {
            continue;  // a solution of another shape than the settings cannot be printed or scored
        }
        record.age_ = static_cast<std::uint32_t>(item.individual.age);  // the low 32 bits
        offered.push_back(std::move(record));
    }
    quorix::solution_frontier frontier;
    frontier.front_ = build_frontier(std::move(offered));
    send_archive_reply(archive::to_xml(frontier), &Quorix_connection::read_command);
}

}  // namespace net
