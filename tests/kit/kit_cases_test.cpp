// The kit's cases files (kit/test/cases), run in the desktop's engine through `kit_call_js`:
// the same cases vitest runs in node:vm, so a shim that only works in Node shows up here.
#include <gtest/gtest.h>

#include <string>

#include "base/read_file.h"
#include "gateway/table_client.h"
#include "kit/kit_engine.h"
#include "runtime/worker_pool.h"
#include "support/build_paths.h"
#include "support/kit_paths.h"

namespace corvane {
namespace {

using nlohmann::json;

std::string cases_file(const std::string& name) {
    auto text = read_whole_file(std::filesystem::path(test_support::source_dir()) / "kit" /
                                "test" / "cases" / name);
    if (!text) throw std::runtime_error("missing kit cases file " + name);
    return *text;
}

std::string test_bundle() {
    auto text = read_whole_file(test_support::kit_test_script());
    if (!text) throw std::runtime_error("missing the tests' kit bundle (kit-dist/kit-test.js)");
    return *text;
}

class KitCases : public ::testing::Test {
protected:
    KitCases() { host.state.access.tables = new_table_client("http://127.0.0.1:9/api/v1/none"); }

    // Each case of the export's answer, compared as the cases file states it.
    void run(const std::string& bundle, const std::string& file, const std::string& name) {
        const std::string script = bundle + "\n" + cases_file(file);
        auto answer =
            pool.submit_task([&] { return kit_call_js(host, name, {}, script); }).get();
        ASSERT_TRUE(answer) << answer.error().message;
        ASSERT_TRUE(answer->has_value()) << answer->error();
        const json& results = **answer;
        ASSERT_TRUE(results.is_array()) << results.dump();
        ASSERT_FALSE(results.empty());
        for (const json& result : results)
            EXPECT_EQ(result["got"], result["want"]) << result["name"].get<std::string>();
    }

    WorkerPool pool{"kit-cases", 1};
    KitHostContext host;
};

TEST_F(KitCases, PreludeOnTheRealBundle) {
    run(std::string(kit_script()), "prelude.cases.js", "preludeCases");
}

TEST_F(KitCases, LabelRulesOnTheEnginesCollator) {
    run(test_bundle(), "labels.cases.js", "labelCases");
}

TEST_F(KitCases, LocalTimesOnTheHostsZones) {
    run(test_bundle(), "times.cases.js", "timeCases");
}

}  // namespace
}  // namespace corvane
