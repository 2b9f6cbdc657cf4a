/*
 * Checks the path from XML bytes to the text of a Word document, from the bottom up. The first
 * tests run the XML reader alone, with its events flattened into strings; the later ones wrap a
 * body in a zip archive and compare the whole extraction outcome. Both levels pin exact messages,
 * since a reader's error surfaces unchanged as the text of a failed extraction.
 */
#include "docs/docx_text.h"

#include <gtest/gtest.h>

#include "support/extraction_print.h"

#include "base/read_file.h"
#include "docs/extract.h"
#include "docs/xml_events.h"
#include "support/zip_writer.h"

namespace corvane::docs {
namespace {

using test_support::make_docx;

// Runs the reader to its end and gives one string per event, so that a whole parse compares as a
// list. An error becomes the last entry and ends the loop, as the end of the document does, but
// that end adds no entry of its own. Callers can therefore look at back() to learn how a malformed
// input stopped.
std::vector<std::string> event_list(std::string_view xml) {
    XmlReader reader(xml);
    std::vector<std::string> out;
    for (;;) {
        auto e = reader.next();
        if (!e) {
            out.push_back("error: " + e.error().message);
            return out;
        }
        switch (e->kind) {
            case XmlEventKind::StartElement:
                out.push_back("start " + std::string(e->name));
                break;
            case XmlEventKind::EndElement:
                out.push_back("end " + std::string(e->name));
                break;
            case XmlEventKind::EmptyElement:
                out.push_back("empty " + std::string(e->name));
                break;
            case XmlEventKind::Text:
                out.push_back("text [" + std::string(e->text) + "]");
                break;
            case XmlEventKind::Reference:
                out.push_back("ref " + std::string(e->name));
                break;
            case XmlEventKind::CData:
                out.push_back("cdata [" + std::string(e->text) + "]");
                break;
            case XmlEventKind::Comment:
                out.push_back("comment");
                break;
            case XmlEventKind::Declaration:
                out.push_back("decl");
                break;
            case XmlEventKind::ProcessingInstruction:
                out.push_back("pi");
                break;
            case XmlEventKind::DocType:
                out.push_back("doctype");
                break;
            case XmlEventKind::EndOfDocument:
                return out;
        }
    }
}

TEST(XmlEvents, TellsEmptyFromOpenAndKeepsText) {
    using V = std::vector<std::string>;
    // The self-closing form gives one event and the open and close pair gives two, so a caller
    // that acts on the end of an element has to handle the empty form as well.
    EXPECT_EQ(event_list("<?xml version=\"1.0\"?><a/><a></a>"),
              (V{"decl", "empty a", "start a", "end a"}));
    // A reference splits the text around it and arrives undecoded: "B&#x20AC;" gives the text " B"
    // and then the name "#x20AC". Blanks at both ends stay in the text events.
    EXPECT_EQ(event_list("<w:t xml:space=\"preserve\">  A &amp; B&#x20AC;&#8364; </w:t>"),
              (V{"start w:t", "text [  A ]", "ref amp", "text [ B]", "ref #x20AC", "ref #8364",
                 "text [ ]", "end w:t"}));
    // A > or / inside a quoted attribute value does not end the tag, with either kind of quote.
    EXPECT_EQ(event_list("<a x='1>2' y=\"/\"><![CDATA[<b>]]><!-- c --><?pi x?></a>"),
              (V{"start a", "cdata [<b>]", "comment", "pi", "end a"}));
    // An entity declared in the document type is never expanded.
    EXPECT_EQ(event_list("<!DOCTYPE a [<!ENTITY e \"boom\"> <!ENTITY f '>'>]><a>&e;</a>"),
              (V{"doctype", "start a", "ref e", "end a"}));
}

TEST(XmlEvents, Errors) {
    struct Row {
        std::string xml;
        std::string error;
    };
    // Positions count bytes from 0. In "<a><b></a>" the wrong end tag begins at 6, after two tags
    // of three bytes. An element left open is reported at the end of the input, an unfinished tag,
    // comment or reference where it begins.
    const Row rows[] = {
        {"<a><b></a>", "XML 第 6 字节处：结束标签 </a> 与开始标签 <b> 不匹配"},
        {"<a>", "XML 第 3 字节处：元素 <a> 没有结束"},
        {"</a>", "XML 第 0 字节处：结束标签 </a> 与开始标签 <> 不匹配"},
        {"<a>&amp</a>", "XML 第 3 字节处：实体引用没有以 ; 结束"},
        {"<a", "XML 第 0 字节处：标签没有结束"},
        {"<!-- x", "XML 第 0 字节处：注释没有结束"},
        {std::string(100'000, '<') , "XML 第 0 字节处：标签无效"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.xml.substr(0, 40));
        auto events = event_list(row.xml);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), "error: " + row.error);
    }
    // Each "<a>" takes three bytes, so 1000 open elements fill bytes 0 to 2999 and the one that
    // goes over the limit begins at 3000.
    std::string deep;
    for (int i = 0; i < 100'000; ++i) deep += "<a>";
    auto events = event_list(deep);
    EXPECT_EQ(events.back(), "error: XML 第 3000 字节处：元素嵌套超过 1000 层上限");
}

TEST(XmlEvents, References) {
    EXPECT_EQ(xml_reference_text("quot"), "\"");
    EXPECT_EQ(xml_reference_text("apos"), "'");
    EXPECT_EQ(xml_reference_text("lt"), "<");
    EXPECT_EQ(xml_reference_text("gt"), ">");
    EXPECT_EQ(xml_reference_text("#x20AC"), "€");
    // No value means the reference stands for no character: an HTML name that XML does not define,
    // the number 0, a surrogate, a number above 0x10FFFF, or one too long for 32 bits.
    EXPECT_EQ(xml_reference_text("nbsp"), std::nullopt);
    EXPECT_EQ(xml_reference_text("#0"), std::nullopt);
    EXPECT_EQ(xml_reference_text("#xD800"), std::nullopt);
    EXPECT_EQ(xml_reference_text("#x110000"), std::nullopt);
    EXPECT_EQ(xml_reference_text("#99999999999"), std::nullopt);
    EXPECT_EQ(xml_attribute(" a=\"x &amp; y\" b='2'", "b"), "2");
    // Attribute values come back with their references decoded, unlike the text events of the
    // reader.
    EXPECT_EQ(xml_attribute(" a=\"x &amp; y\" b='2'", "a"), "x & y");
    EXPECT_EQ(xml_attribute_local(" r:id=\"rId1\"", "id"), "rId1");
}

TEST(DocxText, ParagraphsRunsTabsBreaksAndReferences) {
    struct Row {
        const char* what;
        std::string body;
        std::string text;
    };
    // A paragraph's end adds two line feeds, also for the self-closing form, while w:br and w:cr
    // add one each. So "c", w:cr and the paragraph's end give "c" and three line feeds. Unknown
    // references such as &nbsp; and &#0; vanish without failing the document.
    const Row rows[] = {
        {"two paragraphs", "<w:p><w:r><w:t>Hello</w:t></w:r></w:p><w:p><w:r><w:t>World</w:t></w:r></w:p>",
         "Hello\n\nWorld\n\n"},
        {"tab and break", "<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c</w:t><w:cr/></w:r></w:p>",
         "a\tb\nc\n\n\n"},
        {"empty paragraph", "<w:p/>", "\n\n"},
        {"references", "<w:p><w:r><w:t>A &amp; B &#x20AC; &nbsp;&#0;.</w:t></w:r></w:p>",
         "A & B € .\n\n"},
        {"field code and deleted run",
         "<w:p><w:r><w:instrText> PAGE </w:instrText></w:r><w:del><w:r><w:delText>gone</w:delText>"
         "</w:r></w:del><w:r><w:t>kept</w:t></w:r></w:p>",
         "kept\n\n"},
        {"tab stops count too", "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr></w:p>",
         "\t\n\n"},
        {"any prefix", "<x:p><x:r><x:t>p</x:t></x:r></x:p>", "p\n\n"},
        {"text keeps its blanks", "<w:p><w:r><w:t xml:space=\"preserve\"> a </w:t></w:r></w:p>", " a \n\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(extract_docx_text(make_docx(row.body)), text_outcome(row.text));
    }
    // Extraction keeps the line feeds of the last paragraph; the normalizing step is what trims
    // them.
    EXPECT_EQ(normalize_extracted_text("a.docx", "", extract_docx_text(make_docx(rows[0].body)).text),
              "Hello\n\nWorld");
    // The same document with Zstandard entries.
    EXPECT_EQ(extract_docx_text(make_docx(rows[0].body, 93)), text_outcome("Hello\n\nWorld\n\n"));
}

TEST(DocxText, ADocumentPythonDocxWrote) {
    auto outcome = extract_docx_text(fixture("document.docx"));
    ASSERT_EQ(outcome.kind, ExtractionKind::Text) << outcome.text;
    EXPECT_EQ(normalize_extracted_text("document.docx", "", outcome.text),
              "Hello\n\nWorld\n\na\tb\nc & d\n\nkept");
}

TEST(DocxText, Failures) {
    using test_support::make_zip;
    struct Row {
        const char* what;
        std::string bytes;
        std::string message;
    };
    // The byte position counts from the start of the document part, with the wrapper make_docx
    // puts around the body. The wrong end tag is at byte 10 of the body, so 147 bytes come before
    // it, and a change to that wrapper moves the number.
    const Row rows[] = {
        {"no archive", "not a zip at all, just some text", "不是 zip 文件"},
        {"no document part", make_zip({{"word/other.xml", "<a/>"}}), "zip 文件里没有 word/document.xml"},
        {"damaged entry", make_zip({{"word/document.xml", "<w:p/>", 8, true}}),
         "zip 条目 word/document.xml 校验和不符"},
        {"mismatched tags", make_docx("<w:p><w:r></w:p>"),
         "XML 第 157 字节处：结束标签 </w:p> 与开始标签 <w:r> 不匹配"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(extract_docx_text(row.bytes), failed_outcome(row.message));
    }
    std::string deep;
    for (int i = 0; i < 100'000; ++i) deep += "<w:p>";
    auto outcome = extract_docx_text(make_docx(deep));
    EXPECT_EQ(outcome.kind, ExtractionKind::Failed);
    // Only the reason is compared here, so this check does not depend on the wrapper's length.
    EXPECT_NE(outcome.text.find("元素嵌套超过 1000 层上限"), std::string::npos) << outcome.text;
}

}  // namespace
}  // namespace corvane::docs
