/*
 * Parses a multipart/form-data body in one forward pass into text fields and files. The boundary
 * from the Content-Type header gives the delimiter; after the first one, the loop alternates
 * between a part's headers, its content and the tail of the next delimiter, with `pos` carrying
 * the position between the helpers. The helpers work on views into the request, and the finished
 * form holds its own copies. A structural error or an exceeded limit refuses the whole body with
 * the same 400, so callers do not see a partial form. The lookups at the end return pointers and
 * views into the form, which must outlive them.
 */
#include "api/multipart.h"

#include <optional>
#include <string_view>

#include "base/text_decode.h"
#include "base/unicode.h"

namespace corvane {
namespace {

constexpr std::string_view kMalformed = "请求格式不对";

// Bytes from 0x7F up are refused along with controls, spaces and separators, so header names and
// parameter names are plain ASCII.
bool multipart_is_token_char(char c) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F) return false;
    constexpr std::string_view separators = "()<>@,;:\\\"/[]?={}";
    return separators.find(c) == std::string_view::npos;
}

bool multipart_is_token(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (!multipart_is_token_char(c)) return false;
    return true;
}

bool is_ows(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_ows(std::string_view text) {
    while (!text.empty() && is_ows(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ows(text.back())) text.remove_suffix(1);
    return text;
}

// A header value of the form `main *( ";" name "=" value )`, as Content-Type and
// Content-Disposition are written.
struct ParamHeader {
    // A view into the parsed text, as are the parameter names, so that text must outlive the
    // struct. The values are owned strings because removing escapes can change them.
    std::string_view main;
    std::vector<std::pair<std::string_view, std::string>> params;

    // The first parameter named `name` (ASCII case ignored).
    const std::string* param(std::string_view name) const {
        for (const auto& [key, value] : params)
            if (ascii_iequals(key, name)) return &value;
        return nullptr;
    }
};

// `backslash_escapes`: inside quotes "\x" stands for x (RFC 9110 quoted-pair). Browsers do not
// escape form-data names and file names that way (they write a quote as %22 and leave
// backslashes alone), so there a quoted value simply runs to the next quote.
std::optional<ParamHeader> parse_param_header(std::string_view value, bool backslash_escapes) {
    ParamHeader out;
    // Without a semicolon `pos` is npos: the whole value becomes `main` and the loop is skipped.
    std::size_t pos = value.find(';');
    out.main = trim_ows(value.substr(0, pos));
    // At the top of each round `pos` stands on a semicolon; every path that loops back keeps this.
    while (pos != std::string_view::npos && pos < value.size()) {
        ++pos;  // past ';'
        while (pos < value.size() && is_ows(value[pos])) ++pos;
        if (pos == value.size()) break;
        if (value[pos] == ';') continue;  // an empty parameter: ";;" or a trailing ";"
        const std::size_t name_start = pos;
        while (pos < value.size() && multipart_is_token_char(value[pos])) ++pos;
        const std::string_view name = value.substr(name_start, pos - name_start);
        // No blank is allowed before "=": `name =x` stops at the blank and is refused.
        if (name.empty() || pos == value.size() || value[pos] != '=') return std::nullopt;
        ++pos;  // past '='
        std::string param_value;
        if (pos < value.size() && value[pos] == '"') {
            ++pos;
            bool closed = false;
            // Inside quotes semicolons and blanks are ordinary characters, so name="a;b" gives
            // a;b.
            while (pos < value.size()) {
                const char c = value[pos++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                // With escapes off, filename="a\b.png" keeps its backslash; with them on, the same
                // text would give ab.png.
                if (c == '\\' && backslash_escapes) {
                    if (pos == value.size()) return std::nullopt;
                    param_value += value[pos++];
                } else {
                    param_value += c;
                }
            }
            if (!closed) return std::nullopt;
        } else {
            const std::size_t start = pos;
            // An unquoted value ends at a semicolon or blank. Control characters and stray quotes
            // are refused, while bytes from 0x80 up pass and are left to the caller to decode.
            while (pos < value.size() && value[pos] != ';' && !is_ows(value[pos])) {
                const auto b = static_cast<unsigned char>(value[pos]);
                if (b < 0x20 || b == 0x7F || b == '"') return std::nullopt;
                ++pos;
            }
            // A bare `name=` is refused, whereas name="" is a valid empty value.
            if (pos == start) return std::nullopt;
            param_value.assign(value.substr(start, pos - start));
        }
        while (pos < value.size() && is_ows(value[pos])) ++pos;
        // After a value, only blanks and then a semicolon or the end may follow; name="a"b is
        // refused.
        if (pos < value.size() && value[pos] != ';') return std::nullopt;
        out.params.emplace_back(name, std::move(param_value));
    }
    return out;
}

// type "/" subtype with parameters.
std::optional<ParamHeader> parse_media_type(std::string_view value) {
    auto media = parse_param_header(value, /*backslash_escapes=*/true);
    if (!media) return std::nullopt;
    const auto slash = media->main.find('/');
    // Both halves must be non-empty tokens. Since "/" is no token character, a second slash as in
    // a/b/c is refused too.
    if (slash == std::string_view::npos || !multipart_is_token(media->main.substr(0, slash)) ||
        !multipart_is_token(media->main.substr(slash + 1)))
        return std::nullopt;
    return media;
}

// 1 to 70 characters from the boundary alphabet, not ending in a space.
bool is_valid_boundary(std::string_view boundary) {
    if (boundary.empty() || boundary.size() > 70 || boundary.back() == ' ') return false;
    // The alphabet has no line feed, and the delimiter search in `read_multipart_body` relies on
    // that.
    constexpr std::string_view extra = "'()+_,-./:=? ";
    for (const char c : boundary) {
        const bool alnum =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum && extra.find(c) == std::string_view::npos) return false;
    }
    return true;
}

// Views into the request body. An absent header is nullopt, which differs from one present with an
// empty value.
struct PartHeaders {
    std::optional<std::string_view> content_disposition;
    std::optional<std::string_view> content_type;
};

// Reads the header block at `pos` up to and including its blank line; `pos` ends at the content.
std::optional<PartHeaders> read_part_headers(std::string_view body, std::size_t& pos) {
    PartHeaders headers;
    const std::size_t start = pos;
    std::size_t count = 0;
    for (;;) {
        const std::size_t newline = body.find('\n', pos);
        if (newline == std::string_view::npos) return std::nullopt;  // body ends in the headers
        // Counts from the start of the block, line breaks and closing blank line included.
        if (newline + 1 - start > kMultipartMaxHeaderBytes) return std::nullopt;
        std::string_view line = body.substr(pos, newline - pos);
        pos = newline + 1;
        // Lines may end in CRLF or in a bare line feed.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A blank line straight away is valid and gives a part without headers, which ends up as a
        // field with an empty name.
        if (line.empty()) return headers;
        if (++count > kMultipartMaxHeadersPerPart) return std::nullopt;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || !multipart_is_token(line.substr(0, colon)))
            return std::nullopt;  // also refuses folded continuation lines
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trim_ows(line.substr(colon + 1));
        // The first header of each kind wins and repeats are ignored. Other headers are dropped,
        // but they still have to be well formed and count towards the limits.
        if (ascii_iequals(name, "Content-Disposition") && !headers.content_disposition)
            headers.content_disposition = value;
        else if (ascii_iequals(name, "Content-Type") && !headers.content_type)
            headers.content_type = value;
    }
}

enum class AfterDelimiter { next_part, end, malformed };

// `pos` is just past "--boundary"; moves it past the delimiter line.
AfterDelimiter read_delimiter_tail(std::string_view body, std::size_t& pos) {
    // The closing "--" must follow the boundary directly; after padding it is no longer recognised
    // and the body is malformed.
    if (body.substr(pos).starts_with("--")) {
        pos = body.size();  // the epilogue is ignored
        return AfterDelimiter::end;
    }
    while (pos < body.size() && is_ows(body[pos])) ++pos;  // transport padding
    if (body.substr(pos).starts_with("\r\n")) {
        pos += 2;
        return AfterDelimiter::next_part;
    }
    if (body.substr(pos).starts_with("\n")) {
        pos += 1;
        return AfterDelimiter::next_part;
    }
    // Also reached when the boundary is just the start of a longer line: with boundary abc, a line
    // "--abcd" makes the body malformed and is not taken as content.
    return AfterDelimiter::malformed;
}

tl::unexpected<ApiError> malformed() {
    return tl::unexpected<ApiError>(api_error_with_status(400, kMalformed));
}

}  // namespace

