/*
 * Checks first which library path is chosen, then what that does to LD_PRELOAD in the running
 * process. speech_voice_preload works on the values it is given, so a table of cases covers it.
 * The calls that set and take out the variable change the real environment, so that test saves the
 * value it found and puts it back.
 */
#include "shell/web_process_preload.h"

#include <gtest/gtest.h>
#include <link.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane {
namespace {

constexpr const char* kVoice = "/usr/lib/x86_64-linux-gnu/libflite_cmu_time_awb.so.1";

TEST(SpeechVoicePreload, NamesTheLoadedVoiceOnlyWhenNothingElseIsPreloaded) {
    const std::vector<std::string> with_voice = {"/lib/x86_64-linux-gnu/libc.so.6", kVoice,
                                                 "/lib/x86_64-linux-gnu/libflite.so.1"};
    struct Case {
        const char* what;
        std::string_view current;
        std::vector<std::string> loaded;
        std::optional<std::string> expected;
    };
    // The two near misses add .bak after the name or an x before it, so neither a search inside
    // the path nor an ending compared without its slash would pass.
    const Case cases[] = {
        {"the loaded voice, by the path it was loaded from", "", with_voice, kVoice},
        {"someone's own preload stays alone", "/opt/own.so", with_voice, std::nullopt},
        {"no voice loaded (WebKit without speech)", "",
         {"/lib/x86_64-linux-gnu/libc.so.6", "/lib/x86_64-linux-gnu/libflite.so.1"}, std::nullopt},
        {"another voice of the same family is not it", "",
         {"/lib/x86_64-linux-gnu/libflite_cmu_time_awb.so.1.bak",
          "/lib/x86_64-linux-gnu/xlibflite_cmu_time_awb.so.1"},
         std::nullopt},
        {"a name without a folder is no path to preload", "", {"libflite_cmu_time_awb.so.1"},
         std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(speech_voice_preload(c.current, c.loaded), c.expected) << c.what;
}

// Returning 0 makes dl_iterate_phdr go on to the next library; the null check is there because a
// std::string cannot be built from a null pointer.
int find_voice(dl_phdr_info* info, size_t, void* data) {
    const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
    if (name.ends_with("/libflite_cmu_time_awb.so.1")) *static_cast<std::string*>(data) = name;
    return 0;
}

// The shell's libraries bring WebKit, and with it the voice when this WebKit speaks.
TEST(SpeechVoicePreload, IsSetForTheWebViewAndTakenOutAgainLeavingOwnPreloadsAlone) {
    std::string voice;
    dl_iterate_phdr(&find_voice, &voice);
    if (voice.empty()) GTEST_SKIP() << "this WebKit has no speech voice library";
    const char* before = getenv("LD_PRELOAD");
    // Copied into a string, since the pointer from getenv may no longer hold once the variable is
    // changed below.
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;

    unsetenv("LD_PRELOAD");
    preload_speech_voice_for_web_view();
    ASSERT_NE(getenv("LD_PRELOAD"), nullptr);
    EXPECT_EQ(std::string(getenv("LD_PRELOAD")), voice);
    end_speech_voice_preload();
    EXPECT_EQ(getenv("LD_PRELOAD"), nullptr);
    // Taken out once: a second end takes out nothing someone set since.
    setenv("LD_PRELOAD", "/opt/own.so", 1);
    end_speech_voice_preload();
    ASSERT_NE(getenv("LD_PRELOAD"), nullptr);
    EXPECT_STREQ(getenv("LD_PRELOAD"), "/opt/own.so");

    // Someone's own preload is neither replaced nor taken out.
    preload_speech_voice_for_web_view();
    EXPECT_STREQ(getenv("LD_PRELOAD"), "/opt/own.so");
    end_speech_voice_preload();
    EXPECT_STREQ(getenv("LD_PRELOAD"), "/opt/own.so");

    // A variable that was unset goes back to unset, not to an empty value.
    if (saved) setenv("LD_PRELOAD", saved->c_str(), 1);
    else unsetenv("LD_PRELOAD");
}

}  // namespace
}  // namespace corvane
