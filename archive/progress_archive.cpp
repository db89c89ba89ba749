#include "archive/progress_archive.hpp"

#include "archive/front_archive.hpp"
#include "archive/text_io.hpp"

namespace boost::serialization {

template <class Archive>
void serialize(Archive& ar, evo::Search_progress& p, const unsigned int) {
    ar& make_nvp("evaluations", p.evaluations);
    ar& make_nvp("generations", p.generations);
    // Written before the front although declared after it, as peers have always read it.
    ar& make_nvp("active_threads", p.active_threads);
    ar& make_nvp("front", p.front);
}

}  // namespace boost::serialization

namespace archive {

std::string to_text(const evo::Search_progress& progress) { return write_text_items(progress); }

void from_text(const std::string& text, evo::Search_progress& progress) {
    evo::Search_progress read;
    read_text_items(text, read);
    progress = std::move(read);
}

}  // namespace archive
