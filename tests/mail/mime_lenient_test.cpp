// Mail that breaks the rules, read leniently: each fixture in tests/fixtures/lenient is a few
// hand-written lines showing one fault. Every row is checked through the parser and through a
// sync pass against Dovecot (the stored row), and against Python's email package as an oracle
// that no one here wrote.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "app/migrations.h"
#include "base/database.h"
#include "base/read_file.h"
#include "fixtures/dovecot_fixture.h"
#include "fixtures/net_hooks.h"
#include "mail/mime_parse.h"
#include "mail/sync_pass.h"
#include "support/build_paths.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

// The paths start from the source directory, so the fixtures are found whatever directory the test
// binary runs in. Namespace-scope objects in one file are initialised in the order they are
// written, so kTests has to stay above kLenient, which is built from it.
const std::filesystem::path kTests = std::filesystem::path(test_support::source_dir()) / "tests";
const std::filesystem::path kLenient = kTests / "fixtures" / "lenient";

// One row holds what is expected in three places: the parser's result, the oracle's reading and
// the row stored by the sync pass. An empty sender_address or sender_name stands both for a sender
// without that piece and for no sender at all, since the tests read an absent sender as "".
struct MimeLenientRow {
    const char* file;
    const char* subject;
    const char* sender_address;
    const char* sender_name;
    const char* text_start;  // the start of the preview (white space collapsed); "": no text
    bool has_attachments;
    // Why the oracle reads the row otherwise, when it does; null where it must agree.
    const char* oracle_differs;
    // The oracle reads no header at all, so not the subject either.
    bool oracle_misses_header = false;
};

// The order matters: the sync test delivers the mails in this order and compares the stored rows,
// sorted by uid, one by one with the table. A new row needs its own file name, because the
// oracle's answers are kept in a map by name and two rows with one name would make the counts
// differ.
const MimeLenientRow kMimeLenientRows[] = {
    {"content_type_no_subtype.eml", "Type without subtype", "ann@example.org", "Ann Lee",
     "Café au lait for everyone.", false, nullptr},
    {"content_type_garbage.eml", "Type that is garbage", "ann@example.org", "Ann Lee",
     "The body is plain text all the same.", false, nullptr},
    {"text_unknown_subtype.eml", "Unknown text subtype", "ann@example.org", "Ann Lee",
     "A text part of a kind nobody registered.", false,
     "Python's body search takes only text/plain and text/html, so it finds no body"},
    {"multipart_unknown_subtype.eml", "Unknown multipart subtype", "ann@example.org", "Ann Lee",
     "First part of the bundle.", true, nullptr},
    {"header_without_empty_line.eml", "No empty line after the header", "ann@example.org",
     "Ann Lee", "Hello Bob, the header ended without an empty line. Second line", false, nullptr},
    {"part_header_without_empty_line.eml", "Part header without empty line", "ann@example.org",
     "Ann Lee", "The part text follows its header at once.", false, nullptr},
    {"no_header_fields.eml", "", "", "", "Just a few lines of text, with no header at all.", false,
     nullptr},
    // Its first line is text, and lines that look like fields follow: no header block at all.
    {"starts_with_text.eml", "", "", "",
     "Minutes of the Monday meeting Budget: approved for the spring Hiring: two people", false,
     nullptr},
    {"only_header.eml", "Only a header", "ann@example.org", "Ann Lee", "", false, nullptr},
    {"header_ends_at_end_of_file.eml", "Header ended by the end of the file", "ann@example.org",
     "Ann Lee", "", false, nullptr},
    {"space_before_colon.eml", "Space before the colon", "ann@example.org", "Ann Lee",
     "The text after a header of the old form.", false,
     "Python takes a name followed by a blank for no field, though the obsolete field syntax "
     "that readers must accept allows blanks before the colon",
     true},
    {"from_local_name.eml", "Sender is a local name", "postmaster", "", "Delivery report text.",
     false, nullptr},
    {"from_unparseable.eml", "Sender cannot be read", "", "\"Broken Sender <<>>",
     "Some text from a broken sender.", false,
     "Python makes an address of the broken text; it holds no address, so ours keeps it as the "
     "name"},
    {"boundary_never_appears.eml", "Boundary never appears", "ann@example.org", "Ann Lee",
     "This multipart has no boundary line at all, only text.", false,
     "Python finds no part without a boundary and shows nothing"},
    {"closing_boundary_missing.eml", "Closing boundary missing", "ann@example.org", "Ann Lee",
     "Text before the cut.", true, nullptr},
    {"charset_unknown.eml", "Unknown charset", "ann@example.org", "Ann Lee", "Grüße aus Köln.",
     false, "Python fails on a charset it does not know"},
    {"charset_wrong.eml", "Wrong charset", "ann@example.org", "Ann Lee",
     "你好，世界。这封信的字符集写错了。", false,
     "Python decodes GB18030 bytes labelled us-ascii as replacement characters"},
};

