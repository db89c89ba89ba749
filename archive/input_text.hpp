#pragma once
// A read-only input stream over text the caller keeps alive, with the locale every archive
// reader uses; the readers look at the characters still ahead to bound what they allocate.

#include <cstddef>
#include <istream>
#include <locale>
#include <streambuf>
#include <string>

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
