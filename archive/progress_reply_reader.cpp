#include "archive/progress_reply_reader.hpp"

#include <charconv>
#include <climits>
#include <cstdint>
#include <utility>

#include "archive/archive_error.hpp"
#include "archive/progress_archive.hpp"

namespace archive {

namespace {

// White space as the text reader skips it between tokens.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The text's tokens, runs of characters other than white space. The number forms are checked in
// the same pass that finds the token's end: a reply's text has tens of thousands of tokens.
class Tokens {
public:
    explicit Tokens(const std::string& text)
        : begin_(text.data()), at_(text.data()), end_(text.data() + text.size()) {}
    // The next token; empty at the end.
    std::string_view next() {
        skip();
        const char* start = at_;
        while (at_ != end_ && !is_space(*at_)) ++at_;
        return std::string_view(start, static_cast<std::size_t>(at_ - start));
    }
    // Offset of the next token's first character.
    std::size_t next_start() {
        skip();
        return offset();
    }
    // Offset just past the last token taken.
    std::size_t offset() const noexcept { return static_cast<std::size_t>(at_ - begin_); }
    std::size_t size() const noexcept { return static_cast<std::size_t>(end_ - begin_); }

    // Takes an integer token: an optional minus, then digits.
    bool integer() {
        skip();
        if (at_ != end_ && *at_ == '-') ++at_;
        const char* digits = at_;
        while (at_ != end_ && is_digit(*at_)) ++at_;
        return at_ != digits && ended();
    }
    // Takes a number token as the writer prints a double: an optional minus, digits with an
    // optional fraction, an optional exponent; or nan, inf and their negatives.
    bool real() {
        skip();
        const char* start = at_;
        if (at_ != end_ && *at_ == '-') ++at_;
        const char* mantissa = at_;
        while (at_ != end_ && is_digit(*at_)) ++at_;
        std::size_t mantissa_digits = static_cast<std::size_t>(at_ - mantissa);
        if (at_ != end_ && *at_ == '.') {
            const char* fraction = ++at_;
            while (at_ != end_ && is_digit(*at_)) ++at_;
            mantissa_digits += static_cast<std::size_t>(at_ - fraction);
        }
        if (mantissa_digits == 0) {
            at_ = start;
            const std::string_view t = next();
            return t == "nan" || t == "-nan" || t == "inf" || t == "-inf";
        }
        if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
            ++at_;
            if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
            const char* exponent = at_;
            while (at_ != end_ && is_digit(*at_)) ++at_;
            if (at_ == exponent) return false;
        }
        return ended();
    }

private:
    bool ended() const noexcept { return at_ == end_ || is_space(*at_); }
    void skip() noexcept {
        while (at_ != end_ && is_space(*at_)) ++at_;
    }

    const char* begin_;
    const char* at_;
    const char* end_;
};

// Token forms the number readers take whole, so that splitting the text into tokens and reading
// it value by value cut it alike. Anything else sends the reply to the plain reader.
bool digits(std::string_view t) {
    if (t.empty()) return false;
    for (const char c : t)
        if (!is_digit(c)) return false;
    return true;
}
bool integer(std::string_view t) {
    if (!t.empty() && t[0] == '-') t.remove_prefix(1);
    return digits(t);
}
// The classes of a front item whose information the text carries where each first appears.
enum Kind { item_kind, individual_kind, solution_kind, equations_kind, equation_kind, code_kind, ops_kind,
            register_op_kind, op_kind, kind_count };

// Walks the items of a front in the order the writer puts their values.
class Item_splitter {
public:
    explicit Item_splitter(Tokens& in) : in_(in) {}

    // Passes one item; false when the text does not have the expected form. carried() tells
    // whether it introduced a class.
    bool item() {
        carried_ = false;
        if (!class_info(item_kind) || !class_info(individual_kind) || !class_info(solution_kind) ||
            !class_info(equations_kind))
            return false;
        std::size_t equations = 0;
        if (!count(equations)) return false;
        for (std::size_t e = 0; e < equations; ++e) {
            if (!class_info(equation_kind) || !class_info(code_kind) || !class_info(ops_kind)) return false;
            std::size_t ops = 0;
            if (!count(ops)) return false;
            for (std::size_t k = 0; k < ops; ++k) {
                // The operator's id, value, integer, variable and index, then three arguments.
                if (!class_info(register_op_kind) || !class_info(op_kind)) return false;
                if (!in_.integer() || !in_.real()) return false;
                for (int f = 0; f < 6; ++f)
                    if (!in_.integer()) return false;
            }
        }
        // Score and age, then the objectives.
        if (!in_.real() || !in_.integer()) return false;
        std::size_t objectives = 0;
        if (!count(objectives)) return false;
        for (std::size_t k = 0; k < objectives; ++k)
            if (!in_.real()) return false;
        return true;
    }
    bool carried() const noexcept { return carried_; }

private:
    // An untracked class of version 0, the only form this system writes.
    bool class_info(Kind kind) {
        if (seen_[kind]) return true;
        seen_[kind] = carried_ = true;
        return in_.next() == "0" && in_.next() == "0";
    }
    // A count and an item version; a count no text of this size could hold is no count.
    bool count(std::size_t& n) {
        const std::string_view t = in_.next();
        if (!digits(t) || t.size() > 12) return false;
        n = 0;
        for (const char c : t) n = 10 * n + static_cast<std::size_t>(c - '0');
        return n <= in_.size() && digits(in_.next());
    }

    Tokens& in_;
    bool seen_[kind_count] = {};
    bool carried_ = false;
};

}  // namespace

