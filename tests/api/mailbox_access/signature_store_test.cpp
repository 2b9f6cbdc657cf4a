#include "api/mailbox_access/signature_store.h"

#include <gtest/gtest.h>

#include "gateway/request_context.h"
#include "support/api_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

// The rows and the sig-image: reference in the html share this id, which is how an image is
// matched to its place in the text.
constexpr const char* kImage = "0f8fad5b-d9cb-469f-a165-70867728950e";

class SignatureStore : public test_support::ApiWorld {
protected:
    void SetUp() override {
        ApiWorld::SetUp();
        seed_member("team_admin");
        script_shell(shell_account("team_admin"));
        sign_in_seeded();
        // This reads the state that the sign-in above prepared, so it has to come last. If it
        // fails, the ASSERT leaves SetUp before the dereference, and gtest skips the test body.
        auto made = gateway_request_context(state);
        ASSERT_TRUE(made) << made.error().message;
        context = *made;
    }

    nlohmann::json seed_row(const std::string& email, const std::string& html) {
        return standin->control("POST", "rows/mailbox_signatures",
                                {{"organization_id", organization_id},
                                 {"mailbox_email", email},
                                 {"html", html},
                                 {"images", nlohmann::json::array()},
                                 {"updated_at", "2026-01-01T00:00:00.000Z"}})["rows"][0];
    }

    // Reads count as well as writes: a store that finds no row gives GET, POST and one that finds
    // a row gives GET, PATCH.
    std::vector<std::string> writes() {
        std::vector<std::string> methods;
        for (const auto& r : standin->requests("*/mailbox_signatures*")) {
            methods.push_back(r["method"].get<std::string>());
        }
        return methods;
    }

    RequestContext context;
};

TEST(SignatureFromRow, DamagedValuesReadEmpty) {
    nlohmann::json image = {{"id", kImage}, {"content_type", "image/png"}, {"data", "AA=="},
                            {"width", 1},  {"height", 1},               {"size", 1}};
    nlohmann::json no_size = image;
    no_size.erase("size");
    auto good = signature_from_row({{"id", "r"}, {"html", "<p>x</p>"}, {"images", {image}}});
    EXPECT_EQ(good.id, "r");
    EXPECT_EQ(good.signature.images.size(), 1u);
    // The images may also arrive as a JSON array packed in a string, which has to read the same as
    // a real array.
    auto as_text = signature_from_row({{"html", "h"}, {"images", nlohmann::json::array({image}).dump()}});
    EXPECT_EQ(as_text.signature.images.size(), 1u);
    // One image without its size empties the whole list, the good image included, while the html
    // is kept. The numeric updated_at reads as an empty string instead of failing the row.
    auto damaged = signature_from_row({{"html", "<p>x</p>"}, {"images", {image, no_size}}, {"updated_at", 5}});
    EXPECT_EQ(damaged.signature.html, "<p>x</p>");
    EXPECT_TRUE(damaged.signature.images.empty());
    EXPECT_EQ(damaged.signature.updated_at, "");
    EXPECT_TRUE(signature_from_row({{"images", "not json"}}).signature.images.empty());
    // nlohmann turns these braces into the object {"a": 1}, so this is the case of valid JSON that
    // is not an array.
    EXPECT_TRUE(signature_from_row({{"images", {{"a", 1}}}}).signature.images.empty());
}

TEST_F(SignatureStore, FetchesByTrimmedLowerCaseAddressOfTheOrganization) {
    seed_row("ann@example.org", "<p>Ann</p>");
    auto found = fetch_mailbox_signature(context, "  ANN@Example.org ");
    // The result has two layers: the outer one says whether the call worked, the inner one whether
    // a row was found. An address without a row, like bob's below, is a success that holds
    // nothing.
    ASSERT_TRUE(found);
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->signature.html, "<p>Ann</p>");
    auto query = standin->requests("*/mailbox_signatures").at(0)["query"];
    query.erase(query.begin() + 5, query.end());  // the client's cache-busting pair follows
    // The pairs are compared in order, so moving a filter in the query breaks this check. The
    // deleted_at filter keeps deleted rows from being found.
    EXPECT_EQ(query, nlohmann::json::parse(
                         R"([["select","id,html,images,updated_at"],["organization_id.eq",")" +
                         organization_id +
                         R"("],["mailbox_email.eq","ann@example.org"],["deleted_at.is","null"],["limit","1"]])"));
    auto none = fetch_mailbox_signature(context, "bob@example.org");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST_F(SignatureStore, InsertsOnceThenUpdatesTheLiveRow) {
    StoredImage image{kImage, "image/png", "AA==", 2, 3, 1};
    auto first = store_mailbox_signature(context, " Ann@Example.org", "<p>1</p>", {image});
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->html, "<p>1</p>");
    ASSERT_EQ(first->images.size(), 1u);
    EXPECT_EQ(first->images[0].width, 2u);
    auto second = store_mailbox_signature(context, "ann@example.org", "<p>2</p>", {});
    ASSERT_TRUE(second);
    EXPECT_EQ(second->html, "<p>2</p>");
    EXPECT_EQ(writes(), (std::vector<std::string>{"GET", "POST", "GET", "PATCH"}));
    // Index 1 is the POST in the order checked above.
    auto posted = standin->requests("*/mailbox_signatures").at(1)["body"];
    EXPECT_EQ(posted["organization_id"], organization_id);
    EXPECT_EQ(posted["mailbox_email"], "ann@example.org");
    EXPECT_EQ(posted["updated_by"], profile_id);
    auto stored = standin->control("GET", "rows/mailbox_signatures");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["html"], "<p>2</p>");
}

