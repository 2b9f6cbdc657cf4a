#include "app/app.h"
#include "shell/desktop_app.h"

int main(int argc, char** argv) {
    corvane::limit_memory_arenas();
    return corvane::run_desktop_app(argc, argv);
}
