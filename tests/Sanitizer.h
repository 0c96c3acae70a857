// Which sanitizer the tests run under, for the few tests that size their work
// by it: ThreadSanitizer runs code that copies large buffers many times slower
// than the other builds, and a busy machine slows it further.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define ZARN_TEST_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZARN_TEST_UNDER_TSAN 1
#endif
#endif

namespace sanitizer
{

#ifdef ZARN_TEST_UNDER_TSAN
constexpr bool THREAD = true;
#else
constexpr bool THREAD = false;
#endif

}   // namespace sanitizer