TEST_F(SignatureStore, AConcurrentInsertTurnsIntoAnUpdateOfTheRowThatWon) {
    seed_row("ann@example.org", "<p>theirs</p>");
    // The first read misses the row the other writer is about to insert.
    standin->fault({{"path", "*/mailbox_signatures"}, {"method", "GET"}, {"times", 1},
                    {"status", 200}, {"body", nlohmann::json::array()}});
    // Misled by the empty read, the store tries to insert, and the planted row stands in the way.
    // The fault is used up after one GET, so the second read finds that row and the PATCH replaces
    // its html.
    auto stored = store_mailbox_signature(context, "ann@example.org", "<p>mine</p>", {});
    ASSERT_TRUE(stored) << stored.error().message;
    EXPECT_EQ(stored->html, "<p>mine</p>");
    EXPECT_EQ(writes(), (std::vector<std::string>{"GET", "POST", "GET", "PATCH"}));
    EXPECT_EQ(standin->control("GET", "rows/mailbox_signatures").size(), 1u);
}

TEST_F(SignatureStore, AConflictWithNoRowToReadAgainIsTheInsertsError) {
    // Only the POST is faked as a duplicate, and the table is really empty. The second read
    // therefore finds nothing to update, and the store gives up with a 502 instead of looping.
    standin->fault({{"path", "*/mailbox_signatures"}, {"method", "POST"}, {"times", 1},
                    {"status", 409}, {"body", {{"code", "23505"}, {"message", "duplicate key"}}}});
    auto stored = store_mailbox_signature(context, "ann@example.org", "<p>x</p>", {});
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().status, 502);
    EXPECT_EQ(writes(), (std::vector<std::string>{"GET", "POST", "GET"}));
}

TEST_F(SignatureStore, APatchAnsweringNoRowGivesWhatWasSent) {
    seed_row("ann@example.org", "<p>old</p>");
    // The update succeeds but returns no row to read back, so the result has to be built from the
    // values that were sent.
    standin->fault({{"path", "*/mailbox_signatures"}, {"method", "PATCH"}, {"times", 1},
                    {"status", 200}, {"body", nlohmann::json::array()}});
    auto stored = store_mailbox_signature(context, "ann@example.org", "<p>new</p>", {});
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->html, "<p>new</p>");
    // 24 is the length of a timestamp such as 2026-01-01T00:00:00.000Z.
    EXPECT_EQ(stored->updated_at.size(), 24u);
}

TEST_F(SignatureStore, OnlyTeamAdminsWriteSignatures) {
    auto member = standin->control("POST", "users", {{"email", "bob@example.org"}});
    standin->control("POST", "memberships", {{"profile_id", member[0]["profile_id"]},
                                             {"organization_id", organization_id},
                                             {"team_id", team_id},
                                             {"role", "member"}});
    auto token = standin->control("POST", "tokens", {{"email", "bob@example.org"}})[0]["access_token"];
    HttpAgent agent(HttpAgentSettings{std::chrono::seconds(30), std::chrono::seconds(15), 2, 2},
                    ProxySettings{});
    // Posts straight to the table with the member's own token, bypassing the store, so the refusal
    // comes from the gateway side.
    auto reply = agent.send(HttpRequest{"POST", standin->table_base() + "/mailbox_signatures",
                                        {{"Authorization", "Bearer " + token.get<std::string>()},
                                         {"X-Mail-Session", token.get<std::string>()},
                                         {"Content-Type", "application/json"}},
                                        nlohmann::json{{"organization_id", organization_id},
                                                       {"mailbox_email", "x@example.org"}}
                                            .dump()},
                            1 << 20);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 403);
    // 42501 is PostgreSQL's code for insufficient privilege.
    EXPECT_NE(reply->body.find("42501"), std::string::npos);
}

