// Checking, downloading and verifying a 100 MiB package over loopback HTTPS from the feed host
// (MB/s), beside `curl` downloading the same file and `minisign -V` verifying it, in the same run.
// Both peers run as their own processes, so their figures include the process starts.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "gateway/http_agent.h"
#include "support/feed_host.h"
#include "support/temp_dir.h"
#include "updater/feed.h"
#include "updater/minisign.h"

namespace corvane {
namespace {

// Builds one signed package and its feed file, serves them from a local host, and fetches and
// verifies them in two ways: through the updater's own functions and through a shell command. Both
// benchmarks share one lazily built world, so they work on the same bytes, key and signature. Each
// reports its rate from the package size and the iterations done.
constexpr std::size_t kPackageBytes = 100 * 1024 * 1024;

// Member order matters: package is built from dir, and host, declared after dir, is destroyed
// before the folder it serves.
struct DownloadWorld {
    test_support::TempDir dir;
    test_support::MinisignKeys keys;
    std::unique_ptr<test_support::FeedHost> host;
    std::filesystem::path package = dir.path() / "corvane-0.2.0-linux-x86_64.tar.zst";
    std::string key;

    DownloadWorld() {
        std::filesystem::create_directories(dir.path() / "stable");
        std::string bytes(kPackageBytes, '\0');
        // The fixed seed gives the same bytes in every process. They are no real archive, which is
        // enough here because nothing unpacks them.
        std::mt19937_64 random(11);
        // The size is a multiple of 8, so the last word starts at 104,857,592 and fills the string
        // to its end.
        for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            const std::uint64_t word = random();
            std::memcpy(bytes.data() + i, &word, 8);
        }
        // The temporary stream closes at the end of the statement, so the file is complete before
        // it is signed.
        std::ofstream(package, std::ios::binary) << bytes;
        // The version in the signed text must equal the feed's, because verification is given the
        // version the feed announced.
        const std::string signature = keys.sign(package, "timestamp:1\tfile:p\tversion:0.2.0");
        std::ofstream(dir.path() / "stable" / "linux-x86_64.json")
            << nlohmann::json{{"version", "0.2.0"},
                              {"platforms", {{"linux-x86_64", {{"url", "URL"}, {"signature", signature}}}}}}
                   .dump();
        key = keys.public_key();
        host = std::make_unique<test_support::FeedHost>(dir.path(), 3600);
        // The address is known once the host runs.
        std::string feed = test_support::read_whole(dir.path() / "stable" / "linux-x86_64.json");
        feed.replace(feed.find("URL"), 3, host->url() + "/" + package.filename().string());
        std::ofstream(dir.path() / "stable" / "linux-x86_64.json") << feed;
    }
};

DownloadWorld& world() {
    // Built on the first call, which both benchmarks make before their loops, so the setup stays
    // out of the timings.
    static DownloadWorld made;
    return made;
}

void BM_UpdateCheckDownloadVerify(benchmark::State& state) {
    DownloadWorld& w = world();
    const HttpAgent agent(HttpAgentSettings{std::chrono::seconds(900), std::chrono::seconds(60), 1, 1},
                          ProxySettings{});
    // 0.1.9 is below the feed's 0.2.0, so the check has an update to offer.
    const FeedRequest request{"0.1.9", w.host->ca_file()};
    for (auto _ : state) {
        auto release = check_for_update(agent, w.host->url() + "/stable/{{target}}-{{arch}}.json", request);
        // Two failures are told apart by type but treated alike: no result at all, and a result
        // that holds no release.
        if (!release || !*release) {
            state.SkipWithError("the check failed");
            return;
        }
        auto package = download_package(agent, **release, request, nullptr);
        if (!package ||
            !verify_package_signature(*package, (*release)->signature, w.key, (*release)->version)) {
            state.SkipWithError("the download or its verification failed");
            return;
        }
    }
    // Five iterations count 5 × 104,857,600 = 524,288,000 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}
BENCHMARK(BM_UpdateCheckDownloadVerify)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_CurlThenMinisignVerify(benchmark::State& state) {
    DownloadWorld& w = world();
    const auto out = w.dir.path() / "curl-copy";
    const std::string command = fmt::format(
        "curl -sS --cacert '{}' -o '{}' '{}/{}' && minisign -V -q -p '{}' -m '{}' -x '{}'",
        w.host->ca_file(), out.string(), w.host->url(), w.package.filename().string(),
        w.keys.public_file().string(), out.string(), w.keys.signature_file().string());
    for (auto _ : state) {
        // The && makes the exit code nonzero if either program fails, and a failed download is not
        // verified.
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("curl or minisign failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}
// Real time is needed here because the work happens in child processes, whose CPU time is not this
// process's own.
BENCHMARK(BM_CurlThenMinisignVerify)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace corvane
