#pragma once
// The record of one framed message as its archive text, and back. Framing, compression, sending
// and receiving work on these texts alone; this header is the only place that knows how a record
// becomes text: the archive layer's version-9 payloads. The protocol's records have their own
// entry points, whose readers check a record from outside and refuse it whole with an
// archive::Archive_error; any other serialisable record travels as a plain version-9 text archive.

#include <string>
#include <type_traits>
#include <utility>

#include "archive/error_code.hpp"
#include "archive/progress_archive.hpp"
#include "archive/reply_archive.hpp"
#include "archive/request_payloads.hpp"
#include "archive/settings_archive.hpp"
#include "archive/text_io.hpp"

namespace net {

namespace message_detail {

template <class R, class = void>
struct has_record_entry : std::false_type {};
template <class R>
struct has_record_entry<R, std::void_t<decltype(archive::to_text(std::declval<const R&>())),
                                       decltype(archive::from_text(std::string(), std::declval<R&>()))>>
    : std::true_type {};

}  // namespace message_detail

// The archive text of a message's record.
template <class R>
std::string to_message_text(const R& record) {
    if constexpr (message_detail::has_record_entry<R>::value) return archive::to_text(record);
    else return archive::write_text_items(record);
}

// Reads a message's record into an object the caller constructed; throws on refusal.
template <class R>
void from_message_text(const std::string& text, R& record) {
    if constexpr (message_detail::has_record_entry<R>::value) archive::from_text(text, record);
    else archive::read_text_items(text, record);
}

}  // namespace net
