// The works kit's engine, started once for the test process on its main thread, as the program
// starts it on its window thread; ended after the last test.
#include <gtest/gtest.h>

#include "kit/kit_engine.h"

namespace corvane::test_support {
namespace {

class KitEngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        auto started = init_kit_engine();
        ASSERT_TRUE(started) << started.error().full_text();
    }
    void TearDown() override { EXPECT_TRUE(shutdown_kit_engine()) << "a kit call outlived the tests"; }
};

[[maybe_unused]] ::testing::Environment* const kit_engine_environment =
    ::testing::AddGlobalTestEnvironment(new KitEngineEnvironment);

}  // namespace
}  // namespace corvane::test_support
