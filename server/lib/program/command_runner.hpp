#pragma once
// The system commands the program runs on its way out, behind a runner that tests replace with one
// that only records: no test may halt the machine.

#include <string>
#include <vector>

namespace net {

class Command_runner {
public:
    virtual ~Command_runner() = default;
    // Runs the program words[0] with the other words as its arguments and waits for it; returns
    // its exit status, or -1 when it could not be started.
    virtual int run(const std::vector<std::string>& words) = 0;
};

// Starts the program directly with execv, no shell in between. A name without a slash is looked
// up in the system's own program folders only, never in PATH.
class Exec_runner : public Command_runner {
public:
    int run(const std::vector<std::string>& words) override;
};

}  // namespace net