class LegacySignature : public SignatureStore {
protected:
    void legacy(const std::string& email, const std::string& html, const std::string& images,
                const std::string& updated_at = "2030-01-01T00:00:00.000Z") {
        auto db = open_database(*state.db_path);
        ASSERT_TRUE(db);
        auto stmt = db->prepare("INSERT INTO mail_signatures (email, html, images, updated_at) "
                                "VALUES (?1, ?2, ?3, ?4)");
        // The chain stops at the first step that fails. A failed ASSERT here ends only this
        // helper, and the calling test goes on.
        ASSERT_TRUE(stmt && stmt->bind_all(email, html, images, updated_at) && stmt->run());
    }
    // count(*) gives one row even for an empty table, so the column can be read after a single
    // step.
    std::int64_t legacy_rows() {
        auto db = open_database(*state.db_path);
        auto stmt = db->prepare("SELECT count(*) FROM mail_signatures");
        (void)stmt->step();
        return stmt->column_int64(0);
    }
    void move(const std::string& email) {
        auto db = open_database(*state.db_path);
        ASSERT_TRUE(db);
        move_local_signature(state, *db, email);
    }
};

TEST_F(LegacySignature, TheGatewayCopyWinsAndTheLocalRowGoes) {
    seed_row("ann@example.org", "<p>gateway</p>");
    // The local copy is dated 2030 and the gateway's 2026, yet the gateway's wins: that a row
    // exists there decides, not its age.
    legacy("ann@example.org", "<p>local, newer</p>", "[]");
    move("ann@example.org");
    EXPECT_EQ(legacy_rows(), 0);
    EXPECT_EQ(writes(), std::vector<std::string>{"GET"});
}

TEST_F(LegacySignature, UploadsCleanedWithTheImagesItStillUses) {
    std::string image = R"({"id":")" + std::string(kImage) +
                        R"(","content_type":"image/png","data":"AA==","width":4,"height":2,"size":1})";
    // The html never refers to this id, so this image must not be uploaded.
    std::string unused = R"({"id":"11111111-2222-4333-8444-555555555555","content_type":"image/png","data":"AA==","width":4,"height":2,"size":1})";
    legacy("ann@example.org",
           std::string(R"(<p onclick="x">Ann<script>bad()</script><img src="sig-image:)") + kImage +
               R"("></p>)",
           "[" + image + "," + unused + "]");
    move("ann@example.org");
    EXPECT_EQ(legacy_rows(), 0);
    auto stored = standin->control("GET", "rows/mailbox_signatures");
    ASSERT_EQ(stored.size(), 1u);
    // The onclick attribute and the script with its text are gone. The 4 by 2 image is given half
    // its pixel size, width 2 and height 1.
    EXPECT_EQ(stored[0]["html"], std::string(R"(<p>Ann<img src="sig-image:)") + kImage +
                                     R"(" alt="" width="2" height="1"></p>)");
    ASSERT_EQ(stored[0]["images"].size(), 1u);
    EXPECT_EQ(stored[0]["images"][0]["id"], kImage);
}

TEST_F(LegacySignature, UnreadableImagesUploadNoneAndAnOutageKeepsTheLocalRow) {
    legacy("bob@example.org", "<p>Bob</p>", "not json");
    move("bob@example.org");
    auto stored = standin->control("GET", "rows/mailbox_signatures");
    ASSERT_EQ(stored.size(), 1u);
    // Unreadable image text costs only the images; the html is still uploaded, with an empty list.
    EXPECT_EQ(stored[0]["images"], nlohmann::json::array());

    legacy("cat@example.org", "<p>Cat</p>", "[]");
    standin->fault({{"path", "*/mailbox_signatures"}, {"status", 503}, {"body", {{"message", "down"}}}});
    test_support::LogCapture log;
    move("cat@example.org");
    // The row left is cat's. Deleting it before the upload has succeeded would lose the signature
    // in an outage.
    EXPECT_EQ(legacy_rows(), 1);
    EXPECT_TRUE(log.contains("[MAILBOX] 本机邮箱 cat@example.org 的备注、签名没传上去："));
}

}  // namespace
}  // namespace corvane
