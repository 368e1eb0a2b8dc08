// Which sanitizer a build runs under (GCC and clang spell it apart), for the
// result memory, which leaves its buffers to AddressSanitizer, and for the few
// tests that must adapt: forks, address-space limits.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define TRAZEL_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TRAZEL_TSAN 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__)
#define TRAZEL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRAZEL_ASAN 1
#endif
#endif
