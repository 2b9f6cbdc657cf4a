// The fixed cost of reading one document in a process of its own (a 5-byte text file): through
// the extraction parent, which forks a child per document, beside a program started for the
// document alone, as every document was read before the parent.
//
// Counters, per document: "cpu_ms", the CPU time of the processes that read it (the parent's
// way: the parent and its reaped children, from /proc/PID/stat, in clock ticks, so the runs are
// long; the other way: this process's reaped children), and "caller_cpu_ms", the calling
// thread's own. The parent is started before the timing.
// Target (release build): cpu_ms ≤ 20 through the parent.
// target: BM_ExtractFixedCost_ForkedByParent cpu_ms <= 20

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "docs/extract_parent.h"
#include "docs/extract_process.h"
#include "support/build_paths.h"

namespace corvane::docs {
namespace {

ExtractLimits limits(bool through_parent) {
    ExtractLimits l;
    l.program = test_support::extract_program();
    l.through_parent = through_parent;
    return l;
}

double thread_cpu_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double reaped_children_cpu_ms() {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

// utime + stime + cutime + cstime of `pid`: fields 14 to 17 of its stat line, counted after
// the command name, which may hold spaces.
double process_tree_cpu_ms(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string line((std::istreambuf_iterator<char>(in)), {});
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int n = 3; n <= 17 && fields >> field; ++n)
        if (n >= 14) ticks += std::stod(field);
    return ticks * 1e3 / double(::sysconf(_SC_CLK_TCK));
}

void read_tiny_document(benchmark::State& state, const ExtractLimits& l) {
    auto outcome = extract_attachment_text("a.txt", "", "hello", std::nullopt, l);
    if (outcome.kind != ExtractionKind::Text) state.SkipWithError(outcome.text.c_str());
    benchmark::DoNotOptimize(outcome);
}

void report(benchmark::State& state, double cpu_ms, double caller_ms) {
    const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["cpu_ms"] = cpu_ms / n;
    state.counters["caller_cpu_ms"] = caller_ms / n;
}

void BM_ExtractFixedCost_ForkedByParent(benchmark::State& state) {
    const ExtractLimits l = limits(true);
    read_tiny_document(state, l);  // starts the parent
    const auto parent = extract_parent_pid(l.program);
    if (!parent) {
        state.SkipWithError("no extraction parent");
        return;
    }
    const double tree_before = process_tree_cpu_ms(*parent);
    const double caller_before = thread_cpu_ms();
    for (auto _ : state) read_tiny_document(state, l);
    report(state, process_tree_cpu_ms(*parent) - tree_before, thread_cpu_ms() - caller_before);
}
BENCHMARK(BM_ExtractFixedCost_ForkedByParent)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_ExtractFixedCost_ProgramPerDocument(benchmark::State& state) {
    const ExtractLimits l = limits(false);
    const double children_before = reaped_children_cpu_ms();
    const double caller_before = thread_cpu_ms();
    for (auto _ : state) read_tiny_document(state, l);
    report(state, reaped_children_cpu_ms() - children_before, thread_cpu_ms() - caller_before);
}
BENCHMARK(BM_ExtractFixedCost_ProgramPerDocument)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvane::docs
