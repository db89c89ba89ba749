#pragma once
// Standard containers in archives: a count, an item version and the items, read one item at a
// time after the count has been checked against the text that remains, so that a few bytes
// claiming billions of items allocate nothing. Vectors of numbers carry no class information.
// This replaces the archive library's own container support, which must not be included
// beside it.

#include <cstdint>
#include <deque>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/serialization/collection_traits.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/split_free.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/version.hpp>

#include "archive/archive_error.hpp"

BOOST_SERIALIZATION_COLLECTION_TRAITS(std::vector)

namespace archive {

// Fewest characters an item takes in any archive: a separator and one character.
constexpr std::size_t min_item_chars = 2;

// Most items a received collection of T may announce. Types whose items grow from a few
// characters into far more memory than their text (a fixed-length list each) lower it to what
// the system can use.
template <class T>
struct max_received_items : std::integral_constant<std::int64_t, INT64_MAX> {};

template <class Archive, class Container>
void save_items(Archive& ar, const Container& c) {
    const std::uint64_t count = c.size();
    ar << boost::serialization::make_nvp("count", count);
    const unsigned int item_version = boost::serialization::version<typename Container::value_type>::value;
    ar << boost::serialization::make_nvp("item_version", item_version);
    for (const auto& item : c) ar << boost::serialization::make_nvp("item", item);
}

// Reads the count and item version, then each item into a default-constructed value that is
// appended; the container is emptied first.
template <class Archive, class Container>
void load_items(Archive& ar, Container& c) {
    std::int64_t count = 0;
    ar >> boost::serialization::make_nvp("count", count);
    ar.check_count(count, min_item_chars, "item count");
    if (count > max_received_items<typename Container::value_type>::value)
        throw Archive_error("item count " + std::to_string(count) + " is above the " +
                            std::to_string(max_received_items<typename Container::value_type>::value) +
                            " items that can be used");
    unsigned int item_version = 0;
    ar >> boost::serialization::make_nvp("item_version", item_version);
    c.clear();
    for (std::int64_t i = 0; i < count; ++i) {
        typename Container::value_type item{};
        ar >> boost::serialization::make_nvp("item", item);
        c.push_back(std::move(item));
    }
}

template <class Archive, class Container>
void pass_items(Archive& ar, Container& c) {
    if constexpr (Archive::is_saving::value) save_items(ar, c);
    else load_items(ar, c);
}

}  // namespace archive

namespace boost::serialization {

template <class Archive, class T, class A>
void serialize(Archive& ar, std::vector<T, A>& v, const unsigned int) {
    ::archive::pass_items(ar, v);
}

template <class Archive, class T, class A>
void serialize(Archive& ar, std::deque<T, A>& d, const unsigned int) {
    ::archive::pass_items(ar, d);
}

template <class Archive, class F, class S>
void serialize(Archive& ar, std::pair<F, S>& p, const unsigned int) {
    ar& make_nvp("first", const_cast<std::remove_const_t<F>&>(p.first));
    ar& make_nvp("second", p.second);
}

}  // namespace boost::serialization
