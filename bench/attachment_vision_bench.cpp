// The vision request for an 8 MiB file: the base64 input and the JSON body the workflow call
// sends, built as the client builds them, with the copies of the file counted. A copy is any
// allocation of at least the file's size made while the request is built: the base64 text and
// the body are the two the request needs; every other one is a copy too many.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>
#include <random>
#include <string>

#include "api/attachments/attachment_ai.h"
#include "base/json_dump.h"

namespace {

constexpr std::size_t kFileBytes = 8u << 20;

// Only the thread that builds the request counts, and only while it builds it.
thread_local bool counting = false;
thread_local std::size_t large_allocations = 0;

}  // namespace

// Kept out of line: inlined into a caller, GCC sees free() on memory from operator new and, at
// -O2, refuses the build for a mismatch that is not one.
[[gnu::noinline]] void* operator new(std::size_t size) {
    if (counting && size >= kFileBytes) ++large_allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace corvane {
namespace {

std::string random_bytes(std::size_t size) {
    std::mt19937_64 random(11);
    std::string bytes(size, '\0');
    for (auto& c : bytes) c = static_cast<char>(random() & 0xff);
    return bytes;
}

void BM_VisionRequestOf8MiB(benchmark::State& state) {
    const std::string file = random_bytes(kFileBytes);
    std::size_t copies = 0;
    std::size_t body_bytes = 0;
    for (auto _ : state) {
        counting = true;
        large_allocations = 0;
        nlohmann::json input = build_vision_input("scan.pdf", "application/pdf", file);
        // The envelope and serialisation of the workflow call.
        nlohmann::json request = {{"request_id", "attachment_vision:x"}, {"tenant_id", "t"},
                                  {"team_id", "t"},   {"actor_id", nullptr},
                                  {"mode", "execute"},
                                  {"resource", {{"type", "email_attachment"}, {"id", "r"}}},
                                  {"input", std::move(input)}};
        std::string body = dump_json_compact(request);  // as the workflow call serialises it
        counting = false;
        copies = large_allocations;
        body_bytes = body.size();
        benchmark::DoNotOptimize(body.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
    state.counters["file_copies"] = static_cast<double>(copies);
    state.counters["body_MB"] = static_cast<double>(body_bytes) / 1e6;
}
BENCHMARK(BM_VisionRequestOf8MiB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane
