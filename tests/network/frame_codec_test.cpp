/*
 * Checks the frame codec from both sides: words are big-endian, a request frame is the id, the
 * frame length, the raw text length and a zlib stream, and a reply frame is the same without the
 * id. Compressed text must match zlib's one-shot output at the default level and inflate back
 * unchanged. Every unusable payload must raise Frame_error, a payload split into Byte_span parts
 * must read as one block, and a cancelled job must stop with Job_cancelled. The helpers build
 * payloads by stripping the length word from a reply frame and rewriting the raw-length word.
 */
#include "network/frame_codec.hpp"
#include "math/cancel_point.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Deterministic letters that compress poorly.
std::string noisy_text(std::size_t n, std::uint32_t seed) {
    std::string text(n, ' ');
    for (auto& c : text) {
        // A linear congruential step; bits 16 and up choose one of 26 letters, so the same seed
        // always gives the same text.
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>('a' + (seed >> 16) % 26);
    }
    return text;
}

std::string text_of(const Bytes& payload) {
    // Throws Frame_error when the payload is refused.
    return net::uncompress_payload(payload.data(), payload.size(), net::default_max_frame_bytes);
}

Bytes payload_of(const std::string& text) {
    Bytes frame;
    net::append_reply_frame(frame, text);
    // A reply frame starts with its 4-byte length word; dropping that word leaves the raw-length
    // word followed by the zlib stream.
    return Bytes(frame.begin() + 4, frame.end());
}

Bytes with_raw_length(Bytes payload, std::uint32_t raw) {
    // Only the first word changes, so the zlib stream still inflates to the original text.
    net::put_word(raw, payload.data());
    return payload;
}

TEST(FrameCodec, WordsAreBigEndian) {
    const struct {
        std::uint32_t value;
        Bytes bytes;
    } cases[] = {{300, {0x00, 0x00, 0x01, 0x2C}},
                 {0, {0, 0, 0, 0}},
                 {0x01020304, {1, 2, 3, 4}},
                 {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}}};
    for (const auto& c : cases) {
        Bytes out;
        net::append_word(out, c.value);
        EXPECT_EQ(out, c.bytes);
        EXPECT_EQ(net::get_word(out.data()), c.value);
    }
}

TEST(FrameCodec, RequestFrameHoldsIdLengthRawLengthAndZlibStream) {
    // A 1000-byte text whose zlib stream is 200 bytes: a noisy head and a repeated tail.
    std::string text;
    // The loop tries noisy heads of growing length and stops at the first whose payload is 204
    // bytes: 4 for the raw length and 200 for the stream.
    for (std::size_t head = 0; head <= 1000 && text.empty(); ++head) {
        const std::string candidate = noisy_text(head, 7) + std::string(1000 - head, 'z');
        if (payload_of(candidate).size() == 204) text = candidate;
    }
    ASSERT_EQ(text.size(), 1000u);

    Bytes frame;
    net::append_request_frame(frame, 300, text);
    const Bytes head(frame.begin(), frame.begin() + 12);
    // 0x12C is the id 300, 0xCC is the frame length 204, and 0x3E8 is the raw length 1000.
    EXPECT_EQ(head, (Bytes{0x00, 0x00, 0x01, 0x2C, 0x00, 0x00, 0x00, 0xCC, 0x00, 0x00, 0x03, 0xE8}));
    ASSERT_EQ(frame.size(), 4u + 4u + 204u);
    // The payload starts after the 4-byte id and the 4-byte length.
    EXPECT_EQ(text_of(Bytes(frame.begin() + 8, frame.end())), text);

    Bytes reply;
    net::append_reply_frame(reply, text);
    // A reply frame is the request frame without its leading id.
    EXPECT_EQ(Bytes(reply.begin(), reply.end()), Bytes(frame.begin() + 4, frame.end()));
}