// A fixture that cannot be read becomes "", which the parser test turns into a failure for that
// row through its check that the raw text is not empty.
std::string mime_lenient_fixture(const MimeLenientRow& row) {
    return read_whole_file(kLenient / row.file).value_or("");
}

// What Python's email package reads: file name → {subject, sender address, text start}.
std::map<std::string, std::vector<std::string>> oracle() {
    // The command goes through a shell, so each path is quoted to keep a blank in it from
    // splitting it into two arguments. All fixtures go to one Python process instead of one
    // process each.
    std::string command = "python3 '" + (kTests / "tools" / "mail_oracle.py").string() + "'";
    for (const MimeLenientRow& row : kMimeLenientRows)
        command += " '" + (kLenient / row.file).string() + "'";
    std::map<std::string, std::vector<std::string>> read;
    FILE* out = ::popen(command.c_str(), "r");
    // An empty map is the sign of failure. A shell that cannot find python3 ends up there too,
    // because it writes nothing to the pipe, and the caller's count check then stops the test.
    if (out == nullptr) return read;
    std::string all;
    // The output is gathered whole before it is split, so a line that runs across two blocks of
    // 4096 bytes is not cut in two.
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, out)) all.append(buffer, n);
    ::pclose(out);
    std::size_t pos = 0;
    while (pos < all.size()) {
        std::size_t end = all.find('\n', pos);
        // A last line without a line break is taken as well: end becomes the size of the text, pos
        // then moves one past it and the loop ends.
        if (end == std::string::npos) end = all.size();
        std::vector<std::string> fields;
        std::string_view line(all.data() + pos, end - pos);
        std::size_t at = 0;
        while (true) {
            std::size_t tab = line.find('\t', at);
            // Empty fields are kept, which a mail without header fields depends on: "f.eml", tab,
            // tab, tab, "text" gives four fields, the second and third of them empty. After the
            // last tab the length is npos, so substr takes the rest of the line.
            fields.emplace_back(line.substr(at, tab == std::string_view::npos ? tab : tab - at));
            if (tab == std::string_view::npos) break;
            at = tab + 1;
        }
        // A line with any other number of fields is dropped here and shows up later as a map
        // smaller than the table.
        if (fields.size() == 4) read[fields[0]] = {fields[1], fields[2], fields[3]};
        pos = end + 1;
    }
    return read;
}

TEST(MimeLenient, EachBrokenMessageShowsItsTextAndSender) {
    const auto python = oracle();
    // This has to be fatal: the loop looks each row up with at(), which throws for a name the
    // oracle did not report.
    ASSERT_EQ(python.size(), std::size(kMimeLenientRows))
        << "the oracle did not read every fixture";
    for (const MimeLenientRow& row : kMimeLenientRows) {
        SCOPED_TRACE(row.file);
        const std::string raw = mime_lenient_fixture(row);
        ASSERT_FALSE(raw.empty());
        auto parsed = parse_message(raw);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->subject, row.subject);
        EXPECT_EQ(parsed->sender ? parsed->sender->address : "", row.sender_address);
        EXPECT_EQ(parsed->sender ? parsed->sender->name : "", row.sender_name);
        const std::string preview = make_body_preview(parsed->text);
        // The table gives only the beginning of the text, so this is a prefix check. Every string
        // starts with "", so for a row without text it proves nothing, and the parsed text is
        // compared with "" separately.
        EXPECT_TRUE(preview.starts_with(row.text_start)) << preview;
        if (*row.text_start == '\0') {
            EXPECT_EQ(parsed->text, "");
        }
        // Inline parts do not count, so a message whose parts are all inline is expected to have
        // no attachments.
        bool attachments = false;
        for (const auto& a : parsed->attachments) attachments |= !a.is_inline;
        EXPECT_EQ(attachments, row.has_attachments);

        const std::vector<std::string>& theirs = python.at(row.file);
        if (!row.oracle_misses_header) {
            EXPECT_EQ(theirs[0], row.subject);
        }
        // Where the oracle must agree, its text may be shorter than the preview but must be a
        // prefix of it. An empty text would pass as a prefix, which is why emptiness is compared
        // first.
        if (row.oracle_differs == nullptr) {
            EXPECT_EQ(theirs[1], row.sender_address);
            EXPECT_EQ(theirs[2].empty(), *row.text_start == '\0') << "python: " << theirs[2];
            EXPECT_TRUE(preview.starts_with(theirs[2])) << "python: " << theirs[2];
        } else {
            // A row with a reason must really differ in address or text, so a reason that a newer
            // Python makes untrue fails the test. An empty oracle text counts as a difference,
            // although it is a prefix of every preview. The subject has its own check above and
            // plays no part here.
            const bool same = theirs[1] == row.sender_address && !theirs[2].empty() &&
                              preview.starts_with(theirs[2]);
            EXPECT_FALSE(same) << "the oracle now agrees; the reason no longer holds: "
                               << row.oracle_differs;
        }
    }
}

TEST(MimeLenient, BoundsStayForBrokenHeaders) {
    // A header block without its empty line followed by more header-like lines than the bound:
    // the cut still applies, and the parse still returns.
    std::string raw = "Subject: many\r\nnot a field line\r\nnor this one\r\n";
    for (std::size_t i = 0; i < kMaxHeaderFields + 10; ++i) raw += "X-Field: v\r\n";
    auto parsed = parse_message(raw);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->subject, "many");
    // The body begins at the first line that is not a field, and that line is kept as text instead
    // of being lost.
    EXPECT_TRUE(parsed->text.starts_with("not a field line"));
    // A "-- " signature line is no boundary: the text after it is not taken for a part header.
    auto signed_off = parse_message(
        "Subject: sig\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nBody.\r\n-- \r\n"
        "Ann\r\nNote: kept as it is\r\n");
    ASSERT_TRUE(signed_off);
    EXPECT_NE(signed_off->text.find("Ann"), std::string::npos);
    EXPECT_NE(signed_off->text.find("Note: kept as it is"), std::string::npos);
    // The message has no empty line after "Body.", so one in the text would have been put there by
    // the parser. Both spellings are looked for because the text may keep its CRLF line ends.
    EXPECT_EQ(signed_off->text.find("\n\n"), std::string::npos) << signed_off->text;
    EXPECT_EQ(signed_off->text.find("\n\r\n"), std::string::npos) << signed_off->text;
}

// The same fixtures delivered to Dovecot and brought in by a sync pass: the stored rows.
TEST(MimeLenient, EachBrokenMessageIsStoredWithItsTextThroughTheSync) {
    // Declared first and so destroyed last, the hooks stay in place for the whole life of the
    // Dovecot fixture and for the sync pass.
    testing::ScopedNetHooks hooks;
    const char* user = "lenient@corvane.test";
    testing::DovecotFixture dovecot(std::vector<testing::DovecotUser>{{user, "lenient-pw"}});
    std::vector<std::string> mails;
    for (const MimeLenientRow& row : kMimeLenientRows) mails.push_back(mime_lenient_fixture(row));
    dovecot.deliver_to_maildir(user, mails, 1'735'787'045);

    test_support::TempDir dir;
    auto path = run_migrations(dir.path() / "quillnest.db");
    ASSERT_TRUE(path) << path.error().full_text();
    {
        // The inner block ends this connection before the sync pass starts to work on the same
        // database file.
        auto db = open_database(*path);
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->exec("INSERT INTO mailbox_connections (id, email, created_at, updated_at) "
                             "VALUES ('mb', 'lenient@corvane.test', 't', 't')"));
    }
    // The first field repeats the id of the row inserted above, and the user and password repeat
    // those the Dovecot fixture was built with. The IMAP port is taken from the running fixture.
    MailAccount account{"mb", user,
                        ServerSettings{"imap.corvane.test", dovecot.imaps_port(), true,
                                       "smtp.corvane.test", 465, SmtpSecurity::tls},
                        "lenient-pw"};
    SyncPassOutcome outcome = run_inbox_pass(*path, account, true);
    ASSERT_FALSE(outcome.error) << outcome.error->full_text();
    // Rows are matched by position further down, so one mail left out would shift every later
    // comparison. The count is therefore checked first, and fatally.
    ASSERT_EQ(outcome.created, std::size(kMimeLenientRows));

    auto db = open_database(*path);
    ASSERT_TRUE(db);
    // The coalesce makes a stored NULL name read as "", the same spelling the table uses for a
    // mail without a sender name.
    auto rows = db->prepare(
        "SELECT subject, sender_address, coalesce(sender_name, ''), body_text, body_preview, "
        "has_attachments FROM email_messages ORDER BY uid");
    ASSERT_TRUE(rows);
    for (const MimeLenientRow& row : kMimeLenientRows) {
        SCOPED_TRACE(row.file);
        auto step = rows->step();
        ASSERT_TRUE(step && *step == Stmt::Step::row);
        EXPECT_EQ(rows->column_text(0), row.subject);
        EXPECT_EQ(rows->column_text(1), row.sender_address);
        EXPECT_EQ(rows->column_text(2), row.sender_name);
        EXPECT_EQ(rows->column_text(3).empty(), *row.text_start == '\0');
        EXPECT_TRUE(rows->column_text(4).starts_with(row.text_start)) << rows->column_text(4);
        EXPECT_EQ(rows->column_int64(5), row.has_attachments ? 1 : 0);
    }
}

}  // namespace
}  // namespace corvane
