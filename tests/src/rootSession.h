// Test helpers for the engine root, which is one object per process: a test program runs many
// tests in one process, so each test takes the root through a RootSession, which opens the
// capture file the test asks for whether or not an earlier test already initialised the root,
// and on leaving puts back everything a test may have changed. What only the very first
// GetZEL of a process does is checked in a process of its own (EXPECT_IN_FRESH_PROCESS).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/CZEL.h"

struct RootSession {
    CZEL& root;

    explicit RootSession(int32_t captureMode = 0, const char* capturePrefix = nullptr)
        : root(static_cast<CZEL&>(*GetZEL(ZEL_VERSION, 0, nullptr))) {
        reset();
        if (captureMode != 0) root.SetCaptureMode(captureMode, capturePrefix);
    }
    ~RootSession() { reset(); }
    RootSession(const RootSession&) = delete;
    RootSession& operator=(const RootSession&) = delete;

    // No capture, no scene (destroyed by the allocator that made them), the default
    // allocators and task callbacks, one thread and no pending error code.
    void reset() {
        root.SetCaptureMode(0, nullptr);
        while (root.ScenesBegin() != root.ScenesEnd()) root.DestroyScene(*root.ScenesBegin());
        root.SetMallocCallback(nullptr);
        root.SetFreeCallback(nullptr);
        root.SetReallocCallback(nullptr);
        root.SetMallocTestCallback(nullptr);
        root.SetRunTaskCallback(nullptr);
        root.SetIsTaskDoneCallback(nullptr);
        root.SetWaitTaskCallback(nullptr);
        root.SetNewGroupCallback(nullptr);
        root.SetIsGroupDoneCallback(nullptr);
        root.SetWaitGroupCallback(nullptr);
        root.SetNumThreads(1);
        root.GetError();
    }
};

// Runs the statements in a new run of this test program that runs only the current test (the
// re-executing death-test style), so the process has used nothing before; the test fails when
// any expectation inside fails.
#define EXPECT_IN_FRESH_PROCESS(...)                              \
    do {                                                          \
        GTEST_FLAG_SET(death_test_style, "threadsafe");           \
        auto freshProcessBody = [&] { __VA_ARGS__; };             \
        EXPECT_EXIT(                                              \
            {                                                     \
                freshProcessBody();                               \
                std::exit(::testing::Test::HasFailure() ? 1 : 0); \
            },                                                    \
            ::testing::ExitedWithCode(0), "");                    \
    } while (0)
