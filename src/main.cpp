#include "app/app.h"
#include "app/first_install.h"
#include "shell/desktop_app.h"

int main(int argc, char** argv) {
    if (auto status = corvane::run_early_command(argc, argv)) return *status;
    corvane::limit_memory_arenas();
    corvane::run_desktop_app(argc, argv);
}
