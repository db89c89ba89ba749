// The legacy data set in XML: sizes and base64 blocks of raw 32-bit values, or (read only) one
// element per number.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_error.hpp"
#include "archive/base64_block.hpp"
#include "archive/collections.hpp"
#include "archive/legacy_archive.hpp"
#include "archive/text_io.hpp"

// Writes and reads the legacy data set as an XML record. A flag chooses between two forms: in the
// binary form each vector gets a size element and each matrix gets rows and columns elements,
// followed by a block of raw bytes; the element-per-number form is accepted only when reading.
// Every count read is checked against 0 .. max_legacy_values, and each binary block against the
// characters still unread, before anything is resized. Blocks copy the memory of the values byte
// for byte, so both element types must be exactly four bytes.
static_assert(sizeof(float) == 4 && sizeof(std::int32_t) == 4, "blocks hold 32-bit values");

namespace quorix {

namespace {

using Matrix = boost::numeric::ublas::matrix<float>;
using boost::serialization::make_nvp;

// Callers widen counts to long long so that a product such as rows * cols is tested here before it
// is narrowed to size_t.
void check_size(long long n, const std::string& what) {
    if (n < 0 || n > archive::max_legacy_values) throw archive::Archive_error(what + " is outside 0 .. 2^30 - 1");
}

// The element-per-number form of a matrix: its rows, columns and storage, read only.
struct Matrix_elements {
    Matrix* matrix;
};
struct Matrix_storage {
    std::vector<float> values;
};

}  // namespace

// The size element and block of one vector, in either direction.
template <class Archive, class T>
void serialize_vector_binary(Archive& ar, const std::string& name, std::vector<T>& v) {
    const std::string size_name = name + "_size__";
    if constexpr (Archive::is_saving::value) {
        const int size = static_cast<int>(v.size());
        ar << make_nvp(size_name.c_str(), size);
        // An empty vector writes only its size element; the reader skips read_block for size 0, so
        // the two sides stay in step.
        if (size >= 1) ar.write_block(name.c_str(), v.data(), v.size() * sizeof(T));
    } else {
        int size = 0;
        ar >> make_nvp(size_name.c_str(), size);
        check_size(size, size_name);
        const std::size_t bytes = static_cast<std::size_t>(size) * sizeof(T);
        // Compares the encoded length of the block with the unread payload before resizing, so a
        // large declared size throws Archive_error instead of allocating memory that the text
        // cannot fill.
        if (archive::base64_length(bytes) > ar.remaining())
            throw archive::Archive_error(name + " exceeds what the payload can hold");
        v.resize(static_cast<std::size_t>(size));
        if (size >= 1) ar.read_block(name.c_str(), v.data(), bytes);
    }
}

// The two size elements and block of one matrix, in either direction.
template <class Archive>
void serialize_matrix_binary(Archive& ar, const std::string& name, Matrix& m) {
    const std::string rows_name = name + "_rows__", cols_name = name + "_cols__";
    if constexpr (Archive::is_saving::value) {
        const int rows = static_cast<int>(m.size1()), cols = static_cast<int>(m.size2());
        ar << make_nvp(rows_name.c_str(), rows);
        ar << make_nvp(cols_name.c_str(), cols);
        // The whole contiguous storage goes out as one block, so rows and cols alone must describe
        // how it is laid out.
        if (m.data().size() >= 1) ar.write_block(name.c_str(), &m.data()[0], m.data().size() * sizeof(float));
    } else {
        int rows = 0, cols = 0;
        ar >> make_nvp(rows_name.c_str(), rows);
        ar >> make_nvp(cols_name.c_str(), cols);
        check_size(rows, rows_name);
        check_size(cols, cols_name);
        // Each side is at most 2^30 - 1, so the product cannot overflow long long; check_size then
        // caps it, which refuses 40000 x 40000 = 1.6e9 even though each side passes.
        const long long n = static_cast<long long>(rows) * cols;
        check_size(n, name + " values");
        const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(float);
        if (archive::base64_length(bytes) > ar.remaining())
            throw archive::Archive_error(name + " exceeds what the payload can hold");
        // Passing false drops the old contents; read_block then fills the storage directly.
        m.resize(static_cast<std::size_t>(rows), static_cast<std::size_t>(cols), false);
        if (n >= 1) ar.read_block(name.c_str(), &m.data()[0], bytes);
    }
}

}  // namespace quorix

