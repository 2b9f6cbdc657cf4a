// Reading the engine's stage timing back from the log: the "[TIMING] <export> …：<label> <ms> · …"
// lines a kit call writes while timing is on, by stage label.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace corvane::bench_support {

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The entries of the lines of calls of `export_name`, by label; the run stage carries the host
// wait in its label, so all of them share the key "执行".
inline std::map<std::string, std::vector<double>> kit_stage_times(const std::string& log,
                                                                  const std::string& export_name) {
    std::map<std::string, std::vector<double>> stages;
    const std::string marker = "[TIMING] " + export_name + " ";
    std::size_t at = 0;
    while ((at = log.find(marker, at)) != std::string::npos) {
        const std::size_t end = log.find('\n', at);
        std::string line = log.substr(at, end - at);
        at = end;
        const std::size_t colon = line.find("：");
        if (colon == std::string::npos) continue;
        std::string rest = line.substr(colon + std::string("：").size());
        std::size_t from = 0;
        while (from < rest.size()) {
            std::size_t sep = rest.find(" · ", from);
            std::string entry = rest.substr(from, sep == std::string::npos ? std::string::npos
                                                                           : sep - from);
            from = sep == std::string::npos ? rest.size() : sep + std::string(" · ").size();
            const std::size_t blank = entry.rfind(' ');
            if (blank == std::string::npos) continue;
            std::string label = entry.substr(0, blank);
            if (label.starts_with("执行")) label = "执行";
            stages[label].push_back(std::stod(entry.substr(blank + 1)));
        }
    }
    return stages;
}

}  // namespace corvane::bench_support
