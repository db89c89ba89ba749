/*
 * Makes random version-4 identifiers from one lazily created, shared Mersenne Twister seeded once
 * from the system's random provider, with a mutex serialising its draws.
 */
#include "search/uuid.hpp"

#include <boost/random/mersenne_twister.hpp>
#include <boost/uuid/detail/random_provider.hpp>

#include <cstdint>
#include <mutex>

namespace evo {

namespace {
struct Uuid_source {
    std::mutex mutex;
    boost::random::mt19937 generator;
    Uuid_source() {
        boost::uuids::detail::random_provider seeder;
        generator.seed(seeder);
    }
};

// Created on first use; the language makes that initialisation thread-safe.
Uuid_source& uuid_source() {
    static Uuid_source source;
    return source;
}
}  // namespace

boost::uuids::uuid new_uuid() {
    Uuid_source& source = uuid_source();
    boost::uuids::uuid u{};
    {
        // The generator's state is shared by every caller, so draws happen one thread at a time.
        std::lock_guard<std::mutex> lock(source.mutex);
        for (int word = 0; word < 4; ++word) {
            const std::uint32_t draw = static_cast<std::uint32_t>(source.generator());
            // Four 32-bit draws fill 16 bytes, low byte of each draw first.
            for (int i = 0; i < 4; ++i) u.data[word * 4 + i] = static_cast<std::uint8_t>((draw >> (8 * i)) & 0xFF);
        }
    }
    // Version and variant bits are set outside the lock, on the local copy.
    u.data[8] = static_cast<std::uint8_t>((u.data[8] & 0x3F) | 0x80);  // RFC 4122 variant
    u.data[6] = static_cast<std::uint8_t>((u.data[6] & 0x4F) | 0x40);  // version 4
    return u;
}

}  // namespace evo
