// Callbacks that run later from the main loop: one whose owner has gone never runs, whether the
// owner kept its source or cancelled its cancellable.

#include "agent/main_loop_call.hpp"

#include <gtest/gtest.h>

#include "system/glib_handles.hpp"

namespace wrenly {
namespace {

TEST(MainLoopCallTest, ACallbackRunsOnceUnlessItsOwnerWentFirst) {
    struct Case {
        const char* name;
        bool cancellable;  // the owner passes its cancellable, else keeps the source
        bool ownerGoes;    // before the main loop runs
    };
    const Case cases[] = {
        {"a source kept", false, false},
        {"a source dropped", false, true},
        {"a cancellable left as it is", true, false},
        {"a cancellable cancelled and let go", true, true},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        int runs = 0;
        GObjectPtr<GCancellable> cancellable(g_cancellable_new());
        GSourcePtr source;
        if (testCase.cancellable) {
            runOnMainLoopUnlessCancelled([&runs] { ++runs; }, cancellable.get());
        } else {
            source = runOnMainLoop([&runs] { ++runs; });
        }
        if (testCase.ownerGoes) {
            source.reset();
            g_cancellable_cancel(cancellable.get());
            cancellable.reset();
        }
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        EXPECT_EQ(runs, testCase.ownerGoes ? 0 : 1);
    }
}

}  // namespace
}  // namespace wrenly
