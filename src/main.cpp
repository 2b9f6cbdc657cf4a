#include <cstdio>

#include <fmt/format.h>

#include "app.h"

int main() {
    auto started = corvane::start_back_end();
    if (!started) {
        std::fputs(fmt::format("启动桌面客户端失败：{}\n", started.error().full_text()).c_str(),
                   stderr);
        return 1;
    }
    std::fputs(fmt::format("Corvane 的数据在 {}\n日志在 {}\n", started->paths.data_folder.string(),
                           started->paths.log_folder.string())
                   .c_str(),
               stdout);
    return 0;
}
