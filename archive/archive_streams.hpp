#pragma once
// The streams archives are written to and read from: output straight into a string that is
// handed over without a copy, and input over text the caller keeps alive, through which the
// readers see the characters still ahead to bound what they allocate.

#include <cstddef>
#include <istream>
#include <locale>
#include <streambuf>
#include <string>
#include <utility>

namespace archive {

// Stream buffer over a caller's characters; nothing is copied.
class Span_buf : public std::streambuf {
public:
    Span_buf(const char* data, std::size_t size) {
        char* p = const_cast<char*>(data);  // the get area is never written through
        setg(p, p, p + size);
    }
    // Characters not yet read.
    std::size_t remaining() const noexcept { return static_cast<std::size_t>(egptr() - gptr()); }
    // The next unread character; end() when none is left.
    const char* current() const noexcept { return gptr(); }
    const char* end() const noexcept { return egptr(); }
    // Consumes n characters; n <= remaining().
    void advance(std::size_t n) noexcept { setg(eback(), gptr() + n, egptr()); }
};

// The classic locale with the null code conversion and the non-finite number reader, so that
// nan, -nan, inf and -inf read as the values they name.
const std::locale& reader_locale();
// The classic locale with the null code conversion and the non-finite number writer.
const std::locale& writer_locale();

// Stream buffer that appends to a string it owns.
class String_sink : public std::streambuf {
public:
    // The text written so far.
    std::string& text() noexcept { return text_; }
    // Makes room for n more characters. Growth is geometric, with room to spare for the tokens
    // that follow a large block, since moving a large text costs a fresh copy of it.
    void reserve_more(std::size_t n) {
        const std::size_t need = text_.size() + n;
        if (need <= text_.capacity()) return;
        const std::size_t spare = need + need / 8 + 4096;
        text_.reserve(spare > 2 * text_.capacity() ? spare : 2 * text_.capacity());
    }

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) text_.push_back(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        text_.append(s, static_cast<std::size_t>(n));
        return n;
    }

private:
    std::string text_;
};

// An output stream into a string, imbued with writer_locale().
class Output_text : public std::ostream {
public:
    Output_text() : std::ostream(nullptr) {
        rdbuf(&sink_);
        imbue(writer_locale());
    }
    String_sink& sink() noexcept { return sink_; }
    // Hands the text over; the stream is left empty.
    std::string take() { return std::move(sink_.text()); }

private:
    String_sink sink_;
};

// An input stream over text, imbued with reader_locale().
class Input_text : public std::istream {
public:
    explicit Input_text(const std::string& text) : Input_text(text.data(), text.size()) {}
    Input_text(const char* data, std::size_t size) : std::istream(nullptr), buf_(data, size) {
        rdbuf(&buf_);
        imbue(reader_locale());
    }
    Span_buf& buffer() noexcept { return buf_; }

private:
    Span_buf buf_;
};

}  // namespace archive
