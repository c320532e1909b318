#pragma once

#include <gtest/gtest.h>

// Qt is not built for ThreadSanitizer, so the tests that render run in the other builds only.
#if defined(__SANITIZE_THREAD__)
#define SKIP_RENDERING_UNDER_TSAN() GTEST_SKIP() << "rendering is not checked under ThreadSanitizer"
#else
#define SKIP_RENDERING_UNDER_TSAN() (void)0
#endif
