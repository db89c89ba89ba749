#include "network/frame_codec.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>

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

class Inflater {
public:
    Inflater() = default;
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    ~Inflater() {
        if (ready_) inflateEnd(&stream_);
    }

    // As uncompress: source into dest, whose room is *size (not zero); *size becomes the length.
    int uncompress(Bytef* dest, uLongf* size, const Bytef* source, uLong length) {
        const int start = ready_ ? inflateReset(&stream_) : inflateInit(&stream_);
        if (start != Z_OK) return start;
        ready_ = true;
        uLong room = *size;
        const int result = pump(stream_, inflate, Z_NO_FLUSH, dest, room, source, length);
        *size = stream_.total_out;
        if (result == Z_STREAM_END) return Z_OK;
        if (result == Z_NEED_DICT) return Z_DATA_ERROR;
        // Out of input before the end of the stream: cut short, not too long.
        if (result == Z_BUF_ERROR && room + stream_.avail_out != 0) return Z_DATA_ERROR;
        return result;
    }

private:
    z_stream stream_{};
    bool ready_ = false;
};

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
    if (size < word_size)
        throw Frame_error("payload of " + std::to_string(size) + " bytes has no raw-length word");
    const std::uint32_t raw = get_word(payload);
    const std::size_t compressed = size - word_size;
    if (compressed == 0) throw Frame_error("payload holds no compressed text");
    if (raw == 0) throw Frame_error("payload announces an empty archive text");
    if (raw > max_text_bytes)
        throw Frame_error("raw length " + std::to_string(raw) + " is above the limit of " +
                          std::to_string(max_text_bytes) + " bytes");
    if (raw > max_inflate_ratio * compressed)
        throw Frame_error("raw length " + std::to_string(raw) + " is more than " +
                          std::to_string(compressed) + " compressed bytes can hold");
    std::string text(raw, '\0');
    uLongf length = raw;
    thread_local Inflater inflater;
    const int result = inflater.uncompress(reinterpret_cast<Bytef*>(text.data()), &length, payload + word_size,
                                           static_cast<uLong>(compressed));
    if (result == Z_BUF_ERROR)
        throw Frame_error("compressed text is longer than its raw length of " + std::to_string(raw) + " bytes");
    if (result != Z_OK) throw Frame_error(std::string("compressed text is unusable: ") + zError(result));
    // A stream that inflates to nothing announces an empty text just as a raw length of 0 does.
    if (length == 0) throw Frame_error("payload announces an empty archive text");
    text.resize(length);
    return text;
}

}  // namespace net
