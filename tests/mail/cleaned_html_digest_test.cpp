// What the cleaner writes for real mail, pinned byte for byte: the HTML body of every fixture
// message (received mode with its inline images, and quoting mode), every public XSS payload in
// received mode, and newsletters of the size and shape the body benchmarks open. Kept cleaned
// bodies are answered while `kReceivedHtmlCleanerVersion` stands, so a change to how the cleaner
// works must leave every one of these digests as it is (tests/fixtures/cleaned-html-digests.txt).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "base/base64.h"
#include "base/sha256.h"
#include "mail/html_tree.h"
#include "mail/mime_parse.h"
#include "mail/sanitize_html.h"
#include "support/build_paths.h"
#include "support/newsletter_html.h"

namespace corvane {
namespace {

const std::filesystem::path kFixtures = std::filesystem::path(test_support::source_dir()) / "tests" / "fixtures";

std::string read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string digest_of(const std::optional<std::string>& cleaned) {
    return cleaned ? sha256_hex(*cleaned) : std::string("nothing");
}

InlineImageMap images_of(std::string_view raw) {
    InlineImageMap images;
    for (const InlineImagePart& image : list_inline_images(raw)) {
        if (auto entry = image_data_url(image.part, image.contents)) images[entry->first] = entry->second;
    }
    return images;
}

// The store benchmark's 1 MB newsletter shape: a style element, rows with a styled cell, a
// heading, words, a tracked link and a remote picture.
std::string store_newsletter() {
    std::string html = "<!DOCTYPE html><html><head><style>td{font-family:Arial}</style></head>"
                       "<body><table width=\"600\" align=\"center\">";
    for (int block = 0; html.size() < 1024 * 1024; ++block) {
        std::string words;
        for (int w = 0; w < 30 + block % 40; ++w) words += (w % 7 == 0 ? "week " : "digest ");
        html += fmt::format(
            "<tr><td style=\"padding:12px;color:#333\"><h2>Item {0}</h2><p>{1}&amp; more</p>"
            "<a href=\"https://news.example.com/item/70/{0}?utm_source=mail\">Read more</a>"
            "<img src=\"https://news.example.com/img/{2}.png\" width=\"560\" alt=\"\"></td></tr>",
            block, words, block % 40);
    }
    return html + "</table></body></html>";
}

// Tag soup deep enough that the depth bound drops start tags: every kind of tag the depth scan
// treats apart (list items, table parts, options, formatting and foreign elements, raw text),
// start and end tags in a fixed pseudo-random order.
std::string tag_soup(unsigned seed) {
    static constexpr const char* kNames[] = {
        "li", "dd", "dt", "td", "th", "tr", "tbody", "thead", "tfoot", "caption", "colgroup",
        "option", "optgroup", "select", "a", "b", "i", "font", "nobr", "p", "h1", "h3", "div",
        "table", "form", "svg", "math", "ul", "ol", "button", "template", "object", "br", "body",
        "html", "head", "span", "custom-x", "img", "address", "title", "style", "textarea"};
    std::string html;
    for (int n = 0; n < 20'000; ++n) {
        seed = seed * 1103515245u + 12345u;
        const char* name = kNames[(seed >> 8) % std::size(kNames)];
        const unsigned kind = (seed >> 20) % 8;
        if (kind < 5) {
            html += fmt::format("<{} x=\"{}\">t", name, kind);
        } else if (kind < 7) {
            html += fmt::format("</{}>", name);
        } else {
            html += fmt::format("<{}/>", name);
        }
    }
    return html;
}

std::map<std::string, std::string> actual_digests() {
    std::map<std::string, std::string> actual;
    for (const char* dir : {"mail-mikel", "mail"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(kFixtures / dir)) {
            if (entry.path().extension() != ".eml") continue;
            const std::string raw = read_whole(entry.path());
            auto parsed = parse_message(raw);
            if (!parsed || !parsed->html) continue;
            const InlineImageMap images = images_of(raw);
            const std::string name = std::filesystem::relative(entry.path(), kFixtures).generic_string();
            actual["received:" + name] = digest_of(sanitize_mail_html(*parsed->html, images));
            actual["quoting:" + name] = digest_of(sanitize_html_for_send(*parsed->html, images));
        }
    }
    // The payloads in groups of a hundred lines, each line cleaned on its own.
    std::ifstream payloads(kFixtures / "xss-payloadbox" / "xss-payload-list.txt", std::ios::binary);
    std::string line, group;
    int count = 0;
    auto close_group = [&] {
        actual[fmt::format("xss:{:04}", (count - 1) / 100)] = sha256_hex(group);
        group.clear();
    };
    while (std::getline(payloads, line)) {
        group += digest_of(sanitize_mail_html(line, {})) + "\n";
        if (++count % 100 == 0) close_group();
    }
    if (count % 100 != 0) close_group();

    InlineImageMap five;
    for (int i = 0; i < 5; ++i) {
        five["img" + std::to_string(i) + "@corvane"] =
            "data:image/png;base64," + base64_encode(std::string(20'000 + i, '\x42'));
    }
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
        const std::string soup = tag_soup(seed);
        const std::string limited = limit_html_depth(soup);
        EXPECT_NE(limited, soup) << "the soup of seed " << seed << " stays within the depth bound";
        actual[fmt::format("depth:{}", seed)] = sha256_hex(limited);
        actual[fmt::format("soup:{}", seed)] = digest_of(sanitize_mail_html(soup, {}));
    }
    actual["newsletter:five-images"] = digest_of(sanitize_mail_html(test_support::five_image_newsletter_html(), five));
    actual["newsletter:store"] = digest_of(sanitize_mail_html(store_newsletter(), {}));
    actual["newsletter:store:quoting"] = digest_of(sanitize_html_for_send(store_newsletter(), {}));
    return actual;
}

TEST(CleanedHtmlCorpus, EveryBodyCleansAsBefore) {
    std::map<std::string, std::string> expected;
    {
        std::ifstream in(kFixtures / "cleaned-html-digests.txt");
        std::string name, digest;
        while (in >> name >> digest) expected[name] = digest;
    }
    const std::map<std::string, std::string> actual = actual_digests();
    EXPECT_GT(actual.size(), 100u);
    for (const auto& [name, digest] : actual) EXPECT_EQ(expected[name], digest) << name << " " << digest;
    EXPECT_EQ(expected.size(), actual.size());
}

}  // namespace
}  // namespace corvane
