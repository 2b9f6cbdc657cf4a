// Feeds arbitrary bytes as a raw message to the parser. Beyond "no crash, no hang", it checks
// that the attachment views agree with the parsed attachment list and that every text field is
// valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mail/mime_parse.h"
#include "base/unicode.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    auto parsed = parse_message(raw);
    auto raws = list_raw_attachments(raw);
    if (!parsed) {
        require(raws.empty());
        return 0;
    }
    require(is_valid_utf8(parsed->subject) && is_valid_utf8(parsed->text));
    if (parsed->html) require(is_valid_utf8(*parsed->html));
    require(raws.size() == parsed->attachments.size());
    for (const ParsedAttachment& a : parsed->attachments) {
        require(raws[a.part_index].size() == a.size);
        require(!a.filename.empty() && is_valid_utf8(a.filename));
    }
    for (const auto* list : {&parsed->to, &parsed->cc, &parsed->bcc, &parsed->reply_to}) {
        for (const MailAddress& m : *list) require(m.address.find('@') != std::string::npos);
    }
    require(make_body_preview(parsed->text).size() <= 200 * 4);
    return 0;
}
