// Whether this test program runs under a sanitizer (AddressSanitizer or
// ThreadSanitizer), for the few cases whose figures the instrumentation
// changes: the resident set, the time a row costs, and how long the tests
// may take (deadline.h).
#pragma once

namespace helin::test {

// gcc names the sanitizers by macros, clang by __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HELIN_TEST_UNDER_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define HELIN_TEST_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define HELIN_TEST_UNDER_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define HELIN_TEST_UNDER_TSAN 1
#endif

// How many times slower than a plain build the instrumented code runs, about
// (ThreadSanitizer's bookkeeping on every access costs the most).
#if defined(HELIN_TEST_UNDER_TSAN)
inline constexpr double kSanitizerSlowdown = 5;
#elif defined(HELIN_TEST_UNDER_ASAN)
inline constexpr double kSanitizerSlowdown = 3;
#else
inline constexpr double kSanitizerSlowdown = 1;
#endif
inline constexpr bool kUnderSanitizer = kSanitizerSlowdown > 1;
#undef HELIN_TEST_UNDER_ASAN
#undef HELIN_TEST_UNDER_TSAN

}  // namespace helin::test
