#pragma once
// The records of one framed message as one archive text, and back. Framing, compression, sending
// and receiving work on these texts alone; this header is the only place that knows how a record
// becomes text.

#include <boost/archive/codecvt_null.hpp>
#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/math/special_functions/nonfinite_num_facets.hpp>
#include <boost/serialization/deque.hpp>
#include <boost/serialization/level.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/tracking.hpp>
#include <boost/serialization/utility.hpp>

#include <locale>
#include <sstream>
#include <string>
#include <tuple>

namespace net {

namespace detail {

// Records written one after another as top-level items of one archive: the sequence itself
// carries no class information, so its text is that of the records in order.
template <class... Rs>
struct Record_sequence {
    std::tuple<Rs&...> records;

    template <class Archive>
    void serialize(Archive& archive, const unsigned int /*version*/) {
        std::apply([&archive](auto&... record) { ((archive & record), ...); }, records);
    }
};

// The archive text of one record, taken before the archive closes (its closing line end belongs
// to no payload). Written with the library's stock text archive until the version-9 archive
// writer takes its place here.
template <class R>
std::string archive_text_of(const R& record) {
    std::ostringstream stream;
    stream.imbue(std::locale(std::locale(std::locale::classic(), new boost::archive::codecvt_null<char>),
                             new boost::math::nonfinite_num_put<char>(0)));
    boost::archive::text_oarchive archive(stream, boost::archive::no_codecvt);
    archive << record;
    return stream.str();
}

// Reads one record from an archive text; throws the archive's exception on refusal.
template <class R>
void read_archive_text(const std::string& text, R& record) {
    std::istringstream stream(text);
    stream.imbue(std::locale(std::locale(std::locale::classic(), new boost::archive::codecvt_null<char>),
                             new boost::math::nonfinite_num_get<char>(0)));
    boost::archive::text_iarchive archive(stream, boost::archive::no_codecvt);
    archive >> record;
}

}  // namespace detail

// The archive text of a message made of the given records, in order.
template <class R>
std::string to_message_text(const R& record) {
    return detail::archive_text_of(record);
}

template <class R1, class R2, class... Rs>
std::string to_message_text(const R1& first, const R2& second, const Rs&... rest) {
    const detail::Record_sequence<const R1, const R2, const Rs...> sequence{std::tie(first, second, rest...)};
    return detail::archive_text_of(sequence);
}

// Reads the records of a message, in order, into objects the caller constructed; throws on refusal.
template <class R>
void from_message_text(const std::string& text, R& record) {
    detail::read_archive_text(text, record);
}

template <class R1, class R2, class... Rs>
void from_message_text(const std::string& text, R1& first, R2& second, Rs&... rest) {
    detail::Record_sequence<R1, R2, Rs...> sequence{std::tie(first, second, rest...)};
    detail::read_archive_text(text, sequence);
}

}  // namespace net

namespace boost {
namespace serialization {

template <class... Rs>
struct implementation_level<net::detail::Record_sequence<Rs...>> {
    typedef mpl::integral_c_tag tag;
    typedef mpl::int_<object_serializable> type;
    BOOST_STATIC_CONSTANT(int, value = object_serializable);
};

template <class... Rs>
struct tracking_level<net::detail::Record_sequence<Rs...>> {
    typedef mpl::integral_c_tag tag;
    typedef mpl::int_<track_never> type;
    BOOST_STATIC_CONSTANT(int, value = track_never);
};

}  // namespace serialization
}  // namespace boost
