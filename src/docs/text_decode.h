// Plain-text attachments: UTF-16 by byte-order mark, else UTF-8, else (when UTF-8 leaves
// replacement characters) GBK or the encoding a mark names, whichever leaves fewer. Always
// succeeds; pure.
#pragma once

#include <string>
#include <string_view>

namespace corvane::docs {

std::string decode_text_bytes(std::string_view bytes);

}  // namespace corvane::docs