// The zlib stream of zlib's one-shot compression at the default level.
Bytes one_shot(const std::string& text) {
    // compressBound gives the worst-case size; compress2 then shrinks size to the bytes actually
    // written.
    uLongf size = compressBound(text.size());
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), text.size(),
                        Z_DEFAULT_COMPRESSION),
              Z_OK);
    out.resize(size);
    return out;
}

TEST(FrameCodec, TextsSurviveTheRoundTrip) {
    // The inputs include NUL and 0xFF bytes and a 300000-byte run, and the first text comes again
    // last, after the large ones have passed through the same thread's decoder.
    for (const std::string& text : {std::string("22 serialization::archive 9 0 0 0 0 "), noisy_text(70000, 3),
                                    std::string(300000, 'q'), std::string("\0\n\xff", 3),
                                    std::string("22 serialization::archive 9 0 0 0 0 ")}) {
        const Bytes payload = payload_of(text);
        EXPECT_EQ(Bytes(payload.begin() + 4, payload.end()), one_shot(text));
        EXPECT_EQ(text_of(payload), text);
    }
    // A raw length above the text does no harm: the text is cut to what zlib produced.
    const std::string text = noisy_text(500, 9);
    // A raw length of 4000 for a 500-byte text is accepted.
    EXPECT_EQ(text_of(with_raw_length(payload_of(text), 4000)), text);
}

// A raw-length word followed by the zlib stream of the empty text.
Bytes empty_text_under_raw_length(std::uint32_t raw) {
    Bytes payload(4);
    net::put_word(raw, payload.data());
    const Bytes stream = one_shot("");
    payload.insert(payload.end(), stream.begin(), stream.end());
    return payload;
}

TEST(FrameCodec, UnusablePayloadsAreRefused) {
    const std::string text = noisy_text(1000, 5);
    const Bytes good = payload_of(text);
    // XOR with 0x5A always changes the byte, so each damaged copy differs from good at exactly one
    // position.
    auto damaged = [&](std::size_t at) {
        Bytes p = good;
        p[at] ^= 0x5A;
        return p;
    };
    // Each case gives its own limit; "raw length above the limit" passes the untouched 1000-byte
    // payload with a limit of 999.
    const struct {
        const char* name;
        Bytes payload;
        std::uint32_t limit;
    } cases[] = {
        {"empty", {}, net::default_max_frame_bytes},
        {"three bytes", {0, 0, 3}, net::default_max_frame_bytes},
        {"raw length only", {0, 0, 3, 0xE8}, net::default_max_frame_bytes},
        {"raw length zero", with_raw_length(good, 0), net::default_max_frame_bytes},
        {"raw length below the text", with_raw_length(good, 999), net::default_max_frame_bytes},
        {"zlib header byte damaged", damaged(4), net::default_max_frame_bytes},
        {"zlib body byte damaged", damaged(good.size() / 2), net::default_max_frame_bytes},
        {"zlib checksum byte damaged", damaged(good.size() - 1), net::default_max_frame_bytes},
        {"stream cut short", Bytes(good.begin(), good.end() - 10), net::default_max_frame_bytes},
        {"raw length above the limit", good, 999},
        {"raw length beyond what the stream can hold", with_raw_length(good, 1032u * 1000u + 1),
         net::default_max_frame_bytes},
        {"forged gigantic raw length", with_raw_length({0, 0, 0, 0, 0x78, 0x9C}, 0xFFFFFFFF), 0xFFFFFFFF},
        {"raw length 1 over the stream of the empty text", empty_text_under_raw_length(1),
         net::default_max_frame_bytes},
    };
    // The case name is printed with any failure, so a case that does not throw can be identified.
    for (const auto& c : cases)
        EXPECT_THROW(net::uncompress_payload(c.payload.data(), c.payload.size(), c.limit), net::Frame_error)
            << c.name;
    // The decoder reused by this thread is ready again after every refusal.
    EXPECT_EQ(text_of(good), text);
}

