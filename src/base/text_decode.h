// Text in legacy encodings to UTF-8, the way browsers read it: encoding labels resolve through the
// WHATWG Encoding Standard's label table, a byte-order mark wins over the label, and malformed
// input becomes U+FFFD (never an error). Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The encoding's canonical name ("UTF-8", "GBK", "windows-1252", "UTF-16LE", …) for a label such
// as "gbk", "latin1" or " UTF8 "; ASCII white space around the label and ASCII case are ignored.
// None for a label that names no encoding.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// Decodes `bytes` as the WHATWG "decode" algorithm does: a UTF-8, UTF-16LE or UTF-16BE
// byte-order mark selects that encoding and is removed; otherwise the encoding named by `label`
// is used, and a label that names no encoding means UTF-8. Malformed sequences become U+FFFD;
// the result is always valid UTF-8.
std::string decode_text(std::string_view bytes, std::string_view label);

// Decodes `bytes` as the encoding named by its canonical name (as `encoding_for_label` gives it:
// "UTF-8", "UTF-16LE", "GBK", …) with no byte-order-mark sniffing: a leading mark is decoded as a
// character like any other. An unknown name means UTF-8. Malformed sequences become U+FFFD.
std::string decode_text_as(std::string_view bytes, std::string_view encoding);

}  // namespace corvane
