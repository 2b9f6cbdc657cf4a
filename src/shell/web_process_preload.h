// WebKit's speech voice library binds its 31,000 data tables to its own symbols through the whole
// search list of a process, where it comes about fiftieth in the web view's own processes (the
// program names it first in its link, which the processes it starts do not inherit). Named in
// LD_PRELOAD while the web view starts them, it comes first there too: a fifth less of each one's
// dynamic linking on the way to the first page. It defines only its own voice's names, so no
// symbol binds elsewhere than before (tests/program/link_order_test.py checks both processes).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The library to name in LD_PRELOAD: the file among `loaded` (the paths of this process's
// libraries) whose name is the voice library's, when `current_preload` is empty; none when the
// voice is not loaded or LD_PRELOAD already names something (what someone preloads is theirs).
std::optional<std::string> speech_voice_preload(std::string_view current_preload,
                                                const std::vector<std::string>& loaded);

// First in main, before any thread starts (setting the environment is safe only then): names the
// voice library this process loaded in LD_PRELOAD for the web view's processes.
void preload_speech_voice_for_web_view();

// Main thread, once the web view started its processes: takes the name out of the environment
// again, so that no program started later (a browser, a file's program, an update) inherits it.
// Only the name set above goes; nothing when none was set.
void end_speech_voice_preload();

}  // namespace corvane
