// The kit's cases files (kit/test/cases), run in the desktop's engine through `kit_call_js`:
// the same cases vitest runs in node:vm, so a shim that only works in Node shows up here.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/read_file.h"
#include "gateway/table_client.h"
#include "api/works/kit_host.h"
#include "runtime/worker_pool.h"
#include "support/build_paths.h"
#include "support/kit_paths.h"

namespace corvane {
namespace {

using nlohmann::json;

// Throws on a missing file, so a moved or misnamed cases file fails under its own name and not as
// a puzzling script error.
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
    // The loopback address has nothing behind it, so the cases run without any table data to lean
    // on.
    KitCases() { host.state.access.tables = new_table_client("http://127.0.0.1:9/api/v1/none"); }

    // Each case of the export's answer, compared as the cases file states it.
    void run(const std::string& bundle, const std::string& file, const std::string& name) {
        // The bundle goes first because the cases run in the same script, on top of what it
        // defines. The newline keeps a closing // comment in the bundle from swallowing the first
        // line of the cases.
        const std::string script = bundle + "\n" + cases_file(file);
        auto answer = call(script, name);
        ASSERT_TRUE(answer) << answer.error();
        const json& results = *answer;
        ASSERT_TRUE(results.is_array()) << results.dump();
        // With an empty list the loop below would compare nothing and the test would pass.
        ASSERT_FALSE(results.empty());
        for (const json& result : results)
            EXPECT_EQ(result["got"], result["want"]) << result["name"].get<std::string>();
    }

    KitResult call(const std::string& script, const std::string& name) {
        // The engine refuses calls on the thread that started it, so the call goes through the
        // pool. The lambda may capture by reference because get() waits until it has finished. The
        // outer result fails when the task itself broke, the inner one when the script did.
        auto answer = pool.submit_task([&] { return kit_call_js(host, name, {}, script); }).get();
        if (!answer) throw std::runtime_error("the kit call panicked: " + answer.error().message);
        return *answer;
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

TEST_F(KitCases, BrokenSceneRegistrationsInTheEngine) {
    run(test_bundle(), "registry.cases.js", "registryCases");
}

// A broken registration run while the script loads stops the load with its text.
TEST_F(KitCases, ABrokenRegistrationStopsTheLoad) {
    const std::string base = test_bundle() + "\n" + cases_file("registry.cases.js");
    // In a row, [1] is the broken registration and [2] the error text it must give.
    auto listed = call(base + "\nkit.rows = async () => kit.brokenScenes().map((row) => row[2]);",
                       "rows");
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_GT(listed->size(), 10u);
    for (std::size_t i = 0; i < listed->size(); ++i) {
        const std::string want = (*listed)[i].get<std::string>();
        // The registration is appended as top-level code, so for i = 3 the script ends in
        // collectScenes(kit.brokenScenes()[3][1]) and throws before registryCases can be called.
        auto loaded = call(base + "\nkit.registry.collectScenes(kit.brokenScenes()[" +
                               std::to_string(i) + "][1]);",
                           "registryCases");
        ASSERT_FALSE(loaded) << want;
        // The newline after the text pins the whole message: a longer one that merely begins with
        // it fails.
        EXPECT_TRUE(loaded.error().starts_with("加载后台任务代码失败：Error: " + want + "\n"))
            << loaded.error();
    }
}

}  // namespace
}  // namespace corvane
