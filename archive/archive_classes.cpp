// The derived archive classes, with the explicit instantiations of the archive library's
// templates for them; nothing else instantiates those templates.

#include "archive/base64_block.hpp"
#include "archive/number_text.hpp"
#include "archive/text_archive.hpp"
#include "archive/xml_archive.hpp"

#include <boost/archive/detail/archive_serializer_map.hpp>
#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/archive/impl/basic_text_iarchive.ipp>
#include <boost/archive/impl/basic_text_oarchive.ipp>
#include <boost/archive/impl/basic_xml_iarchive.ipp>
#include <boost/archive/impl/basic_xml_oarchive.ipp>
#include <boost/archive/impl/text_iarchive_impl.ipp>
#include <boost/archive/impl/text_oarchive_impl.ipp>
#include <boost/archive/impl/xml_iarchive_impl.ipp>
#include <boost/archive/impl/xml_oarchive_impl.ipp>
#include <boost/archive/codecvt_null.hpp>
#include <boost/math/special_functions/nonfinite_num_facets.hpp>


namespace boost {
namespace archive {

// Each of the four archive classes gets its serializer map, basic layer and impl layer
// instantiated here, so the calls these layers make into the derived class reach the overrides
// defined below.
template class detail::archive_serializer_map<::archive::Text_oarchive>;
template class basic_text_oarchive<::archive::Text_oarchive>;
template class text_oarchive_impl<::archive::Text_oarchive>;

template class detail::archive_serializer_map<::archive::Text_iarchive>;
template class basic_text_iarchive<::archive::Text_iarchive>;
template class text_iarchive_impl<::archive::Text_iarchive>;

template class detail::archive_serializer_map<::archive::Xml_oarchive>;
template class basic_xml_oarchive<::archive::Xml_oarchive>;
template class xml_oarchive_impl<::archive::Xml_oarchive>;

template class detail::archive_serializer_map<::archive::Xml_iarchive>;
template class basic_xml_iarchive<::archive::Xml_iarchive>;
template class xml_iarchive_impl<::archive::Xml_iarchive>;

}  // namespace archive
}  // namespace boost

namespace archive {

namespace {

// The header is written by the derived classes themselves, the XML writer's closing line by its
// finish(), and the XML reader never requires that line.
constexpr unsigned int open_flags = boost::archive::no_codecvt | boost::archive::no_header;
// The writers put this in their headers themselves, because open_flags keeps the library from
// writing its own.
constexpr const char* signature = "serialization::archive";

// Called once the library has read an object's tracking flag; a set flag ends the read.
[[noreturn]] void refuse_tracking() { throw Archive_error("tracked objects are not accepted"); }

}  // namespace

// Built once on first use and shared by every reader; with no flags the facet reads the non-finite
// names instead of refusing them.
const std::locale& reader_locale() {
    static const std::locale locale(std::locale(std::locale::classic(), new boost::archive::codecvt_null<char>),
                                    new boost::math::nonfinite_num_get<char>(0));
    return locale;
}

// Built the same way with the writer facet, so a non-finite value is written as a name the reader
// locale accepts.
const std::locale& writer_locale() {
    static const std::locale locale(std::locale(std::locale::classic(), new boost::archive::codecvt_null<char>),
                                    new boost::math::nonfinite_num_put<char>(0));
    return locale;
}

// ---- text writer ----

Text_oarchive::Text_oarchive(Output_text& out)
    : text_oarchive_impl<Text_oarchive>(out, open_flags), sink_(out.sink()) {
    *this << std::string(signature);
    *this << boost::serialization::library_version_type(library_version);
}

// The sink keeps no buffer of its own, so characters appended here and those written through
// the stream stay in order.
void Text_oarchive::put(char c) {
    // Appends bypass the stream, so a stream that has already failed must be caught here.
    if (os.fail()) throw boost::archive::archive_exception(boost::archive::archive_exception::output_stream_error);
    sink_.text().push_back(c);
}

void Text_oarchive::put_token(const char* text, std::size_t size) {
    if (os.fail()) throw boost::archive::archive_exception(boost::archive::archive_exception::output_stream_error);
    // newtoken() writes the pending separator through the stream, then the token's characters go
    // straight into the string.
    newtoken();
    sink_.text().append(text, size);
}

// write_number formats the value into a stack buffer of max_number_text characters, and the result
// is appended as one token without the stream's formatting.
void Text_oarchive::save(const double& v) {
    char buf[max_number_text];
    put_token(buf, write_number(buf, v));
}
void Text_oarchive::save(const float& v) {
    char buf[max_number_text];
    put_token(buf, write_number(buf, v));
}
// Each integer type is widened to 64 bits of its own signedness, so one signed and one unsigned
// writer cover them all.
void Text_oarchive::save(const int& v) {
    char buf[max_number_text];
    put_token(buf, write_number(buf, static_cast<std::int64_t>(v)));
}
void Text_oarchive::save(const unsigned int& v) {
    char buf[max_number_text];
    put_token(buf, write_number(buf, static_cast<std::uint64_t>(v)));
}
void Text_oarchive::save(const long& v) {
    char buf[max_number_text];
    put_token(buf, write_number(buf, static_cast<std::int64_t>(v)));
}
void Text_oarchive::save(const unsigned long& v) {
    char buf[max_number_text];
    put_token(buf, write_number(buf, static_cast<std::uint64_t>(v)));
}
void Text_oarchive::save(const long long& v) {
    char buf[max_number_text];
    put_token(buf, write_number(buf, static_cast<std::int64_t>(v)));
}
void Text_oarchive::save(const unsigned long long& v) {
    char buf[max_number_text];
    put_token(buf, write_number(buf, static_cast<std::uint64_t>(v)));
}

// Lets a caller, such as a data set's serializer, grow the text once before writing many blocks.
void Text_oarchive::reserve_text(std::size_t chars) { sink_.reserve_more(chars); }

void Text_oarchive::write_block(const void* data, std::size_t bytes) {
    // An empty block writes nothing, and the reader's read_block returns at once for zero bytes,
    // so the two stay in step.
    if (bytes == 0) return;
    if (os.fail()) throw boost::archive::archive_exception(boost::archive::archive_exception::output_stream_error);
    // Two more than the block, for the two line breaks. For 8 bytes: 11 base64 characters, no
    // break and one "=" make 12, so 14 are reserved.
    sink_.reserve_more(base64_block_length(bytes) + 2);
    os.put('\n');
    os.put('\n');
    write_base64(os, data, bytes);
    // The next token is then preceded by a line break, which read_base64 consumes as the block's
    // end.
    delimiter = eol;
}

// ---- text reader ----

Text_iarchive::Text_iarchive(Input_text& in)
    : text_iarchive_impl<Text_iarchive>(in, open_flags), Reader_bounds(in.buffer()) {
    // init() reads the signature and version that open_flags kept the base from reading; a version
    // above library_version is refused.
    init();
    if (get_library_version() > boost::serialization::library_version_type(library_version))
        throw boost::archive::archive_exception(boost::archive::archive_exception::unsupported_version);
}

void Text_iarchive::load(std::string& s) {
    long long size = 0;
    // Read as a signed 64-bit value, so a negative length is caught instead of wrapping to a huge
    // size.
    basic_text_iprimitive<std::istream>::load(size);
    if (size < 0) throw Archive_error("negative string length");
    // get() consumes the single separator between the length and the characters: for "3 abc" it
    // takes the space and leaves "abc" ahead.
    if (is.get() == std::char_traits<char>::eof() && size > 0) throw Archive_error("string cut short");
    // The length is checked against the characters remaining before any memory is taken, so a huge
    // claimed length fails without allocating.
    if (static_cast<unsigned long long>(size) > remaining()) throw Archive_error("string cut short");
    // The characters are copied straight from the span and then consumed, bypassing the stream's
    // formatted input.
    s.assign(buffer().current(), static_cast<std::size_t>(size));
    buffer().advance(static_cast<std::size_t>(size));
}

void Text_iarchive::read_block(void* data, std::size_t bytes) {
    if (bytes == 0) return;
    // read_base64 reads the span directly, so a stream that has already failed must be caught
    // first.
    if (is.fail()) throw boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error);
    read_base64(buffer(), data, bytes);
}

