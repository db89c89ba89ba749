#pragma once
// The cancel flag of the job the calling thread runs: long reads and preparations look at it
// between chunks or rows, so that work whose result nobody wants any more ends early.

#include <atomic>
#include <cstdint>
#include <stdexcept>

namespace kx {

// Thrown at a cancel point of a job that was cancelled.
class Job_cancelled : public std::runtime_error {
public:
    Job_cancelled() : std::runtime_error("the job was cancelled") {}
};

// Thrown where a job that must stay light meets work too heavy for it. The job has changed nothing
// outside itself yet, and is run again from the start where heavy work belongs.
class Work_too_heavy : public std::runtime_error {
public:
    Work_too_heavy() : std::runtime_error("the work is too heavy for a light job") {}
};

// Steps of work (a term of a distance, a row of a column pair's product, a row scored) that a
// light job may do in one go: some tens of milliseconds.
constexpr std::uint64_t light_work_steps = std::uint64_t{1} << 22;

// Makes the calling thread's job a light one while the scope lasts, when light is true.
class Light_work_scope {
public:
    explicit Light_work_scope(bool light) noexcept;
    Light_work_scope(const Light_work_scope&) = delete;
    Light_work_scope& operator=(const Light_work_scope&) = delete;
    ~Light_work_scope();

private:
    bool previous_;
    std::uint64_t previous_steps_;
};

// Throws Work_too_heavy when the calling thread runs a light job and the work about to start
// brings the steps the job has announced to more than light_work_steps. Called before the work
// changes anything outside the job.
void heavy_work_ahead(std::uint64_t steps);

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
