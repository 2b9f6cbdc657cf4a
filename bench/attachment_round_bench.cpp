// The attachment round's own cost: one round over 30 queued attachments of one new mail (15 PDFs
// of three pages, 15 spreadsheets of 400 rows), read by the real extraction program, recorded on
// the gateway stand-in and analysed by an instant workflow; beside it, in the same run, the bare
// reading of the same files by pdftotext and xlsx2csv. The documents are made once per run with
// Debian's python3-reportlab and python3-openpyxl.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "api/attachments/round.h"
#include "base/base64.h"
#include "base/read_file.h"
#include "base/uuid.h"
#include "mail/store_message.h"
#include "support/api_world.h"
#include "support/build_paths.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr int kEachKind = 15;

struct Files {
    test_support::TempDir dir;
    struct File {
        std::string name, type, bytes;
    };
    std::vector<File> named;

    Files() {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before python runs the script.
        const std::string script = dir.path() / "make.py";
        std::ofstream(script) << "import sys, os\n"
                                 "from reportlab.pdfgen import canvas\n"
                                 "import openpyxl\n"
                                 "out = sys.argv[1]\n"
                                 "for n in range(" << kEachKind << "):\n"
                                 "    c = canvas.Canvas(os.path.join(out, f'report{n:02}.pdf'), invariant=1)\n"
                                 "    for p in range(3):\n"
                                 "        for l in range(40):\n"
                                 "            c.drawString(40, 800 - l * 18, f'Report {n} page {p} line {l}: "
                                 "the order and the invoice, 第 {p} 页')\n"
                                 "        c.showPage()\n"
                                 "    c.save()\n"
                                 "    wb = openpyxl.Workbook()\n"
                                 "    ws = wb.active\n"
                                 "    for r in range(400):\n"
                                 "        ws.append([r, r * 0.5, f'item {r}', 'text', n])\n"
                                 "    wb.save(os.path.join(out, f'sheet{n:02}.xlsx'))\n";
        const std::string cmd = "/usr/bin/python3 " + script + " " + dir.path().string();
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("making the documents failed");
        // The two-digit padding must match the script's {n:02}: n = 3 gives report03.pdf and
        // sheet03.xlsx on both sides. A change to one pattern alone leaves these reads without
        // their files.
        for (int n = 0; n < kEachKind; ++n) {
            const std::string pdf = fmt::format("report{:02}.pdf", n), sheet = fmt::format("sheet{:02}.xlsx", n);
            named.push_back({pdf, "application/pdf", read_whole_file(dir.path() / pdf).value()});
            named.push_back({sheet, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                             read_whole_file(dir.path() / sheet).value()});
        }
    }
};

// A function-local static: the first call makes the documents and later calls reuse them, also
// when the library runs a benchmark function again with more iterations. The directory has to
// outlive the constructor because the tools read the files from disk.
Files& files() {
    static Files made;
    return made;
}

// The API tests' world (stand-in, one team, this desktop screening), driven by hand.
class RoundWorld : public test_support::ApiWorld {
public:
    using ApiWorld::standin;
    using ApiWorld::state;
    // Googletest's fixture base leaves this pure virtual; the empty body lets the class be created
    // without a test runner.
    void TestBody() override {}
    void open() {
        SetUp();
        set_desktop_screening(true);
        seed_member("member");
        sign_in_seeded();
        script_shell(shell_account("member"));
        standin->script({{"name", "tessaline-attachment-analysis"},
                         {"reply", {{"body", {{"success", true}, {"data", {{"summary", "s"}}}}}}},
                         {"sticky", true}});
        auto db = open_database(*state.db_path).value();
        (void)db.exec("INSERT INTO mailbox_connections (id, email, created_at, updated_at) "
                      "VALUES ('mb-1', 'me@example.com', 't', 't')");
    }