bool Progress_reply_reader::split(const std::string& text, Layout& layout) {
    Tokens in(text);
    if (in.next() != "22" || in.next() != "serialization::archive" || in.next() != "9") return false;
    // The record's class information, its three counters, the front's and its item list's class
    // information.
    for (int k = 0; k < 2; ++k)
        if (!integer(in.next())) return false;
    layout.counters_at = in.next_start();
    for (int k = 0; k < 3; ++k)
        if (!integer(in.next())) return false;
    layout.counters_end = in.offset();
    for (int k = 0; k < 4; ++k)
        if (!integer(in.next())) return false;
    layout.count_at = in.next_start();
    const std::string_view count = in.next();
    layout.count_end = in.offset();
    if (!digits(count) || count.size() > 12 || !digits(in.next())) return false;
    const std::size_t items = std::stoull(std::string(count));
    if (items > text.size()) return false;
    Item_splitter splitter(in);
    layout.items.clear();
    layout.items.reserve(items);
    for (std::size_t k = 0; k < items; ++k) {
        const std::size_t at = in.next_start();
        if (!splitter.item()) return false;
        layout.items.push_back(Span{at, in.offset() - at, splitter.carried()});
    }
    return in.next_start() == text.size();
}

void Progress_reply_reader::forget() noexcept {
    seen_.clear();
    text_.clear();
    counters_at_ = counters_end_ = 0;
}

bool Progress_reply_reader::read_counters_alone(const std::string& text) {
    if (text_.empty()) return false;
    // The header and the record's class information as before, then three counters.
    if (text.compare(0, counters_at_, text_, 0, counters_at_) != 0) return false;
    Tokens in(text);
    for (std::size_t k = 0; k < 5; ++k) in.next();
    if (in.next_start() != counters_at_) return false;
    std::int64_t counters[3];
    for (std::int64_t& value : counters) {
        const std::string_view t = in.next();
        if (!integer(t)) return false;
        const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value);
        if (error != std::errc() || end != t.data() + t.size()) return false;
    }
    if (counters[2] < INT_MIN || counters[2] > INT_MAX) return false;
    if (text.compare(in.offset(), std::string::npos, text_, counters_end_, std::string::npos) != 0) return false;
    progress_.evaluations = counters[0];
    progress_.generations = counters[1];
    progress_.active_threads = static_cast<int>(counters[2]);
    reused_ = progress_.front.items.size();
    return true;
}

void Progress_reply_reader::index(const Layout& layout) {
    seen_.clear();
    counters_at_ = layout.counters_at;
    counters_end_ = layout.counters_end;
    const std::string_view all(text_);
    for (std::size_t k = 0; k < layout.items.size(); ++k) {
        const Span& span = layout.items[k];
        if (!span.class_info) seen_.emplace(all.substr(span.at, span.size), k);
    }
}

void Progress_reply_reader::read(std::string text) {
    // As a peer's front mostly stands still between polls, so does most of its text.
    if (read_counters_alone(text)) return;
    Layout layout;
    const bool split_up = split(text, layout);
    const std::size_t n = layout.items.size();

    // Each item either comes from the previous reply or is read: those never seen, and those
    // that introduce a class, which must come ahead of the others that use it.
    std::vector<std::size_t> previous(n, SIZE_MAX);
    std::vector<std::size_t> fresh;
    if (split_up) {
        const std::string_view all(text);
        for (std::size_t k = 0; k < n; ++k) {
            const Span& span = layout.items[k];
            if (!span.class_info) {
                const auto hit = seen_.find(all.substr(span.at, span.size));
                if (hit != seen_.end()) {
                    previous[k] = hit->second;
                    continue;
                }
            }
            fresh.push_back(k);
        }
    }

    evo::Search_progress record;
    bool whole = !split_up || fresh.size() == n;
    if (!whole) {
        // The same payload with only the fresh items, as the peer would have written it.
        std::string part = text.substr(0, layout.count_at);
        part += std::to_string(fresh.size());
        part.append(text, layout.count_end, layout.items[0].at - layout.count_end);
        for (std::size_t j = 0; j < fresh.size(); ++j) {
            if (j > 0) part += ' ';
            part.append(text, layout.items[fresh[j]].at, layout.items[fresh[j]].size);
        }
        try {
            from_text(part, record);
            whole = record.front.items.size() != fresh.size();
        } catch (const Archive_error&) {
            // Whatever the shortened payload was refused for, the whole one decides.
            whole = true;
        }
    }
    if (whole) {
        from_text(text, record);
        reused_ = 0;
        progress_ = std::move(record);
        if (split_up && progress_.front.items.size() == n) {
            text_ = std::move(text);
            index(layout);
        } else {
            forget();
        }
        return;
    }

    // Items of the previous reply move over; one that appears twice is copied the second time.
    std::vector<Item> items(n);
    std::vector<std::size_t> placed(progress_.front.items.size(), SIZE_MAX);
    for (std::size_t j = 0; j < fresh.size(); ++j) items[fresh[j]] = std::move(record.front.items[j]);
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t from = previous[k];
        if (from == SIZE_MAX) continue;
        if (placed[from] == SIZE_MAX) {
            items[k] = std::move(progress_.front.items[from]);
            placed[from] = k;
        } else {
            items[k] = items[placed[from]];
        }
    }
    record.front.items = std::move(items);
    reused_ = n - fresh.size();
    progress_ = std::move(record);
    text_ = std::move(text);
    index(layout);
}

}  // namespace archive
