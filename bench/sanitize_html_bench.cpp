// Cleaning received HTML for display: a newsletter-shaped document (nested layout tables,
// inline styles, links, remote and inline images), the public XSS payload list as one document,
// and a document of deep nesting that the depth bound cuts short.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "mail/sanitize_html.h"
#include "mail/signature.h"
#include "support/build_paths.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Times the two HTML cleaners, sanitize_mail_html and clean_signature_html, on documents held
// whole in memory. newsletter() makes the input given to both, so their figures compare directly;
// the payload list and the deep nesting go through run() to the received-mail cleaner alone. Each
// document is finished before its timed loop starts, so building or reading it costs nothing in
// the result.
std::string newsletter(int items) {
    std::string html =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Weekly</title><style>"
        "body{margin:0}.btn{background:#0a84ff;color:#fff}@media(max-width:600px){.col{width:100%}}"
        "</style></head><body><table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" "
        "border=\"0\">";
    for (int i = 0; i < items; ++i) {
        html +=
            "<tr><td align=\"center\" bgcolor=\"#f4f4f4\"><table class=\"col\" width=\"600\"><tr>"
            "<td style=\"padding:16px;font-family:Arial,sans-serif;font-size:14px\">"
            "<img src=\"https://cdn.example.net/img/" +
            std::to_string(i) +
            ".png\" width=\"560\" alt=\"Story\"><h2 style=\"margin:8px 0\">本周要闻 " +
            std::to_string(i) +
            "</h2><p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod "
            "tempor incididunt ut labore et dolore magna aliqua. 这是一段较长的中文内容。</p>"
            "<a class=\"btn\" href=\"https://example.net/story/" +
            std::to_string(i) +
            "?utm_source=mail&amp;utm_medium=email\" onclick=\"track()\">Read more</a>"
            "<img src=\"cid:spacer@example.net\" width=\"1\" "
            "height=\"1\"></td></tr></table></td></tr>";
    }
    html += "</table><!-- tracking --><script>track()</script></body></html>";
    return html;
}

void run(benchmark::State& state, const std::string& html) {
    // The key is the text after "cid:" in the spacer image that newsletter() puts into each item.
    // The two have to stay equal for the map to name an image the document really uses.
    InlineImageMap images{{"spacer@example.net", "data:image/gif;base64,R0lGODlhAQABAAAAACw="}};
    // DoNotOptimize keeps the result alive, so the compiler cannot drop the call whose time is
    // wanted.
    for (auto _ : state) benchmark::DoNotOptimize(sanitize_mail_html(html, images));
    // Counts input bytes, not the size of the cleaned output, so documents of different sizes can
    // be compared by rate.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}

void BM_SanitizeNewsletter(benchmark::State& state) {
    run(state, newsletter(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_SanitizeNewsletter)->Arg(10)->Arg(200)->Unit(benchmark::kMillisecond);

// The signature cleaner on the same input as the received-mail sanitiser beside it.
void BM_CleanSignatureNewsletter(benchmark::State& state) {
    std::string html = newsletter(static_cast<int>(state.range(0)));
    const std::vector<StoredImage> images{
        {"0f8fad5b-d9cb-469f-a165-70867728950e", "image/png", "AA==", 480, 160, 1}};
    for (auto _ : state) benchmark::DoNotOptimize(clean_signature_html(html, images));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_CleanSignatureNewsletter)->Arg(10)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_SanitizeXssPayloads(benchmark::State& state) {
    std::ifstream in(fs::path(test_support::source_dir()) / "tests" / "fixtures" /
                     "xss-payloadbox" / "xss-payload-list.txt");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string html = ss.str();
    // A file that cannot be opened ends here too: streaming its buffer inserts nothing and
    // ss.str() stays empty. Returning before run() keeps a time for zero bytes out of the results.
    if (html.empty()) {
        state.SkipWithError("payload list not found");
        return;
    }
    run(state, html);
}
BENCHMARK(BM_SanitizeXssPayloads)->Unit(benchmark::kMillisecond);

void BM_SanitizeDeepNesting(benchmark::State& state) {
    std::string html;
    // Each round adds 8 bytes and two tags that are never closed, so the text sits beneath 200,000
    // open elements in a document of about 800 KB.
    for (int i = 0; i < 100000; ++i) html += "<div><b>";
    html += "text at the bottom";
    run(state, html);
}
BENCHMARK(BM_SanitizeDeepNesting)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane
