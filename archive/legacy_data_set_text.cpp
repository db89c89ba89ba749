// The text data file: a first line that names the columns (or already holds values), then the
// values as decimal text, read into the legacy data set.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <istream>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/lexical_cast/try_lexical_convert.hpp>

#include "archive/cell_number.hpp"
#include "archive/legacy_data_set.hpp"

namespace quorix {

namespace {

constexpr char bad_stream_text[] = "Bad file stream";
constexpr char invalid_text[] = "Final data set is incomplete or invalid";

// A byte class table: which bytes separate tokens on the first line and in the data part.
struct Separators {
    std::array<bool, 256> first_line{};
    std::array<bool, 256> data{};
    Separators() {
        for (unsigned char c : std::string_view("% \t\r\n")) first_line[c] = true;
        for (unsigned char c : std::string_view(", \t\r\n")) data[c] = true;
    }
};
const Separators separators;

// Thrown when the text passes one of the limits; read_text turns it into its error text.
struct Over_limit {
    std::string text;
};

// The bytes of a stream buffer in blocks, never more than the byte limit and one beyond it.
class Byte_source {
public:
    static constexpr int end_of_text = -1;

    Byte_source(std::streambuf& buffer, std::size_t max_bytes)
        : buffer_(buffer), max_bytes_(max_bytes), block_(std::size_t{1} << 16) {}

    // The next byte, or end_of_text.
    int get() {
        if (next_ == end_ && !refill()) return end_of_text;
        return static_cast<unsigned char>(*next_++);
    }

    // Skips the bytes that the table marks; false at the end of the text.
    bool skip(const std::array<bool, 256>& marked) {
        for (;;) {
            while (next_ != end_ && marked[static_cast<unsigned char>(*next_)]) ++next_;
            if (next_ != end_) return true;
            if (!refill()) return false;
        }
    }

    // Appends the bytes up to the next one that the table marks, then consumes that one and
    // returns it; end_of_text when the text ends first.
    int take_until(const std::array<bool, 256>& marked, std::string& out) {
        for (;;) {
            const char* start = next_;
            while (next_ != end_ && !marked[static_cast<unsigned char>(*next_)]) ++next_;
            out.append(start, next_);
            if (next_ != end_) return static_cast<unsigned char>(*next_++);
            if (!refill()) return end_of_text;
        }
    }

private:
    bool refill() {
        if (ended_) return false;
        const std::size_t allowed = max_bytes_ - std::min(max_bytes_, taken_) + 1;
        const std::streamsize asked = static_cast<std::streamsize>(std::min(block_.size(), allowed));
        const std::streamsize got = buffer_.sgetn(block_.data(), asked);
        if (got <= 0) {
            ended_ = true;
            return false;
        }
        taken_ += static_cast<std::size_t>(got);
        if (taken_ > max_bytes_)
            throw Over_limit{"Data file is larger than " + std::to_string(max_bytes_) + " bytes"};
        next_ = block_.data();
        end_ = next_ + got;
        return true;
    }

    std::streambuf& buffer_;
    std::size_t max_bytes_;
    std::vector<char> block_;
    const char* next_ = nullptr;
    const char* end_ = nullptr;
    std::size_t taken_ = 0;
    bool ended_ = false;
};

// What one cell of every row feeds.
enum class Cell_role : std::uint8_t { none, r, t, w, input, output };

// How the first line lays out the cells of each row.
enum class First_line_kind { header, values, names };

struct Column_plan {
    First_line_kind kind = First_line_kind::names;
    std::vector<Cell_role> roles;  // one per cell, in file order
    std::size_t inputs = 0;        // cells that feed X_
    std::size_t outputs = 0;       // cells that feed Y_
    bool has_r = false, has_t = false, has_w = false;
};

// The first line's tokens: separators at both ends dropped, the rest cut at every run of them;
// a line of separators only is one empty token.
std::vector<std::string> first_line_tokens(const std::string& line) {
    std::vector<std::string> tokens;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && separators.first_line[static_cast<unsigned char>(line[at])]) ++at;
        if (at == line.size()) break;
        const std::size_t start = at;
        while (at < line.size() && !separators.first_line[static_cast<unsigned char>(line[at])]) ++at;
        tokens.emplace_back(line, start, at - start);
    }
    if (tokens.empty()) tokens.emplace_back();
    return tokens;
}

bool is_bar(const std::string& token) { return token == "|"; }

