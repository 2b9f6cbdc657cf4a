// The entry names of a zip held in memory, in archive order, read with libzip: what a user sees
// when they open a log bundle. Throws when the bytes are not a zip.
#pragma once

#include <zip.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::test_support {

struct ZipEntry {
    std::string name;
    std::string bytes;
};

inline std::vector<ZipEntry> read_zip(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = source != nullptr ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (archive == nullptr) {
        if (source != nullptr) zip_source_free(source);
        zip_error_fini(&error);
        throw std::runtime_error("not a zip");
    }
    std::vector<ZipEntry> entries;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
        ZipEntry entry{stat.name, std::string(stat.size, '\0')};
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (file != nullptr) {
            zip_fread(file, entry.bytes.data(), entry.bytes.size());
            zip_fclose(file);
        }
        entries.push_back(std::move(entry));
    }
    zip_close(archive);
    zip_error_fini(&error);
    return entries;
}

inline std::vector<std::string> zip_names(std::string_view bytes) {
    std::vector<std::string> names;
    for (auto& entry : read_zip(bytes)) names.push_back(std::move(entry.name));
    return names;
}

}  // namespace corvane::test_support
