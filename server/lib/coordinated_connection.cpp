#include "server/lib/coordinated_connection.hpp"

#include <mutex>

#include "network/log_mutex.hpp"
#include "network/log_statement.hpp"
#include "network/off_loop.hpp"

namespace net {

Coordinated_connection::Coordinated_connection(std::ostream* log_target) : logger_(log_target, "0.0.0.0") {}

bool Coordinated_connection::is_searching() const { return client_ && client_->is_searching(); }

void Coordinated_connection::stop_client(Disconnect_log log) {
    if (client_) client_->disconnect();
    if (log == Disconnect_log::log) kx::Log_statement(logger_) << "Disconnected" << std::endl;
}

void Coordinated_connection::close_client() {
    if (client_) client_->close();
}

void Coordinated_connection::mute_log() {
    {
        std::lock_guard<std::recursive_mutex> lock(kx::log_mutex());
        logger_.mute();
    }
    if (client_) client_->mute_log();
}

void Coordinated_connection::socket_closed(bool was_open) {
    stop_client(was_open ? Disconnect_log::log : Disconnect_log::silent);
}

void Coordinated_connection::release_client_data() {
    if (!client_ || (!client_->settings && !client_->session)) return;
    // A search, or the data of settings that came in a large message, in its prepared copies.
    const auto cells = [](const math::Data_set& data) {
        return static_cast<std::size_t>(data.total_rows()) * static_cast<std::size_t>(data.column_count());
    };
    const bool large = client_->session ||
                       (client_->settings && cells(client_->settings->raw_data) * sizeof(double) > trimmed_release_bytes);
    client_->release_data();
    // What was just freed, if large, goes back to the system too, off the loop; a small client's
    // leaving costs no walk over the heap.
    if (large) off_loop_pool().trim_memory_later();
}

}  // namespace net
