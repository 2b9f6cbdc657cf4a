#include "api/billing/links.h"

#include <string>

#include "base/url.h"

namespace corvane {

namespace {

// A browser writes a blank inside an address as "%20" wherever it may stand (path, query,
// fragment); our parser refuses blanks, so they are written that way first. Blanks around the
// address are the parser's to drop.
std::string blanks_encoded(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    const auto last = text.find_last_not_of(' ');
    if (first == std::string::npos) return text;
    std::string out = text.substr(0, first);
    for (std::size_t i = first; i <= last; ++i) {
        if (text[i] == ' ')
            out += "%20";
        else
            out += text[i];
    }
    out += text.substr(last + 1);
    return out;
}

}  // namespace

nlohmann::json https_link_or_null(const nlohmann::json& value) {
    if (!value.is_string()) return nullptr;
    auto url = parse_url(blanks_encoded(value.get_ref<const std::string&>()));
    // A host with an escape in it came from a blank there: no address of a real host.
    if (!url || url->scheme != "https" || !url->host || url->host->empty() ||
        url->host->find('%') != std::string::npos)
        return nullptr;
    if (url->port != std::optional<std::string>("443")) return url->text;
    // The port is written right after the host in the normalised text; dropping it there keeps
    // everything else exactly as the parser wrote it.
    const std::string written = "https://" + *url->host + ":443";
    std::string text = url->text;
    if (!text.starts_with(written)) return nullptr;
    text.erase(written.size() - 4, 4);
    return text;
}

}  // namespace corvane
