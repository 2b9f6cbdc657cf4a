#include "kit/kit_fetch_path.h"

namespace corvane {

namespace {

bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

bool is_name(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!is_name_char(c)) return false;
    return true;
}

}  // namespace

std::optional<std::string> kit_fetch_table_path(std::string_view url) {
    if (!url.starts_with(kKitDataBaseUrl)) return std::nullopt;
    std::string_view rest = url.substr(kKitDataBaseUrl.size());
    if (!rest.starts_with('/')) return std::nullopt;
    rest.remove_prefix(1);
    if (rest.starts_with('/')) rest.remove_prefix(1);
    // The query goes to the gateway as it is; these would end the request line or the address.
    for (char c : rest) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F || c == '#') return std::nullopt;
    }
    const std::size_t query = rest.find('?');
    std::string_view path = rest.substr(0, query);
    // The name rule leaves no room for "..", "/", "\" or "%"; an escape could spell any of them.
    if (path.starts_with("rpc/")) path.remove_prefix(4);
    if (!is_name(path)) return std::nullopt;
    return std::string(rest);
}

}  // namespace corvane
