// The change feed's stream reader over a 50 MB recorded stream (change events of the three
// areas, keep-alive comments, CRLF line ends, a few multi-line events), fed in the 8192-byte
// pieces the feed reads, beside a plain split of the same bytes into lines.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "api/changes/change_stream.h"

namespace corvane {
namespace {

const std::string& recorded_stream() {
    static const std::string stream = [] {
        std::string out;
        out.reserve(51u << 20);
        const char* entities[] = {"works", "inbox", "notifications"};
        for (std::size_t i = 0; out.size() < (50u << 20); ++i) {
            if (i % 16 == 0) out += ": keep-alive\r\n\r\n";
            out += "event: change\r\n";
            out += "data: {\"entity\":\"";
            out += entities[i % 3];
            out += "\",\"op\":\"UPDATE\",\"id\":\"0f8fad5b-d9cb-469f-a165-70867728950e\","
                   "\"team_id\":\"7c9e6679-7425-40de-944b-e07fc1f90ae7\",\"kind\":\"work_reminder\","
                   "\"title\":\"跟进报价单 ";
            out += std::to_string(i);
            out += "\",\"unread\":true}\r\n";
            if (i % 50 == 0) out += "data: {\"more\":true}\r\n";
            out += "\r\n";
        }
        return out;
    }();
    return stream;
}

constexpr std::size_t kPiece = 8192;

void BM_ChangeStreamReader(benchmark::State& state) {
    const std::string& stream = recorded_stream();
    std::size_t events = 0;
    for (auto _ : state) {
        ChangeStreamReader reader([&](std::string data) {
            benchmark::DoNotOptimize(data.data());
            ++events;
            return true;
        });
        for (std::size_t at = 0; at < stream.size(); at += kPiece)
            reader.feed(std::string_view(stream).substr(at, kPiece));
        reader.finish();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
    state.counters["events"] = static_cast<double>(events) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ChangeStreamReader)->Unit(benchmark::kMillisecond);

// The floor: the same pieces cut at line feeds into owned lines, nothing else.
void BM_PlainLineSplit(benchmark::State& state) {
    const std::string& stream = recorded_stream();
    for (auto _ : state) {
        std::string partial;
        std::size_t lines = 0;
        for (std::size_t at = 0; at < stream.size(); at += kPiece) {
            std::string_view piece = std::string_view(stream).substr(at, kPiece);
            while (!piece.empty()) {
                const void* hit = std::memchr(piece.data(), '\n', piece.size());
                if (hit == nullptr) {
                    partial.append(piece);
                    break;
                }
                const std::size_t end = static_cast<const char*>(hit) - piece.data();
                partial.append(piece.substr(0, end));
                benchmark::DoNotOptimize(partial.data());
                partial.clear();
                ++lines;
                piece.remove_prefix(end + 1);
            }
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_PlainLineSplit)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane
