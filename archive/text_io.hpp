#pragma once
// Writing one record as a text or XML archive payload and reading it back, shared by the
// record files. Included only by translation units that instantiate archive code.

#include <exception>
#include <string>

#include <boost/serialization/nvp.hpp>

#include "archive/archive_error.hpp"
#include "archive/text_archive.hpp"
#include "archive/xml_archive.hpp"
#include "math/cancel_point.hpp"

namespace archive {

// Runs a read, turning every failure into an Archive_error that keeps the original text; a
// cancelled job's end passes through as it is.
template <class Read>
void guarded_read(Read&& read) {
    try {
        read();
    } catch (const Archive_error&) {
        throw;
    } catch (const kx::Job_cancelled&) {
        throw;
    } catch (const kx::Work_too_heavy&) {
        throw;
    } catch (const std::exception& e) {
        throw Archive_error(e.what());
    }
}

// The text archive of the given top-level items, taken before the archive closes.
template <class... Items>
std::string write_text_items(const Items&... items) {
    Output_text out;
    Text_oarchive ar(out);
    (ar << ... << items);
    return out.take();
}

// Reads the given top-level items, in order, from a text archive.
template <class... Items>
void read_text_items(const std::string& text, Items&... items) {
    guarded_read([&] {
        Input_text in(text);
        Text_iarchive ar(in);
        (ar >> ... >> items);
    });
}

// The complete XML archive of one record under the given root element name, closing line
// included.
template <class R>
std::string write_xml_record(const R& record, const char* root) {
    Output_text out;
    Xml_oarchive ar(out);
    ar << boost::serialization::make_nvp(root, record);
    ar.finish();
    return out.take();
}

// Reads one record from an XML archive; the root element's name is not compared, and what
// follows the record (the closing root line, or nothing) is not read.
template <class R>
void read_xml_record(const std::string& text, R& record) {
    guarded_read([&] {
        Input_text in(text);
        Xml_iarchive ar(in);
        ar >> boost::serialization::make_nvp("record", record);
    });
}

}  // namespace archive
