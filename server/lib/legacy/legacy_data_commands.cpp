// The legacy commands that hand the connection its data set and search options. Each reads into a
// fresh record and takes it only once it passes, so a refused request leaves the accepted one in use.
// Reading and checking run on a pool thread, so that a large record does not hold up other clients;
// the record is taken and the reply written back on the loop.

#include <exception>
#include <new>
#include <string>
#include <utility>

#include "archive/legacy_archive.hpp"
#include "network/log_statement.hpp"
#include "network/off_loop.hpp"
#include "server/lib/legacy/data_path.hpp"
#include "server/lib/legacy/legacy_options_check.hpp"
#include "server/lib/legacy/legacy_connection.hpp"

namespace net {

namespace {

Legacy_data_set_reading read_data_set(const std::string& payload) {
    Legacy_data_set_reading outcome;
    try {
        archive::from_xml(payload, outcome.record);
    } catch (const std::exception&) {
        outcome.refusal = "Unrecognized data archive format";
        outcome.logged = true;
        return outcome;
    }
    if (outcome.record.X_.size1() == 0)
        outcome.refusal = "Data set too small";
    else if (outcome.record.X_.size2() == 0)
        outcome.refusal = "Too few variables";
    else if (!outcome.record.is_valid())
        outcome.refusal = "Data set is invalid";
    return outcome;
}

Legacy_data_set_reading load_data_set(const Quorix_connection_parts& parts, const std::string& name) {
    Legacy_data_set_reading outcome;
    bool ok = false;
    if (const auto path = resolve_data_path(parts.data_dir, name)) {
        quorix::Text_read_limits limits;
        limits.max_bytes = parts.max_frame_bytes;
        std::string error;
        try {
            ok = outcome.record.load_file(path->string(), error, limits);
        } catch (const std::bad_alloc&) {
            ok = false;  // a file too large for the memory left is refused like any other
        }
    }
    if (!ok) outcome.refusal = "Couldn't load the data set";
    return outcome;
}

Legacy_options_reading read_search_options(const std::string& payload) {
    Legacy_options_reading outcome;
    try {
        archive::from_xml(payload, outcome.record);
    } catch (const std::exception&) {
        outcome.refusal = "Unrecognized options archive format";
        return outcome;
    }
    if (!legacy_options_valid(outcome.record)) outcome.refusal = "Options are invalid";
    return outcome;
}

}  // namespace

void Quorix_connection::receive_data_set(std::string payload) {
    off_loop([payload = std::move(payload)] { return read_data_set(payload); }, &Quorix_connection::take_data_set);
}

void Quorix_connection::take_data_set(Legacy_data_set_reading outcome) {
    if (outcome.refusal != nullptr) {
        if (outcome.logged) kx::Log_statement(logger_) << outcome.refusal << std::endl;
        return send_text_reply(Reply_status::failure, outcome.refusal, &Quorix_connection::read_command);
    }
    data_set_.swap(outcome.record);
    data_received_ = true;
    send_text_reply(Reply_status::success, "Received data set successfully", &Quorix_connection::read_command);
}

void Quorix_connection::load_data_file(std::string payload) {
    // The file may be as large as any message: it is read on the lane for large ones.
    off_loop(parts_->max_frame_bytes, [parts = parts_, payload = std::move(payload)] { return load_data_set(*parts, payload); },
             &Quorix_connection::take_loaded_data_set);
}

void Quorix_connection::take_loaded_data_set(Legacy_data_set_reading outcome) {
    if (outcome.refusal != nullptr)
        return send_text_reply(Reply_status::failure, outcome.refusal, &Quorix_connection::read_command);
    data_set_.swap(outcome.record);
    data_received_ = true;
    send_text_reply(Reply_status::success, "Loaded data set successfully", &Quorix_connection::read_command);
}

void Quorix_connection::receive_search_options(std::string payload) {
    off_loop([payload = std::move(payload)] { return read_search_options(payload); },
             &Quorix_connection::take_search_options);
}

void Quorix_connection::take_search_options(Legacy_options_reading outcome) {
    if (outcome.refusal != nullptr) {
        kx::Log_statement(logger_) << outcome.refusal << std::endl;
        return send_text_reply(Reply_status::failure, outcome.refusal, &Quorix_connection::read_command);
    }
    options_ = std::move(outcome.record);
    options_received_ = true;
    send_text_reply(Reply_status::success, "Received options successfully", &Quorix_connection::read_command);
}

}  // namespace net
