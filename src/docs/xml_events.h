// A small XML tokenizer over a byte buffer, for the parts of Word documents and workbooks.
//
// It reports start, end and empty elements (`<a/>` is one empty element, `<a></a>` a start and an
// end), text exactly as written (untrimmed, references not yet replaced), each entity or
// character reference as an event of its own, CDATA, comments, declarations, processing
// instructions and document types. A document type is skipped as a whole and no entity it
// declares is ever expanded, so no document can grow while it is read. End tags must match their
// start tags; elements may nest at most `kMaxXmlDepth` deep. Errors name the byte offset.
// One reader per buffer and thread; the buffer must outlive the reader and its events.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace corvane::docs {

inline constexpr std::size_t kMaxXmlDepth = 1'000;

enum class XmlEventKind {
    StartElement,
    EndElement,
    EmptyElement,
    Text,
    Reference,  // name: "amp", "#233", "#x20AC", …
    CData,
    Comment,
    Declaration,  // <?xml …?>
    ProcessingInstruction,
    DocType,
    EndOfDocument,
};

struct XmlEvent {
    XmlEventKind kind = XmlEventKind::EndOfDocument;
    std::string_view name;        // qualified element name, or the reference's name
    std::string_view attributes;  // the raw attribute text of a start or empty element
    std::string_view text;        // text, CDATA or comment contents
};

class XmlReader {
public:
    explicit XmlReader(std::string_view document) : doc_(document) {}

    // The next event; EndOfDocument at the end (again on every later call), or an error.
    Result<XmlEvent> next();

    std::size_t depth() const { return open_.size(); }

private:
    Result<XmlEvent> markup();
    Error error_at(std::size_t at, std::string_view what) const;

    std::string_view doc_;
    std::size_t pos_ = 0;
    std::vector<std::string_view> open_;
};

// The part of a qualified name after its first colon; the whole name without one.
std::string_view xml_local_name(std::string_view qualified_name);

// The text a reference stands for: the five named ones and numeric ones naming a valid
// character; nothing for any other.
std::optional<std::string> xml_reference_text(std::string_view name);

// `text` with every reference replaced by its text (an unknown or unfinished one gives nothing).
std::string xml_unescape(std::string_view text);

// The unescaped value of the attribute with this qualified name in raw attribute text.
std::optional<std::string> xml_attribute(std::string_view attributes, std::string_view name);

// The same, matched on the local name (prefixes ignored).
std::optional<std::string> xml_attribute_local(std::string_view attributes,
                                               std::string_view local_name);

}  // namespace corvane::docs