TEST(FrameCodec, EmptyTextIsRefusedWhateverTheRawLengthSays) {
    for (const std::uint32_t raw : {0u, 1u, 1000u}) {
        SCOPED_TRACE(raw);
        // 16 bytes on the wire: the frame length 12, the raw length and the 8-byte stream of "".
        Bytes frame{0, 0, 0, 12};
        // The 8-byte stream of "" behind the raw-length word gives 12, the value the frame's
        // length word announces.
        const Bytes payload = empty_text_under_raw_length(raw);
        frame.insert(frame.end(), payload.begin(), payload.end());
        ASSERT_EQ(frame.size(), 16u);
        try {
            // The length is read from the frame's own first word, as a receiver would read it.
            net::uncompress_payload(frame.data() + 4, net::get_word(frame.data()), net::default_max_frame_bytes);
            ADD_FAILURE() << "an empty text was returned";
        } catch (const net::Frame_error& e) {
            // The exact message is checked, so a refusal for another reason fails the test.
            EXPECT_STREQ(e.what(), "payload announces an empty archive text");
        }
    }
}

// A payload held in parts inflates to the same text, wherever it was cut, over several pieces
// of inflated text; a refusal is the same too.
TEST(FrameCodec, PayloadInPartsReadsAsOneBlock) {
    // 3 MiB of noisy letters followed by 1 MiB of 'q' gives a 4 MiB text, which inflates in
    // several pieces.
    const std::string text = noisy_text(3u << 20, 11) + std::string(1u << 20, 'q');
    const Bytes payload = payload_of(text);
    // Announcing one byte fewer than the real text must be refused in every split as well.
    const Bytes too_long = with_raw_length(payload, static_cast<std::uint32_t>(text.size() - 1));
    // Each list gives cut offsets; {4, 5} splits the payload into [0,4), [4,5) and [5,end), and
    // the fourth list leaves a 1-byte final part.
    const std::vector<std::vector<std::size_t>> cuts = {{}, {4}, {4, 5}, {65536, 65536 + 1, payload.size() - 1}, {100000}};
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.size());
        for (const Bytes* source : {&payload, &too_long}) {
            std::vector<net::Byte_span> parts;
            std::size_t at = 0;
            for (std::size_t next : cut) {
                parts.push_back(net::Byte_span{source->data() + at, next - at});
                at = next;
            }
            parts.push_back(net::Byte_span{source->data() + at, source->size() - at});
            if (source == &payload) {
                EXPECT_EQ(net::uncompress_payload(parts.data(), parts.size(), net::default_max_frame_bytes), text);
            } else {
                EXPECT_THROW(net::uncompress_payload(parts.data(), parts.size(), net::default_max_frame_bytes),
                             net::Frame_error);
            }
        }
    }
}

// A job cancelled while it inflates ends at the next piece with the cancellation, not a refusal.
TEST(FrameCodec, CancelledJobEndsItsInflate) {
    const Bytes payload = payload_of(std::string(8u << 20, 'a'));
    // The flag is already set, so the first cancellation check inside the inflate sees it.
    std::atomic<bool> cancelled{true};
    {
        const kx::Cancel_scope scope(cancelled);
        EXPECT_THROW(text_of(payload), kx::Job_cancelled);
    }
    // Outside the job, and on the same thread's reused stream, the text is whole.
    EXPECT_EQ(text_of(payload).size(), 8u << 20);
}

TEST(FrameCodec, FrameLengthLimit) {
    // The limit is inclusive: 1024 is allowed under 1024 and 1025 is not.
    EXPECT_TRUE(net::frame_length_allowed(0, 1024));
    EXPECT_TRUE(net::frame_length_allowed(1024, 1024));
    EXPECT_FALSE(net::frame_length_allowed(1025, 1024));
    EXPECT_FALSE(net::frame_length_allowed(0xFFFFFFFF, net::default_max_frame_bytes));
}

}  // namespace