void Text_iarchive::load_override(boost::archive::tracking_type& t) {
    // The base reads the flag, and only after that can a set flag be refused.
    text_iarchive_impl<Text_iarchive>::load_override(t);
    if (t.t) refuse_tracking();
}

// ---- XML writer ----

Xml_oarchive::Xml_oarchive(Output_text& out) : xml_oarchive_impl<Xml_oarchive>(out, open_flags), sink_(out.sink()) {
    // With no_header the constructor writes the declaration and the root element itself; init() on
    // the reading side reads the signature and version attributes.
    put("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n");
    put("<!DOCTYPE boost_serialization>\n");
    put("<boost_serialization");
    write_attribute("signature", signature);
    write_attribute("version", static_cast<int>(library_version));
    put(">\n");
}

// Call once, after the last item, to close the root element the constructor opened.
void Xml_oarchive::finish() {
    if (os.fail()) throw boost::archive::archive_exception(boost::archive::archive_exception::output_stream_error);
    put("</boost_serialization>\n");
}

// No separator is written, because the element's tags delimit the number.
void Xml_oarchive::save(const double& v) {
    char buf[max_number_text];
    if (os.fail()) throw boost::archive::archive_exception(boost::archive::archive_exception::output_stream_error);
    os.write(buf, static_cast<std::streamsize>(write_number(buf, v)));
}
void Xml_oarchive::save(const float& v) {
    char buf[max_number_text];
    if (os.fail()) throw boost::archive::archive_exception(boost::archive::archive_exception::output_stream_error);
    os.write(buf, static_cast<std::streamsize>(write_number(buf, v)));
}

void Xml_oarchive::write_block(const char* name, const void* data, std::size_t bytes) {
    // save_start opens the element and end_preamble finishes its start tag, so the block sits
    // inside the element on a line of its own.
    save_start(name);
    end_preamble();
    if (os.fail()) throw boost::archive::archive_exception(boost::archive::archive_exception::output_stream_error);
    // One more than the block, for the leading line break.
    sink_.reserve_more(base64_block_length(bytes) + 1);
    os.put('\n');
    write_base64(os, data, bytes);
    // Tells save_end to indent the closing tag on a new line after the block.
    indent_next = true;
    save_end(name);
}

// ---- XML reader ----

Xml_iarchive::Xml_iarchive(Input_text& in)
    : xml_iarchive_impl<Xml_iarchive>(in, open_flags), Reader_bounds(in.buffer()) {
    // The same header and version check as the text reader.
    init();
    if (get_library_version() > boost::serialization::library_version_type(library_version))
        throw boost::archive::archive_exception(boost::archive::archive_exception::unsupported_version);
}

void Xml_iarchive::read_block(const char* name, void* data, std::size_t bytes) {
    load_start(name);
    if (is.fail()) throw boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error);
    // With the start tag consumed, the block's characters come next. read_base64 also takes the
    // white space after them, leaving the end tag for load_end.
    read_base64(buffer(), data, bytes);
    load_end(name);
}

void Xml_iarchive::load_start(const char* name) {
    // A null name marks an item without an element: no tag is read and the depth stays unchanged.
    if (name == nullptr) return;
    if (!gimpl->parse_start_tag(get_is()))
        throw boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error);
    ++element_depth_;
}

void Xml_iarchive::load_end(const char* name) {
    if (name == nullptr) return;
    if (!gimpl->parse_end_tag(get_is()))
        throw boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error);
    // When the depth comes back to zero the outermost element has closed, and its name is not
    // compared.
    if (--element_depth_ == 0) return;
    // Inner elements must close with the name they were opened under.
    if (gimpl->rv.object_name != name)
        throw boost::archive::xml_archive_exception(boost::archive::xml_archive_exception::xml_archive_tag_mismatch,
                                                    name);
}

void Xml_iarchive::load_override(boost::archive::tracking_type& t) {
    xml_iarchive_impl<Xml_iarchive>::load_override(t);
    // The same refusal of tracked objects as the text reader.
    if (t.t) refuse_tracking();
}

}  // namespace archive
