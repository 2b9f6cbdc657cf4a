#include "web_process_preload.h"

#include <link.h>
#include <stdlib.h>

#include <cstring>

namespace corvane {

namespace {

constexpr std::string_view kVoiceLibrary = "libflite_cmu_time_awb.so.1";

// Main thread only: set before any thread starts, read once the web view's processes started.
bool preload_set = false;

int add_loaded(dl_phdr_info* info, size_t, void* data) {
    if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
        static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
    return 0;
}

}  // namespace

std::optional<std::string> speech_voice_preload(std::string_view current_preload,
                                                const std::vector<std::string>& loaded) {
    if (!current_preload.empty()) return std::nullopt;
    for (const std::string& path : loaded) {
        const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
        if (name == kVoiceLibrary && path.starts_with('/')) return path;
    }
    return std::nullopt;
}

void preload_speech_voice_for_web_view() {
    std::vector<std::string> loaded;
    dl_iterate_phdr(&add_loaded, &loaded);
    const char* current = getenv("LD_PRELOAD");
    if (auto voice = speech_voice_preload(current != nullptr ? current : "", loaded)) {
        // A new variable goes to the end of the environment, so taking it out again moves no
        // other variable under a reader on another thread.
        preload_set = setenv("LD_PRELOAD", voice->c_str(), 1) == 0;
    }
}

void end_speech_voice_preload() {
    if (!preload_set) return;
    preload_set = false;
    unsetenv("LD_PRELOAD");
}

}  // namespace corvane
