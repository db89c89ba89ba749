#pragma once
// Working objects that a worker thread keeps from call to call, so that the steps of its island
// reuse their storage instead of allocating it anew each time; a nested use on the same thread
// gets an object of its own.

#include <memory>

namespace evo {

// Lends the calling thread's object of type T for one use; Tag tells apart the uses of one type.
// The object comes as the last lender left it: callers set it before they read it.
template <class T, class Tag>
class Thread_scratch {
public:
    Thread_scratch() {
        Slot& s = slot();
        if (s.busy) {
            own_ = std::make_unique<T>();
            object_ = own_.get();
        } else {
            s.busy = true;
            object_ = &s.object;
        }
    }
    ~Thread_scratch() {
        if (!own_) slot().busy = false;
    }
    Thread_scratch(const Thread_scratch&) = delete;
    Thread_scratch& operator=(const Thread_scratch&) = delete;

    // The lent object.
    T& get() noexcept { return *object_; }

private:
    struct Slot {
        T object;
        bool busy = false;
    };
    static Slot& slot() {
        thread_local Slot s;
        return s;
    }

    T* object_ = nullptr;
    std::unique_ptr<T> own_;
};

}  // namespace evo
