/*
 * Builds the legacy port's two reply frames onto the end of the caller's buffer, keeping whatever
 * it already holds: each checks that the text length fits its length word, reserves room once,
 * then appends little-endian words and the raw text bytes.
 */
#include "server/lib/legacy/legacy_framing.hpp"

#include <limits>
#include <stdexcept>

namespace net {

namespace {

void append_word(std::vector<unsigned char>& out, std::uint32_t value) {
    unsigned char word[4];
    put_le32(value, word);
    out.insert(out.end(), word, word + 4);
}

void append_bytes(std::vector<unsigned char>& out, std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    out.insert(out.end(), bytes, bytes + text.size());
}

}  // namespace

void append_text_reply(std::vector<unsigned char>& out, Reply_status status, std::string_view text) {
    // Checked before anything is appended, so a throw leaves out unchanged.
    if (text.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("a text reply must be shorter than 4 GiB");
    out.reserve(out.size() + 8 + text.size());
    append_word(out, static_cast<std::uint32_t>(status));
    append_word(out, static_cast<std::uint32_t>(text.size()));
    append_bytes(out, text);
}

void append_archive_reply(std::vector<unsigned char>& out, std::string_view archive_text) {
    // Archive lengths stop at the largest signed 32-bit value, half the text-reply limit.
    if (archive_text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::length_error("an archive reply must be shorter than 2 GiB");
    out.reserve(out.size() + 4 + archive_text.size());
    // For a 5-byte text this appends 05 00 00 00, then the five bytes.
    append_word(out, static_cast<std::uint32_t>(archive_text.size()));
    append_bytes(out, archive_text);
}

}  // namespace net
