// The table that embed_assets generates: each file gzip-compressed, with the path the page asks
// for it by and the Content-Type it is served with. Only cmake/assets.cpp reads it.
#pragma once

#include <cstddef>

namespace corvane::embedded {

struct EmbeddedFile {
    const char* path;          // "/index.html", "/assets/index.js" …
    const char* content_type;  // the Content-Type header value
    const unsigned char* gzip_bytes;
    std::size_t gzip_size;
    std::size_t original_size;
};

// The page's files, sorted by path; "/index.html" is always among them.
extern const EmbeddedFile page_files[];
extern const std::size_t page_file_count;

// The works kit bundle.
extern const EmbeddedFile kit_file;
// Named source texts (the path is the name); `source_text_count` of them.
extern const EmbeddedFile source_texts[];
extern const std::size_t source_text_count;

}  // namespace corvane::embedded
