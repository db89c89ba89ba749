#pragma once
// Reading the progress replies one peer sends every tenth of a second. A peer's front changes
// little from one reply to the next, yet each reply carries all of it, and reading a solution
// from archive text costs far more than comparing its text: so the reader keeps the items of the
// previous reply keyed by their exact text and reads only the items it has not seen.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "search/session/search_progress.hpp"

namespace archive {

class Progress_reply_reader {
public:
    // Reads one progress payload with the result archive::from_text would give, reading again
    // only the front items whose text the previous reply did not hold. Throws Archive_error on
    // any refusal, leaving the reader as it was.
    void read(std::string text);

    // The record of the last successful read.
    const evo::Search_progress& progress() const noexcept { return progress_; }
    // Front items of the last read that were taken from the previous reply rather than read.
    std::size_t reused_items() const noexcept { return reused_; }

private:
    using Item = decltype(evo::Search_progress::front)::Item;
    // Where a payload's front items lie in its text.
    struct Span {
        std::size_t at;    // offset of the first character
        std::size_t size;  // characters, from the first token's start to the last token's end
        bool class_info;   // whether it introduces a class: such an item reads right only where it stands
    };
    struct Layout {
        std::size_t counters_at = 0;   // offset of the first counter
        std::size_t counters_end = 0;  // offset just past the last
        std::size_t count_at = 0;      // offset of the item count
        std::size_t count_end = 0;     // offset just past it
        std::vector<Span> items;
    };
    static bool split(const std::string& text, Layout& layout);
    // Takes only the counters of text when all that follows them is as in the last payload.
    bool read_counters_alone(const std::string& text);
    void forget() noexcept;
    void index(const Layout& layout);

    std::string text_;  // the last payload whose items were indexed; the keys below point into it
    std::size_t counters_at_ = 0;   // where its counters start
    std::size_t counters_end_ = 0;  // and where they end
    std::unordered_map<std::string_view, std::size_t> seen_;  // item text -> index in progress_
    evo::Search_progress progress_;
    std::size_t reused_ = 0;
};

}  // namespace archive
