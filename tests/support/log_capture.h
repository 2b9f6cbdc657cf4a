// Sends the process-wide log writer to a temp folder for one test, so the test can read back the
// lines it caused; the writer is dropped again when the capture goes.
#pragma once

#include <string>
#include <vector>

#include "base/logging.h"
#include "support/temp_dir.h"

namespace corvane::test_support {

class LogCapture {
public:
    LogCapture() {
        log_testing::reset_writer();
        init_logging(dir_.path());
    }
    ~LogCapture() { log_testing::reset_writer(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The messages logged so far, without their time stamps.
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::string text = read_log_tail(64 * 1024 * 1024);
        std::size_t at = 0;
        while (at < text.size()) {
            auto end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(at, end - at);
            auto blank = line.find(' ');
            result.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
            at = end + 1;
        }
        return result;
    }

    // Whether some message contains `part`.
    bool contains(const std::string& part) const {
        for (const auto& line : lines())
            if (line.find(part) != std::string::npos) return true;
        return false;
    }

private:
    TempDir dir_;
};

}  // namespace corvane::test_support
