// Document text beside the tools a user would reach for, each measured in the same run:
// - a 100-page PDF through our extraction process against pdftotext (poppler-utils);
// - a 50,000-cell xlsx through our extraction process against xlsx2csv;
// - the Word reader over a large document.xml, in bytes per second;
// - the fixed cost of one call of the extraction process (a 5-byte text file).
// The documents are made once per run with Debian's python3-reportlab and python3-openpyxl.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "base/read_file.h"
#include "docs/docx_text.h"
#include "docs/extract_process.h"
#include "support/build_paths.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"

namespace corvane::docs {
namespace {

namespace fs = std::filesystem;

// Compares in-house text extraction with command-line tools on the same generated PDF and
// workbook, and times the Word reader and a minimal extraction call on their own. The constructor
// has python write both files and then keeps their bytes as well, because the extraction calls
// take bytes while the tools take paths. A shared instance is made on first use, ahead of the
// timing loops. Failures mark a comparison as an error, so a tool or extraction that stopped early
// does not pass for a fast one.
struct Documents {
    test_support::TempDir dir;
    fs::path pdf;
    fs::path xlsx;
    std::string pdf_bytes;
    std::string xlsx_bytes;

    Documents() {
        pdf = dir.path() / "hundred.pdf";
        xlsx = dir.path() / "cells.xlsx";
        const std::string script = dir.path() / "make.py";
        // The temporary stream closes at the end of the statement, so the script is complete
        // before python starts. The PDF gets 100 pages of 45 lines; the sheet gets 5,000 rows of
        // 10 values, which makes the 50,000 cells.
        std::ofstream(script) << "import sys\n"
                                 "from reportlab.pdfgen import canvas\n"
                                 "c = canvas.Canvas(sys.argv[1], invariant=1)\n"
                                 "for p in range(100):\n"
                                 "    for l in range(45):\n"
                                 "        c.drawString(40, 800 - l * 17, f'Page {p} line {l}: the quarterly "
                                 "numbers and the shipping schedule, 第 {p} 页')\n"
                                 "    c.showPage()\n"
                                 "c.save()\n"
                                 "import openpyxl\n"
                                 "wb = openpyxl.Workbook()\n"
                                 "ws = wb.active\n"
                                 "for r in range(5000):\n"
                                 "    ws.append([r, r * 0.5, f'item {r}', r % 2 == 0, 'text', r, r, r, r, r])\n"
                                 "wb.save(sys.argv[2])\n";
        // The order matters: the script saves the PDF to its first argument and the workbook to
        // its second.
        const std::string cmd = "/usr/bin/python3 " + script + " " + pdf.string() + " " + xlsx.string();
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("making the documents failed");
        pdf_bytes = read_whole_file(pdf).value();
        xlsx_bytes = read_whole_file(xlsx).value();
    }
};

// Built at the first call and kept until the program ends, so the paths and bytes stay valid for
// the benchmarks that share them.
Documents& documents() {
    static Documents docs;
    return docs;
}

// Sets the extraction program to the one from this build and leaves the other limits at their
// defaults.
ExtractLimits limits() {
    ExtractLimits l;
    l.program = test_support::extract_program();
    return l;
}

// The command goes through a shell, so an iteration includes the shell's start as well as the
// tool's. A non-zero exit status counts as failure.
void run_tool(benchmark::State& state, const std::string& command) {
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("the tool failed");
    }
}

void BM_Pdf100Pages_Ours(benchmark::State& state) {
    const Documents& d = documents();
    for (auto _ : state) {
        // The bytes are already in memory, so reading the PDF from disk is not part of this time,
        // whereas pdftotext opens the file itself.
        auto outcome = extract_attachment_text("hundred.pdf", "application/pdf", d.pdf_bytes,
                                               std::nullopt, limits());
        // Anything but text is an error here, and the outcome's own text is shown as the reason.
        if (outcome.kind != ExtractionKind::Text) state.SkipWithError(outcome.text.c_str());
        benchmark::DoNotOptimize(outcome);
    }
}
// Real time, because the work happens in another process and the calling thread mostly waits for
// it.
BENCHMARK(BM_Pdf100Pages_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pdf100Pages_Pdftotext(benchmark::State& state) {
    // The dash sends the text to standard output, where it is discarded, so no output file is
    // written.
    run_tool(state, "pdftotext " + documents().pdf.string() + " - > /dev/null");
}
BENCHMARK(BM_Pdf100Pages_Pdftotext)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Xlsx50000Cells_Ours(benchmark::State& state) {
    const Documents& d = documents();
    for (auto _ : state) {
        auto outcome = extract_attachment_text("cells.xlsx", "", d.xlsx_bytes, std::nullopt, limits());
        if (outcome.kind != ExtractionKind::Text) state.SkipWithError(outcome.text.c_str());
        benchmark::DoNotOptimize(outcome);
    }
}
BENCHMARK(BM_Xlsx50000Cells_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Xlsx50000Cells_Xlsx2csv(benchmark::State& state) {
    run_tool(state, "xlsx2csv " + documents().xlsx.string() + " > /dev/null");
}
BENCHMARK(BM_Xlsx50000Cells_Xlsx2csv)->Unit(benchmark::kMillisecond)->UseRealTime();

// Calls the reader directly in this process, without the extraction program. The repeated
// paragraph mixes styled runs, an escaped ampersand, multi-byte text, a tab and a line break, so
// that more than plain ASCII is exercised.
void BM_DocxDocumentXml(benchmark::State& state) {
    std::string body;
    // Whole paragraphs are added until the text reaches 8 MiB, so it may run over by less than one
    // paragraph.
    while (body.size() < (8u << 20)) {
        body += "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr>"
                "<w:t xml:space=\"preserve\">The shipping schedule &amp; the quarterly numbers, "
                "第三季度的数字</w:t></w:r><w:r><w:tab/><w:t>next</w:t><w:br/></w:r></w:p>";
    }
    const std::string docx = test_support::make_docx(body, 0);
    for (auto _ : state) benchmark::DoNotOptimize(extract_docx_text(docx));
    // Counts the XML text put into the document, not the size of the docx archive, so the rate is
    // per byte of markup.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DocxDocumentXml)->Unit(benchmark::kMillisecond);

// Five bytes leave next to nothing to read, so the time is that of starting the process and
// passing data both ways. Taken off the PDF and xlsx figures, it gives a rough idea of the reading
// itself.
void BM_ExtractProcessFixedCost(benchmark::State& state) {
    for (auto _ : state) {
        auto outcome = extract_attachment_text("a.txt", "", "hello", std::nullopt, limits());
        benchmark::DoNotOptimize(outcome);
    }
}
BENCHMARK(BM_ExtractProcessFixedCost)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvane::docs
