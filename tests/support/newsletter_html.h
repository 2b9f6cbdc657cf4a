// The large newsletter of the body benchmark and its digest test: a megabyte of table rows with a
// style attribute, a heading in Chinese, a paragraph and a link each, five "cid:" pictures among
// them (named img0@corvane … img4@corvane).
#pragma once

#include <string>

namespace corvane::test_support {

inline std::string five_image_newsletter_html() {
    std::string html = "<html><body><table width=\"100%\">";
    for (int i = 0; html.size() < 1'000'000; ++i) {
        html += "<tr><td style=\"padding:16px;font-family:Arial\"><h2>本周要闻 " + std::to_string(i) +
                "</h2><p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod "
                "tempor incididunt ut labore et dolore magna aliqua.</p><a "
                "href=\"https://example.net/story/" +
                std::to_string(i) + "\">Read more</a>";
        if (i < 5) html += "<img src=\"cid:img" + std::to_string(i) + "@corvane\">";
        html += "</td></tr>";
    }
    return html + "</table></body></html>";
}

}  // namespace corvane::test_support
