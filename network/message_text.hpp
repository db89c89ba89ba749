#pragma once
// The record of one framed message as its archive text, and back. Framing, compression, sending
// and receiving work on these texts alone; this header is the only place that knows how a record
// becomes text.
//
// Until the version-9 archive writers and readers (archive::to_text and archive::from_text) are in
// the tree, records are written here with the library's stock text archive, under the same stream
// set-up: classic locale, no code conversion, non-finite numbers as nan and inf, the text taken
// before the archive closes.

#include <boost/archive/codecvt_null.hpp>
#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/math/special_functions/nonfinite_num_facets.hpp>
#include <boost/serialization/string.hpp>

#include <locale>
#include <sstream>
#include <string>

#include "archive/error_code.hpp"

namespace net {

// The archive text of a message's record.
template <class R>
std::string to_message_text(const R& record) {
    std::ostringstream stream;
    stream.imbue(std::locale(std::locale(std::locale::classic(), new boost::archive::codecvt_null<char>),
                             new boost::math::nonfinite_num_put<char>(0)));
    boost::archive::text_oarchive archive(stream, boost::archive::no_codecvt);
    archive << record;
    return stream.str();
}

// Reads a message's record into an object the caller constructed; throws on refusal.
template <class R>
void from_message_text(const std::string& text, R& record) {
    std::istringstream stream(text);
    stream.imbue(std::locale(std::locale(std::locale::classic(), new boost::archive::codecvt_null<char>),
                             new boost::math::nonfinite_num_get<char>(0)));
    boost::archive::text_iarchive archive(stream, boost::archive::no_codecvt);
    archive >> record;
}

// The reply record as the stock archive writes it: the flag, then the message.
template <class Archive>
void serialize(Archive& archive, Error_code& reply, const unsigned int /*version*/) {
    archive & reply.error;
    archive & reply.message;
}

}  // namespace net
