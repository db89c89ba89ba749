/*
 * Writes the reply record as a text archive of one item, flag before message, and reads it back in
 * that order.
 */
#include "archive/reply_archive.hpp"

#include <boost/serialization/string.hpp>

#include "archive/text_io.hpp"

namespace boost::serialization {

template <class Archive>
void serialize(Archive& ar, net::Error_code& reply, const unsigned int) {
    ar& make_nvp("error", reply.error);
    ar& make_nvp("message", reply.message);
}

}  // namespace boost::serialization

namespace archive {

std::string to_text(const net::Error_code& reply) { return write_text_items(reply); }

void from_text(const std::string& text, net::Error_code& reply) {
    // The read lands in a fresh record, so a throw leaves reply as it was.
    net::Error_code read;
    read_text_items(text, read);
    reply = std::move(read);
}

}  // namespace archive
