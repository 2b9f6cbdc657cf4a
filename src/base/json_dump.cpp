#include "base/json_dump.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "base/unicode.h"

namespace corvane {

namespace {

// The binary subtype of a `written_json` value: no other binary value is ever written.
constexpr std::uint64_t kWrittenJson = 0x4a534f4e;

template <class Json>
bool is_written_json(const Json& value) {
    return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kWrittenJson;
}

template <class Json>
std::size_t size_hint(const Json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::object: {
            std::size_t size = 2 + (value.empty() ? 0 : value.size() - 1);
            for (const auto& [key, member] : value.template get_ref<const typename Json::object_t&>())
                size += key.size() + 3 + size_hint(member);
            return size;
        }
        case nlohmann::json::value_t::array: {
            std::size_t size = 2 + (value.empty() ? 0 : value.size() - 1);
            for (const auto& element : value) size += size_hint(element);
            return size;
        }
        case nlohmann::json::value_t::string:
            return value.template get_ref<const std::string&>().size() + 2;
        case nlohmann::json::value_t::boolean:
            return 5;
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded:
            return 4;
        case nlohmann::json::value_t::binary:
            if (is_written_json(value)) return value.get_binary().size();
            return 24;
        default:
            return 24;  // the longest text of a 64-bit integer or a double
    }
}

// One byte per entry: 0 copied as it is, else the letter of its short escape, or 'u' for the
// six-character form. The library escapes exactly these when it need not write ASCII only.
constexpr std::array<char, 256> kEscapes = [] {
    std::array<char, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = 'u';
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
    table['"'] = '"';
    table['\\'] = '\\';
    return table;
}();

void append_string(std::string& out, std::string_view text) {
    // Most texts of an answer (ids, names, addresses) are ASCII without a byte to escape: those
    // go in whole, checked in one pass.
    bool plain = true;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || kEscapes[byte] != 0) {
            plain = false;
            break;
        }
    }
    if (plain) {
        out += '"';
        out.append(text);
        out += '"';
        return;
    }
    if (!is_valid_utf8(text)) {
        // Replacing invalid bytes the library's way is its writer's job.
        out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return;
    }
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char escape = kEscapes[static_cast<unsigned char>(text[i])];
        if (escape == 0) continue;
        out.append(text, run, i - run);
        run = i + 1;
        if (escape == 'u') {
            out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[i]));
        } else {
            out += '\\';
            out += escape;
        }
    }
    out.append(text, run, text.size() - run);
    out += '"';
}

template <class Json>
void append_value(std::string& out, const Json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, member] : value.template get_ref<const typename Json::object_t&>()) {
                if (!first) out += ',';
                first = false;
                append_string(out, key);
                out += ':';
                append_value(out, member);
            }
            out += '}';
            return;
        }
        case nlohmann::json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& element : value.template get_ref<const typename Json::array_t&>()) {
                if (!first) out += ',';
                first = false;
                append_value(out, element);
            }
            out += ']';
            return;
        }
        case nlohmann::json::value_t::string:
            append_string(out, value.template get_ref<const std::string&>());
            return;
        case nlohmann::json::value_t::null:
            out += "null";
            return;
        case nlohmann::json::value_t::boolean:
            out += value.template get<bool>() ? "true" : "false";
            return;
        case nlohmann::json::value_t::number_integer:
            out += fmt::format_int(value.template get<std::int64_t>()).c_str();
            return;
        case nlohmann::json::value_t::number_unsigned:
            out += fmt::format_int(value.template get<std::uint64_t>()).c_str();
            return;
        case nlohmann::json::value_t::binary:
            if constexpr (std::is_same_v<Json, nlohmann::ordered_json>) {
                if (is_written_json(value)) {
                    const auto& bytes = value.get_binary();
                    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                    return;
                }
            }
            out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
            return;
        default:
            // Doubles (the library's own shortest form), binary values and the discarded value.
            out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
            return;
    }
}

template <class Json>
std::string dump_compact(const Json& value) {
    std::string text;
    // A little room beyond the hint for escapes, so a text with a few of them still fits.
    const std::size_t hint = size_hint(value);
    text.reserve(hint + hint / 64 + 64);
    append_value(text, value);
    return text;
}

}  // namespace

void append_json_compact(std::string& out, const nlohmann::json& value) { append_value(out, value); }

void append_json_compact(std::string& out, const nlohmann::ordered_json& value) { append_value(out, value); }

void append_json_string(std::string& out, std::string_view text) { append_string(out, text); }

nlohmann::ordered_json written_json(std::string_view text) {
    // Copied once, as a block: the list writes some 6 MB of definitions through here.
    nlohmann::ordered_json::binary_t::container_type bytes(text.size());
    if (!text.empty()) std::memcpy(bytes.data(), text.data(), text.size());
    return nlohmann::ordered_json::binary(std::move(bytes), kWrittenJson);
}

std::size_t json_text_size_hint(const nlohmann::json& value) { return size_hint(value); }

std::string dump_json_compact(const nlohmann::json& value) { return dump_compact(value); }

std::string dump_json_compact(const nlohmann::ordered_json& value) { return dump_compact(value); }

}  // namespace corvane
