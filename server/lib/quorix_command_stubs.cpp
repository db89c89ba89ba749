// Handlers of the legacy commands whose behaviour is not built yet. Each keeps the protocol's
// rhythm: one reply in the command's layout, then the next command is read.

#include "archive/legacy_archive.hpp"
#include "server/lib/quorix_connection.hpp"

namespace net {

void Quorix_connection::reply_not_available() {
    send_text_reply(Reply_status::failure, "Command not available", &Quorix_connection::read_command);
}

void Quorix_connection::immigrate_individuals(std::string) { reply_not_available(); }
void Quorix_connection::receive_individuals(std::string) { reply_not_available(); }
void Quorix_connection::evaluate_individuals(std::string) { reply_not_available(); }

// The archive commands answer with their empty record, which is what a client sees before any
// search has run.
void Quorix_connection::send_server_info() {
    send_archive_reply(archive::to_xml(quorix::server_info{}), &Quorix_connection::read_command);
}
void Quorix_connection::emigrate_individuals(std::uint32_t) {
    send_archive_reply(archive::to_xml(std::vector<quorix::solution_info>{}), &Quorix_connection::read_command);
}
void Quorix_connection::send_solution_frontier() {
    send_archive_reply(archive::to_xml(quorix::solution_frontier{}), &Quorix_connection::read_command);
}

}  // namespace net
