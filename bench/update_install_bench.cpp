// Installing the real release package (the built `corvane` and `corvane-extract`, packed and
// signed by scripts/package-update) into a temporary per-user layout: unpack, fsync, the new
// program's version check and the switch; beside `tar --zstd -xf` unpacking the same file into a
// fresh folder followed by `sync -f` on it, and the version check alone, in the same run.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/build_paths.h"
#include "support/feed_host.h"
#include "support/temp_dir.h"
#include "program/build_settings.h"
#include "updater/installer.h"
#include "updater/state.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

struct InstallWorld {
    test_support::TempDir dir;
    test_support::MinisignKeys keys;
    fs::path package;
    std::string bytes;
    InstallLayout layout;

    InstallWorld() {
        const fs::path build = fs::path(test_support::extract_program()).parent_path();
        const std::string command = std::string(test_support::source_dir()) + "/scripts/package-update --version " +
                                    running_version() + " --program '" + build.string() + "' --secret-key '" +
                                    keys.secret_file().string() + "' --out '" + (dir.path() / "feed").string() +
                                    "' --url-base https://127.0.0.1 >/dev/null";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("scripts/package-update failed");
        package = dir.path() / "feed" / ("corvane-" + running_version() + "-linux-x86_64.tar.zst");
        bytes = test_support::read_whole(package);
        layout.root = dir.path() / "home" / kInstallRootName;
        layout.launcher = dir.path() / "home" / "bin" / kProgramFileName;
        layout.applications = dir.path() / "home" / "applications";
    }

    // The running copy is an older version of the layout, so each install puts the release in
    // again over the copy before it.
    LinuxInstaller installer() const { return LinuxInstaller(layout, layout.version_folder("0.0.1") / kProgramFileName); }
    ReadyPackage release() const {
        return ReadyPackage(UpdateDescriptor{running_version(), std::nullopt, std::nullopt, "", ""}, bytes);
    }
};

InstallWorld& world() {
    static InstallWorld made;
    return made;
}

void BM_UpdateInstall(benchmark::State& state) {
    InstallWorld& w = world();
    LinuxInstaller installer = w.installer();
    const ReadyPackage ready = w.release();
    for (auto _ : state) {
        if (auto installed = installer.install(ready); !installed) {
            state.SkipWithError(installed.error().full_text().c_str());
            return;
        }
    }
    state.counters["package_MB"] = static_cast<double>(w.bytes.size()) / 1e6;
}
BENCHMARK(BM_UpdateInstall)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TarExtractPeer(benchmark::State& state) {
    InstallWorld& w = world();
    const fs::path out = w.dir.path() / "tar-out";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(out);
        fs::create_directories(out);
        state.ResumeTiming();
        const std::string command = "tar --zstd -xf '" + w.package.string() + "' -C '" + out.string() +
                                    "' && sync -f '" + out.string() + "'";
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("tar failed");
            return;
        }
    }
}
BENCHMARK(BM_TarExtractPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

// The part of the install that no unpacking tool does: starting the new program once for its
// version (dynamic loading of its libraries included).
void BM_VersionCheckPart(benchmark::State& state) {
    InstallWorld& w = world();
    const fs::path program = w.layout.version_folder(running_version()) / kProgramFileName;
    // The release installed once beforehand, whether or not the install's own benchmark ran
    // before this one in the process.
    if (!fs::exists(program)) {
        if (auto installed = w.installer().install(w.release()); !installed) {
            state.SkipWithError(installed.error().full_text().c_str());
            return;
        }
    }
    for (auto _ : state) {
        if (auto checked = check_program_version(program, running_version(), std::chrono::seconds(20)); !checked) {
            state.SkipWithError(checked.error().full_text().c_str());
            return;
        }
    }
}
BENCHMARK(BM_VersionCheckPart)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvane
