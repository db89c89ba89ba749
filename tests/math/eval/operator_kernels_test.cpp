/*
 * Checks the per-operator evaluation kernels against their own double-precision scalar rule. Each
 * kernel bundles a scalar form, a two-lane double form and a four-lane single-precision form, plus
 * tags saying how the pair and single forms may depart from the scalar rule. Operators that are
 * not data-free must still have an entry, whose forms all yield NaN. Twenty special floats are
 * crossed into 400 argument triples, so signed zeros, a subnormal, huge values, infinities and
 * NaNs reach every operator. Pair results must match the scalar rule bit for bit; four-lane
 * results must match within the tolerance each operator's single form names.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "math/eval/lanes_x2.hpp"
#include "math/eval/operator_kernels.hpp"
#include "math/model/operators.hpp"

using namespace math;
using kernels::Pair_form;
using kernels::Single_form;

namespace {
const float fnan = std::numeric_limits<float>::quiet_NaN();
const float finf = std::numeric_limits<float>::infinity();

// Special values that single precision holds exactly, so that the double rule on the widened
// lane and the single-precision rule can be compared.
const std::vector<float> specials = {0.0f,  -0.0f, 1.0f,  -1.0f, 0.5f,  -2.5f, 2.5f,   3.0f,    0.1f,  -0.75f,
                                     7.0f,  1e30f, -1e30f, 1e-40f, finf, -finf, fnan,  -fnan,   100.0f, 0.49999997f};

// Bit patterns make comparisons exact, so -0 differs from +0 and a NaN's sign and payload count.
std::uint32_t bits(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}
std::uint64_t bits(double d) {
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}
// Distance in units in the last place between two finite floats of any sign.
std::int64_t ulps(float a, float b) {
    // Maps the sign-magnitude float encoding onto one ordered integer line, so negatives count
    // down from zero. Example: -0.0f has bits 0x80000000, which gives 0, the same as +0.0f. 1.0f
    // (0x3f800000) and the next float up (0x3f800001) are 1 apart.
    auto ordinal = [](float f) {
        const std::int64_t i = static_cast<std::int32_t>(bits(f));
        return i < 0 ? -(i & 0x7fffffff) : i;
    };
    return std::llabs(ordinal(a) - ordinal(b));
}

struct Args {
    float a, b, c;
};

std::vector<Args> argument_triples() {
    std::vector<Args> v;
    for (float a : specials)
        for (float b : specials) v.push_back({a, b, specials[(v.size() * 7) % specials.size()]});
    return v;
}

// Fixed non-zero parameters give operators that read value or integer the same input in every
// form, so scalar and vector results stay comparable.
Op op_of(int id) {
    Op o(static_cast<op::OP_ID>(id));
    o.value = -2.75;
    o.integer = -7;
    return o;
}
}  // namespace

TEST(OperatorKernels, EveryDataFreeOperatorHasAKernelAndNoOtherOne) {
    // The range runs two ids past each end, so out-of-range ids must also report no kernel, yet
    // kernels::of must still return an entry for them.
    for (int id = -2; id < op::OP_COUNT + 2; ++id) {
        const bool data_free = op::is_pointwise(id) && id != op::VARIABLE && !op::is_column_window(id);
        EXPECT_EQ(kernels::has_kernel(id), data_free) << id;
        const kernels::Kernel& k = kernels::of(id);
        EXPECT_EQ(k.pair_form == Pair_form::none, !data_free) << id;
        // Only the entries without a kernel are probed further: each of their three forms must
        // return NaN, even for plain finite inputs.
        if (data_free) continue;
        const Op o = op_of(id);
        const double a[3] = {1, 2, 3};
        const __m128d p[3] = {_mm_set1_pd(1), _mm_set1_pd(2), _mm_set1_pd(3)};
        const Lanes_x4 q = _mm_set1_ps(1.0f);
        Lanes_x4 out;
        k.quad(o, 1, &q, &q, &q, &out);
        EXPECT_TRUE(std::isnan(k.scalar(o, a)) && std::isnan(lane0(k.pair(o, p))) && std::isnan(out[2])) << id;
    }
}

// The two-row kernels are the double rule lane by lane; the packed ones differ only where the
// table says: negation keeps a NaN as it is.
TEST(OperatorKernels, PairKernelsAreTheScalarRuleInEachLane) {
    const std::vector<Args> triples = argument_triples();
    for (int id = 0; id < op::OP_COUNT; ++id) {
        if (!kernels::has_kernel(id)) continue;
        const kernels::Kernel& k = kernels::of(id);
        const Op o = op_of(id);
        for (std::size_t i = 0; i < triples.size(); ++i) {
            const Args& x = triples[i];
            // The second lane takes a different triple, at (i*5+3) mod 400; for i = 0 that is
            // triple 3. A kernel that mixed up or copied lanes would then fail.
            const Args& y = triples[(i * 5 + 3) % triples.size()];
            const __m128d p[3] = {lanes_x2(x.a, y.a), lanes_x2(x.b, y.b), lanes_x2(x.c, y.c)};
            const __m128d got = k.pair(o, p);
            const double lane_args[2][3] = {{x.a, x.b, x.c}, {y.a, y.b, y.c}};
            const double lanes[2] = {lane0(got), lane1(got)};
            for (int j = 0; j < 2; ++j) {
                const double want = k.scalar(o, lane_args[j]);
                // Negation is the one pair kernel allowed to return a NaN input bit for bit
                // instead of what the scalar rule gives.
                if (id == op::NEGATE && std::isnan(lane_args[j][0]))
                    EXPECT_EQ(bits(lanes[j]), bits(lane_args[j][0])) << "negate keeps the NaN";
                else
                    EXPECT_EQ(bits(lanes[j]), bits(want)) << op::name(id) << " lane " << j << " of triple " << i;
            }
        }
    }
}

// The four-row kernels against the double rule on the widened lanes, as each operator's row
// marks its single-precision form.
TEST(OperatorKernels, QuadKernelsFollowTheDoubleRuleAsTheirFormSays) {
    const std::vector<Args> triples = argument_triples();
    for (int id = 0; id < op::OP_COUNT; ++id) {
        if (!kernels::has_kernel(id)) continue;
        const kernels::Kernel& k = kernels::of(id);
        const Op o = op_of(id);
        std::vector<Lanes_x4> a0, a1, a2;
        // The 400 triples pack into 100 four-lane vectors, and all of them go through one quad
        // call, so the loop over the count is exercised too.
        for (std::size_t i = 0; i + 3 < triples.size(); i += 4) {
            a0.push_back(lanes_x4(triples[i].a, triples[i + 1].a, triples[i + 2].a, triples[i + 3].a));
            a1.push_back(lanes_x4(triples[i].b, triples[i + 1].b, triples[i + 2].b, triples[i + 3].b));
            a2.push_back(lanes_x4(triples[i].c, triples[i + 1].c, triples[i + 2].c, triples[i + 3].c));
        }
        std::vector<Lanes_x4> out(a0.size());
        k.quad(o, out.size(), a0.data(), a1.data(), a2.data(), out.data());
        for (std::size_t e = 0; e < out.size(); ++e) {
            for (int j = 0; j < 4; ++j) {
                const float a = a0[e][j], b = a1[e][j], c = a2[e][j];
                const double wide[3] = {a, b, c};
                // The reference is the double rule on the widened inputs, rounded back to single
                // precision.
                const float want = static_cast<float>(k.scalar(o, wide));
                const float got = out[e][j];
                const std::string what = std::string(op::name(id)) + "(" + std::to_string(a) + ", " +
                                         std::to_string(b) + ", " + std::to_string(c) + ")";
                switch (k.single_form) {
                case Single_form::same_rule:
                case Single_form::widened:
                    // These forms must give the rounded double result exactly, except that any NaN
                    // is accepted where a NaN is wanted.
                    if (std::isnan(want)) EXPECT_TRUE(std::isnan(got)) << what;
                    else EXPECT_EQ(bits(got), bits(want)) << what << ": " << got << " vs " << want;
                    break;
                case Single_form::vector_function:
                case Single_form::float_function:
                    // Approximate functions must still hit NaN, infinity and zero exactly;
                    // elsewhere they may be off by up to 4 units in the last place.
                    if (std::isnan(want) || std::isinf(want) || want == 0.0f)
                        EXPECT_TRUE((std::isnan(got) && std::isnan(want)) || got == want) << what << ": " << got;
                    else
                        EXPECT_LE(ulps(got, want), 4) << what << ": " << got << " vs " << want;
                    break;
                case Single_form::no_nan_test:
                    // minps and maxps: the second operand wherever either one is NaN.
                    if (std::isnan(a) || std::isnan(b)) EXPECT_EQ(bits(got), bits(b)) << what;
                    else EXPECT_EQ(bits(got), bits(want)) << what;
                    break;
                case Single_form::kept_nan:
                    // A NaN first operand must come out unchanged; otherwise the result is the
                    // double rule rounded.
                    EXPECT_EQ(bits(got), bits(std::isnan(a) ? a : want)) << what;
                    break;
                case Single_form::single_steps:
                    // Round adds 0.5 in single precision: below one half it rounds up to 1.
                    if (id == op::ROUND && a == 0.49999997f) EXPECT_EQ(got, 1.0f) << what;
                    else if (std::isnan(want)) EXPECT_TRUE(std::isnan(got)) << what;
                    else EXPECT_LE(ulps(got, want), 1) << what << ": " << got << " vs " << want;
                    break;
                case Single_form::none:
                    // Every operator that has a kernel must name a single-precision form other
                    // than none.
                    ADD_FAILURE() << what;
                    break;
                }
            }
        }
    }
}
