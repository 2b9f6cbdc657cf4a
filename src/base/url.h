// Absolute URLs taken apart: the links the page asks to open and the addresses of its own page.
// Pure functions over libcurl's URL parser; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace corvane {

struct Url {
    std::string scheme;                  // lower-cased
    std::optional<std::string> host;     // none for "mailto:…" and other opaque forms
    std::optional<std::string> port;     // only when written in the address
    std::string path;                    // "/" at least for addresses with a host
    std::optional<std::string> query;    // without its "?"
    std::optional<std::string> fragment; // without its "#"
    std::string text;                    // the whole address in normalised form
};

// Parses an absolute address. Leading and trailing C0 controls and blanks are dropped and tabs and
// line breaks removed first; the scheme is lower-cased, and so is the host of http, https, ws, wss
// and ftp addresses, where "\" before the query counts as "/" and the host follows any run of
// slashes after the colon, as in a browser. Bytes outside ASCII are percent-encoded everywhere
// but in the host. An address whose scheme is not followed by "/" (mailto:, javascript:, tel:)
// keeps everything after the colon as its path. `text` is stable: parsing it again gives the same
// text, scheme and origin, so a check made on the parts holds for the text handed on. Fails (with
// the parser's reason) for a text without a scheme, an address with "//" but no usable host (or
// one that is not UTF-8 once decoded), blanks or other characters an address may not hold, and a
// port that is not a number up to 65535.
Result<Url> parse_url(std::string_view text);

// Scheme, host and written port equal (a port written in one and not the other differs).
bool same_origin(const Url& a, const Url& b);

// The in-app route of an address: its path, then "?" and the query, then "#" and the fragment.
std::string route_of(const Url& url);

enum class SpaceForm { plus, percent20 };

// Bytes in application/x-www-form-urlencoded form: ASCII letters, digits and "*-._" unchanged, a
// space as "+" (or "%20" with `SpaceForm::percent20`), every other byte as "%" and two upper-case
// hex digits.
std::string form_urlencode(std::string_view bytes, SpaceForm space = SpaceForm::plus);

}  // namespace corvane
