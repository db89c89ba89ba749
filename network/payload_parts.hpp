#pragma once
// How a payload of announced length is received: in parts that grow with what has arrived, so
// that a length word claiming more than the peer sends never sizes a buffer beyond twice the bytes
// received, and each part kept where it was read, so that a large payload is never copied or
// zero-filled on the event loop as it grows.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace net {

// The first part of every payload, and the least any later part asks for.
constexpr std::size_t first_payload_part = 64 * 1024;

// The size of the next part of a payload of `expected` bytes of which `received` have arrived.
constexpr std::size_t next_payload_part(std::size_t received, std::size_t expected) noexcept {
    return std::min(expected - received, std::max(first_payload_part, received));
}

// The bytes of one payload in the parts they were read into.
class Payload_parts {
public:
    Payload_parts() = default;
    // Takes the other's parts, leaving it empty.
    Payload_parts(Payload_parts&& other) noexcept
        : parts_(std::move(other.parts_)), size_(std::exchange(other.size_, 0)) {
        other.parts_.clear();
    }
    Payload_parts& operator=(Payload_parts&& other) noexcept {
        parts_ = std::move(other.parts_);
        size_ = std::exchange(other.size_, 0);
        other.parts_.clear();
        return *this;
    }
    // Bytes of all parts, those still being read into included.
    std::size_t size() const noexcept { return size_; }
    // Number of parts.
    std::size_t part_count() const noexcept { return parts_.size(); }
    // Appends a part of `bytes` bytes, left uninitialised for a read to fill, and returns it;
    // throws std::bad_alloc, nothing changed, when there is no memory for it.
    unsigned char* add_part(std::size_t bytes) {
        parts_.reserve(parts_.size() + 1);
        parts_.push_back(Part{std::unique_ptr<unsigned char[]>(new unsigned char[bytes]), bytes});
        size_ += bytes;
        return parts_.back().data.get();
    }
    // The first part's bytes, or null without parts; with one part, the whole payload.
    const unsigned char* first_part() const noexcept { return parts_.empty() ? nullptr : parts_.front().data.get(); }
    // Calls f(data, size) for each part in order.
    template <class F>
    void for_each_part(F f) const {
        for (const Part& part : parts_) f(static_cast<const unsigned char*>(part.data.get()), part.size);
    }
    // The whole payload in one block of Out (a byte vector or a string); copies every byte, so a
    // large payload is joined away from the event loop.
    template <class Out>
    Out joined() const {
        Out out(size_, typename Out::value_type());
        std::size_t at = 0;
        for (const Part& part : parts_) {
            if (part.size != 0) std::memcpy(&out[at], part.data.get(), part.size);
            at += part.size;
        }
        return out;
    }
    // Drops every part and its memory.
    void clear() noexcept {
        parts_.clear();
        size_ = 0;
    }

private:
    struct Part {
        std::unique_ptr<unsigned char[]> data;
        std::size_t size = 0;
    };
    std::vector<Part> parts_;
    std::size_t size_ = 0;
};

}  // namespace net
