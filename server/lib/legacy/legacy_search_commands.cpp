// The legacy commands that start, pause and end the connection's search and report its progress.

#include <exception>
#include <string>

#include "archive/legacy_archive.hpp"
#include "math/cancel_point.hpp"
#include "math/model/solution.hpp"
#include "network/log_statement.hpp"
#include "search/population/individual.hpp"
#include "search/settings.hpp"
#include "server/lib/legacy/legacy_search_settings.hpp"
#include "server/lib/legacy/legacy_connection.hpp"

namespace net {

namespace {
constexpr char no_data[] = "You must specify the data before starting the search";
constexpr char no_options[] = "You must specify the search options before starting the search";
}  // namespace

void Quorix_connection::start_search() {
    // A start drops what earlier reports gathered, even when it is refused.
    progress_ = evo::Search_progress();
    const char* missing = !data_received_ ? no_data : (!options_received_ ? no_options : nullptr);
    if (missing != nullptr) {
        kx::Log_statement(logger_) << missing << std::endl;
        return send_text_reply(Reply_status::failure, missing, &Quorix_connection::read_command);
    }
    // Building and preparing the search's settings from a large data set takes seconds: a pool
    // thread does it. The data set and options stay as they are meanwhile, since the next command
    // is read only after this one's reply.
    const quorix::data_set* data = &data_set_;
    const quorix::search_options* options = &options_;
    off_loop(
        data_set_.X_.size1() * data_set_.X_.size2() * sizeof(double),
        [data, options] {
            Legacy_start_settings outcome;
            try {
                outcome.settings = legacy_search_settings(*data, *options)->make_search_copy();
            } catch (const kx::Work_too_heavy&) {
                throw;
            } catch (...) {
                outcome.failure = std::current_exception();
            }
            return outcome;
        },
        &Quorix_connection::begin_search);
}

void Quorix_connection::begin_search(Legacy_start_settings outcome) {
    try {
        if (outcome.failure) std::rethrow_exception(outcome.failure);
        client_->set_settings(std::move(outcome.settings));
        // The last search's workers end off the loop; the reply follows once the new ones run.
        client_->start_search_from_text_then("", 2, Local_search::run, 0, 1,
                                             [self = shared_from_this()](std::exception_ptr failure) {
                                                 self->search_start_finished(failure);
                                             });
    } catch (const std::exception& error) {
        return refuse_start(error);
    }
}

void Quorix_connection::search_start_finished(std::exception_ptr failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return refuse_start(error);
    }
    search_started_ = true;
    send_text_reply(Reply_status::success, "Search started successfully", &Quorix_connection::read_command);
}

void Quorix_connection::refuse_start(const std::exception& error) {
    // Data or options this search cannot run on fail this client's start, not the server.
    const std::string message = std::string("Error starting search: ") + error.what();
    kx::Log_statement(logger_) << message << std::endl;
    send_text_reply(Reply_status::failure, message, &Quorix_connection::read_command);
}

void Quorix_connection::pause_search() {
    client_->pause();
    send_text_reply(Reply_status::success, "Search paused successfully", &Quorix_connection::read_command);
}

void Quorix_connection::end_search() {
    client_->end_search();
    send_text_reply(Reply_status::success, "Search ended successfully", &Quorix_connection::read_command);
}

void Quorix_connection::send_search_progress() {
    quorix::search_progress report;
    if (search_started_) {
        const std::int64_t now = parts_->clock();
        Progress_sample& previous = *parts_->progress_sample;
        previous.begin(parts_->clock);
        refresh_progress();

        // A fresh solution is drawn at every report, so the generator advances alike whether
        // or not a member of the front is shown instead.
        evo::Individual<evo::Solution> shown;
        bool have_solution = false;
        const Client::Settings_ptr settings = client_->settings;
        if (settings) {
            try {
                shown.genome.randomize(rng_, *settings);
                have_solution = true;
            } catch (const std::exception&) {
                // Settings that allow no draw leave the default record, unless the front has one.
            }
        }
        const auto& items = progress_.front.items;
        if (!items.empty()) {
            const auto& item = items[rng_.next() % items.size()];
            shown.genome = item.individual.genome;
            shown.age = item.individual.age;
            have_solution = true;
        }
        if (have_solution) {
            quorix::solution_info record;
            try {
                fill_solution_info(record, shown.genome);
                record.age_ = static_cast<std::uint32_t>(shown.age);
                report.solution_ = record;
            } catch (const std::exception&) {
                // A solution the settings cannot print (a peer's, of another shape) is not shown.
            }
        }

        report.evaluations_ = static_cast<float>(progress_.evaluations);
        report.generations_ = static_cast<float>(progress_.generations);
        const Progress_rates rates = previous.advance(now, progress_.evaluations, progress_.generations);
        report.evaluations_per_sec_ = rates.evaluations_per_sec;
        report.generations_per_sec_ = rates.generations_per_sec;
        report.total_population_size_ = reported_population(progress_.active_threads);
    }
    send_archive_reply(archive::to_xml(report), &Quorix_connection::read_command);
}

}  // namespace net
