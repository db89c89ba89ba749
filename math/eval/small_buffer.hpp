#pragma once
// A run-time sized array of trivial values that stays in place up to a fixed capacity and goes
// to the heap beyond it: call arguments and instruction results are mostly few, and the
// evaluators allocate nothing for them then.

#include <cstddef>
#include <memory>

namespace math {

template <class T, std::size_t Capacity>
class Small_buffer {
public:
    // n values, left uninitialised like a local array.
    explicit Small_buffer(std::size_t n) {
        if (n > Capacity) heap_.reset(new T[n]);
    }
    Small_buffer(const Small_buffer&) = delete;
    Small_buffer& operator=(const Small_buffer&) = delete;

    // The first value.
    T* data() noexcept { return heap_ ? heap_.get() : local_; }
    // Value i.
    T& operator[](std::size_t i) noexcept { return data()[i]; }

private:
    T local_[Capacity];
    std::unique_ptr<T[]> heap_;
};

}  // namespace math
