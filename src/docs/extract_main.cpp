// corvane-extract: reads one request from standard input, reads the document's text in this
// process and writes the outcome to standard output. Started by docs/extract_process.cpp for one
// document under the limits the caller sets, or, as `corvane-extract --parent`, the extraction
// parent (docs/extract_parent_loop.h), whose forked children each do the same for one document.
// Either way a fault in here costs only the process that read the document.
#include <unistd.h>

#include <cstring>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "docs/extract.h"
#include "docs/extract_parent_loop.h"
#include "docs/extract_process.h"
#include "docs/pdf_text.h"

namespace {

using namespace corvane::docs;

bool read_all(std::string& out) {
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) return false;
        out.append(buffer, static_cast<std::size_t>(n));
        if (out.size() > kMaxExtractInputBytes + 4096) return false;
    }
}

bool write_all(std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(1, data.data(), data.size());
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

ExtractionOutcome run(const ExtractRequest& request) {
    if (request.mode == "pages") {
        auto pages = read_pdf_page_count(request.bytes);
        if (!pages) return failed_outcome("PDF 无法读取");
        return text_outcome(std::to_string(*pages));
    }
    if (request.mode == "test-abort") std::abort();
    if (request.mode == "test-hang") {
        for (;;) ::pause();
    }
    if (request.mode == "test-grow") {
        std::vector<std::string> hoard;
        for (;;) hoard.emplace_back(std::size_t(64) << 20, 'x');
    }
    if (request.mode != "text") return failed_outcome("读取请求无效");
    return extract_document_text(request.filename, request.content_type, request.bytes,
                                 request.password, request.depth);
}

int read_one_document() {
    std::string wire;
    if (!read_all(wire)) return 2;
    auto request = decode_extract_request(wire);
    if (!request) return 2;
    wire.clear();
    wire.shrink_to_fit();
    ExtractionOutcome outcome;
    try {
        outcome = run(*request);
    } catch (const std::bad_alloc&) {
        outcome = failed_outcome("读取时超过内存上限");
        if (is_pdf_attachment(request->filename, request->content_type))
            outcome.text = "PDF 解析失败：" + outcome.text;
    } catch (const std::exception&) {
        outcome = failed_outcome("读取时出错（文件可能已损坏）");
        if (is_pdf_attachment(request->filename, request->content_type))
            outcome.text = "PDF 解析失败：" + outcome.text;
    }
    return write_all(encode_extract_outcome(outcome)) ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--parent") == 0)
        return serve_extract_parent(0, &read_one_document);
    return read_one_document();
}
