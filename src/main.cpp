/*
 * Lets an early command end the process with its own status; otherwise three preparations run
 * before the desktop app takes over.
 */
#include "app/app.h"
#include "app/first_install.h"
#include "shell/desktop_app.h"
#include "shell/display_driver_warm_up.h"
#include "shell/web_process_preload.h"

int main(int argc, char** argv) {
    if (auto status = corvane::run_early_command(argc, argv)) return *status;
    corvane::limit_memory_arenas();
    corvane::preload_speech_voice_for_web_view();
    corvane::begin_display_driver_warm_up();
    corvane::run_desktop_app(argc, argv);
}