bool is_multipart_request(const ApiRequest& request) {
    // 19 is the length of "multipart/form-data", so parameters after it do not matter. The
    // boundary is not looked at until `read_multipart_body`.
    return request.content_type &&
           ascii_lower(request.content_type->substr(0, 19)) == "multipart/form-data";
}

tl::expected<MultipartForm, ApiError> read_multipart_body(const ApiRequest& request) {
    if (!request.content_type) return malformed();
    const auto media = parse_media_type(*request.content_type);
    if (!media) return malformed();
    const std::string* boundary = media->param("boundary");
    if (boundary == nullptr || !is_valid_boundary(*boundary)) return malformed();

    const std::string_view body = request.body;
    if (body.size() > kMultipartMaxBodyBytes) return malformed();

    const std::string dash = "--" + *boundary;
    // Every delimiter but a first one at the very start follows a line break. Searching with the
    // line feed in front keeps each search linear: the boundary holds no line feed, so partial
    // matches never overlap.
    const std::string delimiter = "\n" + dash;

    std::size_t pos;
    // A first delimiter at the very start has no line feed before it, so it is matched without
    // one.
    if (body.starts_with(dash)) {
        pos = dash.size();
    } else {
        const std::size_t found = body.find(delimiter);  // skipping the preamble
        if (found == std::string_view::npos) return malformed();
        pos = found + delimiter.size();
    }

    MultipartForm form;
    // A body that is just "--abc--" ends here at once and gives an empty form, not an error.
    AfterDelimiter next = read_delimiter_tail(body, pos);
    std::size_t parts = 0;
    while (next == AfterDelimiter::next_part) {
        if (++parts > kMultipartMaxParts) return malformed();
        const auto headers = read_part_headers(body, pos);
        if (!headers) return malformed();

        const std::size_t content_start = pos;
        // The search starts one byte early so that the line feed ending the headers can also begin
        // the delimiter, as it does for an empty part. The zero check keeps the subtraction from
        // wrapping around.
        const std::size_t found = body.find(delimiter, content_start == 0 ? 0 : content_start - 1);
        if (found == std::string_view::npos) return malformed();  // body ends inside the part
        std::size_t content_end = found;
        // Removes just the one line break that belongs to the delimiter: content "hi\r\n" followed
        // by "\r\n--abc" stays "hi\r\n".
        if (content_end > content_start && body[content_end - 1] == '\r') --content_end;
        // The delimiter's line feed may be the header block's own last one (empty content).
        if (found < content_start) content_end = content_start;
        const std::string_view content = body.substr(content_start, content_end - content_start);
        pos = found + delimiter.size();
        next = read_delimiter_tail(body, pos);
        if (next == AfterDelimiter::malformed) return malformed();

        std::string name;
        std::optional<std::string> file_name;
        if (headers->content_disposition) {
            // Parsed without backslash escapes, as browsers write these names. The main value
            // needs to be a token but is not compared with "form-data".
            const auto disposition = parse_param_header(*headers->content_disposition, false);
            if (!disposition || !multipart_is_token(disposition->main)) return malformed();
            if (const std::string* value = disposition->param("name")) name = to_valid_utf8(*value);
            // The presence of a filename makes the part a file, even when it is empty. A browser
            // sends an unused file input that way, and `collect_form_files` later skips it for
            // having no bytes.
            if (const std::string* value = disposition->param("filename"))
                file_name = to_valid_utf8(*value);
        }

        if (file_name) {
            FormFile file;
            file.name = std::move(name);
            file.file_name = std::move(*file_name);
            file.content_type = headers->content_type ? to_valid_utf8(*headers->content_type)
                                                      : std::string("application/octet-stream");
            // File bytes are copied untouched; character decoding applies to text fields alone.
            file.bytes = std::string(content);
            form.files.push_back(std::move(file));
        } else {
            std::string charset = "utf-8";
            if (headers->content_type) {
                // A field's Content-Type that cannot be parsed is not an error; the text is then
                // read as UTF-8.
                if (const auto type = parse_media_type(*headers->content_type))
                    if (const std::string* value = type->param("charset")) charset = *value;
            }
            form.fields.emplace_back(std::move(name), decode_text(content, charset));
        }
    }
    // Catches a bad tail on the first delimiter, when the loop did not run at all; later ones are
    // refused inside it.
    if (next == AfterDelimiter::malformed) return malformed();
    return form;
}

// Returns matches in body order. The pointers become invalid when the form is destroyed or its
// file list changes.
std::vector<const FormFile*> collect_form_files(const MultipartForm& form, std::string_view name) {
    std::vector<const FormFile*> files;
    for (const FormFile& file : form.files) {
        if (file.name == name && !file.bytes.empty()) files.push_back(&file);
    }
    return files;
}

// Keeps a missing field (nullopt) apart from an empty one (an empty view). With repeated names the
// first in the body wins.
std::optional<std::string_view> first_form_field(const MultipartForm& form, std::string_view name) {
    for (const auto& [field, value] : form.fields) {
        if (field == name) return std::string_view(value);
    }
    return std::nullopt;
}

}  // namespace corvane
