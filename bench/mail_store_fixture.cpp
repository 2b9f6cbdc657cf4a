/*
 * Makes a SQLite mail store for benchmarks out of invented mails and the .eml fixtures of the
 * source tree. scale_store settles folder and size once per process and hands them to
 * built_mail_store, which reuses a finished store or migrates a new one and has fill_mail_store
 * write it. That walks the indices from 0 to count - 1: store_message turns each into raw message
 * text, and the index decides mailbox, uid, kind and sender. store_gateway_rows reads such a store
 * back as the JSON rows of a gateway. A failed database call ends the process through must.
 */
#include "mail_store_fixture.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "app/migrations.h"
#include "base/base64.h"
#include "base/time_text.h"
#include "base/uuid.h"
#include "mail/store_message.h"
#include "support/build_paths.h"
#include "support/temp_dir.h"

namespace corvane::bench_support {

namespace {

namespace fs = std::filesystem;

// Callers holding a Result with a value test it themselves and pass its error on through fail().
// must doesn't return then, which is why the code right after such a line can use the value
// untested.
void must(const Result<>& done, const char* what) {
    if (!done) {
        std::fprintf(stderr, "mail store: %s: %s\n", what, done.error().full_text().c_str());
        std::abort();
    }
}

constexpr std::array kEnglishWords = {
    "invoice", "order",   "shipment", "meeting", "quarter", "budget",  "customer", "review",
    "the",     "a",       "of",       "and",     "for",     "with",    "we",       "please",
    "report",  "contract", "delivery", "price",  "team",    "update",  "schedule", "payment",
    "project", "support", "account",  "renewal", "draft",   "signed",  "next",     "week",
    "thanks",  "regards", "attached", "number",  "status",  "release", "warehouse", "supplier"};
constexpr std::array kChineseWords = {
    "发票", "订单", "发货", "会议", "季度", "预算", "客户", "审核", "我们", "请",   "报告",
    "合同", "交付", "价格", "团队", "更新", "安排", "付款", "项目", "支持", "账户", "续约",
    "草稿", "已签", "下周", "谢谢", "附件", "编号", "状态", "仓库", "供应商", "，", "。"};
constexpr std::array kSurnames = {"Smith", "Chen", "Wang", "Garcia", "Müller", "Tanaka",
                                  "Li",    "Brown", "Zhao", "Kim",   "Rossi",  "Zhang"};
constexpr std::array kChineseNames = {"张伟", "王芳", "李娜", "刘洋", "陈静", "杨磊",
                                      "赵敏", "黄强", "周杰", "吴霞", "徐涛", "孙丽"};

// Line breaks count bytes, not characters. A line ends after the word that takes it past 68 bytes,
// so the longest English line is 68 + a space + "warehouse" = 78 bytes, while a Chinese one holds
// about 24 characters at three bytes each.
std::string words(std::mt19937& rng, int count, bool chinese) {
    std::string text;
    int column = 0;
    for (int i = 0; i < count; ++i) {
        const std::string_view word = chinese ? kChineseWords[rng() % kChineseWords.size()]
                                              : kEnglishWords[rng() % kEnglishWords.size()];
        if (!chinese && i > 0) text += ' ', ++column;
        text += word;
        column += int(word.size());
        if (column > 68) text += "\r\n", column = 0;
    }
    return text;
}

// A paragraph has 20 to 79 words. Using rng() % n rather than the standard distributions, whose
// results differ between libraries, keeps the text dependent on the seed alone.
std::string paragraphs(std::mt19937& rng, int count, bool chinese) {
    std::string text;
    for (int i = 0; i < count; ++i) text += words(rng, 20 + int(rng() % 60), chinese) + "\r\n\r\n";
    return text;
}

// Two years of mail, oldest first.
SysTime received_time(int index, int count) {
    // index / count stays below 1, so the last mail falls just short of two years. With 100,000
    // mails the step is 63,072,000 s / 100,000, about 631 s, and index 50,000 lands on 2026-01-01.
    // Another count moves the same index to another date.
    const SysTime start = *parse_rfc3339("2025-01-01T00:00:00Z");
    const auto span = std::chrono::hours(24 * 730);
    return start + std::chrono::duration_cast<SysTime::duration>(span * (double(index) / count));
}

std::string date_header(SysTime at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    return text;
}

std::string quoted_printable(std::string_view text) {
    std::string out;
    int column = 0;
    for (unsigned char c : text) {
        std::string piece;
        if (c == '\n') {
            out += "\r\n";
            column = 0;
            continue;
        }
        if (c == '\r') continue;
        if (c == '=' || c >= 127 || (c < 32 && c != '\t')) piece = fmt::format("={:02X}", c);
        else piece = char(c);
        // A soft break goes in before a piece that would pass column 75, leaving room for its "="
        // within the 76 characters a quoted-printable line may have. An escape is tested as one
        // piece, so the three characters of "=3D" are never split.
        if (column + int(piece.size()) > 75) out += "=\r\n", column = 0;
        out += piece;
        column += int(piece.size());
    }
    return out;
}

std::string base64_lines(std::string_view bytes) {
    const std::string encoded = base64_encode(bytes);
    std::string out;
    out.reserve(encoded.size() + encoded.size() / 38);
    for (std::size_t at = 0; at < encoded.size(); at += 76) out += encoded.substr(at, 76) + "\r\n";
    return out;
}

std::string encoded_word(std::string_view text) { return "=?UTF-8?B?" + base64_encode(text) + "?="; }

struct Sender {
    std::string name, address;
};

Sender sender_of(int index, bool chinese) {
    // The unsigned product may wrap and is then reduced to 0 to 299, so a sender follows from
    // index and language alone; reply_mail can name one for index - 1 without having that mail.
    // Index 1 gives 2654435761 % 300 = 61, and so the surname at position 61 % 12 = 1.
    const int who = int((std::uint32_t(index) * 2654435761u) % 300);
    if (chinese)
        return {kChineseNames[std::size_t(who) % kChineseNames.size()],
                fmt::format("user{}@example.cn", who)};
    return {fmt::format("{} {}", kSurnames[std::size_t(who) % kSurnames.size()], who),
            fmt::format("contact{}@example.com", who)};
}

// Leaves the header block open: extra has to bring the content headers and the empty line that
// ends them. The To address uses index % kStoreMailboxes, as fill_mail_store does to choose the
// mailbox, so the two have to change together.
std::string headers(int index, SysTime at, const std::string& subject, bool chinese,
                    const std::string& extra) {
    const Sender from = sender_of(index, chinese);
    const std::string name = chinese ? encoded_word(from.name) : "\"" + from.name + "\"";
    return fmt::format(
        "Return-Path: <{2}>\r\nMessage-ID: <mail-{0}@store.corvane.test>\r\nDate: {1}\r\n"
        "From: {3} <{2}>\r\nTo: {4}\r\nSubject: {5}\r\nMIME-Version: 1.0\r\n{6}",
        index, date_header(at), from.address, name, store_mailbox_address(index % kStoreMailboxes),
        chinese ? encoded_word(subject) : subject, extra);
}

std::string plain_mail(int index, SysTime at, std::mt19937& rng, bool chinese) {
    const std::string subject = chinese ? fmt::format("关于第 {} 号订单的安排", index)
                                        : fmt::format("Order {} schedule", index);
    const std::string body = paragraphs(rng, 1 + int(rng() % 5), chinese);
    if (chinese)
        return headers(index, at, subject, true,
                       "Content-Type: text/plain; charset=utf-8\r\n"
                       "Content-Transfer-Encoding: base64\r\n\r\n") +
               base64_lines(body);
    return headers(index, at, subject, false,
                   "Content-Type: text/plain; charset=utf-8\r\n\r\n") + body;
}

// Answers the mail at index - 1 by naming its Message-ID, which headers builds from the index.
// store_message makes kinds 50 to 69 replies, so mail 50 answers plain mail 49, 51 answers 50, and
// a full hundred holds one chain of 21 mails.
std::string reply_mail(int index, SysTime at, std::mt19937& rng) {
    const bool chinese = index % 2 == 0;
    std::mt19937 earlier(std::uint32_t(index - 1));
    std::string quoted;
    std::istringstream lines(paragraphs(earlier, 3, chinese));
    // getline strips only the line feed, so the carriage return from paragraphs is still in line
    // and the quoted lines keep their CRLF.
    for (std::string line; std::getline(lines, line);) quoted += "> " + line + "\n";
    const Sender to = sender_of(index - 1, chinese);
    const std::string body =
        paragraphs(rng, 1 + int(rng() % 2), chinese) +
        fmt::format("On {}, {} <{}> wrote:\r\n", date_header(at - std::chrono::hours(5)), to.name,
                    to.address) +
        quoted;
    const std::string subject =
        chinese ? fmt::format("回复：第 {} 号订单", index - 1) : fmt::format("Re: Order {} schedule", index - 1);
    const std::string threading = fmt::format(
        "In-Reply-To: <mail-{0}@store.corvane.test>\r\nReferences: <mail-{0}@store.corvane.test>\r\n",
        index - 1);
    return headers(index, at, subject, chinese,
                   threading + "Content-Type: text/plain; charset=utf-8\r\n"
                               "Content-Transfer-Encoding: base64\r\n\r\n") +
           base64_lines(body);
}

std::string newsletter_mail(int index, SysTime at, std::mt19937& rng, std::size_t html_bytes) {
    const bool chinese = index % 3 == 0;
    std::string html = "<!DOCTYPE html><html><head><style>td{font-family:Arial}</style></head>"
                       "<body><table width=\"600\" align=\"center\">";
    std::string text;
    // html_bytes is a lower bound on the HTML before transfer encoding: the last block overshoots
    // it, and base64 then adds a third. The plain part grows along, as it gets the same words.
    for (int block = 0; html.size() < html_bytes; ++block) {
        const std::string words_of_block = words(rng, 30 + int(rng() % 40), chinese);
        html += fmt::format(
            "<tr><td style=\"padding:12px;color:#333\"><h2>{} {}</h2><p>{}</p>"
            "<a href=\"https://news.example.com/item/{}/{}?utm_source=mail\">Read more</a>"
            "<img src=\"https://news.example.com/img/{}.png\" width=\"560\" alt=\"\"></td></tr>",
            chinese ? "第" : "Item", block, words_of_block, index, block, block % 40);
        text += words_of_block + "\r\n\r\n";
    }
    html += "</table></body></html>";
    const std::string subject = chinese ? fmt::format("本周简报 第 {} 期", index)
                                        : fmt::format("Weekly digest {}", index);
    const std::string boundary = fmt::format("alt-{}", index);
    std::string mail = headers(index, at, subject, chinese,
                               fmt::format("Content-Type: multipart/alternative; boundary=\"{}\"\r\n\r\n",
                                           boundary));
    mail += fmt::format("--{}\r\nContent-Type: text/plain; charset=utf-8\r\n"
                        "Content-Transfer-Encoding: base64\r\n\r\n",
                        boundary) +
            base64_lines(text);
    if (chinese) {
        mail += fmt::format("--{}\r\nContent-Type: text/html; charset=utf-8\r\n"
                            "Content-Transfer-Encoding: base64\r\n\r\n",
                            boundary) +
                base64_lines(html);
    } else {
        mail += fmt::format("--{}\r\nContent-Type: text/html; charset=utf-8\r\n"
                            "Content-Transfer-Encoding: quoted-printable\r\n\r\n",
                            boundary) +
                quoted_printable(html) + "\r\n";
    }
    return mail + fmt::format("--{}--\r\n", boundary);
}

std::string attachment_mail(int index, SysTime at, std::mt19937& rng) {
    static constexpr std::array<std::size_t, 8> kSizes = {16,  16,  32,  48,
                                                          64, 128, 256, 512};
    // The size changes once per hundred, so the five attachment mails of a hundred share one: 84
    // to 88 get 16 KB, 784 to 788 get 512 KB, and 884 starts over. The eight steps average 134 KB
    // before base64.
    const std::size_t size = kSizes[std::size_t(index / 100) % kSizes.size()] * 1024;
    std::string file(size, '\0');
    for (char& c : file) c = char(rng());
    const bool chinese = index % 4 == 0;
    const std::string name = chinese ? fmt::format("报价单-{}.pdf", index) : fmt::format("quote-{}.pdf", index);
    const std::string boundary = fmt::format("mixed-{}", index);
    std::string mail =
        headers(index, at, chinese ? fmt::format("报价单 {}", index) : fmt::format("Quote {}", index),
                chinese,
                fmt::format("Content-Type: multipart/mixed; boundary=\"{}\"\r\n\r\n", boundary));
    mail += fmt::format("--{}\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n", boundary) +
            paragraphs(rng, 1, chinese);
    mail += fmt::format(
        "--{0}\r\nContent-Type: application/pdf; name=\"{1}\"\r\n"
        "Content-Disposition: attachment; filename=\"{1}\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n",
        boundary, chinese ? encoded_word(name) : name);
    return mail + base64_lines(file) + fmt::format("--{}--\r\n", boundary);
}

// The fixture corpus, each file under 200 KB, in path order.
const std::vector<std::string>& corpus() {
    // Sorted because directory iteration has no defined order and corpus_mail picks files by
    // position; adding or removing a fixture shifts which mails use which file. Missing folders
    // are skipped, so the list can be empty.
    static const std::vector<std::string> files = [] {
        std::vector<fs::path> paths;
        for (const char* folder : {"tests/fixtures/mail", "tests/fixtures/mail-mikel"}) {
            const fs::path root = fs::path(test_support::source_dir()) / folder;
            if (!fs::exists(root)) continue;
            for (const auto& entry : fs::recursive_directory_iterator(root))
                if (entry.is_regular_file() && entry.path().extension() == ".eml" &&
                    entry.file_size() < 200 * 1024)
                    paths.push_back(entry.path());
        }
        std::sort(paths.begin(), paths.end());
        std::vector<std::string> texts;
        for (const auto& path : paths) {
            std::ifstream in(path, std::ios::binary);
            texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return texts;
    }();
    return files;
}

// A corpus file with its own Message-ID: the one it had, if any, is kept under another name.
std::string corpus_mail(int index) {
    const auto& files = corpus();
    if (files.empty()) return {};
    // Mails 89 to 99 of a hundred take the same file, so only the new Message-ID tells them apart.
    // With 10 files, mails 289 to 299 use file 2, and 1,289 to 1,299 use it again.
    std::string text = files[std::size_t(index / 100) % files.size()];
    // npos is the largest size_t, so min takes whichever blank line comes first, LF or CRLF, and
    // the scan stays within the headers; a Message-ID line in the body is left as it is. Without a
    // blank line the whole text is scanned.
    const std::size_t end = std::min(text.find("\n\n"), text.find("\r\n\r\n"));
    for (std::size_t at = 0; at < end && at < text.size();) {
        if (text.compare(at, 11, "Message-ID:") == 0 || text.compare(at, 11, "Message-Id:") == 0)
            text.replace(at, 0, "X-Seed-");
        const std::size_t next = text.find('\n', at);
        if (next == std::string::npos) break;
        at = next + 1;
    }
    return fmt::format("Message-ID: <seed-{}@store.corvane.test>\r\n", index) + text;
}

}  // namespace

// Only a single digit fills the last group to 12 characters, so n has to stay within 0 to 9 for a
// well-formed UUID.
std::string store_mailbox_id(int n) { return fmt::format("0b5e0000-0000-4000-8000-00000000000{}", n); }

std::string store_mailbox_address(int n) { return fmt::format("box{}@store.corvane.test", n); }

// Of each hundred indices, 35 are plain English, 15 plain Chinese, 20 replies, 14 newsletters, 5
// carry an attachment and 11 come from the corpus. The seed depends on index alone, so a mail can
// be made without those before it.
FetchedMessage store_message(int index, int count) {
    std::mt19937 rng(std::uint32_t(index) * 7919u + 13u);
    const SysTime at = received_time(index, count);
    const int kind = index % 100;
    std::string raw;
    // Index 70, 5,070, 10,070 and so on become the 1 MB newsletters, 20 in a store of 100,000; the
    // others aim at 8 KB to just under 32 KB.
    if (kind < 35) raw = plain_mail(index, at, rng, false);
    else if (kind < 50) raw = plain_mail(index, at, rng, true);
    else if (kind < 70 && index > 0) raw = reply_mail(index, at, rng);
    else if (kind < 84)
        // One newsletter in 5,000 is a 1 MB one, the size that makes the body request slow.
        raw = newsletter_mail(index, at, rng, index % 5000 == 70 ? 1024 * 1024 : 8 * 1024 + rng() % (24 * 1024));
    else if (kind < 89) raw = attachment_mail(index, at, rng);
    else raw = corpus_mail(index);
    // corpus_mail returns nothing when there are no fixtures. It takes no numbers from rng, so the
    // plain mail used instead is as repeatable as the rest.
    if (raw.empty()) raw = plain_mail(index, at, rng, false);
    return FetchedMessage{std::move(raw), 0, at, index % 3 != 0};
}

StoreFigures fill_mail_store(const fs::path& path, int count) {
    auto db = open_database(path);
    if (!db) must(fail(std::move(db.error())), "open");
    must(db->exec("PRAGMA synchronous = NORMAL"), "synchronous");
    const std::string now = now_rfc3339_millis();
    for (int n = 0; n < kStoreMailboxes; ++n) {
        auto insert = db->prepare(
            "INSERT INTO mailbox_connections (id, email, status, created_at, updated_at, "
            "last_synced_at, server_linked, team_id) VALUES (?1, ?2, 'connected', ?3, ?3, ?3, 1, ?4)");
        if (!insert) must(fail(std::move(insert.error())), "prepare mailbox");
        must(insert->bind_all(store_mailbox_id(n), store_mailbox_address(n), now, kStoreTeam), "bind");
        must(insert->run(), "mailbox");
    }
    StoreFigures figures;
    const auto start = std::chrono::steady_clock::now();
    constexpr int kBatch = 500;
    for (int first = 0; first < count; first += kBatch) {
        auto tx = begin_immediate(*db);
        if (!tx) must(fail(std::move(tx.error())), "begin");
        for (int index = first; index < std::min(count, first + kBatch); ++index) {
            FetchedMessage message = store_message(index, count);
            // Mails are dealt to the mailboxes in turn, so this division counts the uids of each
            // mailbox up from 1 without gaps or repeats. With three mailboxes, index 7 would be
            // the third mail of mailbox 1: 7 / 3 + 1 = 3.
            message.uid = std::uint32_t(index / kStoreMailboxes + 1);
            figures.raw_bytes += std::int64_t(message.raw.size());
            auto stored = store_fetched_messages(*db, store_mailbox_id(index % kStoreMailboxes),
                                                 kStoreUidValidity, message, new_uuid_v4());
            if (!stored) must(fail(std::move(stored.error())), "store");
            figures.mails += *stored ? 1 : 0;
        }
        must(tx->commit(), "commit");
    }
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Pages still in the write-ahead log aren't part of the main file; moving them over first lets
    // file_size below see the whole store.
    must(db->exec("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
    figures.file_bytes = std::int64_t(fs::file_size(path));
    return figures;
}

fs::path built_mail_store(const fs::path& folder, int count) {
    const fs::path path = folder / "quillnest.db";
    const fs::path mark = folder / fmt::format("built-{}", count);
    // The mark is written last, so a build that was cut short has none and is made anew. Its name
    // holds the count, so a store of another size is rebuilt too. Nothing else is compared: after
    // a change to the mails or the migrations, a kept folder has to be cleared by hand.
    if (fs::exists(path) && fs::exists(mark)) return path;
    fs::create_directories(folder);
    // Everything in the folder goes, not just the database, so folder must belong to the store
    // alone.
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
    auto migrated = run_migrations(path);
    if (!migrated) must(fail(std::move(migrated.error())), "migrations");
    const StoreFigures figures = fill_mail_store(path, count);
    std::printf("mail store: %lld mails, %.1f MB raw, file %.1f MB (%.2f × raw), written in %.1f s "
                "(%.0f mails/s)\n",
                static_cast<long long>(figures.mails), double(figures.raw_bytes) / 1e6,
                double(figures.file_bytes) / 1e6, double(figures.file_bytes) / double(figures.raw_bytes),
                figures.seconds, double(figures.mails) / figures.seconds);
    std::ofstream(mark) << figures.mails << "\n";
    return path;
}

int scale_store_size() {
    const char* text = std::getenv("CORVANE_SCALE_MAILS");
    // An unset, zero, negative or non-numeric value gives 100,000. atoi stops at the first
    // character that isn't a digit, so "20k" means 20 mails.
    const int n = text != nullptr ? std::atoi(text) : 0;
    return n > 0 ? n : 100'000;
}

const fs::path& scale_store() {
    static std::unique_ptr<test_support::TempDir> scratch;
    static const fs::path path = [] {
        fs::path folder;
        if (const char* kept = std::getenv("CORVANE_SCALE_DIR"); kept != nullptr && *kept != '\0') {
            // With the size in the folder name, stores of several sizes sit side by side, and
            // built_mail_store clears only this subfolder.
            folder = fs::path(kept) / fmt::format("store-{}", scale_store_size());
        } else {
            scratch = std::make_unique<test_support::TempDir>();
            folder = scratch->path() / "store";
        }
        return built_mail_store(folder, scale_store_size());
    }();
    return path;
}

// mails and feed get one entry each per stored message, in the same order, joined by the message
// id.
GatewayRows store_gateway_rows(const fs::path& path) {
    auto db = open_database(path);
    if (!db) must(fail(std::move(db.error())), "open");
    auto select = db->prepare(
        "SELECT id, mailbox_id, uid_validity, uid, subject, sender_name, sender_address, "
        "received_at, has_attachments, is_read, mail_id, rfc_message_id FROM email_messages "
        "ORDER BY received_at");
    if (!select) must(fail(std::move(select.error())), "select");
    static constexpr std::array kStates = {"todo", "todo", "triaging", "done", "no_action",
                                           "todo", "triaging", "done", "todo", "archived"};
    static constexpr std::array kLabels = {"invoice", "order", "newsletter", "support"};
    GatewayRows rows;
    for (std::size_t n = 0;; ++n) {
        auto step = select->step();
        if (!step) must(fail(std::move(step.error())), "step");
        if (*step == Stmt::Step::done) break;
        const std::string id = select->column_text(0);
        nlohmann::json mail = {
            {"id", id},
            {"organization_id", kStoreOrganization},
            {"team_id", kStoreTeam},
            {"mailbox_id", select->column_text(1)},
            {"provider_message_id", fmt::format("{}:{}", select->column_int64(2), select->column_int64(3))},
            {"subject", select->column_text(4)},
            {"sender_name", select->column_optional_text(5) ? nlohmann::json(select->column_text(5)) : nullptr},
            {"sender_address", select->column_text(6)},
            {"received_at", select->column_text(7)},
            {"has_attachments", select->column_int64(8) != 0},
            {"is_read", select->column_int64(9) != 0},
            {"mail_id", select->column_text(10)},
            {"processing_status", "completed"},
            {"ai_labels", nlohmann::json::array({kLabels[n % kLabels.size()]})},
        };
        if (!select->column_is_null(11)) mail["rfc_message_id"] = select->column_text(11);
        rows.mails.push_back(std::move(mail));
        rows.feed.push_back({{"email_id", id},
                             {"organization_id", kStoreOrganization},
                             {"team_id", kStoreTeam},
                             {"effective_display_state", kStates[n % kStates.size()]}});
    }
    return rows;
}

}  // namespace corvane::bench_support
