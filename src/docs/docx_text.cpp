#include "docs/docx_text.h"

#include "docs/xml_events.h"
#include "docs/zip_reader.h"

namespace corvane::docs {

ExtractionOutcome extract_docx_text(std::string_view bytes) {
    auto archive = ZipArchive::open(bytes);
    if (!archive) return failed_outcome(archive.error().full_text());
    auto xml = archive->read("word/document.xml");
    if (!xml) return failed_outcome(xml.error().full_text());

    XmlReader reader(*xml);
    std::string out;
    bool in_text_run = false;
    for (;;) {
        auto e = reader.next();
        if (!e) return failed_outcome(e.error().full_text());
        const std::string_view local = xml_local_name(e->name);
        switch (e->kind) {
            case XmlEventKind::StartElement:
                if (local == "t") in_text_run = true;
                break;
            case XmlEventKind::EndElement:
                if (local == "t") in_text_run = false;
                if (local == "p") out += "\n\n";
                break;
            case XmlEventKind::EmptyElement:
                if (local == "p") out += "\n\n";
                if (local == "br" || local == "cr") out += '\n';
                if (local == "tab") out += '\t';
                break;
            case XmlEventKind::Text:
                if (in_text_run) out += e->text;
                break;
            case XmlEventKind::Reference:
                if (in_text_run)
                    if (auto t = xml_reference_text(e->name)) out += *t;
                break;
            case XmlEventKind::EndOfDocument:
                return text_outcome(std::move(out));
            default:
                break;
        }
    }
}

}  // namespace corvane::docs
