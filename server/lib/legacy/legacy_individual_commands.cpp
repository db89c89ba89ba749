// The legacy commands that move solutions between a client and its search: import into the
// search, export of drawn members, and evaluation on the search's data.

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "archive/legacy_archive.hpp"
#include "math/cancel_point.hpp"
#include "math/model/solution.hpp"
#include "network/log_escape.hpp"
#include "network/log_statement.hpp"
#include "search/settings.hpp"
#include "server/lib/legacy/legacy_solution_record.hpp"
#include "server/lib/legacy/legacy_connection.hpp"

namespace net {

namespace {
constexpr char unrecognized_individuals[] = "Unrecognized individuals archive format";
// Records one export sends at most: each is scored on the whole data.
constexpr std::uint32_t max_emigrated_records = 10000;

// Reads a list of solution records; false when the archive does not read.
bool read_records(const std::string& payload, std::vector<quorix::solution_info>& records) {
    try {
        archive::from_xml(payload, records);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
}  // namespace

void Quorix_connection::refuse_individuals_archive() {
    kx::Log_statement(logger_) << unrecognized_individuals << std::endl;
    send_text_reply(Reply_status::failure, unrecognized_individuals, &Quorix_connection::read_command);
}

void Quorix_connection::refuse_individual(const std::string& text) {
    kx::Log_statement(logger_) << "Error parsing individual '" << kx::escape_control(text) << "'" << std::endl;
    send_text_reply(Reply_status::failure, "Error parsing individual '" + text + "'", &Quorix_connection::read_command);
}

void Quorix_connection::immigrate_individuals(std::string payload) {
    // Reading the records and scoring each immigrant on the whole data run on a pool thread. The
    // coordinator is not touched on the loop meanwhile but to end it, since the next command is
    // read only after this one's reply; its peers take queued texts under their own lock.
    off_loop(
        [payload = std::move(payload), client = client_]() mutable {
            Legacy_individuals_outcome outcome;
            try {
                std::vector<quorix::solution_info> records;
                if (!read_records(payload, records)) {
                    outcome.unreadable = true;
                } else {
                    // Before the first start there are no settings to read a text with: every
                    // text is refused.
                    const Client::Settings_ptr settings = client ? client->settings : nullptr;
                    // Each immigrant is scored on the whole data; the first one changes the search.
                    if (settings)
                        kx::heavy_work_ahead(records.size() *
                                             static_cast<std::uint64_t>(std::max(settings->working_data.total_rows(), 1LL)));
                    for (const quorix::solution_info& record : records) {
                        kx::cancel_point();
                        evo::Solution solution;
                        if (!settings || !solution.parse_text(record.text_, *settings)) {
                            outcome.refused = record.text_;
                            break;
                        }
                        client->immigrate(solution, static_cast<std::int64_t>(record.age_));
                        outcome.immigrated.push_back(solution.to_text(*settings));
                    }
                }
            } catch (const kx::Work_too_heavy&) {
                throw;
            } catch (...) {
                outcome.failure = std::current_exception();
            }
            // Let go here, while the connection still holds it: its last owner must be the loop.
            client.reset();
            return outcome;
        },
        &Quorix_connection::take_immigrated);
}

void Quorix_connection::take_immigrated(Legacy_individuals_outcome outcome) {
    if (outcome.failure) std::rethrow_exception(outcome.failure);
    if (outcome.unreadable) return refuse_individuals_archive();
    for (const std::string& text : outcome.immigrated) kx::Log_statement(logger_) << "Immigrated " << text << std::endl;
    if (outcome.refused) return refuse_individual(*outcome.refused);
    send_text_reply(Reply_status::success, "Received individuals successfully", &Quorix_connection::read_command);
}

// Command 105: the import of 104 run on the handler's own copy of the payload, with its replies,
// log lines and effects.
void Quorix_connection::receive_individuals(std::string payload) { immigrate_individuals(std::move(payload)); }

void Quorix_connection::emigrate_individuals(std::uint32_t count) {
    if (!search_started_ || count == 0) return send_emigrants(archive::to_xml(std::vector<quorix::solution_info>()), 0);
    // The draw waits for the first island's worker to finish its step, and each record is scored
    // on the whole data: both run away from the loop, on a thread of their own. The data set stays
    // as it is meanwhile, since the next command is read only after this one's reply.
    run_waiting_off_loop(socket_.get_executor(), [self = shared_from_this(), client = client_,
                                                  settings = client_->settings, rows = data_set_.X_.size1(),
                                                  wanted = std::min(count, max_emigrated_records)]() mutable {
        auto text = std::make_shared<std::string>();
        std::size_t sent = 0;
        std::exception_ptr failure;
        try {
            const auto drawn = client->random_individuals(wanted);
            std::vector<quorix::solution_info> records;
            records.reserve(drawn.size());
            for (const evo::Individual<evo::Solution>& individual : drawn) {
                quorix::solution_info record;
                if (settings) net::fill_solution_info(record, individual.genome, *settings, rows);
                record.age_ = static_cast<std::uint32_t>(individual.age);  // the low 32 bits
                records.push_back(std::move(record));
            }
            sent = records.size();
            *text = archive::to_xml(records);
        } catch (...) {
            failure = std::current_exception();
        }
        // Let go here, while the connection still holds it: its last owner must be the loop.
        client.reset();
        return [self = std::move(self), text = std::move(text), sent, failure] {
            // A connection closed meanwhile has been stopped by whoever closed it: no reply.
            if (!self->socket_.is_open()) return;
            if (failure) std::rethrow_exception(failure);
            self->send_emigrants(*text, sent);
        };
    });
}

void Quorix_connection::send_emigrants(const std::string& text, std::size_t count) {
    kx::Log_statement(logger_) << "Emigrated " << count << std::endl;
    send_archive_reply(text, &Quorix_connection::read_command);
}

void Quorix_connection::evaluate_individuals(std::string payload) {
    // Reading the records and scoring each on the whole data run on a pool thread.
    off_loop(
        [payload = std::move(payload), settings = client_ ? client_->settings : nullptr,
         rows = data_set_.X_.size1()] {
            Legacy_individuals_outcome outcome;
            try {
                std::vector<quorix::solution_info> records;
                if (!read_records(payload, records)) {
                    outcome.unreadable = true;
                    return outcome;
                }
                kx::heavy_work_ahead(records.size() * std::max<std::uint64_t>(rows, 1));
                for (quorix::solution_info& record : records) {
                    kx::cancel_point();
                    evo::Solution solution;
                    if (!settings || !solution.parse_text(record.text_, *settings)) {
                        outcome.refused = record.text_;
                        return outcome;
                    }
                    net::fill_solution_info(record, solution, *settings, rows);  // the age stays as sent
                }
                outcome.reply = archive::to_xml(records);
            } catch (const kx::Work_too_heavy&) {
                throw;
            } catch (...) {
                outcome.failure = std::current_exception();
            }
            return outcome;
        },
        &Quorix_connection::take_evaluated);
}

void Quorix_connection::take_evaluated(Legacy_individuals_outcome outcome) {
    if (outcome.failure) std::rethrow_exception(outcome.failure);
    if (outcome.unreadable) return refuse_individuals_archive();
    if (outcome.refused) return refuse_individual(*outcome.refused);
    send_archive_reply(outcome.reply, &Quorix_connection::read_command);
}

}  // namespace net
