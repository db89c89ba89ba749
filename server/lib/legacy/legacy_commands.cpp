/*
 * Holds the legacy port's command table and the lookup by id. The table is a function-local
 * static, built on first use and shared by every connection. Each row pairs an id with the kind of
 * argument the connection reads after it and a captureless lambda. That lambda converts to the
 * plain function pointer the row stores.
 */
#include "server/lib/legacy/legacy_commands.hpp"

#include <utility>

#include "server/lib/legacy/legacy_connection.hpp"

namespace net {

const Legacy_command_table& standard_legacy_commands() {
    using C = Quorix_connection;
    using I = Legacy_command_input;
    // Initialisation of a function-local static is thread-safe, so concurrent first calls still
    // build one table. Ids 204 and 205 run the same handler.
    static const Legacy_command_table table{
        {101, Legacy_argument::payload, [](C& c, I in) { c.receive_data_set(std::move(in.payload)); }},
        {102, Legacy_argument::payload, [](C& c, I in) { c.load_data_file(std::move(in.payload)); }},
        {103, Legacy_argument::payload, [](C& c, I in) { c.receive_search_options(std::move(in.payload)); }},
        {104, Legacy_argument::payload, [](C& c, I in) { c.immigrate_individuals(std::move(in.payload)); }},
        {105, Legacy_argument::payload, [](C& c, I in) { c.receive_individuals(std::move(in.payload)); }},
        {201, Legacy_argument::none, [](C& c, I) { c.send_search_progress(); }},
        {202, Legacy_argument::none, [](C& c, I) { c.send_server_info(); }},
        {203, Legacy_argument::count, [](C& c, I in) { c.emigrate_individuals(in.count); }},
        {204, Legacy_argument::none, [](C& c, I) { c.send_solution_frontier(); }},
        {205, Legacy_argument::none, [](C& c, I) { c.send_solution_frontier(); }},
        {301, Legacy_argument::none, [](C& c, I) { c.start_search(); }},
        {302, Legacy_argument::none, [](C& c, I) { c.pause_search(); }},
        {303, Legacy_argument::none, [](C& c, I) { c.end_search(); }},
        {401, Legacy_argument::payload, [](C& c, I in) { c.evaluate_individuals(std::move(in.payload)); }},
    };
    return table;
}

// A linear scan over the rows. With duplicate ids the first row wins.
const Legacy_command* find_legacy_command(const Legacy_command_table& table, std::int32_t id) noexcept {
    for (const Legacy_command& command : table)
        if (command.id == id) return &command;
    // The caller, dispatch_command, ends the connection on nullptr.
    return nullptr;
}

}  // namespace net