    // A new registered mail holding every file, newer than the ones before it.
    void store_mail(std::uint32_t uid) {
        // One id ties the parts together: it is in the Message-ID, in the local row the UPDATE
        // looks for, and in the gateway row. If they differed, the round's local mail and its
        // registered row would not belong together.
        const std::string id = new_uuid_v4();
        // Builds a multipart mail by hand, with a blank line between a part's headers and its
        // content. The short boundary cannot clash with the attachments, because the standard
        // base64 alphabet has no hyphen.
        std::string raw = fmt::format("Message-ID: <{}@example.com>\r\nFrom: ann@partner.example\r\n"
                                      "Subject: files\r\nContent-Type: multipart/mixed; boundary=o\r\n\r\n"
                                      "--o\r\nContent-Type: text/plain\r\n\r\nbody\r\n",
                                      id);
        for (const Files::File& file : files().named)
            raw += "--o\r\nContent-Type: " + file.type + "\r\nContent-Disposition: attachment; filename=\"" +
                   file.name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64_encode(file.bytes) +
                   "\r\n";
        raw += "--o--\r\n";
        // The received time is derived from the uid, as seconds and milliseconds: uid 1 gives
        // 10:00:00.001 and uid 1234 gives 10:00:01.234. The order holds up to uid 59,999; at
        // 60,000 the seconds wrap to zero.
        auto db = open_database(*state.db_path).value();
        (void)store_fetched_messages(db, "mb-1", 7, FetchedMessage{raw, uid, {}, false}, id);
        (void)db.exec(fmt::format("UPDATE email_messages SET received_at = '2026-06-01T10:00:{:02}.{:03}Z' "
                                  "WHERE id = '{}'", uid / 1000 % 60, uid % 1000, id));
        standin->control("POST", "rows/email_messages",
                         nlohmann::json{{"id", id}, {"organization_id", organization_id}, {"team_id", team_id},
                                        {"mailbox_id", "mb-1"}, {"subject", "files"},
                                        {"sender_address", "ann@partner.example"}});
    }

    // Counts over the whole table, mails of earlier iterations included, so a caller has to
    // compare two readings.
    std::int64_t processed() {
        return local_number("SELECT count(*) FROM email_attachments WHERE processed = 1");
    }
};

void BM_RoundOver30Attachments(benchmark::State& state) {
    // Makes the documents ahead of the world and the timing loop, so python's run is not measured.
    files();
    RoundWorld world;
    world.open();
    AttachmentRoundOptions options;
    options.extract.program = test_support::extract_program();
    std::uint32_t uid = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The uid rises before use, so each iteration's mail has a fresh uid and a later received
        // time, and the round meets 30 unread attachments again.
        world.store_mail(++uid);
        const std::int64_t before = world.processed();
        state.ResumeTiming();
        run_attachment_round(world.state, {"mb-1"}, options);
        state.PauseTiming();
        // With 15 of each kind the count must grow by exactly 30, for example from 60 to 90. A
        // round that skipped files would otherwise look fast.
        if (world.processed() != before + 2 * kEachKind) state.SkipWithError("the round read fewer than 30");
        world.standin->control("DELETE", "requests");
        state.ResumeTiming();
    }
}
// Wall time is the measure because the extraction runs in child processes, whose work the
// benchmark thread's own CPU time leaves out.
BENCHMARK(BM_RoundOver30Attachments)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same 30 files read by the command-line tools alone, one process per file as the round's
// extraction runs one.
void BM_Same30FilesByPdftotextAndXlsx2csv(benchmark::State& state) {
    const fs::path dir = files().dir.path();
    // The exit inside the loops passes a tool's failure on; without it the shell would return the
    // status of the last file alone. The patterns leave out make.py, which lies in the same
    // directory.
    const std::string command = "for f in " + dir.string() + "/*.pdf; do pdftotext \"$f\" - > /dev/null || exit 1; done; "
                                "for f in " + dir.string() + "/*.xlsx; do xlsx2csv \"$f\" > /dev/null || exit 1; done";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("a tool failed");
}
BENCHMARK(BM_Same30FilesByPdftotextAndXlsx2csv)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvane
