// The legacy commands that hand the connection its data set and search options. Each reads into a
// fresh record and takes it only once it passes, so a refused request leaves the accepted one in use.

#include <exception>
#include <new>
#include <string>
#include <utility>

#include "archive/legacy_archive.hpp"
#include "network/log_statement.hpp"
#include "server/lib/data_path.hpp"
#include "server/lib/legacy_options_check.hpp"
#include "server/lib/quorix_connection.hpp"

namespace net {

// A malformed archive is logged and refused. A parsed set then faces three checks in order, rows,
// columns and validity, and the first that fails names the refusal, so a set with neither rows nor
// columns answers "Data set too small".
void Quorix_connection::receive_data_set(std::string payload) {
    quorix::data_set received;
    try {
        archive::from_xml(payload, received);
    } catch (const std::exception&) {
        kx::Log_statement(logger_) << "Unrecognized data archive format" << std::endl;
        return send_text_reply(Reply_status::failure, "Unrecognized data archive format", &Quorix_connection::read_command);
    }
    const char* refusal = nullptr;
    if (received.X_.size1() == 0)
        refusal = "Data set too small";
    else if (received.X_.size2() == 0)
        refusal = "Too few variables";
    else if (!received.is_valid())
        refusal = "Data set is invalid";
    if (refusal != nullptr) return send_text_reply(Reply_status::failure, refusal, &Quorix_connection::read_command);
    // The swap moves the accepted set in without copying it; the previous set leaves with received
    // when it goes out of scope.
    data_set_.swap(received);
    data_received_ = true;
    send_text_reply(Reply_status::success, "Received data set successfully", &Quorix_connection::read_command);
}

// The payload names a file that resolve_data_path looks up under the data directory; a name it
// refuses gives no path, so ok stays false and nothing is read. Reading stops at the frame limit.
void Quorix_connection::load_data_file(std::string payload) {
    quorix::data_set loaded;
    bool ok = false;
    if (const auto path = resolve_data_path(parts_->data_dir, payload)) {
        quorix::Text_read_limits limits;
        limits.max_bytes = parts_->max_frame_bytes;
        std::string error;
        try {
            ok = loaded.load_file(path->string(), error, limits);
        } catch (const std::bad_alloc&) {
            ok = false;  // a file too large for the memory left is refused like any other
        }
    }
    // Any failure, whether a refused name, an unreadable file or a lack of memory, gets the same
    // reply, and the error text from load_file is never sent to the client.
    if (!ok) return send_text_reply(Reply_status::failure, "Couldn't load the data set", &Quorix_connection::read_command);
    data_set_.swap(loaded);
    data_received_ = true;
    send_text_reply(Reply_status::success, "Loaded data set successfully", &Quorix_connection::read_command);
}

void Quorix_connection::receive_search_options(std::string payload) {
    quorix::search_options received("0=f(0)");
    try {
        archive::from_xml(payload, received);
    } catch (const std::exception&) {
        kx::Log_statement(logger_) << "Unrecognized options archive format" << std::endl;
        return send_text_reply(Reply_status::failure, "Unrecognized options archive format",
                               &Quorix_connection::read_command);
    }
    // Options that parse may still be refused here; then options_ and options_received_ keep the
    // earlier accepted values.
    if (!legacy_options_valid(received)) {
        kx::Log_statement(logger_) << "Options are invalid" << std::endl;
        return send_text_reply(Reply_status::failure, "Options are invalid", &Quorix_connection::read_command);
    }
    options_ = std::move(received);
    options_received_ = true;
    send_text_reply(Reply_status::success, "Received options successfully", &Quorix_connection::read_command);
}

}  // namespace net
