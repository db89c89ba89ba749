#pragma once
// Text archives in the forms of archive library version 9: the header names version 9,
// doubles and floats travel in general notation with 17 and 8 significant digits, and readers
// refuse later library versions and bound every length by the text that remains.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>

#include "archive/archive_streams.hpp"
#include "archive/reader_bounds.hpp"

namespace archive {

// The archive library version whose forms peers exchange.
constexpr unsigned int library_version = 9;

class Text_oarchive : public boost::archive::text_oarchive_impl<Text_oarchive> {
public:
    // Writes the header.
    explicit Text_oarchive(Output_text& out);

    // Writes bytes as a block: two line breaks, base64, and the next token on a new line.
    void write_block(const void* data, std::size_t bytes);
    // Makes room for this many more characters before a record with large blocks is written.
    void reserve_text(std::size_t chars);

    // One character straight into the text; the token separators take this path.
    void put(char c);

    using text_oarchive_impl<Text_oarchive>::save;
    void save(const double& v);
    void save(const float& v);
    void save(const int& v);
    void save(const unsigned int& v);
    void save(const long& v);
    void save(const unsigned long& v);
    void save(const long long& v);
    void save(const unsigned long long& v);

private:
    void put_token(const char* text, std::size_t size);

    String_sink& sink_;
};

class Text_iarchive : public boost::archive::text_iarchive_impl<Text_iarchive>, public Reader_bounds {
public:
    // Reads and checks the header; throws boost::archive::archive_exception for another
    // signature or a library version above 9.
    explicit Text_iarchive(Input_text& in);

    // Reads a block of exactly `bytes` bytes (see read_base64).
    void read_block(void* data, std::size_t bytes);

    using text_iarchive_impl<Text_iarchive>::load;
    // A string: its length, one separating character, then that many characters, which must
    // all be there.
    void load(std::string& s);

    template <class T>
    void load_override(T& t) {
        item_read();
        text_iarchive_impl<Text_iarchive>::load_override(t);
    }
    // Objects of this system are never tracked; a tracked object would make the reader follow
    // object references, so such input is refused.
    void load_override(boost::archive::tracking_type& t);
};

}  // namespace archive
