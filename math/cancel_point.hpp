#pragma once
// The cancel flag of the job the calling thread runs: long reads and preparations look at it
// between chunks or rows, so that work whose result nobody wants any more ends early.

#include <atomic>
#include <stdexcept>

namespace kx {

// Thrown at a cancel point of a job that was cancelled.
class Job_cancelled : public std::runtime_error {
public:
    Job_cancelled() : std::runtime_error("the job was cancelled") {}
};

// Makes flag the one that the calling thread's cancel points look at while the scope lasts.
class Cancel_scope {
public:
    explicit Cancel_scope(const std::atomic<bool>& flag) noexcept;
    Cancel_scope(const Cancel_scope&) = delete;
    Cancel_scope& operator=(const Cancel_scope&) = delete;
    ~Cancel_scope();

private:
    const std::atomic<bool>* previous_;
};

// Whether the calling thread's job has been cancelled; false outside any job.
bool cancel_requested() noexcept;

// Throws Job_cancelled when the calling thread's job has been cancelled.
inline void cancel_point() {
    if (cancel_requested()) throw Job_cancelled();
}

}  // namespace kx
