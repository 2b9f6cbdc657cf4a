#include "docs/pdf_text.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <memory>
#include <mutex>

#include <fmt/format.h>

namespace corvane::docs {
namespace {

constexpr std::string_view kPdfTextPdfFailed = "PDF 解析失败：";

// An AES-256 document derives its key from the first 127 bytes of the password's UTF-8 and the
// older handlers from the first 32, so no byte past 127 can open a document. Poppler copies the
// whole password into fixed buffers and overruns them past 127 bytes (the reader dies, which
// looked like a damaged file): the password goes in cut to what the key is made of.
constexpr std::size_t kPasswordKeyBytes = 127;

// Poppler writes its complaints about damaged files to standard error; they say nothing the
// outcome does not.
void quiet_poppler() {
    static std::once_flag once;
    std::call_once(once, [] {
        poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
    });
}

std::unique_ptr<poppler::document> load(std::string_view bytes, const std::string& password) {
    quiet_poppler();
    return std::unique_ptr<poppler::document>(poppler::document::load_from_raw_data(
        bytes.data(), static_cast<int>(bytes.size()), password, password));
}

ExtractionOutcome pdf_failed(std::string_view why) {
    return failed_outcome(fmt::format("{}{}", kPdfTextPdfFailed, why));
}

}  // namespace

ExtractionOutcome extract_pdf_text(std::string_view bytes,
                                   const std::optional<std::string>& password) {
    if (bytes.empty()) return pdf_failed("文件是空的");
    if (bytes.size() > kMaxPdfBytes)
        return pdf_failed(fmt::format("文件超过 {} MiB 上限", kMaxPdfBytes >> 20));
    // A document whose user password is empty opens with the empty password.
    const std::string pw = password.value_or("").substr(0, kPasswordKeyBytes);
    auto doc = load(bytes, pw);
    if (!doc) return pdf_failed("文件已损坏或不是 PDF");
    if (doc->is_locked() && doc->unlock(pw, pw) && doc->is_locked())
        return {ExtractionKind::PasswordRequired, {}};
    if (doc->is_locked()) return {ExtractionKind::PasswordRequired, {}};

    const int pages = doc->pages();
    if (pages > kMaxPdfPages)
        return pdf_failed(fmt::format("超过 {} 页的上限", kMaxPdfPages));
    std::string text;
    for (int i = 0; i < pages; ++i) {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        if (page) {
            poppler::byte_array utf8 =
                page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
            text.append(utf8.data(), utf8.size());
        }
    }
    return text_outcome(std::move(text));
}

std::optional<int> read_pdf_page_count(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > kMaxPdfBytes) return std::nullopt;
    auto doc = load(bytes, "");
    if (!doc || doc->is_locked()) return std::nullopt;
    return doc->pages();
}

}  // namespace corvane::docs