// Classifies the first line, lays out the cells and stores the names it gives.
Column_plan plan_columns(const std::vector<std::string>& tokens, data_set& record) {
    Column_plan plan;
    std::vector<std::size_t> bars;
    for (std::size_t k = 0; k < tokens.size(); ++k)
        if (is_bar(tokens[k])) bars.push_back(k);

    double first = 0.0;
    if (bars.size() == 2) {
        plan.kind = First_line_kind::header;
        const std::size_t b1 = bars[0], b2 = bars[1];
        plan.roles.assign(b1, Cell_role::none);
        // The last of repeated r, t or w names feeds the member; earlier ones are read and dropped.
        const std::pair<const char*, Cell_role> special[] = {{"r", Cell_role::r}, {"t", Cell_role::t}, {"w", Cell_role::w}};
        for (const auto& [name, role] : special)
            for (std::size_t k = b1; k-- > 0;)
                if (tokens[k] == name) {
                    plan.roles[k] = role;
                    break;
                }
        plan.inputs = b2 - b1 - 1;
        plan.outputs = tokens.size() - b2 - 1;
        plan.roles.insert(plan.roles.end(), plan.inputs, Cell_role::input);
        plan.roles.insert(plan.roles.end(), plan.outputs, Cell_role::output);
        record.X_symbols_.assign(tokens.begin() + static_cast<std::ptrdiff_t>(b1 + 1), tokens.begin() + static_cast<std::ptrdiff_t>(b2));
        record.Y_symbols_.assign(tokens.begin() + static_cast<std::ptrdiff_t>(b2 + 1), tokens.end());
    } else {
        plan.kind = boost::conversion::try_lexical_convert(tokens[0], first) ? First_line_kind::values
                                                                             : First_line_kind::names;
        plan.inputs = tokens.size() - bars.size();
        plan.roles.assign(plan.inputs, Cell_role::input);
        // A names line keeps its bars among the names, which the validity test then refuses.
        if (plan.kind == First_line_kind::names) record.X_symbols_ = tokens;
    }
    for (Cell_role role : plan.roles) {
        plan.has_r |= role == Cell_role::r;
        plan.has_t |= role == Cell_role::t;
        plan.has_w |= role == Cell_role::w;
    }
    return plan;
}

// The values read so far, row-major, before they become the record's matrices.
struct Row_store {
    std::vector<float> x, y;
    std::size_t rows = 0;
};

std::string cell_error(std::size_t row, std::size_t column, const std::string& token) {
    return "Missing or non-numeric value at row " + std::to_string(row) + ", column " + std::to_string(column) +
           ": '" + token + "'";
}

class Text_reader {
public:
    Text_reader(std::streambuf& buffer, const Text_read_limits& limits)
        : source_(buffer, limits.max_bytes), limits_(limits) {}

    // Reads the whole text into record (fresh); false with error set when it cannot.
    bool read(data_set& record, std::string& error) {
        const std::vector<std::string> first = first_line_tokens(read_first_line());
        const Column_plan plan = plan_columns(first, record);
        Row_store store;
        if (!plan.roles.empty()) {
            // A first line of values is the first row as well as the layout of every row.
            if (plan.kind == First_line_kind::values) {
                std::vector<std::string> cells;
                for (const std::string& token : first)
                    if (!is_bar(token)) cells.push_back(token);
                std::size_t k = 0;
                if (!read_row(plan, record, store, [&](std::string& token) {
                        token = cells[k++];
                        return true;
                    }, error))
                    return false;
            }
            std::string token;
            while (next_token(token)) {
                if (token[0] == '%') {
                    skip_comment();
                    continue;
                }
                bool first_cell = true;
                if (!read_row(plan, record, store, [&](std::string& cell) {
                        if (first_cell) {
                            first_cell = false;
                            cell.swap(token);
                            return true;
                        }
                        return next_token(cell);
                    }, error))
                    return false;
            }
        }
        finish(plan, store, record);
        if (!record.is_valid()) {
            error = invalid_text;
            return false;
        }
        return true;
    }

private:
    std::string read_first_line() {
        std::string line;
        for (int c = source_.get(); c != Byte_source::end_of_text && c != '\n'; c = source_.get()) {
            if (line.size() == limits_.max_first_line_bytes)
                throw Over_limit{"First line is longer than " + std::to_string(limits_.max_first_line_bytes) + " bytes"};
            line.push_back(static_cast<char>(c));
        }
        return line;
    }

    // The next token of the data part; false, with token empty, when none is left.
    bool next_token(std::string& token) {
        token.clear();
        if (!source_.skip(separators.data)) return false;
        const int stop = source_.take_until(separators.data, token);
        line_ended_ = stop == '\n' || stop == Byte_source::end_of_text;
        return true;
    }

    // A comment runs to the end of its first token's line, and no further.
    void skip_comment() {
        if (line_ended_) return;
        for (int c = source_.get(); c != Byte_source::end_of_text && c != '\n'; c = source_.get()) {
        }
    }