namespace boost::serialization {

template <class Archive>
void serialize(Archive& ar, quorix::Matrix_storage& s, const unsigned int) {
    static_assert(Archive::is_loading::value, "the element-per-number form is never written");
    long long size = 0;
    ar >> make_nvp("size", size);
    // The declared count is checked against the payload before any item is pushed.
    ar.check_count(size, ::archive::min_item_chars, "matrix storage size");
    s.values.clear();
    for (long long i = 0; i < size; ++i) {
        float x = 0;
        ar >> make_nvp("item", x);
        s.values.push_back(x);
    }
}

template <class Archive>
void serialize(Archive& ar, quorix::Matrix_elements& e, const unsigned int) {
    static_assert(Archive::is_loading::value, "the element-per-number form is never written");
    long long rows = 0, cols = 0;
    ar >> make_nvp("size1", rows);
    ar >> make_nvp("size2", cols);
    quorix::check_size(rows, "size1");
    quorix::check_size(cols, "size2");
    // The product is checked before the storage is read, so storage that is too large is refused
    // early.
    quorix::check_size(rows * cols, "size1 x size2");
    quorix::Matrix_storage storage;
    ar >> make_nvp("data", storage);
    // A storage count different from size1 x size2 would make the copy below overrun or underfill
    // the resized matrix.
    if (static_cast<long long>(storage.values.size()) != rows * cols)
        throw ::archive::Archive_error("matrix storage does not hold size1 x size2 values");
    e.matrix->resize(static_cast<std::size_t>(rows), static_cast<std::size_t>(cols), false);
    std::copy(storage.values.begin(), storage.values.end(), e.matrix->data().begin());
}

template <class Archive>
void serialize(Archive& ar, quorix::data_set& d, const unsigned int) {
    // Saving leaves this true, so the writer always takes the binary branch; the element form is
    // reached only when loading.
    bool binary = true;
    ar& make_nvp("binary_format", binary);
    if (binary) {
        quorix::serialize_vector_binary(ar, "r_", d.r_);
        quorix::serialize_vector_binary(ar, "t_", d.t_);
        quorix::serialize_vector_binary(ar, "w_", d.w_);
        quorix::serialize_matrix_binary(ar, "X_", d.X_);
        quorix::serialize_matrix_binary(ar, "Y_", d.Y_);
    } else if constexpr (Archive::is_loading::value) {
        ar >> make_nvp("r_", d.r_);
        ar >> make_nvp("t_", d.t_);
        ar >> make_nvp("w_", d.w_);
        // These vectors were read whole before their sizes could be checked, so the limits are
        // applied afterwards.
        for (const auto* v : {&d.t_, &d.w_}) quorix::check_size(static_cast<long long>(v->size()), "vector size");
        quorix::check_size(static_cast<long long>(d.r_.size()), "vector size");
        quorix::Matrix_elements x{&d.X_}, y{&d.Y_};
        ar >> make_nvp("X_", x);
        ar >> make_nvp("Y_", y);
    }
    // The names follow both forms alike.
    ar& make_nvp("X_symbols_", d.X_symbols_);
    ar& make_nvp("Y_symbols_", d.Y_symbols_);
}

}  // namespace boost::serialization

namespace archive {

std::string to_xml(const quorix::data_set& data) { return write_xml_record(data, "data_set"); }

void from_xml(const std::string& text, quorix::data_set& data) {
    quorix::data_set read;
    read_xml_record(text, read);
    // Swapping moves the read members in without copying the matrices.
    data.swap(read);
}

}  // namespace archive
