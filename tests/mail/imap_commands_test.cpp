/*
 * Checks the IMAP search, fetch and folder functions in three ways. The Dovecot tests share one
 * real server whose mail is seeded once and then only read, so they do not depend on each other's
 * order. The fake-server tests feed scripted replies and afterwards compare the exact command
 * texts the client sent, which shows batching, quoting and filtering that results alone would
 * hide. The last test calls the pure ordering, date and classification functions without a
 * connection.
 */
#include "mail/imap_commands.h"

#include <gtest/gtest.h>

#include <map>

#include "fixtures/dovecot_fixture.h"
#include "fixtures/fake_imap_server.h"
#include "fixtures/net_hooks.h"

namespace corvane {
namespace {

using testing::DovecotFixture;
using testing::FakeImapConnection;
using testing::FakeImapServer;
using Uids = std::vector<std::uint32_t>;

// Builds a message with CRLF line ends. The fetch test calls it again with the same arguments and
// compares byte for byte, so a change here alters both sides together.
std::string message(int n, const std::string& message_id) {
    return fmt::format(
        "From: Sender {0} <s{0}@corvane.test>\r\nTo: alice@corvane.test\r\nSubject: Note {0}\r\n"
        "Message-ID: {1}\r\n\r\nBody of note {0}.\r\n",
        n, message_id);
}

// Holds one Dovecot for the whole suite, while the net hooks are set up anew for each test. The
// five messages in alice's INBOX get UIDs 1 to 5 in delivery order, and the expected lists rely on
// that, so new mail has to be added at the end and to those lists as well.
class ImapCommandsDovecot : public ::testing::Test {
protected:
    static constexpr long kOld = 1772323200;  // 2026-03-01T00:00:00Z
    static void SetUpTestSuite() {
        dovecot = new DovecotFixture({{"alice@corvane.test", "pw"}, {"carol@corvane.test", "pw"}});
        const std::string alice = "alice@corvane.test";
        dovecot->deliver_to_maildir(alice, {message(1, "<m1@corvane.test>")}, kOld);
        // The final true delivers this message as already read. It is the one the fetch test
        // expects to be seen.
        dovecot->deliver_to_maildir(alice, {message(2, "<m2@corvane.test>")}, kOld, true);
        // The quote inside the id forces the search to escape it. Unescaped, it would end the
        // quoted string early.
        dovecot->deliver_to_maildir(alice, {message(3, "<odd\"quote@corvane.test>")}, kOld);
        // No time is given, so these two count as received now and the search from the current
        // time finds just them.
        dovecot->deliver_to_maildir(alice, {message(4, "<m4@corvane.test>"),
                                            message(5, "<m5@corvane.test>")});
        for (const char* folder : {"Sent", "Trash", "Junk", "Drafts", "Work"}) {
            ASSERT_TRUE(dovecot->create_mailbox(alice, folder)) << dovecot->log();
            ASSERT_TRUE(dovecot->create_mailbox("carol@corvane.test", folder));
        }
        // Only carol has this folder. It makes her folder list differ from alice's, although the
        // other folders are the same.
        ASSERT_TRUE(dovecot->create_mailbox("carol@corvane.test", "All"));
    }
    static void TearDownTestSuite() {
        delete dovecot;
        dovecot = nullptr;
    }
    ImapSession open(const std::string& user = "alice@corvane.test") {
        auto session = imap_connect(
            ImapConnectParams{"imap.corvane.test", user, "pw", dovecot->imaps_port(), true});
        EXPECT_TRUE(session) << session.error().full_text();
        return std::move(*session);
    }
    static DovecotFixture* dovecot;
    testing::ScopedNetHooks hooks;
};
DovecotFixture* ImapCommandsDovecot::dovecot = nullptr;

TEST_F(ImapCommandsDovecot, SearchesOpenedFolder) {
    ImapSession session = open();
    auto validity = imap_select_folder(session, "INBOX");
    ASSERT_TRUE(validity) << validity.error().full_text();
    EXPECT_GT(*validity, 0u);

    EXPECT_EQ(*imap_list_all_uids(session), (Uids{1, 2, 3, 4, 5}));
    // The second argument is the last UID already known and the third caps the result: above 2
    // come 3, 4 and 5.
    EXPECT_EQ(*imap_search_new_uids(session, 2, 100), (Uids{3, 4, 5}));
    // In IMAP the range 6:* still matches the highest existing message, here UID 5, so the
    // function has to drop UIDs that are not above the known one.
    EXPECT_EQ(*imap_search_new_uids(session, 5, 100), Uids{});
    // When the cap cuts the list, the newest UIDs stay: 2 out of five gives 4 and 5.
    EXPECT_EQ(*imap_search_new_uids(session, 0, 2), (Uids{4, 5}));
    EXPECT_EQ(*imap_search_new_uids(session, 0, 0), Uids{});
    EXPECT_EQ(*imap_search_since(session, std::chrono::system_clock::now()), (Uids{4, 5}));
    EXPECT_EQ(*imap_search_since(session, SysTime(std::chrono::seconds(kOld))), (Uids{1, 2, 3, 4, 5}));
    auto by_id = imap_search_message_ids(
        session, {" <m2@corvane.test> ", "<m4@corvane.test>", "   ", "<odd\"quote@corvane.test>",
                  "<m2@corvane.test>", "<nobody@corvane.test>"});
    ASSERT_TRUE(by_id) << by_id.error().full_text();
    // Padding is trimmed, the blank entry is skipped, the repeated id counts once and the unknown
    // id adds nothing. The result is in ascending UID order.
    EXPECT_EQ(*by_id, (Uids{2, 3, 4}));

    auto missing = imap_select_folder(session, "Nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "打不开文件夹 Nope");
    ASSERT_TRUE(missing.error().cause);
    EXPECT_TRUE(session.command("NOOP"));  // the session survives the failure
    EXPECT_TRUE(session.command("LOGOUT"));
}

TEST_F(ImapCommandsDovecot, FetchesWholeMessagesWithoutMarkingThemRead) {
    ImapSession session = open();
    ASSERT_TRUE(imap_select_folder(session, "INBOX"));
    // The second round would show a read mark left behind by the first, so one fetch alone could
    // not prove that fetching changes nothing.
    for (int round = 0; round < 2; ++round) {
        auto fetched = imap_fetch_messages(session, {2, 1, 5});
        ASSERT_TRUE(fetched) << fetched.error().full_text();
        ASSERT_EQ(fetched->size(), 3u);
        // Keyed by UID because the test does not rely on the order in which the messages come
        // back.
        std::map<std::uint32_t, FetchedMessage> by_uid;
        for (auto& m : *fetched) by_uid[m.uid] = m;
        EXPECT_EQ(by_uid[1].raw, message(1, "<m1@corvane.test>"));
        EXPECT_EQ(by_uid[1].received_at, SysTime(std::chrono::seconds(kOld)));
        EXPECT_FALSE(by_uid[1].seen) << round;
        EXPECT_TRUE(by_uid[2].seen);
        EXPECT_EQ(by_uid[5].raw, message(5, "<m5@corvane.test>"));
        EXPECT_TRUE(by_uid[5].received_at.has_value());
    }
    // With no UIDs the answer is an empty list, not an error.
    EXPECT_TRUE(imap_fetch_messages(session, {})->empty());
    auto times = imap_fetch_received_times(session, {1, 2, 3, 4, 5});
    ASSERT_TRUE(times);
    ASSERT_EQ(times->size(), 5u);
    EXPECT_EQ((*times)[0], std::make_pair(1u, SysTime(std::chrono::seconds(kOld))));
}

TEST_F(ImapCommandsDovecot, ListsFoldersBySpecialUse) {
    ImapSession alice = open();
    auto folders = imap_list_folders(alice);
    ASSERT_TRUE(folders) << folders.error().full_text();
    ASSERT_EQ(folders->size(), 6u);
    EXPECT_EQ(std::vector<std::string>(folders->begin(), folders->begin() + 4),
              (std::vector<std::string>{"INBOX", "Trash", "Junk", "Work"}));
    std::vector<std::string> tail(folders->begin() + 4, folders->end());
    // Drafts and Sent share one rank, so their order between themselves is left open and they are
    // sorted before the comparison.
    std::sort(tail.begin(), tail.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Drafts", "Sent"}));

    ImapSession carol = open("carol@corvane.test");
    // A folder holding all mail makes Work, Sent and Drafts redundant, so they are left out. Trash
    // and Junk stay in the list.
    EXPECT_EQ(*imap_list_folders(carol), (std::vector<std::string>{"INBOX", "All", "Trash", "Junk"}));
}

// ---- what Dovecot never answers, from the scripted server ----

// Answers each command whose text (after the tag) starts with a key with that key's lines, then
// a tagged OK; other commands get a plain tagged OK.
FakeImapServer::Script responder(std::map<std::string, std::string> answers) {
    // Captures the map by value, because the script runs after responder has returned.
    return [answers](FakeImapConnection& c) {
        testing::serve_greeting_login_id(c);
        while (auto line = c.read_line()) {
            const std::string tag = FakeImapConnection::tag_of(*line);
            const std::string text = line->substr(tag.size() + 1);
            // The map iterates in sorted order and the first matching key wins, so a key that is a
            // prefix of another would hide the longer one.
            for (const auto& [key, lines] : answers) {
                if (text.starts_with(key)) {
                    c.send(lines);
                    break;
                }
            }
            c.send(tag + " OK done\r\n");
            if (text.starts_with("LOGOUT")) return;
        }
    };
}

std::vector<std::string> commands_sent(const FakeImapServer& server, std::string_view prefix) {
    std::vector<std::string> found;
    for (const auto& line : server.received()) {
        // Cuts off the tag up to the first blank. In a line without a blank, npos + 1 wraps to 0
        // and the whole line is kept.
        const std::string text = line.substr(line.find(' ') + 1);
        if (text.starts_with(prefix)) found.push_back(text.substr(0, text.size() - 2));
    }
    return found;
}

TEST(ImapCommandsFake, SearchAndFetchCommandTexts) {
    testing::ScopedNetHooks hooks;
    FakeImapServer server(true, responder({
                                    {"EXAMINE", "* 3 EXISTS\r\n* OK [UIDNEXT 9] next\r\n"},
                                    {"UID SEARCH UID", "* SEARCH 100\r\n"},
                                    {"UID SEARCH OR", "* SEARCH 7 3\r\n"},
                                    {"UID SEARCH HEADER", "* SEARCH 3\r\n"},
                                    {"UID FETCH 1,2",
                                     "* 1 FETCH (UID 1 FLAGS ())\r\n"
                                     "* 2 FETCH (UID 2 BODY[] {3}\r\nabc)\r\n"
                                     "* 3 FETCH (BODY[] {1}\r\nx)\r\n"},
                                }));
    auto session = imap_connect(
        ImapConnectParams{"imap.corvane.test", "u", "pw", server.port(), true});
    ASSERT_TRUE(session) << session.error().full_text();
    // The scripted EXAMINE reply carries no UIDVALIDITY, which is reported as 0 and not as a
    // failure.
    EXPECT_EQ(*imap_select_folder(*session, "Dir \"x\\y\""), 0u);
    // The server answers 101:* with UID 100, as IMAP allows, and that UID must be filtered out.
    EXPECT_EQ(*imap_search_new_uids(*session, 100, 5), Uids{});

    std::vector<std::string> ids;
    for (int i = 0; i < 23; ++i) ids.push_back(fmt::format("<id{}@x>", i));
    // The 23 ids go out as batches of 10, 10 and 3. Each batch is answered with "7 3", and the
    // merged result is sorted and free of repeats.
    EXPECT_EQ(*imap_search_message_ids(*session, ids), (Uids{3, 7}));
    // The blank id and the one with a line break are dropped before sending, since a CRLF inside a
    // quoted string would split the command. One id is left, so no OR is needed.
    EXPECT_EQ(*imap_search_message_ids(*session, {"<only@x>", "  ", "bad\r\nid"}), Uids{3});

    std::vector<std::uint32_t> many;
    for (std::uint32_t uid = 1; uid <= 1200; ++uid) many.push_back(uid);
    // The first batch also starts with "UID FETCH 1,2" and so gets the scripted items, but none of
    // them has an INTERNALDATE. The other batches get a bare OK, so the list is empty.
    EXPECT_TRUE(imap_fetch_received_times(*session, many)->empty());
    auto fetched = imap_fetch_messages(*session, {1, 2, 3});
    ASSERT_TRUE(fetched);
    ASSERT_EQ(fetched->size(), 1u);  // only item 2 carries both a UID and a body
    EXPECT_EQ((*fetched)[0].raw, "abc");
    EXPECT_FALSE((*fetched)[0].received_at);
    (void)session->command("LOGOUT");

    EXPECT_EQ(commands_sent(server, "EXAMINE"),
              std::vector<std::string>{"EXAMINE \"Dir \\\"x\\\\y\\\"\""});
    const auto searches = commands_sent(server, "UID SEARCH");
    // One search for new UIDs, three batches of ids and one single id make five.
    ASSERT_EQ(searches.size(), 5u);
    EXPECT_EQ(searches[0], "UID SEARCH UID 101:*");
    const auto count_keys = [](const std::string& s) {
        std::size_t n = 0;
        for (std::size_t p = s.find("HEADER Message-ID"); p != std::string::npos;
             p = s.find("HEADER Message-ID", p + 1)) {
            ++n;
        }
        return n;
    };
    // IMAP's OR takes exactly two keys, so ten ids need nine nested ORs. Counting the header keys
    // checks the batch size without spelling out the nesting.
    EXPECT_EQ(count_keys(searches[1]), 10u);
    EXPECT_EQ(count_keys(searches[2]), 10u);
    EXPECT_EQ(searches[3],
              "UID SEARCH OR HEADER Message-ID \"<id20@x>\" OR HEADER Message-ID \"<id21@x>\" "
              "HEADER Message-ID \"<id22@x>\"");
    EXPECT_EQ(searches[4], "UID SEARCH HEADER Message-ID \"<only@x>\"");
    const auto fetches = commands_sent(server, "UID FETCH");
    // 1200 UIDs at 500 a batch make three commands of 500, 500 and 200, and the whole-message
    // fetch is the fourth.
    ASSERT_EQ(fetches.size(), 4u);
    EXPECT_TRUE(fetches[0].starts_with("UID FETCH 1,2,3,"));
    EXPECT_TRUE(fetches[0].ends_with(",500 (UID INTERNALDATE)"));
    EXPECT_TRUE(fetches[1].starts_with("UID FETCH 501,"));
    EXPECT_EQ(fetches[2].substr(0, 14), "UID FETCH 1001");
    EXPECT_TRUE(fetches[2].ends_with(",1200 (UID INTERNALDATE)"));
    EXPECT_EQ(fetches[3], "UID FETCH 1,2,3 (UID FLAGS INTERNALDATE BODY.PEEK[])");
}

TEST(ImapCommandsFake, FolderListRanking) {
    testing::ScopedNetHooks hooks;
    FakeImapServer server(true, responder({{"LIST",
                                            "* LIST (\\HasNoChildren) \"/\" Notes\r\n"
                                            "* LIST (\\Noselect) \"/\" Parent\r\n"
                                            "* LIST (\\junk \\TRASH) \"/\" Bin\r\n"
                                            "* LIST (\\Sent) \"/\" {4}\r\nSent\r\n"
                                            "* LIST () \"/\" \"With Blank\"\r\n"}}));
    auto session = imap_connect(
        ImapConnectParams{"imap.corvane.test", "u", "pw", server.port(), true});
    ASSERT_TRUE(session);
    // INBOX leads although the server did not list it, and the Noselect parent is gone. Bin ranks
    // as trash whatever the case of its flags, Notes and With Blank keep the server's order, and
    // Sent, sent as a 4-byte literal, comes last.
    EXPECT_EQ(*imap_list_folders(*session),
              (std::vector<std::string>{"INBOX", "Bin", "Notes", "With Blank", "Sent"}));
    EXPECT_EQ(commands_sent(server, "LIST"), std::vector<std::string>{"LIST \"\" \"*\""});
}

TEST(ImapCommandsPure, OrderFoldersDatesAndInternalDates) {
    // INBOX comes first, then the folders named in the second list in that list's order, then the
    // rest as they came.
    EXPECT_EQ(order_folders({"Sent", "INBOX", "Archive", "Work"}, {"Archive", "Sent"}),
              (std::vector<std::string>{"INBOX", "Archive", "Sent", "Work"}));
    // INBOX is matched without regard to case, and both spellings are kept in their original
    // order.
    EXPECT_EQ(order_folders({"b", "inbox", "a", "Inbox"}, {}),
              (std::vector<std::string>{"inbox", "Inbox", "b", "a"}));

    // The date is one day earlier than the given time, because IMAP's SINCE compares whole dates
    // and ignores time and zone. Half past midnight UTC on 1 March may still be 28 February on the
    // server.
    EXPECT_EQ(imap_since_date(*parse_rfc3339("2026-03-01T00:30:00Z")), "28-Feb-2026");
    EXPECT_EQ(imap_since_date(*parse_rfc3339("2026-12-14T10:00:00Z")), "13-Dec-2026");

    // A null second column marks text that must be refused. In the others the offset is subtracted
    // to reach UTC: 02:44:25 at -0700 becomes 09:44:25, and 23:00 at +0130 becomes 21:30.
    const std::pair<const char*, const char*> rows[] = {
        {"17-Jul-1996 02:44:25 -0700", "1996-07-17T09:44:25.000Z"},
        {" 7-Jul-2024 23:00:00 +0130", "2024-07-07T21:30:00.000Z"},
        {"7-jul-2024 23:00:00 +0000", "2024-07-07T23:00:00.000Z"},
        {"31-Feb-2024 00:00:00 +0000", nullptr},
        {"17-Jul-1996 02:44:25", nullptr},
        {"17-Jux-1996 02:44:25 +0000", nullptr},
        {"17-Jul-1996 24:00:00 +0000", nullptr},
        {"", nullptr},
    };
    for (const auto& [text, expected] : rows) {
        auto parsed = parse_internal_date(text);
        if (expected == nullptr) {
            EXPECT_FALSE(parsed) << text;
        } else {
            ASSERT_TRUE(parsed) << text;
            EXPECT_EQ(format_rfc3339_millis(*parsed), expected);
        }
    }
    // With several flags a fixed precedence decides: a folder that cannot be opened is refused
    // first, even INBOX, then the INBOX name wins, then all mail goes before junk, and trash
    // before junk. Flags are compared without regard to case.
    EXPECT_EQ(classify_folder("Both", {"\\Trash", "\\Junk"}), FolderKind::trash);
    EXPECT_EQ(classify_folder("INBOX", {"\\Noselect"}), std::nullopt);
    EXPECT_EQ(classify_folder("x", {"\\NonExistent"}), std::nullopt);
    EXPECT_EQ(classify_folder("Drafts", {"\\drafts"}), FolderKind::sent_or_drafts);
    EXPECT_EQ(classify_folder("INBOX", {"\\Trash"}), FolderKind::inbox);
    EXPECT_EQ(classify_folder("Archive", {"\\Junk", "\\All"}), FolderKind::all);
    EXPECT_EQ(classify_folder("Archive", {"\\NoSelect", "\\All"}), std::nullopt);
    EXPECT_EQ(classify_folder("Notes", {}), FolderKind::other);
}

}  // namespace
}  // namespace corvane
