// KX_TEST_EIGEN_CACHE="l1,l2,l3" (bytes) makes the whole test program run with those cache sizes
// in Eigen, as on a machine that has them: every recorded result must come out the same.

#include <Eigen/Core>

#include <cstdio>
#include <cstdlib>

namespace {

const bool applied = [] {
    const char* text = std::getenv("KX_TEST_EIGEN_CACHE");
    if (text == nullptr || *text == '\0') return false;
    long long l1 = 0, l2 = 0, l3 = 0;
    if (std::sscanf(text, "%lld,%lld,%lld", &l1, &l2, &l3) != 3 || l1 <= 0 || l2 <= 0 || l3 <= 0) {
        std::fprintf(stderr, "KX_TEST_EIGEN_CACHE must read l1,l2,l3 in bytes, not \"%s\"\n", text);
        std::exit(2);
    }
    Eigen::setCpuCacheSizes(l1, l2, l3);
    return true;
}();

}  // namespace
