// Whether this test program runs under a sanitizer (AddressSanitizer or
// ThreadSanitizer), for the few cases whose figures the instrumentation
// changes: the resident set, and the time a row costs.
#pragma once

namespace helin::test {

// gcc names the sanitizers by macros, clang by __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HELIN_TEST_UNDER_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(HELIN_TEST_UNDER_SANITIZER)
inline constexpr bool kUnderSanitizer = true;
#else
inline constexpr bool kUnderSanitizer = false;
#endif
#undef HELIN_TEST_UNDER_SANITIZER

}  // namespace helin::test
