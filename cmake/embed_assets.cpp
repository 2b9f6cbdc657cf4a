// Build-time tool: compresses the page's build output and the works kit bundle and writes a C++
// source holding them as byte arrays plus the table declared in embedded_files.h.
//
// Usage: embed_assets OUTPUT.cpp PAGE_DIR KIT_FILE [NAME=TEXT_FILE ...]
//
// Each NAME=TEXT_FILE embeds a source text the back end reads by its name (the kit's table
// modules, shared data lists).
// Every file under PAGE_DIR is embedded under its path relative to PAGE_DIR, with a leading "/".
// A file whose extension has no known content type, an unusual character in a path, more than
// kMaxFiles files or a file over kMaxFileBytes fails the build, so nothing is shipped that the
// program would serve wrongly. The output is written to a temporary file and renamed into place,
// so a failed run never leaves a half-written source that looks up to date.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxFiles = 64;
constexpr std::uintmax_t kMaxFileBytes = 32u << 20;

struct Input {
    std::string path;  // as served: "/assets/index.js"
    std::string content_type;
    std::string bytes;
};

const char* content_type_for(const fs::path& file) {
    static const std::pair<const char*, const char*> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
    };
    const std::string ext = file.extension().string();
    for (const auto& [known, type] : types) {
        if (ext == known) return type;
    }
    return nullptr;
}

// Paths go into C string literals and are matched byte for byte against request paths, so only
// plain URL-safe characters are allowed.
bool plain_path(std::string_view path) {
    return std::all_of(path.begin(), path.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '/' || c == '.' || c == '-' || c == '_';
    });
}

std::string read_file(const fs::path& file) {
    if (fs::file_size(file) > kMaxFileBytes) {
        throw std::runtime_error(file.string() + " is larger than the embedding limit");
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return std::move(bytes).str();
}

Input load(const fs::path& file, std::string path) {
    if (!plain_path(path)) throw std::runtime_error("unsupported characters in path " + path);
    const char* type = content_type_for(file);
    if (type == nullptr) throw std::runtime_error("no content type known for " + file.string());
    return Input{std::move(path), type, read_file(file)};
}

// gzip (not bare zlib) so the compressed bytes are also what an HTTP server could send as
// Content-Encoding: gzip. The header carries no time stamp, so the output is reproducible.
std::string gzip(const std::string& bytes) {
    z_stream zs{};
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::string out(deflateBound(&zs, bytes.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

void write_entry(std::ostream& out, const std::string& array, const Input& input,
                 const std::string& compressed) {
    out << "    {\"" << input.path << "\", \"" << input.content_type << "\", " << array << ", "
        << compressed.size() << "u, " << input.bytes.size() << "u}";
}

void write_array(std::ostream& out, const std::string& name, const std::string& bytes) {
    out << "const unsigned char " << name << "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out << (i % 24 == 0 ? "\n    " : "")
            << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
    }
    out << "\n};\n\n";
}

void generate(const fs::path& output, const fs::path& page_dir, const fs::path& kit_file,
              const std::vector<std::pair<std::string, fs::path>>& named_texts) {
    std::vector<Input> page;
    for (const auto& entry : fs::recursive_directory_iterator(page_dir)) {
        if (!entry.is_regular_file()) continue;
        if (page.size() == kMaxFiles) throw std::runtime_error("too many files in the page build");
        page.push_back(
            load(entry.path(), "/" + entry.path().lexically_relative(page_dir).generic_string()));
    }
    std::sort(page.begin(), page.end(),
              [](const Input& a, const Input& b) { return a.path < b.path; });
    if (std::none_of(page.begin(), page.end(),
                     [](const Input& in) { return in.path == "/index.html"; })) {
        throw std::runtime_error("the page build has no index.html in " + page_dir.string());
    }
    const Input kit = load(kit_file, "kit.js");
    std::vector<Input> texts;
    for (const auto& [name, file] : named_texts) {
        if (!plain_path(name)) throw std::runtime_error("unusual characters in the text name " + name);
        texts.push_back(Input{name, "text/plain; charset=utf-8", read_file(file)});
    }

    std::ostringstream out;
    out << "// Generated by embed_assets from the page and works-kit builds. Do not edit.\n"
           "#include \"embedded_files.h\"\n\n"
           "namespace corvane::embedded {\nnamespace {\n\n";
    std::vector<std::string> compressed;
    for (std::size_t i = 0; i < page.size(); ++i) {
        compressed.push_back(gzip(page[i].bytes));
        out << "// " << page[i].path << '\n';
        write_array(out, "page_" + std::to_string(i), compressed.back());
    }
    const std::string kit_compressed = gzip(kit.bytes);
    write_array(out, "kit_bytes", kit_compressed);
    std::vector<std::string> text_compressed;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        text_compressed.push_back(gzip(texts[i].bytes));
        out << "// " << texts[i].path << '\n';
        write_array(out, "text_" + std::to_string(i), text_compressed.back());
    }
    out << "}  // namespace\n\nconst EmbeddedFile page_files[] = {\n";
    for (std::size_t i = 0; i < page.size(); ++i) {
        write_entry(out, "page_" + std::to_string(i), page[i], compressed[i]);
        out << ",\n";
    }
    out << "};\nconst std::size_t page_file_count = " << page.size() << ";\n\n"
        << "const EmbeddedFile kit_file =\n";
    write_entry(out, "kit_bytes", kit, kit_compressed);
    out << ";\n\nconst EmbeddedFile source_texts[] = {\n";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        write_entry(out, "text_" + std::to_string(i), texts[i], text_compressed[i]);
        out << ",\n";
    }
    // An empty array is not C++; a placeholder entry that no name can match keeps it valid.
    if (texts.empty()) out << "    {\"\", \"\", nullptr, 0u, 0u},\n";
    out << "};\nconst std::size_t source_text_count = " << texts.size() << ";\n\n"
        << "}  // namespace corvane::embedded\n";

    fs::create_directories(output.parent_path());
    const fs::path temporary = output.string() + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << out.str();
        file.close();
        if (!file) throw std::runtime_error("cannot write " + temporary.string());
    }
    fs::rename(temporary, output);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: embed_assets OUTPUT.cpp PAGE_DIR KIT_FILE [NAME=TEXT_FILE ...]\n";
        return 2;
    }
    std::vector<std::pair<std::string, fs::path>> named_texts;
    for (int i = 4; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto eq = arg.find('=');
        if (eq == std::string::npos || eq == 0) {
            std::cerr << "embed_assets: expected NAME=TEXT_FILE, got " << arg << '\n';
            return 2;
        }
        named_texts.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
    }
    try {
        generate(argv[1], argv[2], argv[3], named_texts);
    } catch (const std::exception& e) {
        std::cerr << "embed_assets: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
