// The legacy solution, progress, server and front records in XML.

#include <cmath>

#include "archive/collections.hpp"
#include "archive/legacy_archive.hpp"
#include "archive/text_io.hpp"

namespace boost::serialization {

// The fields travel in a fixed order and the class version is ignored, so a reader must take them
// in exactly this order.
template <class Archive>
void serialize(Archive& ar, quorix::solution_info& s, const unsigned int) {
    // For example, a fitness of -0.5 in the text reads back as 0.5.
    ar& make_nvp("text_", s.text_);
    ar& make_nvp("score_", s.score_);
    ar& make_nvp("fitness_", s.fitness_);
    ar& make_nvp("complexity_", s.complexity_);
    ar& make_nvp("age_", s.age_);
    // A read solution never holds a negative fitness; NaN stays as it is.
    if constexpr (Archive::is_loading::value)
        if (s.fitness_ < 0) s.fitness_ = -s.fitness_;
}

// The nested solution goes through the solution_info serializer above, so its fitness rule applies
// here too.
template <class Archive>
void serialize(Archive& ar, quorix::search_progress& p, const unsigned int) {
    ar& make_nvp("solution_", p.solution_);
    ar& make_nvp("generations_", p.generations_);
    ar& make_nvp("generations_per_sec_", p.generations_per_sec_);
    ar& make_nvp("evaluations_", p.evaluations_);
    ar& make_nvp("evaluations_per_sec_", p.evaluations_per_sec_);
    ar& make_nvp("total_population_size_", p.total_population_size_);
}

// The order of these fields is the order a peer must write and read them in.
template <class Archive>
void serialize(Archive& ar, quorix::server_info& s, const unsigned int) {
    ar& make_nvp("hostname_", s.hostname_);
    ar& make_nvp("operating_system_", s.operating_system_);
    ar& make_nvp("quorix_version_", s.quorix_version_);
    ar& make_nvp("cpu_cores_", s.cpu_cores_);
}

// Each element goes through the solution_info serializer, so every solution read into a front has
// a non-negative or NaN fitness.
template <class Archive>
void serialize(Archive& ar, quorix::solution_frontier& f, const unsigned int) {
    ar& make_nvp("front_", f.front_);
}

}  // namespace boost::serialization

namespace archive {

namespace {

// Reads into a fresh record and swaps it in only when the whole read succeeded.
template <class R>
void read_fresh(const std::string& text, R& record) {
    // The record is filled into a default-constructed R. If read_xml_record throws, the swap below
    // is never reached, and the caller's record keeps its old content.
    R read;
    read_xml_record(text, read);
    // The old content ends up in read and is discarded on return.
    std::swap(record, read);
}

}  // namespace

std::string to_xml(const std::vector<quorix::solution_info>& solutions) {
    return write_xml_record(solutions, "vector_solution_info");
}
// The vector's previous elements are replaced, not appended to.
void from_xml(const std::string& text, std::vector<quorix::solution_info>& solutions) { read_fresh(text, solutions); }

std::string to_xml(const quorix::search_progress& progress) { return write_xml_record(progress, "search_progress"); }
void from_xml(const std::string& text, quorix::search_progress& progress) { read_fresh(text, progress); }

std::string to_xml(const quorix::server_info& server) { return write_xml_record(server, "server_info"); }
void from_xml(const std::string& text, quorix::server_info& server) { read_fresh(text, server); }

std::string to_xml(const quorix::solution_frontier& front) { return write_xml_record(front, "solution_frontier"); }
void from_xml(const std::string& text, quorix::solution_frontier& front) { read_fresh(text, front); }

}  // namespace archive
