#pragma once
// XML archives in the forms of archive library version 9: the root names version 9, numbers
// as in the text archives, writers end with the closing root line, readers refuse later
// versions, bound every length by the text that remains and accept a payload with or without
// its closing root line.

#include <cstddef>
#include <ostream>
#include <string>

#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>

#include "archive/archive_streams.hpp"
#include "archive/reader_bounds.hpp"

namespace archive {

class Xml_oarchive : public boost::archive::xml_oarchive_impl<Xml_oarchive> {
public:
    // Writes the prologue and the root start tag.
    explicit Xml_oarchive(Output_text& out);

    // Writes the closing root line "</boost_serialization>", after the last record. A reader built
    // on the archive library parses that line when it is destroyed and cannot do without it.
    void finish();

    // Writes an element holding bytes as base64 in lines of 72 characters.
    void write_block(const char* name, const void* data, std::size_t bytes);

    using xml_oarchive_impl<Xml_oarchive>::save;
    void save(const double& v);
    void save(const float& v);

private:
    String_sink& sink_;
};

class Xml_iarchive : public boost::archive::xml_iarchive_impl<Xml_iarchive>, public Reader_bounds {
public:
    // Reads and checks the prologue and root; throws boost::archive::archive_exception for
    // another signature or a library version above 9.
    explicit Xml_iarchive(Input_text& in);

    // Reads an element holding exactly `bytes` bytes of base64 (see read_base64).
    void read_block(const char* name, void* data, std::size_t bytes);

    template <class T>
    void load_override(T& t) {
        item_read();
        xml_iarchive_impl<Xml_iarchive>::load_override(t);
    }
    // As for text archives: tracked objects are refused.
    void load_override(boost::archive::tracking_type& t);

    // Start and end tags of a named element. The end tag's name must be the expected one, except
    // at the root; the comparison never reads past either name.
    void load_start(const char* name);
    void load_end(const char* name);

private:
    unsigned int element_depth_ = 0;
};

}  // namespace archive
