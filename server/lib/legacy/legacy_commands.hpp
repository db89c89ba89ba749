#pragma once
// The dispatcher table of the legacy port: for each command id, what follows the id on the wire
// and which handler of the connection runs it.

#include <cstdint>
#include <string>
#include <vector>

namespace net {

class Quorix_connection;

// What the connection reads after a command id before the handler runs.
enum class Legacy_argument { none, payload, count };

// The argument a handler receives: the payload bytes, or the count.
struct Legacy_command_input {
    std::string payload;     // the payload, zero bytes included; empty for the other kinds
    std::uint32_t count = 0;  // the count word of a count command
};

// One row of the table. The handler sends exactly one reply, continuing with read_command.
struct Legacy_command {
    std::int32_t id;                                             // the command id on the wire
    Legacy_argument argument;                                    // what follows the id
    void (*run)(Quorix_connection& connection, Legacy_command_input input);  // the handler
};

using Legacy_command_table = std::vector<Legacy_command>;

// The legacy port's fourteen commands.
const Legacy_command_table& standard_legacy_commands();

// The row of the id, or nullptr for an unknown id.
const Legacy_command* find_legacy_command(const Legacy_command_table& table, std::int32_t id) noexcept;

}  // namespace net
