// A legacy search start from a client's data set and relationship: the settings built and
// prepared, then the search copy, as the start command does. A start either succeeds or is
// refused with an exception; it never crashes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <string>

#include "archive/legacy_data_set.hpp"
#include "archive/legacy_search_options.hpp"
#include "search/settings.hpp"
#include "server/lib/legacy/legacy_search_settings.hpp"

namespace {

struct Reader {
    const std::uint8_t* data;
    std::size_t size, at = 0;
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    float value() {
        static const float table[] = {0.0f, -0.0f, 1.0f, -2.5f, 3.0f, std::numeric_limits<float>::quiet_NaN(),
                                      std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                      std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min()};
        const std::uint8_t b = byte();
        if (b < 10) return table[b];
        if (b < 200) return static_cast<float>(b) - 100.0f;
        std::uint32_t bits = 0;
        for (int k = 0; k < 4; ++k) bits |= static_cast<std::uint32_t>(byte()) << (8 * k);
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    // Now and then enough rows for the radix sorts.
    const std::uint8_t r = in.byte();
    const std::size_t rows = r < 0xF0 ? 1 + r % 40 : 256 + 8 * (r & 15);
    const std::size_t columns = 1 + in.byte() % 5;
    quorix::data_set set;
    set.X_.resize(rows, columns);
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < columns; ++j) set.X_(i, j) = in.value();
    set.default_column_names();

    static const char* const relationships[] = {
        "x0 = f0(x0)",          "x1 = f0(x0)",          "x2 = f0(x0, x1)",  "x1 = f0(x0) + f1(x1)",
        "x1 = x0 * f0(x2)",     "x1 = x0 * x2 + 1",     "d(x1, x0) = f0(x0)", "x0 = f0(delay(x1, 2))",
        "x1 = f0(mean(x0))",    "x3 = f0(x0, x1, x2)", "x1 = f0(sma(x0, 3))", "x4 = f5(x0)",
    };
    const std::uint8_t pick = in.byte();
    std::string relationship;
    if (pick < 0xF0) {
        relationship = relationships[pick % (sizeof relationships / sizeof relationships[0])];
    } else {
        // The rest of the input as the relationship's text.
        relationship.assign(reinterpret_cast<const char*>(data) + in.at, size - in.at);
    }
    quorix::search_options options(relationship);
    // Any metric the options check lets through (the implicit derivative metric needs more).
    options.fitness_metric_ = in.byte() % 16;
    if (options.fitness_metric_ == 10) options.fitness_metric_ = 0;
    if (in.byte() & 1) options.building_blocks_ = {"a*b", "exp(a)", "a-b"};

    try {
        const auto settings = net::legacy_search_settings(set, options);
        (void)settings->make_search_copy();
    } catch (const std::exception&) {
    }
    return 0;
}
