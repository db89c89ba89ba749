// Chunk kernels on eight doubles per instruction (AVX-512 F, DQ, BW and VL). This file is built
// for AVX-512 and holds everything it uses itself, in an unnamed namespace, so that none of its
// code can stand in for a baseline function of the same name.

// GCC 12 takes the undefined pass-through vector of several of these intrinsics for an
// uninitialised read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <cstddef>
#include <cstdint>

#include "math/eval/chunk_kernels.hpp"

namespace math {
namespace chunk {
namespace {

using V = __m512d;
// A mask holds one bit per lane.
using M = __mmask8;
constexpr std::size_t width = 8;

inline V splat(double v) noexcept { return _mm512_set1_pd(v); }
inline V quiet_nan() noexcept { return splat(__builtin_nan("")); }
inline V zero() noexcept { return _mm512_setzero_pd(); }

// Lanes of a tail of n < width rows.
inline M tail_mask(std::size_t n) noexcept { return static_cast<M>((1u << n) - 1u); }

// Operand access: rows, or one value for all rows.
struct Rows {
    const double* p;
    V load(std::size_t i) const noexcept { return _mm512_loadu_pd(p + i); }
    V load_tail(std::size_t i, M m) const noexcept { return _mm512_maskz_loadu_pd(m, p + i); }
};
struct Value {
    V v;
    V load(std::size_t) const noexcept { return v; }
    V load_tail(std::size_t, M) const noexcept { return v; }
};

// Sum and product with the first operand as the instruction's first source: when both lanes
// are NaN its NaN is the result, as on the two-row path. The compiler would be free to swap
// the operands of the intrinsics.
inline V add(V a, V b) noexcept {
    V r;
    __asm__("vaddpd %2, %1, %0" : "=v"(r) : "v"(a), "vm"(b));
    return r;
}
inline V mul(V a, V b) noexcept {
    V r;
    __asm__("vmulpd %2, %1, %0" : "=v"(r) : "v"(a), "vm"(b));
    return r;
}

inline M is_nan(V a) noexcept { return _mm512_cmp_pd_mask(a, a, _CMP_UNORD_Q); }
inline M unordered(V a, V b) noexcept { return _mm512_cmp_pd_mask(a, b, _CMP_UNORD_Q); }
inline M eq(V a, V b) noexcept { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
inline M lt(V a, V b) noexcept { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
inline M le(V a, V b) noexcept { return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ); }
inline M gt(V a, V b) noexcept { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
inline M ge(V a, V b) noexcept { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
inline M positive(V a) noexcept { return gt(a, zero()); }
inline M both(M a, M b) noexcept { return static_cast<M>(a & b); }
inline M either(M a, M b) noexcept { return static_cast<M>(a | b); }
inline M differ(M a, M b) noexcept { return static_cast<M>(a ^ b); }
// m ? a : b, lane by lane.
inline V select(M m, V a, V b) noexcept { return _mm512_mask_blend_pd(m, b, a); }
// 1 where m, else 0, and NaN where the comparison is undefined.
inline V truth(M m, M undefined) noexcept { return select(undefined, quiet_nan(), _mm512_maskz_mov_pd(m, splat(1.0))); }
// a < b ? a : b and a > b ? a : b: the instructions' own rule, first operand first.
inline V lesser(V a, V b) noexcept { return _mm512_min_pd(a, b); }
inline V greater_of(V a, V b) noexcept { return _mm512_max_pd(a, b); }
inline V flip_sign(V a) noexcept { return _mm512_xor_pd(a, splat(-0.0)); }
inline V clear_sign(V a) noexcept { return _mm512_andnot_pd(splat(-0.0), a); }

// ---- the rules: each gives a lane the value of the double rule on that lane ----

struct Add { static constexpr int arity = 2; static V f(V a, V b, V) noexcept { return add(a, b); } };
struct Subtract { static constexpr int arity = 2; static V f(V a, V b, V) noexcept { return _mm512_sub_pd(a, b); } };
struct Multiply { static constexpr int arity = 2; static V f(V a, V b, V) noexcept { return mul(a, b); } };
struct Divide { static constexpr int arity = 2; static V f(V a, V b, V) noexcept { return _mm512_div_pd(a, b); } };
// The product with -1: a NaN keeps its bits, sign included.
struct Negate { static constexpr int arity = 1; static V f(V a, V, V) noexcept { return select(is_nan(a), a, flip_sign(a)); } };
struct Square_root { static constexpr int arity = 1; static V f(V a, V, V) noexcept { return _mm512_sqrt_pd(a); } };
struct Absolute { static constexpr int arity = 1; static V f(V a, V, V) noexcept { return select(is_nan(a), a, clear_sign(a)); } };
struct Minimum {
    static constexpr int arity = 2;
    static V f(V a, V b, V) noexcept { return select(unordered(a, b), quiet_nan(), lesser(a, b)); }
};
struct Maximum {
    static constexpr int arity = 2;
    static V f(V a, V b, V) noexcept { return select(unordered(a, b), quiet_nan(), greater_of(a, b)); }
};
struct Choice { static constexpr int arity = 3; static V f(V a, V b, V c) noexcept { return select(positive(a), b, c); } };
template <M (*cmp)(V, V)>
struct Compare {
    static constexpr int arity = 2;
    static V f(V a, V b, V) noexcept { return truth(cmp(a, b), unordered(a, b)); }
};
template <M (*logic)(M, M)>
struct Logic {
    static constexpr int arity = 2;
    static V f(V a, V b, V) noexcept { return truth(logic(positive(a), positive(b)), unordered(a, b)); }
};
struct Not { static constexpr int arity = 1; static V f(V a, V, V) noexcept { return truth(le(a, zero()), is_nan(a)); } };
struct Step { static constexpr int arity = 1; static V f(V a, V, V) noexcept { return truth(positive(a), is_nan(a)); } };
struct Sign {
    static constexpr int arity = 1;
    static V f(V a, V, V) noexcept {
        const V negative_or_zero = select(lt(a, zero()), splat(-1.0), zero());
        return select(is_nan(a), quiet_nan(), select(positive(a), splat(1.0), negative_or_zero));
    }
};
struct Require { static constexpr int arity = 1; static V f(V a, V, V) noexcept { return select(positive(a), zero(), quiet_nan()); } };
struct Between {
    static constexpr int arity = 3;
    static V f(V a, V b, V c) noexcept { return truth(both(le(b, a), le(a, c)), either(unordered(a, b), is_nan(c))); }
};
struct Constrain {
    static constexpr int arity = 3;
    static V f(V a, V b, V c) noexcept {
        return select(either(unordered(a, b), is_nan(c)), quiet_nan(), greater_of(b, lesser(c, a)));
    }
};

// ---- the loops ----

template <class R, class A, class B, class C>
void loop(double* out, A a, B b, C c, std::size_t len) noexcept {
    std::size_t i = 0;
    for (; i + 2 * width <= len; i += 2 * width) {
        const V r0 = R::f(a.load(i), b.load(i), c.load(i));
        const V r1 = R::f(a.load(i + width), b.load(i + width), c.load(i + width));
        _mm512_storeu_pd(out + i, r0);
        _mm512_storeu_pd(out + i + width, r1);
    }
    for (; i + width <= len; i += width) _mm512_storeu_pd(out + i, R::f(a.load(i), b.load(i), c.load(i)));
    if (i < len) {
        const M m = tail_mask(len - i);
        _mm512_mask_storeu_pd(out + i, m, R::f(a.load_tail(i, m), b.load_tail(i, m), c.load_tail(i, m)));
    }
}

// Picks the loop for the operands at hand: rows or one value, operand by operand.
template <class R, class... L>
void dispatch(double* out, const Operand* a, std::size_t len, L... taken) noexcept {
    constexpr std::size_t k = sizeof...(L);
    if constexpr (k == 3) {
        loop<R>(out, taken..., len);
    } else if constexpr (k >= static_cast<std::size_t>(R::arity)) {
        dispatch<R>(out, a, len, taken..., Value{zero()});
    } else {
        if (a[k].rows != nullptr) dispatch<R>(out, a, len, taken..., Rows{a[k].rows});
        else dispatch<R>(out, a, len, taken..., Value{splat(a[k].value)});
    }
}

template <class R>
void kernel(double* out, const Operand* a, std::size_t len) {
    dispatch<R>(out, a, len);
}

const Kernels table = {{
    &kernel<Add>, &kernel<Subtract>, &kernel<Multiply>, &kernel<Divide>, &kernel<Negate>,
    &kernel<Square_root>, &kernel<Absolute>, &kernel<Minimum>, &kernel<Maximum>, &kernel<Choice>,
    &kernel<Compare<eq>>, &kernel<Compare<lt>>, &kernel<Compare<le>>, &kernel<Compare<gt>>, &kernel<Compare<ge>>,
    &kernel<Logic<both>>, &kernel<Logic<either>>, &kernel<Logic<differ>>, &kernel<Not>, &kernel<Step>,
    &kernel<Sign>, &kernel<Require>, &kernel<Between>, &kernel<Constrain>,
}};

}  // namespace

const Kernels& avx512_kernels() noexcept { return table; }

}  // namespace chunk
}  // namespace math
