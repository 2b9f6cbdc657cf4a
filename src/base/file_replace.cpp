#include "base/file_replace.h"

#include <fmt/format.h>

#include <fstream>
#include <system_error>

#include "base/uuid.h"

namespace corvane {

Result<void> replace_file(const std::filesystem::path& file, std::string_view text) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec)
        return fail(fmt::format("建目录 {} 失败：{}", file.parent_path().string(), ec.message()));
    // A temporary name of its own per call, so two writers of one file never write into the same
    // temporary file; the last rename wins whole.
    std::filesystem::path temporary = file;
    temporary += "." + new_uuid_v4() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return fail(fmt::format("写 {} 失败", temporary.string()));
        }
    }
    std::filesystem::rename(temporary, file, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return fail(fmt::format("写 {} 失败：{}", file.string(), ec.message()));
    }
    return {};
}

}  // namespace corvane
