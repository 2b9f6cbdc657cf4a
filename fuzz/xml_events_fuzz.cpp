// Reads arbitrary bytes as XML events to the end or the first error. Every event's views lie
// inside the input, the depth never passes its bound, and the reader always finishes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "docs/xml_events.h"

namespace {

bool inside(std::string_view part, std::string_view whole) {
    return part.empty() ||
           (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane::docs;
    const std::string_view xml(reinterpret_cast<const char*>(data), size);
    XmlReader reader(xml);
    for (std::size_t n = 0; n <= size + 1; ++n) {
        auto e = reader.next();
        if (!e || e->kind == XmlEventKind::EndOfDocument) return 0;
        if (!inside(e->name, xml) || !inside(e->text, xml) || !inside(e->attributes, xml))
            std::abort();
        if (reader.depth() > kMaxXmlDepth) std::abort();
        if (e->kind == XmlEventKind::StartElement || e->kind == XmlEventKind::EmptyElement) {
            (void)xml_attribute(e->attributes, "r");
            (void)xml_attribute_local(e->attributes, "id");
        }
        if (e->kind == XmlEventKind::Reference) (void)xml_reference_text(e->name);
        if (e->kind == XmlEventKind::Text) (void)xml_unescape(e->text);
    }
    std::abort();  // every event consumes input, so the loop cannot get here
}