    // Reads one row's cells, each handed out by next_cell, and stores them by the plan.
    template <class Next_cell>
    bool read_row(const Column_plan& plan, data_set& record, Row_store& store, Next_cell&& next_cell,
                  std::string& error) {
        const std::size_t row = ++store.rows;
        if (plan.has_r) record.r_.push_back(0);
        if (plan.has_t) record.t_.push_back(0.0f);
        if (plan.has_w) record.w_.push_back(0.0f);
        for (std::size_t cell = 0; cell < plan.roles.size(); ++cell) {
            std::string& token = cell_;
            next_cell(token);
            float value = 0.0f;
            if (!read_cell_float(token, value)) {
                error = cell_error(row, cell + 1, token);
                return false;
            }
            switch (plan.roles[cell]) {
                case Cell_role::none: break;
                case Cell_role::r: {
                    std::int32_t whole = 0;
                    if (!boost::conversion::try_lexical_convert(token, whole)) whole = 0;
                    record.r_.back() = whole;
                    break;
                }
                case Cell_role::t: record.t_.back() = value; break;
                case Cell_role::w: record.w_.back() = value; break;
                case Cell_role::input: store.x.push_back(value); break;
                case Cell_role::output: store.y.push_back(value); break;
            }
        }
        return true;
    }

    // The matrices from the rows read; outputs only when the first line is a header.
    static void finish(const Column_plan& plan, const Row_store& store, data_set& record) {
        record.X_.resize(store.rows, plan.inputs, false);
        std::copy(store.x.begin(), store.x.end(), record.X_.data().begin());
        if (plan.kind == First_line_kind::header) {
            record.Y_.resize(store.rows, plan.outputs, false);
            std::copy(store.y.begin(), store.y.end(), record.Y_.data().begin());
        }
        if (plan.kind == First_line_kind::values) record.default_column_names();
    }

    Byte_source source_;
    Text_read_limits limits_;
    bool line_ended_ = false;  // whether the last token's separator was a line feed, or the text ended
    std::string cell_;
};

// A read-only stream buffer over an open file descriptor, closed with it.
class Fd_buffer : public std::streambuf {
public:
    explicit Fd_buffer(int fd) : fd_(fd) {}
    ~Fd_buffer() override { ::close(fd_); }
    Fd_buffer(const Fd_buffer&) = delete;
    Fd_buffer& operator=(const Fd_buffer&) = delete;

protected:
    std::streamsize xsgetn(char* out, std::streamsize n) override {
        std::streamsize total = 0;
        while (total < n) {
            const ssize_t got = ::read(fd_, out + total, static_cast<std::size_t>(n - total));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            total += got;
        }
        return total;
    }
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        const std::streamsize got = xsgetn(&byte_, 1);
        if (got != 1) return traits_type::eof();
        setg(&byte_, &byte_, &byte_ + 1);
        return traits_type::to_int_type(byte_);
    }

private:
    int fd_;
    char byte_ = 0;
};

}  // namespace

void data_set::swap(data_set& other) noexcept {
    // The matrices have no move operations here, so std::swap would copy them three times.
    r_.swap(other.r_);
    t_.swap(other.t_);
    w_.swap(other.w_);
    X_.swap(other.X_);
    Y_.swap(other.Y_);
    X_symbols_.swap(other.X_symbols_);
    Y_symbols_.swap(other.Y_symbols_);
}

bool data_set::is_valid() const {
    const std::size_t rows = X_.size1();
    const auto per_row_or_empty = [rows](std::size_t n) { return n == 0 || n == rows; };
    return rows > 0 && X_.size2() > 0 && per_row_or_empty(r_.size()) && per_row_or_empty(t_.size()) &&
           per_row_or_empty(w_.size()) && (Y_.size1() == 0 || Y_.size1() == rows) &&
           X_symbols_.size() == X_.size2() && Y_symbols_.size() == Y_.size2();
}

void data_set::default_column_names() {
    X_symbols_.resize(X_.size2());
    Y_symbols_.resize(Y_.size2());
    for (std::size_t k = 0; k < X_symbols_.size(); ++k) X_symbols_[k] = "x" + std::to_string(k);
    for (std::size_t k = 0; k < Y_symbols_.size(); ++k) Y_symbols_[k] = "y" + std::to_string(k);
}

bool data_set::read_text(std::istream& in, std::string& error, const Text_read_limits& limits) {
    if (!in || in.rdbuf() == nullptr) {
        error = bad_stream_text;
        return false;
    }
    data_set read;
    try {
        Text_reader reader(*in.rdbuf(), limits);
        if (!reader.read(read, error)) return false;
    } catch (const Over_limit& over) {
        error = over.text;
        return false;
    }
    swap(read);
    error.clear();
    return true;
}

bool data_set::load_file(const std::string& path, std::string& error, const Text_read_limits& limits) {
    // Opened without blocking and checked on the open descriptor, so that a FIFO or a device
    // named by the path can neither stall the caller nor be read as a data file.
    const int fd = path.find('\0') == std::string::npos ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (fd >= 0) ::close(fd);
        error = "Unable to open file '" + path + "'";
        return false;
    }
    Fd_buffer buffer(fd);
    std::istream in(&buffer);
    return read_text(in, error, limits);
}

bool data_set::load_file(const std::string& path) {
    std::string error;
    return load_file(path, error);
}

}  // namespace quorix
