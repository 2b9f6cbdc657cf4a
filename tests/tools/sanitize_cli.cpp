// Test helper: reads HTML fragments from standard input, one a line, cleans each as received
// mail (empty inline image map) and writes one JSON value a line: the cleaned HTML as a string,
// or null when the sanitiser kept nothing. Used by the browser test of the XSS payload list.
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "mail/sanitize_html.h"

int main() {
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        auto cleaned = corvane::sanitize_mail_html(line, {});
        nlohmann::json value = cleaned ? nlohmann::json(*cleaned) : nlohmann::json(nullptr);
        std::cout << value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    }
    return 0;
}
