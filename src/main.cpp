#include "shell/desktop_app.h"

int main(int argc, char** argv) { return corvane::run_desktop_app(argc, argv); }
