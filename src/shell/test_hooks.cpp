/*
 * Loads the test script once and prints reports as whole lines on standard output.
 */
#include "test_hooks.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

namespace corvane {

const std::optional<std::string>& test_script() {
    // An unset or empty variable or an unopenable file leaves the hooks off; an empty file that
    // opens turns them on.
    static const std::optional<std::string> script = []() -> std::optional<std::string> {
        const char* path = std::getenv("CORVANE_TEST_SCRIPT");
        if (path == nullptr || *path == '\0') return std::nullopt;
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        return std::string{std::istreambuf_iterator<char>(in), {}};
    }();
    return script;
}

void test_report(const nlohmann::json& report) {
    if (!test_hooks_enabled()) return;
    static std::mutex lock;
    const std::string line = "CORVANE-TEST " + report.dump(-1, ' ', true) + "\n";
    std::lock_guard guard(lock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace corvane
