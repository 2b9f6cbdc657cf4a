/*
 * Handles version printing and self-installation as plain console commands: results go to standard
 * output, install errors to standard error with status 1, and an empty result tells the caller
 * that neither was asked for.
 */
#include "app/first_install.h"

#include <fmt/format.h>

#include <cstdio>
#include <string_view>

#include "program/assets.h"
#include "app/autostart.h"
#include "program/build_settings.h"
#include "updater/installer.h"

namespace corvane {

namespace {

int install_user() {
    auto layout = user_install_layout();
    // Each step runs only when the one before succeeded and otherwise passes its error on, so the
    // one check at the end reports the first failure.
    auto program = layout ? running_program_path() : Result<std::filesystem::path>(fail(layout.error()));
    Result<void> installed = program ? Result<void>() : Result<void>(fail(program.error()));
    if (installed) {
        const auto icon = find_asset("/favicon.svg");
        installed = install_running_copy(*layout, *program, running_version(),
                                         icon ? icon->body : std::string_view());
    }
    if (!installed) {
        std::fprintf(stderr, "安装失败：%s\n", installed.error().full_text().c_str());
        return 1;
    }
    std::printf("%s\n", fmt::format("Corvane {} 已经装好，用 {} 启动", running_version(),
                                    layout->launcher.string())
                            .c_str());
    return 0;
}

}  // namespace

std::optional<int> run_early_command(int argc, char** argv) {
    // argv[0] is the program name, so exactly one argument is accepted; "--install-user" followed
    // by a second word is no match.
    if (argc != 2) return std::nullopt;
    const std::string_view argument = argv[1];
    if (argument == kPrintVersionArgument) {
        std::printf("%s\n", running_version().c_str());
        return 0;
    }
    if (argument == kInstallUserArgument) return install_user();
    return std::nullopt;
}

}  // namespace corvane
