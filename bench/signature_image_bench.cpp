// Checking an uploaded signature image: a JPEG of about 5 MB (photo-sized noise, made with
// cjpeg, with an EXIF segment and a comment added) walked by `sanitize_signature_image`, beside
// `jpegtran -copy none` stripping the same file in the same run. jpegtran runs as its own
// process, so its figure includes the process start; both read the file from memory or cache.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "mail/signature.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

struct JpegFile {
    fs::path path;
    std::string bytes;
};

const JpegFile& jpeg_file() {
    static const JpegFile file = [] {
        fs::path dir = fs::temp_directory_path() / ("corvane-sigbench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const int width = 2400, height = 1800;
        {
            std::ofstream ppm(dir / "noise.ppm", std::ios::binary);
            ppm << "P6 " << width << " " << height << " 255\n";
            std::mt19937 random(7);
            std::string row(static_cast<std::size_t>(width) * 3, '\0');
            for (int y = 0; y < height; ++y) {
                for (char& c : row) c = static_cast<char>(random() & 0xFF);
                ppm << row;
            }
        }
        std::string command = "cjpeg -quality 95 '" + (dir / "noise.ppm").string() + "' > '" +
                              (dir / "plain.jpg").string() + "'";
        JpegFile out;
        if (std::system(command.c_str()) != 0) return out;
        std::ifstream in(dir / "plain.jpg", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string plain = ss.str();
        std::string exif = std::string("\xFF\xE1\x00\x10" "Exif\0\0MM\0*\0\0\0\x08", 18);
        std::string comment = std::string("\xFF\xFE\x00\x0A", 4) + "a comment";
        comment.resize(4 + 8);
        out.bytes = plain.substr(0, 2) + exif + comment + plain.substr(2);
        out.path = dir / "tagged.jpg";
        std::ofstream(out.path, std::ios::binary) << out.bytes;
        fs::remove(dir / "noise.ppm");
        return out;
    }();
    return file;
}

void BM_SanitizeSignatureJpeg(benchmark::State& state) {
    const JpegFile& file = jpeg_file();
    if (file.bytes.empty()) {
        state.SkipWithError("cjpeg is missing (libjpeg-turbo-progs)");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(sanitize_signature_image(file.bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes.size()));
    state.counters["file_bytes"] = static_cast<double>(file.bytes.size());
}
BENCHMARK(BM_SanitizeSignatureJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JpegtranCopyNone(benchmark::State& state) {
    const JpegFile& file = jpeg_file();
    if (file.bytes.empty()) {
        state.SkipWithError("cjpeg is missing (libjpeg-turbo-progs)");
        return;
    }
    std::string command = "jpegtran -copy none '" + file.path.string() + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("jpegtran failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes.size()));
}
BENCHMARK(BM_JpegtranCopyNone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvane
