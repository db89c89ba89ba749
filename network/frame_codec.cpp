#include "network/frame_codec.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "math/cancel_point.hpp"

namespace net {

namespace {

constexpr std::size_t word_size = 4;
constexpr std::uint64_t max_word = std::numeric_limits<std::uint32_t>::max();

// Runs step over the whole of source into dest, whose room is `room`, in pieces no larger than
// zlib's counters hold, until step returns anything but Z_OK; the last input piece goes in with
// last_flush, every other with Z_NO_FLUSH. `room` is left as the room not yet handed to step.
int pump(z_stream& stream, int (*step)(z_streamp, int), int last_flush, Bytef* dest, uLong& room,
         const Bytef* source, uLong length) {
    constexpr uLong max_chunk = static_cast<uInt>(-1);
    stream.next_out = dest;
    stream.avail_out = 0;
    stream.next_in = const_cast<Bytef*>(source);
    stream.avail_in = 0;
    int result = Z_OK;
    do {
        if (stream.avail_out == 0) {
            stream.avail_out = static_cast<uInt>(std::min(room, max_chunk));
            room -= stream.avail_out;
        }
        if (stream.avail_in == 0) {
            stream.avail_in = static_cast<uInt>(std::min(length, max_chunk));
            length -= stream.avail_in;
        }
        result = step(&stream, length != 0 ? Z_NO_FLUSH : last_flush);
    } while (result == Z_OK);
    return result;
}

// zlib's one-shot calls set up and tear down a quarter megabyte of state per message; a stream
// kept per thread and reset between messages gives the same bytes without that churn.
class Deflater {
public:
    Deflater() = default;
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    ~Deflater() {
        if (ready_) deflateEnd(&stream_);
    }

    // As compress2 at the default level: the whole of source into dest, whose room is *size.
    int compress(Bytef* dest, uLongf* size, const Bytef* source, uLong length) {
        const int start = ready_ ? deflateReset(&stream_) : deflateInit(&stream_, Z_DEFAULT_COMPRESSION);
        if (start != Z_OK) return start;
        ready_ = true;
        uLong room = *size;
        const int result = pump(stream_, deflate, Z_FINISH, dest, room, source, length);
        *size = stream_.total_out;
        return result == Z_STREAM_END ? Z_OK : result;
    }

private:
    z_stream stream_{};
    bool ready_ = false;
};

// An inflate stream kept per thread and reset between messages, for the reason Deflater is.
class Inflater {
public:
    Inflater() = default;
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    ~Inflater() {
        if (ready_) inflateEnd(&stream_);
    }

    // The stream, reset for a new message.
    z_stream& fresh() {
        const int start = ready_ ? inflateReset(&stream_) : inflateInit(&stream_);
        if (start != Z_OK) throw Frame_error(std::string("compressed text is unusable: ") + zError(start));
        ready_ = true;
        return stream_;
    }

private:
    z_stream stream_{};
    bool ready_ = false;
};

// Bytes of text inflated between two looks at the cancel flag: a millisecond or two of work.
constexpr std::size_t inflate_piece = std::size_t{1} << 20;

enum class Frame_shape { request, reply };

void append_frame(std::vector<unsigned char>& out, Frame_shape shape, std::uint32_t command,
                  std::string_view text) {
    const std::uint64_t n = text.size();
    if (n > max_word)
        throw Frame_error("archive text of " + std::to_string(n) + " bytes does not fit a frame");
    const std::size_t header = (shape == Frame_shape::request ? 2 : 1) * word_size;
    const std::size_t start = out.size();
    uLongf room = compressBound(static_cast<uLong>(n));
    out.resize(start + header + word_size + room);
    unsigned char* frame = out.data() + start;
    thread_local Deflater deflater;
    const int result = deflater.compress(frame + header + word_size, &room,
                                         reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(n));
    if (result != Z_OK) {
        out.resize(start);
        throw Frame_error(std::string("compression failed: ") + zError(result));
    }
    const std::uint64_t payload = word_size + std::uint64_t{room};
    if (payload > max_word) {
        out.resize(start);
        throw Frame_error("compressed text of " + std::to_string(room) + " bytes does not fit a frame");
    }
    if (shape == Frame_shape::request) put_word(command, frame);
    put_word(static_cast<std::uint32_t>(payload), frame + header - word_size);
    put_word(static_cast<std::uint32_t>(n), frame + header);
    out.resize(start + header + payload);
}

}  // namespace

void append_word(std::vector<unsigned char>& out, std::uint32_t value) {
    const std::size_t start = out.size();
    out.resize(start + word_size);
    put_word(value, out.data() + start);
}

void append_request_frame(std::vector<unsigned char>& out, std::uint32_t command, std::string_view text) {
    append_frame(out, Frame_shape::request, command, text);
}

void append_reply_frame(std::vector<unsigned char>& out, std::string_view text) {
    append_frame(out, Frame_shape::reply, 0, text);
}

std::string uncompress_payload(const unsigned char* payload, std::size_t size, std::uint32_t max_text_bytes) {
    const Byte_span whole{payload, size};
    return uncompress_payload(&whole, 1, max_text_bytes);
}

std::string uncompress_payload(const Byte_span* parts, std::size_t part_count, std::uint32_t max_text_bytes) {
    std::size_t size = 0;
    for (std::size_t k = 0; k < part_count; ++k) size += parts[k].size;
    // The raw-length word lies within the first part, which is never shorter than a word
    // unless it is all there is.
    if (size < word_size || (part_count > 0 && parts[0].size < word_size))
        throw Frame_error("payload of " + std::to_string(size) + " bytes has no raw-length word");
    const std::uint32_t raw = get_word(parts[0].data);
    const std::size_t compressed = size - word_size;
    if (compressed == 0) throw Frame_error("payload holds no compressed text");
    if (raw == 0) throw Frame_error("payload announces an empty archive text");
    if (raw > max_text_bytes)
        throw Frame_error("raw length " + std::to_string(raw) + " is above the limit of " +
                          std::to_string(max_text_bytes) + " bytes");
    if (raw > max_inflate_ratio * compressed)
        throw Frame_error("raw length " + std::to_string(raw) + " is more than " +
                          std::to_string(compressed) + " compressed bytes can hold");
    // Room for the whole text is reserved but filled a piece at a time, so that memory is taken
    // only as the stream yields text and a cancelled job ends between two pieces.
    std::string text;
    text.reserve(raw);
    thread_local Inflater inflater;
    z_stream& stream = inflater.fresh();
    stream.avail_in = 0;
    std::size_t part = 0, part_used = word_size;
    unsigned char beyond = 0;  // one byte past the raw length: a stream that fills it is too long
    for (;;) {
        kx::cancel_point();
        while (stream.avail_in == 0 && part < part_count) {
            const std::size_t left = parts[part].size - part_used;
            const std::size_t piece = std::min<std::size_t>(left, std::numeric_limits<uInt>::max());
            stream.next_in = const_cast<Bytef*>(parts[part].data + part_used);
            stream.avail_in = static_cast<uInt>(piece);
            part_used += piece;
            if (part_used == parts[part].size) {
                ++part;
                part_used = 0;
            }
        }
        const std::size_t produced = text.size();
        const bool full = produced == raw;
        uInt room = 1;
        if (full) {
            stream.next_out = &beyond;
        } else {
            const std::size_t piece = std::min<std::size_t>(raw - produced, inflate_piece);
            text.resize(produced + piece);
            stream.next_out = reinterpret_cast<Bytef*>(&text[produced]);
            room = static_cast<uInt>(piece);
        }
        stream.avail_out = room;
        const int result = inflate(&stream, Z_NO_FLUSH);
        const std::size_t wrote = room - stream.avail_out;
        if (full && wrote != 0)
            throw Frame_error("compressed text is longer than its raw length of " + std::to_string(raw) + " bytes");
        if (!full) text.resize(produced + wrote);
        if (result == Z_STREAM_END) break;
        // Out of input before the end of the stream: cut short.
        const bool starved = stream.avail_in == 0 && part == part_count;
        if (result == Z_NEED_DICT || (result == Z_BUF_ERROR && starved) || (result == Z_OK && starved && wrote == 0 && !full))
            throw Frame_error(std::string("compressed text is unusable: ") + zError(Z_DATA_ERROR));
        if (result != Z_OK && result != Z_BUF_ERROR)
            throw Frame_error(std::string("compressed text is unusable: ") + zError(result));
    }
    // A stream that inflates to nothing announces an empty text just as a raw length of 0 does.
    if (text.empty()) throw Frame_error("payload announces an empty archive text");
    return text;
}

}  // namespace net
