// The harness binary pointed at the gateway stand-in, driven over HTTP as a browser would:
// sign in by code, read and save the profile, sign out.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <thread>

#include "app/background_services.h"
#include "fixtures/dovecot_fixture.h"
#include "fixtures/net_hooks.h"
#include "fixtures/smtp_fixture.h"
#include "fixtures/test_certs.h"
#include "core/app_state.h"
#include "app/migrations.h"
#include "base/database.h"
#include "gateway/access.h"
#include "mail/imap_commands.h"
#include "mail/sync_round.h"
#include "session/credential_store.h"
#include "session/session_store.h"
#include "support/attachment_mail.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/extraction_print.h"
#include "support/local_gateway.h"
#include "support/standin.h"
#include "support/temp_dir.h"
#include "base/time_text.h"
#include "base/uuid.h"

namespace corvane {
namespace {

using test_support::ChildProcess;
using test_support::Standin;
using test_support::TempDir;

// A request that got no answer gives null, and a body that is not JSON gives a discarded value
// instead of an exception. Tests that compare with null therefore assert first that an answer
// came.
nlohmann::json json_of(const httplib::Result& result) {
    return result ? nlohmann::json::parse(result->body, nullptr, false) : nlohmann::json();
}

// The gateway's shell data for Ann: the one team as active space, with `role`.
void script_shell(Standin& standin, const std::string& profile_id, const std::string& org,
                  const std::string& team, const std::string& role) {
    // The name is the handle of the script: the analytics test looks it up again by
    // "desktop-shell" and scripts a changed reply under the same name.
    standin.script({{"name", "desktop-shell"},
                    {"sticky", true},
                    {"reply",
                     {{"body",
                       {{"success", true},
                        {"data",
                         {{"profileId", profile_id},
                          {"user", {{"name", "Ann"}, {"email", "ann@example.com"}}},
                          {"activeSpace",
                           {{"id", team},
                            {"organizationId", org},
                            {"spaceKind", "team"},
                            {"chainRole", role}}}}}}}}}});
}

// Ann as a `role` of one team: her user row and membership, the gateway's shell data for her,
// and `more` (further seed entries such as "rows") beside them.
void seed_ann(Standin& standin, const std::string& profile_id, const std::string& org,
              const std::string& team, const std::string& role,
              nlohmann::json more = nlohmann::json::object()) {
    // "users" and "memberships" are assigned over whatever `more` held there, so a caller can add
    // "rows" but not people of its own. Tests that need a display name or a second person seed by
    // hand.
    more["users"] = {{{"email", "ann@example.com"}, {"profile_id", profile_id}}};
    more["memberships"] = {
        {{"profile_id", profile_id}, {"organization_id", org}, {"team_id", team}, {"role", role}}};
    // The same ids and role go into the rows and into the shell data. If they differed, the
    // program would be told of a space or a role that the gateway's own rows do not bear out.
    standin.seed(more);
    script_shell(standin, profile_id, org, team, role);
}

// `Gateway`: the test's `Standin`, or the `LocalGateway` of the demo run.
template <class Gateway>
std::vector<std::pair<std::string, std::string>> harness_environment(const TempDir& dir,
                                                                     const Gateway& standin) {
    // The data, state and config folders lie under the test's temporary folder, so a run leaves
    // the machine's own ones alone. `analytics_rows` relies on the "data" part of this layout to
    // find the harness's database.
    return {{"XDG_DATA_HOME", (dir.path() / "data").string()},
            {"XDG_STATE_HOME", (dir.path() / "state").string()},
            {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
            {"CORVANE_GATEWAY_URL", standin.url()},
            {"CORVANE_GATEWAY_PROJECT", test_support::kStandinProject}};
}

// The API answers 503 until the state is registered, so another status means that start-up is
// done. No answer counts as not ready.
void wait_until_started(httplib::Client& client) {
    // 200 tries 25 ms apart make about five seconds of waiting. Running out is not reported here:
    // the test's own first request then fails with the status it got.
    for (int i = 0; i < 200; ++i) {
        auto probe = client.Get("/api/works");
        if (probe && probe->status != 503) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

// The harness on a fresh data folder, answering over HTTP once its start-up is done.
struct RunningHarness {
    // Declared first so that it is destroyed last: members go in reverse order, and the process
    // should be gone before the folder it writes to is removed.
    TempDir dir;
    std::unique_ptr<ChildProcess> process;
    std::unique_ptr<httplib::Client> client;
    httplib::Headers json_headers;
    std::string origin;

    // Fails the calling test (through the caller's ASSERT_NO_FATAL_FAILURE) when it cannot start.
    template <class Gateway>
    void start(Gateway& standin,
               const std::vector<std::pair<std::string, std::string>>& extra_environment = {},
               int max_seconds = 120, std::chrono::seconds read_timeout = std::chrono::seconds(30),
               const std::vector<std::string>& extra_args = {}) {
        // The settings that point the program at the gateway and at the temporary folders come
        // first, and what a test adds is appended behind them.
        auto environment = harness_environment(dir, standin);
        environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
        std::vector<std::string> args{test_support::harness_binary(), "--max-seconds",
                                      std::to_string(max_seconds)};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        process = std::make_unique<ChildProcess>(args, environment);
        // The first line the harness prints is its origin. The test chooses no port, so this line
        // is how it learns where to connect.
        auto line = process->read_line(std::chrono::seconds(10));
        ASSERT_TRUE(line);
        origin = *line;
        client = std::make_unique<httplib::Client>(origin);
        // Tests that connect a mailbox ask for 60 seconds in place of the default 30, because such
        // a request talks to the mail servers before it answers.
        client->set_read_timeout(read_timeout);
        // The harness refuses a foreign Origin with 403 before anything runs, so the headers can
        // be built only now that the address is known.
        json_headers = {{"Origin", origin}, {"x-ui-lang", "zh"}};
        wait_until_started(*client);
    }
};

// Signs Ann in by the code flow, over HTTP as the page does.
template <class Gateway>
void sign_in_ann(Gateway& standin, httplib::Client& client, const httplib::Headers& json_headers) {
    // The code is planted at the gateway before it is verified, which spares the request for one
    // and makes it known in advance. The first test below goes the long way and reads the code the
    // gateway made.
    standin.control("POST", "login-codes", {{"email", "ann@example.com"}, {"code", "123456"}});
    auto verified = client.Post("/api/email-login/verify", json_headers,
                                R"({"email":"ann@example.com","code":"123456"})", "application/json");
    // An ASSERT leaves only this function, not the test that called it. Callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE, else they would go on without a signed-in user.
    ASSERT_TRUE(verified);
    ASSERT_EQ(verified->status, 200) << verified->body;
}

// The harness with Ann signed in.
struct SignedInHarness : RunningHarness {
    template <class Gateway>
    void start(Gateway& standin) {
        // The base's `start` is named in full because this one hides it. Should it fail, `client`
        // may still be null, and the wrapper returns before the next statement would dereference
        // it.
        ASSERT_NO_FATAL_FAILURE(RunningHarness::start(standin));
        ASSERT_NO_FATAL_FAILURE(sign_in_ann(standin, *client, json_headers));
    }
};

// Signs Ann in by the code flow and connects the Dovecot mailbox `user`, over HTTP as the page
// does; `mailbox` gets the mailbox id the connect answered.
void sign_in_and_connect(Standin& standin, httplib::Client& client, const httplib::Headers& json_headers,
                         const char* user, const char* password, const testing::DovecotFixture& dovecot,
                         const testing::SmtpFixture& smtp, std::string& mailbox) {
    // Signing in comes first, since the mailbox is connected for the signed-in person and the
    // request would otherwise have no owner.
    ASSERT_NO_FATAL_FAILURE(sign_in_ann(standin, client, json_headers));
    // The two host names must be among those the caller listed in CORVANE_HARNESS_MAIL_HOSTS when
    // it started the harness. The ports are taken from the running servers, since they differ from
    // run to run.
    auto connected = client.Post(
        "/api/mailboxes/imap", json_headers,
        nlohmann::json{{"email", user},
                       {"password", password},
                       {"host", "imap.corvane.test"},
                       {"port", dovecot.imaps_port()},
                       {"secure", true},
                       {"smtpHost", "smtp.corvane.test"},
                       {"smtpPort", smtp.tls_port()},
                       {"smtpSecurity", "tls"}}
            .dump(),
        "application/json");
    ASSERT_TRUE(connected);
    ASSERT_EQ(connected->status, 200) << connected->body;
    // The conversion to a string throws when the answer holds no id, so a test cannot go on with
    // an empty mailbox id.
    mailbox = json_of(connected)["mailboxId"];
}

// One session from end to end, and the order matters: the cache commands need a signed-in owner,
// the refused write needs the viewer role, and the checks after the sign-out need the cache entry
// stored before it.
TEST(HarnessWithStandin, SignsInSavesTheProfileAndSignsOutOverHttp) {
    Standin standin;
    standin.reset();
    const std::string email = "ann@example.com";
    const std::string profile_id = new_uuid_v4(), org = new_uuid_v4(), team = new_uuid_v4();
    // Seeded by hand instead of through `seed_ann`, which gives no display name; the profile read
    // below expects "Ann" before anything has been saved.
    standin.seed(
        {{"users", {{{"email", email}, {"profile_id", profile_id}, {"display_name", "Ann"}}}},
         {"memberships",
          {{{"profile_id", profile_id},
            {"organization_id", org},
            {"team_id", team},
            {"role", "viewer"}}}}});
    script_shell(standin, profile_id, org, team, "viewer");

    RunningHarness running;
    ASSERT_NO_FATAL_FAILURE(running.start(standin));
    httplib::Client& client = *running.client;
    const httplib::Headers& json_headers = running.json_headers;
    const std::string& origin = running.origin;
    ChildProcess& harness = *running.process;

    // The code is asked for over the program's own route, as the page does it, so this request is
    // part of what is tested and not just preparation.
    auto sent = client.Post("/api/email-login/request-code", json_headers,
                            R"({"email":"ann@example.com"})", "application/json");
    ASSERT_TRUE(sent);
    ASSERT_EQ(sent->status, 200) << sent->body;
    // Read from the gateway in place of the mail that would bring it. The address stands in a
    // query here, hence %40 for the at sign.
    const std::string code = standin.control("GET", "login-codes?email=ann%40example.com")["code"];
    auto verified =
        client.Post("/api/email-login/verify", json_headers,
                    nlohmann::json{{"email", email}, {"code", code}}.dump(), "application/json");
    ASSERT_TRUE(verified);
    ASSERT_EQ(verified->status, 200) << verified->body;
    // (The HTTP client hands header values over percent-decoded.)
    EXPECT_EQ(verified->get_header_value("x-corvane-owner"), "ann@example.com|personal");
    // The answer allows this one origin by name. A wildcard would fail the comparison, and with it
    // the rule that other sites get nothing.
    EXPECT_EQ(verified->get_header_value("Access-Control-Allow-Origin"), origin);

    auto profile = client.Get("/api/me/profile", json_headers);
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->status, 200) << profile->body;
    EXPECT_EQ(json_of(profile)["displayName"], "Ann");

    auto saved = client.Put("/api/me/profile", json_headers, R"({"displayName":"Ann Lee"})",
                            "application/json");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->status, 200) << saved->body;
    // Read from the gateway's table and not through the program, so a name that was changed only
    // in a local copy would fail here.
    EXPECT_EQ(standin.control("GET", "rows/profiles")[0]["display_name"], "Ann Lee");

    // The page's commands run against the same state: the page cache belongs to the signed-in
    // owner and is gone for the page once nobody is signed in.
    const auto invoke = [&](const nlohmann::json& call) {
        // The answer is handed back unchecked, since some calls below are meant to be refused. The
        // Origin header is still needed, as for the API.
        return client.Post("/__shell/invoke", {{"Origin", origin}}, call.dump(),
                           "application/json");
    };
    // An empty object is sent for a command without parameters, matching the shape {"command",
    // "args"} that the invoke route takes.
    auto owner = invoke({{"command", "page_cache_owner"}, {"args", nlohmann::json::object()}});
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->status, 200);
    // The same owner key the last API answer carried.
    EXPECT_EQ(json_of(owner), saved->get_header_value("x-corvane-owner"));
    // Only the address in front of the bar is pinned here. What follows it may differ from the
    // "personal" seen right after the code was verified.
    EXPECT_TRUE(json_of(owner).get<std::string>().starts_with("ann@example.com|"));
    // The cached `body` is text that happens to be JSON, not a JSON value. That is why the read
    // below compares with the string "[]" and not with an empty list.
    const nlohmann::json entry = {{"path", "/api/works"}, {"group", "works"},
                                  {"status", 200},        {"contentType", "application/json"},
                                  {"body", "[]"},         {"at", 4102444800000}};
    auto put = invoke({{"command", "page_cache_put"}, {"args", {{"entry", entry}}}});
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 200) << put->body;
    // The path alone finds the entry; the caller does not say whose cache is meant, as that
    // follows from who is signed in.
    auto got = invoke({{"command", "page_cache_get"}, {"args", {{"path", "/api/works"}}}});
    ASSERT_TRUE(got);
    EXPECT_EQ(json_of(got)["body"], "[]") << got->body;
    // Sent without "args" as well, and the answer still speaks of the unknown name with 404, not
    // of a malformed call.
    auto unknown = invoke({{"command", "no_such_command"}});
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    EXPECT_EQ(json_of(unknown)["error"], "没有这个命令：no_such_command");
    // A known command without its parameter is the caller's mistake, hence 400, and the text names
    // both the command and the parameter so that the page's author can find it.
    auto missing = invoke({{"command", "page_cache_get"}, {"args", nlohmann::json::object()}});
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 400);
    EXPECT_EQ(json_of(missing)["error"], "命令 page_cache_get 缺少参数 path");

    // A viewer's gated write stops at the gate.
    auto gated = client.Post("/api/inbox/anything", json_headers, "{}", "application/json");
    ASSERT_TRUE(gated);
    // The path names no existing mail, yet the answer is 403 and not 404: the role is judged
    // before anybody looks for the thing to be changed.
    EXPECT_EQ(gated->status, 403);
    EXPECT_EQ(json_of(gated)["error"], "只读权限不能执行这个操作");

    // From here on the order is fixed: the profile and the cache are asked for again to see that
    // both have closed.
    auto out = client.Post("/api/orvia-sso/logout", json_headers, "", "application/json");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status, 200);
    auto after = client.Get("/api/me/profile", json_headers);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 401);
    // The status alone would not tell the page what to do; the header marks this 401 as one that a
    // new sign-in resolves.
    EXPECT_EQ(after->get_header_value("x-corvane-login"), "required");
    auto signed_out = invoke({{"command", "page_cache_get"}, {"args", {{"path", "/api/works"}}}});
    ASSERT_TRUE(signed_out);
    EXPECT_EQ(signed_out->status, 200);
    // The assertion before it showed that an answer came, so the null is the command's own reply.
    // The entry was stored and not deleted by the test, but without an owner there is nothing to
    // give, and that is no error.
    EXPECT_EQ(json_of(signed_out), nullptr);

    // The stop is a check too: on SIGTERM the harness is expected to end in an orderly way and
    // report 0, here and at the end of the other tests.
    EXPECT_EQ(harness.stop(SIGTERM), 0);
}

// Follows one write through to the gateway: the mail exists just there, the request goes to the
// program, and the result is read from the gateway's row again.
TEST(HarnessWithStandin, AStateRequestChangesTheGatewaysRow) {
    Standin standin;
    standin.reset();
    const std::string profile_id = new_uuid_v4(), org = new_uuid_v4(), team = new_uuid_v4();
    const std::string mail = new_uuid_v4();
    // The role is "member" because a viewer's write would stop at the gate, as the test above
    // shows. The mail starts as "open", so "done" below can come only from the request.
    seed_ann(standin, profile_id, org, team, "member",
             {{"rows",
               {{"email_messages",
                 {{{"id", mail},
                   {"organization_id", org},
                   {"team_id", team},
                   {"handling_state", "open"}}}}}}});

    SignedInHarness signed_in;
    ASSERT_NO_FATAL_FAILURE(signed_in.start(standin));
    httplib::Client& client = *signed_in.client;
    const httplib::Headers& json_headers = signed_in.json_headers;
    ChildProcess& harness = *signed_in.process;

    // The reason is Chinese text on purpose of the comparison below: it must reach the gateway's
    // row unchanged through both HTTP hops.
    auto changed = client.Post("/api/emails/" + mail + "/state", json_headers,
                               R"({"action":"done","reason":"客户确认了"})", "application/json");
    ASSERT_TRUE(changed);
    ASSERT_EQ(changed->status, 200) << changed->body;
    EXPECT_EQ(json_of(changed)["notice"], "已标为已完成");
    const auto row = standin.control("GET", "rows/email_messages")[0];
    EXPECT_EQ(row["handling_state"], "done");
    EXPECT_EQ(row["state_reason"], "客户确认了");
    // The request does not say who asks. The program or the gateway has to fill in the signed-in
    // person's profile id.
    EXPECT_EQ(row["state_changed_by"], profile_id);
    EXPECT_EQ(harness.stop(SIGTERM), 0);
}

// Asks for the same analysis twice. The first ask must be accepted because the mail had failed,
// and the second refused because the first is still under way.
TEST(HarnessWithStandin, AFailedMailIsAnalysedAgainOnceOverHttp) {
    Standin standin;
    standin.reset();
    const std::string profile_id = new_uuid_v4(), org = new_uuid_v4(), team = new_uuid_v4();
    const std::string mail = new_uuid_v4();
    // The mail is seeded as failed with an error text, so the first read has something to show in
    // each of its three fields.
    seed_ann(standin, profile_id, org, team, "member",
             {{"rows",
               {{"teams", {{{"id", team}, {"organization_id", org}, {"name", "Sales"}}}},
                {"email_messages",
                 {{{"id", mail},
                   {"organization_id", org},
                   {"team_id", team},
                   {"handling_state", "open"},
                   {"processing_status", "failed"},
                   {"ai_error", "AI 超时"}}}}}}});

    SignedInHarness signed_in;
    ASSERT_NO_FATAL_FAILURE(signed_in.start(standin));
    httplib::Client& client = *signed_in.client;
    // One path serves both: GET tells how the analysis stands, POST asks for it again.
    const std::string path = "/api/emails/" + mail + "/analyze";

    auto shown = client.Get(path, signed_in.json_headers);
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->status, 200) << shown->body;
    // The whole object is compared, so a field added to the answer fails this test just as a
    // missing one does.
    EXPECT_EQ(json_of(shown), (nlohmann::json{{"processingStatus", "failed"},
                                              {"handlingState", "open"},
                                              {"aiError", "AI 超时"}}));
    auto asked = client.Post(path, signed_in.json_headers, "", "application/json");
    ASSERT_TRUE(asked);
    ASSERT_EQ(asked->status, 200) << asked->body;
    // The mail was "failed" before, but previousStatus is null all the same, so it must not be
    // read as the mail's processing status.
    EXPECT_TRUE(json_of(asked)["previousStatus"].is_null());
    auto again = client.Post(path, signed_in.json_headers, "", "application/json");
    ASSERT_TRUE(again);
    // 409 and not 200: a second ask is not quietly merged with the first, and the text tells the
    // person to wait.
    EXPECT_EQ(again->status, 409);
    EXPECT_EQ(json_of(again)["error"], "AI 正在分析这封邮件，稍等一下就有结果");
    // The refused ask must leave nothing behind. Two rows here would mean that the mail gets
    // analysed, and charged for, twice.
    EXPECT_EQ(standin.control("GET", "rows/email_ai_jobs").size(), 1u);
    EXPECT_EQ(signed_in.process->stop(SIGTERM), 0);
}

// Mails hidden by a members-only label, over HTTP: the gate answers for them on every mail path
// before any handler, ids that name no gateway mail pass it unread, and a catalogue that cannot
// be read stops the mail routes.
TEST(HarnessWithStandin, TheMailGateHidesMailsOfHiddenLabels) {
    Standin standin;
    standin.reset();
    const std::string profile_id = new_uuid_v4(), org = new_uuid_v4(), team = new_uuid_v4();
    const std::string hidden = new_uuid_v4(), shown = new_uuid_v4();
    // Builds a mail row that differs from its siblings just in id and labels, so that whatever the
    // gate decides can be put down to the labels.
    auto mail = [&](const std::string& id, nlohmann::json labels) {
        return nlohmann::json{{"id", id},
                              {"organization_id", org},
                              {"team_id", team},
                              {"received_at", "2026-03-01T09:00:00.000Z"},
                              {"ai_labels", std::move(labels)}};
    };
    // The hidden mail also carries the visible label "a", so one hidden label is enough to hide a
    // mail. The "hid" label is open to a freshly made profile id, which is not Ann's, so she is
    // outside its members.
    seed_ann(standin, profile_id, org, team, "member",
             {{"rows",
               {{"email_labels",
                 {{{"organization_id", org}, {"team_id", team}, {"key", "a"}, {"name", "A"}},
                  {{"organization_id", org},
                   {"team_id", team},
                   {"key", "hid"},
                   {"name", "Board"},
                   {"visibility", "members"},
                   {"visible_profile_ids", {new_uuid_v4()}}}}},
                {"email_messages", {mail(hidden, {"a", "hid"}), mail(shown, {"a"})}}}}});

    SignedInHarness signed_in;
    ASSERT_NO_FATAL_FAILURE(signed_in.start(standin));
    httplib::Client& client = *signed_in.client;
    const httplib::Headers& headers = signed_in.json_headers;
    // Counts the reads of the gateway's mail table since its request log was last cleared. Writes
    // to the same table do not count.
    auto mail_reads = [&] {
        std::size_t reads = 0;
        for (const auto& request : standin.requests("*/email_messages"))
            if (request["method"] == "GET") ++reads;
        return reads;
    };

    auto refused = client.Get("/api/emails/" + hidden + "/attachments", headers);
    ASSERT_TRUE(refused);
    // 404 and not 403, with the words "mail not found": the answer must not give away that a mail
    // with this id exists.
    EXPECT_EQ(refused->status, 404);
    EXPECT_EQ(json_of(refused)["error"], "未找到该邮件");
    auto refused_write = client.Post("/api/emails/" + hidden + "/state", headers,
                                     R"({"action":"done"})", "application/json");
    ASSERT_TRUE(refused_write);
    // The write gets the same answer as the read, so trying to change the mail tells no more than
    // trying to open it.
    EXPECT_EQ(refused_write->status, 404);
    EXPECT_EQ(json_of(refused_write)["error"], "未找到该邮件");
    // The visible mail gets past the gate to the route, which then finds no stored source of it.
    auto passed = client.Get("/api/emails/" + shown + "/attachments", headers);
    ASSERT_TRUE(passed);
    // What the route answers instead is left open. It matters just that the refusal did not come
    // from the gate, whose text would be the one compared below.
    EXPECT_NE(passed->status, 404);
    EXPECT_NE(json_of(passed)["error"], "未找到该邮件");

    // Clears the request log, so that the count after the loop covers these three reads and not
    // the ones the gate made above.
    standin.control("DELETE", "requests");
    // A 64-character id, a text that is no id, and a route word where an id would stand. The
    // elements must have one common type for the braced list to be iterated, which is why the
    // literals are wrapped in std::string.
    for (const std::string& path : {"/api/emails/" + std::string(64, 'a') + "/body",
                                   std::string("/api/emails/not-a-mail-id/body"),
                                   std::string("/api/emails/deleted")}) {
        auto answer = client.Get(path, headers);
        ASSERT_TRUE(answer);
        EXPECT_NE(json_of(answer)["error"], "未找到该邮件") << path;
    }
    // Zero reads shows that the gate let these paths by without asking the gateway about a mail.
    // With a lookup for each, the count would be 3.
    EXPECT_EQ(mail_reads(), 0u);

    // A gateway that hides the rows itself leaves the gate nothing to find; the lists still hold
    // no hidden mail.
    standin.control("PATCH", "settings", {{"hideMembersOnlyMail", true}});
    // Both mails carry label "a", so a list that forgot the hidden one would have two entries
    // here.
    auto listed = client.Get("/api/email-labels/emails?key=a&scope=all", headers);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->status, 200) << listed->body;
    ASSERT_EQ(json_of(listed)["emails"].size(), 1u);
    EXPECT_EQ(json_of(listed)["emails"][0]["id"], shown);
    auto facets = client.Get("/api/email-labels/stats?scope=all", headers);
    ASSERT_TRUE(facets);
    // The whole object is compared: "a" counts 1 although two mails carry it, and "hid" does not
    // appear as a key, which would already reveal the label.
    EXPECT_EQ(json_of(facets)["counts"], nlohmann::json({{"a", 1}})) << facets->body;

    // Just one read of the label catalogue fails, and the mail asked for is the visible one that
    // passed before. So the 502 comes from the unreadable catalogue, which must not be taken for
    // an empty one that hides nothing.
    standin.fault({{"path", "*/email_labels"}, {"method", "GET"}, {"times", 1}, {"status", 500}});
    auto broken = client.Get("/api/emails/" + shown + "/attachments", headers);
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->status, 502);
    EXPECT_EQ(signed_in.process->stop(SIGTERM), 0);
}

// Reads the same mail twice over, once in the list and once opened, with the gateway as its source
// since nothing is stored locally.
TEST(HarnessWithStandin, TheInboxListsAndOpensAMail) {
    Standin standin;
    standin.reset();
    const std::string profile_id = new_uuid_v4(), org = new_uuid_v4(), team = new_uuid_v4();
    const std::string mail = new_uuid_v4();
    // The row has a subject and a time but no sender or body, so the list and the detail must cope
    // with a mail that is this bare.
    seed_ann(standin, profile_id, org, team, "member",
             {{"rows",
               {{"email_messages",
                 {{{"id", mail},
                   {"organization_id", org},
                   {"team_id", team},
                   {"subject", "Quarterly numbers"},
                   {"received_at", "2026-03-01T10:00:00.000Z"}}}}}}});

    SignedInHarness signed_in;
    ASSERT_NO_FATAL_FAILURE(signed_in.start(standin));
    httplib::Client& client = *signed_in.client;
    const httplib::Headers& json_headers = signed_in.json_headers;
    ChildProcess& harness = *signed_in.process;

    auto list = client.Get("/api/inbox?tab=all", json_headers);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->status, 200) << list->body;
    const auto listed = json_of(list);
    ASSERT_EQ(listed["items"].size(), 1u);
    EXPECT_EQ(listed["items"][0]["subject"], "Quarterly numbers");
    // The total stands beside the items because a list may show just a part of them; with one mail
    // both come to 1.
    EXPECT_EQ(listed["total"], 1);

    auto detail = client.Get("/api/inbox/" + mail, json_headers);
    ASSERT_TRUE(detail);
    ASSERT_EQ(detail->status, 200) << detail->body;
    EXPECT_EQ(json_of(detail)["item"]["id"], mail);
    // The timeline of a mail nobody has touched begins with its arrival, which is what this title
    // says in Chinese.
    EXPECT_EQ(json_of(detail)["timeline"][0]["title"], "收到邮件");
    EXPECT_EQ(harness.stop(SIGTERM), 0);
}

// A mail the gateway knows and this data folder has never stored: its body is fetched from the
// mailbox the manager connected, stored, and read locally from then on.
TEST(HarnessWithStandin, AMailKnownOnlyToTheGatewayShowsItsBody) {
    constexpr const char* kUser = "harness@corvane.test";
    constexpr const char* kPassword = "harness-pw";
    testing::DovecotFixture dovecot(std::vector<testing::DovecotUser>{{kUser, kPassword}});
    testing::SmtpFixture smtp(kUser, kPassword);
    // Put into the mailbox before anything connects and as its first mail, which is what makes its
    // UID 1 in the provider id below.
    dovecot.deliver_to_maildir(
        kUser, {"From: Bo <bo@corvane.test>\r\nSubject: Quote\r\nMessage-ID: <q1@corvane.test>\r\n"
                "\r\nThe quote you asked for.\r\n"});
    // The hooks act in this process, for the IMAP session below. The harness is a process of its
    // own and is told the mail hosts and the CA file through its environment.
    testing::ScopedNetHooks hooks;
    // The mailbox's UIDVALIDITY, chosen by the mail server and so unknown beforehand. It is half
    // of the provider id under which the gateway's row refers to the mail.
    std::uint32_t validity = 0;
    {
        // The session lives in a block of its own, so it is closed again before the harness
        // connects to the same mailbox.
        auto session = imap_connect(imap_connect_params(
            ServerSettings{"imap.corvane.test", dovecot.imaps_port(), true, "smtp.corvane.test",
                           465, SmtpSecurity::tls},
            kUser, kPassword));
        ASSERT_TRUE(session) << session.error().full_text();
        auto selected = imap_select_folder(*session, "INBOX");
        ASSERT_TRUE(selected);
        // Selecting the folder answers with the validity, which is all this session is for.
        validity = *selected;
    }

    Standin standin;
    standin.reset();
    const std::string profile_id = new_uuid_v4(), org = new_uuid_v4(), team = new_uuid_v4();
    // A team admin, since connecting a mailbox for the team is the manager's part.
    seed_ann(standin, profile_id, org, team, "team_admin");
    RunningHarness running;
    // The harness may run 120 seconds, and the client waits up to 60 for an answer, because both
    // the connect and the first body read go out to the mail server.
    ASSERT_NO_FATAL_FAILURE(running.start(
        standin,
        {{"CORVANE_HARNESS_MAIL_HOSTS", "imap.corvane.test,smtp.corvane.test"},
                    {"CORVANE_HARNESS_CA_FILE", testing::test_certs().ca_file.string()}},
        120, std::chrono::seconds(60)));
    httplib::Client& client = *running.client;
    const httplib::Headers& json_headers = running.json_headers;
    ChildProcess& harness = *running.process;
    std::string mailbox;
    ASSERT_NO_FATAL_FAILURE(sign_in_and_connect(standin, client, json_headers, kUser, kPassword, dovecot, smtp, mailbox));

    const std::string mail = new_uuid_v4();
    // Added after the connect because it needs the mailbox id. The provider id joins UIDVALIDITY
    // and UID: with a validity of 1700000000 it reads "1700000000:1". A wrong half would point the
    // fetch at no mail.
    standin.control("POST", "rows/email_messages",
                    {{"id", mail},
                     {"organization_id", org},
                     {"team_id", team},
                     {"mailbox_id", mailbox},
                     {"provider_message_id", std::to_string(validity) + ":1"},
                     {"rfc_message_id", "<q1@corvane.test>"},
                     {"subject", "Quote"},
                     {"sender_address", "bo@corvane.test"}});
    // The order is the point: the POST comes first and has to fetch the body from the mailbox, the
    // GET after it must find the stored copy.
    for (const char* method : {"POST", "GET"}) {
        // Cleared in both turns, so after the loop the log holds just what the second read caused.
        // Without it the first read's legitimate requests would fail the checks below.
        standin.control("DELETE", "requests");
        auto body = std::string(method) == "POST"
                        ? client.Post("/api/emails/" + mail + "/body", json_headers, "{}",
                                      "application/json")
                        : client.Get("/api/emails/" + mail + "/body", json_headers);
        ASSERT_TRUE(body);
        ASSERT_EQ(body->status, 200) << body->body;
        // The line break that ends the mail is not part of the text, and `html` is null, not an
        // empty string, as the mail has no HTML part.
        EXPECT_EQ(json_of(body), (nlohmann::json{{"body", "The quote you asked for."}, {"html", nullptr}}));
    }
    // The second read found the local copy: no gateway row read, no credentials asked for.
    for (const auto& request : standin.requests()) {
        const std::string path = request["path"];
        EXPECT_EQ(path.find("email_messages"), std::string::npos) << path;
        EXPECT_EQ(path.find("desktop-mailbox-credentials"), std::string::npos) << path;
    }
    EXPECT_EQ(harness.stop(SIGTERM), 0);
}

// A manager deletes a mail through the page's request; a second desktop of the same member
// learns of it in its next sync round.
TEST(HarnessWithStandin, ADeleteReachesTheBinAndAnotherDesktopFollowsIt) {
    // Plays two desktops of one person: the first is a harness process, the second is put together
    // by hand in the test's own process and runs a single sync round.
    Standin standin;
    standin.reset();
    const std::string profile_id = new_uuid_v4(), org = new_uuid_v4(), team = new_uuid_v4();
    const std::string mail = new_uuid_v4(), mailbox = new_uuid_v4();
    // The provider id "1:1" matches the uid_validity 1 and uid 1 given to the local row further
    // down, so both sides mean the same mail.
    seed_ann(standin, profile_id, org, team, "team_admin",
             {{"rows",
               {{"email_messages",
                 {{{"id", mail},
                   {"organization_id", org},
                   {"team_id", team},
                   {"mailbox_id", mailbox},
                   {"provider_message_id", "1:1"}}}}}}});
    SignedInHarness signed_in;
    ASSERT_NO_FATAL_FAILURE(signed_in.start(standin));
    httplib::Client& client = *signed_in.client;
    const httplib::Headers& json_headers = signed_in.json_headers;
    ChildProcess& harness = *signed_in.process;
    // The program is asked to delete, and the gateway's row is looked at for the effect.
    auto deleted = client.Delete("/api/emails/" + mail, json_headers);
    ASSERT_TRUE(deleted);
    ASSERT_EQ(deleted->status, 200) << deleted->body;
    const auto row = standin.control("GET", "rows/email_messages")[0];
    // The row is still there and merely carries a time and a person. A desktop that has the mail
    // can thus learn of the deletion, which a vanished row could not tell it.
    ASSERT_TRUE(row["deleted_at"].is_string());
    EXPECT_EQ(row["deleted_by"], profile_id);
    // The bin is fed by the same marked row, so the mail must turn up there under its old id.
    auto bin = client.Get("/api/emails/deleted", json_headers);
    ASSERT_TRUE(bin);
    EXPECT_EQ(json_of(bin)["emails"][0]["id"], mail);
    // The first desktop is ended here, so what changes in the second one's database later cannot
    // be its doing.
    EXPECT_EQ(harness.stop(SIGTERM), 0);

    // The other desktop: its own data folder with the mail stored and registered.
    TempDir other;
    // Creates the tables of a new local database; the path to use comes from the answer, not from
    // the name passed in.
    auto migrated = run_migrations(other.path() / "quillnest.db");
    ASSERT_TRUE(migrated);
    AppState state;
    state.db_path = std::make_shared<const std::filesystem::path>(*migrated);
    // A credential store in memory and of its own: the second desktop shares the account with the
    // first but not its stored session.
    state.access = open_gateway_access(standin.gateway(), std::make_shared<MemoryCredentialStore>());
    // The tokens are handed out by the gateway directly, which replaces the sign-in by code for a
    // desktop that has no HTTP side here.
    const auto tokens = standin.control("POST", "tokens", {{"email", "ann@example.com"}});
    store_session(*state.access.session, Tokens{"ann@example.com", tokens[0]["access_token"],
                                                4'000'000'000, tokens[0]["refresh_token"]});
    {
        // The connection is closed at the end of this block, before the sync round opens the
        // database for itself.
        auto db = open_database(*state.db_path);
        // The mail is stored as registered and without deleted_at, so the time found after the
        // round must have been written by it. Its id and mailbox are those of the gateway's row.
        ASSERT_TRUE(db->exec("INSERT INTO mailbox_connections (id, email, created_at, updated_at) VALUES ('" +
                             mailbox + "', 'box@corvane.test', 't', 't'); INSERT INTO email_messages (id, "
                             "mailbox_id, folder, uid_validity, uid, received_at, created_at, registered) "
                             "VALUES ('" + mail + "', '" + mailbox + "', 'INBOX', 1, 1, 't', 't', 1)"));
    }
    // The program's own hooks serve as the base and two are replaced, so the step that fetches
    // deletions from the gateway is the real one.
    SyncRoundHooks hooks = mail_sync_hooks(state);
    // The list of accounts is given instead of fetched: one mailbox, marked as paused, since no
    // mail server stands behind it.
    hooks.refresh = [&](const MailContext&) -> ApiResult<std::vector<MailAccountRow>> {
        return std::vector<MailAccountRow>{{mailbox, "box@corvane.test", "paused", std::nullopt, {}}};
    };
    // Watchers would keep connections to a mail server open, and this round has none, so the list
    // of accounts is taken and nothing done with it.
    hooks.reconcile_watchers = [](const std::shared_ptr<WakeSignal>&, const std::vector<MailAccount>&) {};
    // Runs one round to its end in this thread, so the result can be read right after it without
    // waiting.
    run_sync_round(mail_context(state), hooks);
    auto db = open_database(*state.db_path);
    auto local = db->prepare("SELECT deleted_at FROM email_messages");
    ASSERT_TRUE(local && *local->step() == Stmt::Step::row);
    // Equal to the very text the gateway holds. A round that marked the mail with its own clock
    // would fail here, although the mail would look deleted as well.
    EXPECT_EQ(local->column_text(0), row["deleted_at"].get<std::string>());
}

// The text at `key` of a gateway row, or "" when the row lacks it or holds null (json's value()
// throws on a null).
std::string text_at(const nlohmann::json& row, const char* key) {
    // Looks for the key instead of reading it, so a missing key, a null and a value of another
    // type all come out as an empty text. A null `row` works too: the search in it finds nothing.
    auto found = row.find(key);
    return found != row.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The road of a new mail as a new user meets it: signed in, the mailbox connected, and then a mail
// with files arrives. The harness runs the program's mail loops, so the IDLE watcher hears of
// it, the sync stores it, the processing rounds read its attachments and screening judges it with
// their texts.
TEST(HarnessWithStandin, AMailArrivingAfterTheConnectIsReadAndScreened) {
    constexpr const char* kUser = "road@corvane.test";
    constexpr const char* kPassword = "road-pw";
    testing::DovecotFixture dovecot(std::vector<testing::DovecotUser>{{kUser, kPassword}});
    testing::SmtpFixture smtp(kUser, kPassword);
    Standin standin;
    standin.reset();
    const std::string profile_id = new_uuid_v4(), org = new_uuid_v4(), team = new_uuid_v4();
    // The organization and team rows are needed on top of the membership, because the AI calls are
    // made on behalf of the mail's team.
    seed_ann(standin, profile_id, org, team, "team_admin",
             {// The AI workflows bill the mail's team to its organization.
              {"rows",
               {{"organizations", {{{"id", org}, {"name", "Org"}}}},
                {"teams", {{{"id", team}, {"organization_id", org}, {"name", "Sales"}}}}}}});
    // The team's organization has the inbox app switched on by this row. It is posted apart from
    // the seed, before the harness starts.
    standin.control("POST", "rows/organization_app_purchases",
                    {{"organization_id", org}, {"app_id", "smart-inbox"}, {"enabled", true}});
    // Here `data` is a text that contains JSON, while the two scripts below answer with an object.
    // The summary inside it is what the mail's ai_summary is compared with at the end.
    standin.script({{"name", "tessaline-email-screening"},
                    {"sticky", true},
                    {"reply",
                     {{"body",
                       {{"success", true},
                        {"data", "{\"importance\": \"high\", \"action_type\": \"reply_required\", "
                                 "\"summary\": \"Sign the contract\"}"}}}}}});
    // One reply serves the three files, since the script is sticky; the summary itself is not
    // looked at later.
    standin.script({{"name", "tessaline-attachment-analysis"},
                    {"sticky", true},
                    {"reply", {{"body", {{"success", true}, {"data", {{"summary", "合同"}}}}}}}});
    // The text given here is what must reach the screening as the text of scan.pdf, which proves
    // that the scan went through the vision step.
    standin.script({{"name", "tessaline-attachment-vision"},
                    {"sticky", true},
                    {"reply", {{"body", {{"success", true}, {"data", {{"text", "扫描件上的字"}}}}}}}});

    RunningHarness running;
    // The mail loops and the screening are switched on by the last two variables. The harness may
    // run 180 seconds, since the two waits below can take 60 and 90, together 150.
    ASSERT_NO_FATAL_FAILURE(running.start(
        standin,
        {{"CORVANE_HARNESS_MAIL_HOSTS", "imap.corvane.test,smtp.corvane.test"},
                    {"CORVANE_HARNESS_CA_FILE", testing::test_certs().ca_file.string()},
                    {"CORVANE_HARNESS_MAIL_LOOPS", "1"},
                    {"DESKTOP_AI_SCREENING", "1"}},
        180, std::chrono::seconds(60)));
    httplib::Client& client = *running.client;
    const httplib::Headers& json_headers = running.json_headers;
    ChildProcess& harness = *running.process;
    std::string mailbox;
    ASSERT_NO_FATAL_FAILURE(sign_in_and_connect(standin, client, json_headers, kUser, kPassword, dovecot, smtp, mailbox));

    // The first sync of the empty mailbox has run, so the mail below is new to a connected box.
    const auto wait_for = [](std::chrono::seconds limit, const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // The condition is looked at before the clock, so one that already holds returns at once,
        // and the last look comes after the last sleep. The wait may overrun its limit by one
        // look.
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return true;
    };
    // A time of the last sync in the gateway's row shows that a round has gone through the mailbox
    // while it was empty. Delivering earlier would let the first sync pick the mail up, and the
    // watcher would go untested.
    ASSERT_TRUE(wait_for(std::chrono::seconds(60), [&] {
        for (const auto& row : standin.control("GET", "rows/mailbox_connections"))
            if (text_at(row, "last_synced_at") != "") return true;
        return false;
    })) << "the connected mailbox never synced";
    // Delivered through the mail server while the program is connected, so that the arrival is
    // announced to the watcher.
    ASSERT_TRUE(dovecot.deliver(kUser, test_support::mail_with_files(kUser)));
    const auto delivered = std::chrono::steady_clock::now();

    nlohmann::json mail;
    // Fills `mail` with the row as it was when found; the mailbox held nothing before, so the
    // first completed row is the delivered mail.
    const bool screened = wait_for(std::chrono::seconds(90), [&] {
        for (const auto& row : standin.control("GET", "rows/email_messages"))
            if (text_at(row, "processing_status") == "completed") {
                mail = row;
                return true;
            }
        return false;
    });
    ASSERT_TRUE(screened) << "no screened row: " << standin.control("GET", "rows/email_messages").dump();
    // Prints the time from delivery to result for whoever reads the log. No limit is tied to it
    // beyond the 90 seconds above.
    std::fprintf(stderr, "delivery to screened row: %.1f s\n",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - delivered).count());
    // Screening fills in the summary but must leave the mail open: it judges a mail and does not
    // settle it.
    EXPECT_EQ(text_at(mail, "handling_state"), "open");
    EXPECT_EQ(text_at(mail, "ai_summary"), "Sign the contract");

    // Keyed by file name, so the checks do not depend on the order of the rows. The three are
    // contract.pdf, terms.docx and scan.pdf; a row for the inline picture would make it four.
    std::map<std::string, nlohmann::json> files;
    for (const auto& row : standin.control("GET", "rows/email_attachments")) files[text_at(row, "filename")] = row;
    EXPECT_EQ(files.size(), 3u) << "the inline picture has no row";
    for (const char* name : {"contract.pdf", "terms.docx"}) {
        // A name that is missing from the map yields a null entry, and `text_at` turns that into
        // an empty text. The check then fails with the file's name instead of throwing.
        EXPECT_EQ(text_at(files[name], "extraction_status"), "completed") << name;
        EXPECT_EQ(text_at(files[name], "analysis_status"), "completed") << name;
    }
    EXPECT_EQ(text_at(files["scan.pdf"], "parser_status"), "completed") << "read by vision";
    EXPECT_EQ(text_at(files["scan.pdf"], "analysis_status"), "completed");
    // The last recorded screening is the one examined, as an earlier one may have gone out before
    // the attachments were read.
    const auto screenings = standin.requests("*/tessaline-email-screening");
    ASSERT_FALSE(screenings.empty());
    std::map<std::string, std::string> texts;
    for (const auto& a : screenings.back()["body"]["input"]["attachments"])
        texts[text_at(a, "filename")] = text_at(a, "extracted_text");
    // This text comes from the PDF's own text layer, while the text of the scan must equal the
    // scripted vision answer. For the Word file it is enough that it was sent along.
    EXPECT_NE(texts["contract.pdf"].find("Hello PDF"), std::string::npos);
    EXPECT_EQ(texts["scan.pdf"], "扫描件上的字");
    EXPECT_TRUE(texts.contains("terms.docx"));

    // The attachment routes of the detail pane over HTTP, on the mail the loops stored.
    const std::string base = "/api/emails/" + text_at(mail, "id") + "/attachments";
    // The same three files again, now as the page gets them from the program and not from the
    // gateway's table.
    auto list = client.Get(base, json_headers);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->status, 200) << list->body;
    std::map<std::string, nlohmann::json> items;
    // Kept in a variable because the loop below walks through a part of it. Looping over
    // json_of(list)["attachments"] directly would leave a reference into a temporary that is
    // already gone.
    const nlohmann::json listed = json_of(list);
    for (const auto& item : listed["attachments"]) items[text_at(item, "filename")] = item;
    ASSERT_EQ(items.size(), 3u) << list->body;
    // The page's id for a file is that of the gateway's row, so it can be used in the paths below
    // and found again in the table.
    EXPECT_EQ(text_at(items["contract.pdf"], "id"), text_at(files["contract.pdf"], "id"));
    EXPECT_EQ(text_at(items["contract.pdf"], "analysis_status"), "completed");
    // Asks for the file to be shown in place. A PDF is, which the type, the disposition and the
    // unchanged bytes below confirm.
    auto shown = client.Get(base + "/" + text_at(items["contract.pdf"], "id") + "?inline=1", json_headers);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->status, 200);
    EXPECT_EQ(shown->get_header_value("Content-Type"), "application/pdf");
    EXPECT_TRUE(shown->get_header_value("Content-Disposition").starts_with("inline")) << shown->get_header_value("Content-Disposition");
    // Byte for byte the file that was put into the mail, so neither the mail encoding nor the
    // local storage has altered it.
    EXPECT_EQ(shown->body, docs::fixture("text.pdf"));
    // The same inline=1 as above, but the program decides by the kind of file and answers with a
    // download for this one.
    auto saved = client.Get(base + "/" + text_at(items["terms.docx"], "id") + "?inline=1", json_headers);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->status, 200);
    const std::string disposition = saved->get_header_value("Content-Disposition");
    EXPECT_TRUE(disposition.starts_with("attachment")) << "a Word file is never shown in place: " << disposition;
    EXPECT_NE(disposition.find("terms.docx"), std::string::npos) << disposition;
    // A body cut off after its first brace. The route treats it like a missing password and asks
    // for a valid one, with 400 and not a server error.
    auto malformed = client.Post(base, json_headers, "{", "application/json");
    ASSERT_TRUE(malformed);
    EXPECT_EQ(malformed->status, 400);
    EXPECT_EQ(json_of(malformed)["error"], "请输入有效的附件密码");
    // The scan was already read by vision on its way in, so a repeat would cost a second AI call
    // for a text that is there. The answer is therefore 409.
    auto again = client.Post(base + "/" + text_at(items["scan.pdf"], "id") + "/vision", json_headers, "",
                             "application/json");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 409) << again->body;
    EXPECT_EQ(json_of(again)["error"], "AI 识别已经读出文字，不用重新识别");
    EXPECT_EQ(harness.stop(SIGTERM), 0);
}

// The local gateway of `scripts/run` (its settings, its state file): a team admin creates,
// renames and deletes workflows over HTTP with nothing seeded but the people, and the gateway
// keeps the rows across its own restart.
TEST(HarnessWithLocalGateway, WorkflowsAreWrittenAndKeptOverARestart) {
    // Outlives both gateways of the test. It holds the state file through which the second one
    // gets to know what the first was told.
    TempDir state_dir;
    const std::string profile_id = new_uuid_v4(), org = new_uuid_v4(), team = new_uuid_v4();
    std::string kept;
    {
        // The block ends the first gateway, and the harness with it, before the second one opens
        // the same state folder.
        test_support::LocalGateway standin(state_dir.path());
        // The people, the team and one label are seeded, but no workflow, so whatever is in the
        // workflow table later was made over HTTP.
        standin.seed({{"users", {{{"email", "ann@example.com"}, {"profile_id", profile_id}, {"display_name", "Ann"}}}},
                      {"memberships",
                       {{{"profile_id", profile_id}, {"organization_id", org}, {"team_id", team}, {"role", "team_admin"}}}},
                      {"rows",
                       {{"organizations", {{{"id", org}, {"name", "Org"}}}},
                        {"teams", {{{"id", team}, {"organization_id", org}, {"name", "Sales"}, {"team_type", "general"}}}},
                        {"team_members", {{{"organization_id", org}, {"team_id", team}, {"profile_id", profile_id}}}},
                        {"email_labels", {{{"organization_id", org}, {"team_id", team}, {"key", "bill"}, {"name", "账单"}}}}}}});
        SignedInHarness running;
        ASSERT_NO_FATAL_FAILURE(running.start(standin));
        httplib::Client& client = *running.client;
        // No shell data is scripted here, so the test itself makes the team the active space, as a
        // person does by switching to it.
        auto switched = client.Post("/api/context/space", running.json_headers,
                                    nlohmann::json{{"spaceId", team}}.dump(), "application/json");
        ASSERT_TRUE(switched);
        ASSERT_EQ(switched->status, 200) << switched->body;

        // Returns a value, and an ASSERT cannot be used in such a function. EXPECT and the checks
        // on `made` take its place, and an empty id makes the later requests fail.
        auto create = [&](const std::string& name) {
            auto made = client.Post("/api/mail-workflows", running.json_headers,
                                    nlohmann::json{{"name", name}, {"labelKeys", {"bill"}},
                                                   {"assigneeProfileId", profile_id}}
                                        .dump(),
                                    "application/json");
            EXPECT_TRUE(made);
            EXPECT_EQ(made ? made->status : 0, 201) << (made ? made->body : "");
            return made ? json_of(made)["workflow"]["id"].get<std::string>() : std::string();
        };
        kept = create("Bills");
        // A second workflow, made to be deleted, so that the restart can show one row kept and one
        // gone.
        const std::string dropped = create("Spare");
        // The patch names just the field to change. The id stays, which is what the check after
        // the restart goes by.
        auto renamed = client.Patch("/api/mail-workflows/" + kept, running.json_headers,
                                    R"({"name":"Monthly bills"})", "application/json");
        ASSERT_TRUE(renamed);
        EXPECT_EQ(renamed->status, 200) << renamed->body;
        auto deleted = client.Delete("/api/mail-workflows/" + dropped, running.json_headers);
        ASSERT_TRUE(deleted);
        EXPECT_EQ(deleted->status, 200) << deleted->body;
        EXPECT_EQ(running.process->stop(SIGTERM), 0);
    }
    test_support::LocalGateway restarted(state_dir.path());
    const nlohmann::json rows = restarted.control("GET", "rows/mail_workflows");
    // One row: "Spare" must not come back with the restart, as it would if deletions were not
    // written to the state file.
    ASSERT_EQ(rows.size(), 1u) << rows.dump();
    EXPECT_EQ(rows[0]["id"], kept);
    EXPECT_EQ(rows[0]["name"], "Monthly bills");
    std::size_t audited = 0;
    for (const auto& row : restarted.control("GET", "rows/audit_logs"))
        if (row["action"].get<std::string>().starts_with("mail_workflow.")) ++audited;
    // Two creations, one renaming and one deletion make four entries; those of other subjects are
    // skipped by their prefix. The deleted workflow keeps its entries.
    EXPECT_EQ(audited, 4u);
}

// A workflow suggestion through the local gateway: its rule-based AI proposes a rule for a label
// without one, marked as the stand-in's, and the same first ask is answered from the suggestion
// cache, also by the next run of the gateway and the program.
TEST(HarnessWithLocalGateway, AWorkflowSuggestionComesFromTheLocalAiAndIsCachedOverARestart) {
    TempDir state_dir;
    const std::string profile_id = new_uuid_v4(), org = new_uuid_v4(), team = new_uuid_v4();
    // Starts a harness of its own for each ask, with an empty data folder. An answer marked as
    // cached can therefore come just from the gateway's side and not from what an earlier run had
    // stored.
    auto ask = [&](test_support::LocalGateway& gateway) {
        SignedInHarness running;
        // Not wrapped in ASSERT_NO_FATAL_FAILURE, as that would need a function without a return
        // value.
        running.start(gateway);
        nlohmann::json answer;
        auto switched = running.client->Post("/api/context/space", running.json_headers,
                                             nlohmann::json{{"spaceId", team}}.dump(), "application/json");
        EXPECT_TRUE(switched && switched->status == 200);
        auto suggested = running.client->Post("/api/mail-workflows/suggest", running.json_headers,
                                              R"({"labelKey":"bill"})", "application/json");
        EXPECT_TRUE(suggested);
        // Without an answer the function gives null, which the callers' comparisons do not accept.
        if (suggested) {
            EXPECT_EQ(suggested->status, 200) << suggested->body;
            answer = json_of(suggested);
        }
        EXPECT_EQ(running.process->stop(SIGTERM), 0);
        return answer;
    };
    {
        test_support::LocalGateway gateway(state_dir.path());
        gateway.seed({{"users", {{{"email", "ann@example.com"}, {"profile_id", profile_id}, {"display_name", "Ann"}}}},
                      {"memberships",
                       {{{"profile_id", profile_id}, {"organization_id", org}, {"team_id", team}, {"role", "team_admin"}}}},
                      {"rows",
                       {{"organizations", {{{"id", org}, {"name", "Org"}}}},
                        {"teams", {{{"id", team}, {"organization_id", org}, {"name", "Sales"}, {"team_type", "general"}}}},
                        {"team_members", {{{"organization_id", org}, {"team_id", team}, {"profile_id", profile_id}, {"status", "active"}}}},
                        {"email_labels", {{{"organization_id", org}, {"team_id", team}, {"key", "bill"}, {"name", "账单"}}}}}}});
        const nlohmann::json first = ask(gateway);
        // Asserted and printed first, as the fields below have a meaning just when a suggestion is
        // ready.
        ASSERT_EQ(first["ready"], true) << first.dump();
        EXPECT_EQ(first["cached"], false);
        // Ann is the one active member of the team, so there is nobody else the rule could be
        // given to.
        EXPECT_EQ(first["suggestion"]["assigneeProfileId"], profile_id);
        EXPECT_EQ(first["suggestion"]["labelKeys"], nlohmann::json({"bill"}));
        EXPECT_NE(first["reply"].get<std::string>().find("本地替身"), std::string::npos) << first.dump();
        // The second ask comes from a new program with nothing stored, at the same gateway; the
        // cached answer is the gateway's.
        EXPECT_EQ(ask(gateway)["cached"], true);
    }
    test_support::LocalGateway restarted(state_dir.path());
    // Now the gateway is new as well, so the cache must have been in the state folder.
    const nlohmann::json again = ask(restarted);
    EXPECT_EQ(again["cached"], true) << again.dump();
    EXPECT_EQ(again["suggestion"]["assigneeProfileId"], profile_id);
}

// A reassignment through the local gateway: the run goes to the new assignee, and the notice the
// gateway is asked for is kept in its state file across a restart.
TEST(HarnessWithLocalGateway, AReassignmentIsNotedAndKeptOverARestart) {
    TempDir state_dir;
    // Ann and Bob are the old and the new assignee. `run` is the one assignment that is passed on
    // and is followed by its id up to the end.
    const std::string ann = new_uuid_v4(), bob = new_uuid_v4(), org = new_uuid_v4(), team = new_uuid_v4();
    const std::string workflow = new_uuid_v4(), run = new_uuid_v4();
    {
        test_support::LocalGateway gateway(state_dir.path());
        // Bob has a row as a team member but no user of his own, as he does not sign in. Ann is a
        // plain member who holds the pending run herself.
        gateway.seed({{"users", {{{"email", "ann@example.com"}, {"profile_id", ann}, {"display_name", "Ann"}}}},
                      {"memberships",
                       {{{"profile_id", ann}, {"organization_id", org}, {"team_id", team}, {"role", "member"}}}},
                      {"rows",
                       {{"organizations", {{{"id", org}, {"name", "Org"}}}},
                        {"teams", {{{"id", team}, {"organization_id", org}, {"name", "Sales"}, {"team_type", "general"}}}},
                        {"team_members", {{{"organization_id", org}, {"team_id", team}, {"profile_id", bob}}}},
                        {"mail_workflows", {{{"id", workflow}, {"organization_id", org}, {"team_id", team}, {"name", "Bills"}}}},
                        {"mail_workflow_runs",
                         {{{"id", run}, {"organization_id", org}, {"team_id", team}, {"workflow_id", workflow},
                           {"run_type", "assignment"}, {"status", "pending"}, {"assignee_profile_id", ann}}}}}}});
        SignedInHarness running;
        ASSERT_NO_FATAL_FAILURE(running.start(gateway));
        httplib::Client& client = *running.client;
        auto switched = client.Post("/api/context/space", running.json_headers,
                                    nlohmann::json{{"spaceId", team}}.dump(), "application/json");
        ASSERT_TRUE(switched);
        ASSERT_EQ(switched->status, 200) << switched->body;
        // `renotify` asks for the new assignee to be told, which is what leaves the job looked for
        // after the restart.
        auto reassigned = client.Post("/api/mail-workflows/" + workflow + "/reassign", running.json_headers,
                                      nlohmann::json{{"runId", run}, {"assigneeProfileId", bob}, {"renotify", true}}.dump(),
                                      "application/json");
        ASSERT_TRUE(reassigned);
        EXPECT_EQ(reassigned->status, 200) << reassigned->body;
        // The answer carries the run as it is after the change, so the page need not read it
        // again.
        EXPECT_EQ(json_of(reassigned)["run"]["assigneeProfileId"], bob);
        EXPECT_EQ(running.process->stop(SIGTERM), 0);
    }
    test_support::LocalGateway restarted(state_dir.path());
    // The notice is found as a job row. That it belongs to this run is checked by its id, and the
    // single row shows that one request made one notice.
    const nlohmann::json jobs = restarted.control("GET", "rows/mail_workflow_notify_jobs");
    ASSERT_EQ(jobs.size(), 1u) << jobs.dump();
    EXPECT_EQ(jobs[0]["run_id"], run);
    EXPECT_EQ(restarted.control("GET", "rows/mail_workflow_runs")[0]["assignee_profile_id"], bob);
}

// Auto-assign rules through the local gateway: a team admin's rules, moved and switched off, are
// listed so again by the next run, and a member's own write to the rule table is refused by the
// gateway itself.
TEST(HarnessWithLocalGateway, AssignRulesAreKeptOverARestartAndOnlyAdminsWriteThem) {
    TempDir state_dir;
    const std::string ann = new_uuid_v4(), bob = new_uuid_v4(), org = new_uuid_v4(), team = new_uuid_v4();
    // Reads the rules through a harness with an empty data folder, so their order and their
    // switches can be known from the gateway alone.
    auto list_rule_names = [&](test_support::LocalGateway& gateway) {
        SignedInHarness running;
        running.start(gateway);
        // Begins as a list, not as null, so a team without rules gives [] and compares as such.
        nlohmann::json names = nlohmann::json::array();
        auto switched = running.client->Post("/api/context/space", running.json_headers,
                                             nlohmann::json{{"spaceId", team}}.dump(), "application/json");
        EXPECT_TRUE(switched && switched->status == 200) << (switched ? switched->body : "");
        auto listed = running.client->Get("/api/team-assign-rules", running.json_headers);
        EXPECT_TRUE(listed && listed->status == 200) << (listed ? listed->body : "");
        if (listed && listed->status == 200) {
            // Held in a variable for the loop's sake: a loop over a part of the temporary answer
            // would read freed memory.
            const nlohmann::json reply = json_of(listed);
            for (const auto& rule : reply["rules"]) names.push_back({rule["name"], rule["enabled"]});
        }
        EXPECT_EQ(running.process->stop(SIGTERM), 0);
        return names;
    };
    {
        test_support::LocalGateway gateway(state_dir.path());
        gateway.seed({{"users",
                       {{{"email", "ann@example.com"}, {"profile_id", ann}, {"display_name", "Ann"}},
                        {{"email", "bob@example.com"}, {"profile_id", bob}, {"display_name", "Bob"}}}},
                      {"memberships",
                       {{{"profile_id", ann}, {"organization_id", org}, {"team_id", team}, {"role", "team_admin"}},
                        {{"profile_id", bob}, {"organization_id", org}, {"team_id", team}, {"role", "member"}}}},
                      {"rows",
                       {{"organizations", {{{"id", org}, {"name", "Org"}}}},
                        {"teams", {{{"id", team}, {"organization_id", org}, {"name", "Sales"}, {"team_type", "general"}}}},
                        {"team_members",
                         {{{"organization_id", org}, {"team_id", team}, {"profile_id", ann}, {"status", "active"}},
                          {{"organization_id", org}, {"team_id", team}, {"profile_id", bob}, {"status", "active"}}}},
                        {"email_labels", {{{"organization_id", org}, {"team_id", team}, {"key", "bill"}, {"name", "账单"}}}}}}});
        // Needs its own sign-in and switch because `list_rule_names` is not used until after the
        // restart.
        SignedInHarness running;
        ASSERT_NO_FATAL_FAILURE(running.start(gateway));
        httplib::Client& client = *running.client;
        auto switched = client.Post("/api/context/space", running.json_headers,
                                    nlohmann::json{{"spaceId", team}}.dump(), "application/json");
        ASSERT_TRUE(switched);
        ASSERT_EQ(switched->status, 200) << switched->body;
        std::vector<std::string> ids;
        // Bills gets 20 and Invoices 10, so by priority Invoices stands first at this point. The
        // final list has them the other way round, which shows that the move below took effect.
        for (const auto& [name, priority] : {std::pair{"Bills", 20}, {"Invoices", 10}}) {
            auto made = client.Post("/api/team-assign-rules", running.json_headers,
                                    nlohmann::json{{"name", name}, {"labelKeys", {"bill"}}, {"priority", priority},
                                                   {"assigneeProfileId", bob}}
                                        .dump(),
                                    "application/json");
            ASSERT_TRUE(made);
            ASSERT_EQ(made->status, 200) << made->body;
            // Ids are collected in the order of creation, so ids[0] is Bills whatever its place in
            // the list.
            ids.push_back(json_of(made)["rule"]["id"]);
        }
        // Bills moves first and is switched off, as the page's move and switch write them.
        for (const auto& [id, body] : {std::pair{ids[0], R"({"priority":5})"}, {ids[0], R"({"enabled":false})"}}) {
            // Two patches one after the other, each with a single field; the second must not undo
            // the priority the first one set.
            auto changed = client.Patch("/api/team-assign-rules/" + id, running.json_headers, body, "application/json");
            ASSERT_TRUE(changed);
            EXPECT_EQ(changed->status, 200) << changed->body;
        }
        EXPECT_EQ(running.process->stop(SIGTERM), 0);

        // The gateway makes a session token for Bob on request, so he can act without a harness of
        // his own.
        const std::string token = gateway.seed({{"tokens", {{{"profile_id", bob}}}}})["tokens"][0]["access_token"];
        // Talks to the gateway directly and leaves the program out. A check made just in the
        // program would not be met on this road, so the refusal below is the gateway's.
        httplib::Client direct(gateway.url());
        const httplib::Headers as_bob = {{"Authorization", "Bearer " + token}, {"X-Mail-Session", token}};
        auto written = direct.Post(std::string("/api/v1/") + test_support::kStandinProject + "/team_work_assign_rules",
                                   as_bob,
                                   nlohmann::json{{"organization_id", org}, {"team_id", team}, {"name", "Mine"},
                                                  {"label_keys", {"bill"}}, {"assignee_profile_id", bob}}
                                       .dump(),
                                   "application/json");
        ASSERT_TRUE(written);
        // The body is a complete rule for Bob's own team, naming a label that exists, so what is
        // left to refuse is his role.
        EXPECT_EQ(written->status, 403) << written->body;
    }
    test_support::LocalGateway restarted(state_dir.path());
    // With 5 before 10, Bills comes first, and it is switched off while Invoices was not touched.
    // The refused rule "Mine" would be a third entry.
    EXPECT_EQ(list_rule_names(restarted), nlohmann::json::parse(R"([["Bills",false],["Invoices",true]])"));
}

// The workflow list, repair and preview through the local gateway: after a label merge made on
// the labels page's route, the list counts the workflow still naming the merged label, the
// repair rewrites it (kept over a restart), and a preview lists the team's screened mail.
TEST(HarnessWithLocalGateway, AMergedLabelIsRepairedInWorkflowsAndAPreviewSeesTheMail) {
    TempDir state_dir;
    const std::string ann = new_uuid_v4(), org = new_uuid_v4(), team = new_uuid_v4(), workflow = new_uuid_v4();
    const std::string mail = new_uuid_v4();
    {
        test_support::LocalGateway gateway(state_dir.path());
        // The workflow and the mail both name the label "invoice", which the merge below gives up
        // in favour of "bill". The workflow is written as a row, so it is there before the merge.
        gateway.seed({{"users", {{{"email", "ann@example.com"}, {"profile_id", ann}, {"display_name", "Ann"}}}},
                      {"memberships",
                       {{{"profile_id", ann}, {"organization_id", org}, {"team_id", team}, {"role", "team_admin"}}}},
                      {"rows",
                       {{"organizations", {{{"id", org}, {"name", "Org"}}}},
                        {"teams", {{{"id", team}, {"organization_id", org}, {"name", "Sales"}, {"team_type", "general"}}}},
                        {"team_members", {{{"organization_id", org}, {"team_id", team}, {"profile_id", ann}}}},
                        {"email_labels",
                         {{{"organization_id", org}, {"team_id", team}, {"key", "bill"}, {"name", "账单"}},
                          {{"organization_id", org}, {"team_id", team}, {"key", "invoice"}, {"name", "发票"}}}},
                        {"mail_workflows",
                         {{{"id", workflow}, {"organization_id", org}, {"team_id", team}, {"name", "Invoices"},
                           {"label_keys", {"invoice"}}, {"assignee_profile_id", ann}}}},
                        {"email_messages",
                         {{{"id", mail}, {"organization_id", org}, {"team_id", team}, {"subject", "发票 12 月"},
                           {"ai_labels", {"invoice"}}, {"action_type", "action_required"},
                           {"processing_status", "completed"}, {"received_at", now_rfc3339_millis()}}}}}}});
        SignedInHarness running;
        ASSERT_NO_FATAL_FAILURE(running.start(gateway));
        httplib::Client& client = *running.client;
        // Gives the parsed answer or null. A failed step is reported with its path here, and the
        // steps after it still run.
        auto post = [&](const std::string& path, const nlohmann::json& body) {
            auto reply = client.Post(path, running.json_headers, body.dump(), "application/json");
            EXPECT_TRUE(reply);
            EXPECT_EQ(reply ? reply->status : 0, 200) << path << " " << (reply ? reply->body : "");
            return reply && reply->status == 200 ? json_of(reply) : nlohmann::json();
        };
        post("/api/context/space", {{"spaceId", team}});
        // The space must have been switched before this, as a merge concerns the labels of the
        // active team.
        post("/api/email-labels/merge", {{"source", "invoice"}, {"target", "bill"}});
        auto listed = client.Get("/api/mail-workflows", running.json_headers);
        ASSERT_TRUE(listed);
        ASSERT_EQ(listed->status, 200) << listed->body;
        const nlohmann::json list = json_of(listed);
        // One stored reference still names a label that was merged away, and the list says so to
        // let the page offer the repair.
        EXPECT_EQ(list["repairableLabelReferences"], 1);
        // The list already shows "bill" although nothing has been repaired: it follows the merge
        // while reading. That the stored row changes as well is seen just after the restart.
        EXPECT_EQ(list["workflows"][0]["labelKeys"], nlohmann::json({"bill"}));
        EXPECT_EQ(post("/api/mail-workflows/repair-label-references", nlohmann::json::object())["repaired"], 1);
        // The mail was seeded under "invoice" and the preview asks for "bill", so it is found
        // thanks to the merge. A preview is for a workflow that need not exist; this name was not
        // saved before.
        const nlohmann::json preview =
            post("/api/mail-workflows/preview", {{"name", "Bills"}, {"labelKeys", {"bill"}}, {"assigneeProfileId", ann}});
        ASSERT_EQ(preview["matching"]["emails"].size(), 1u) << preview.dump();
        EXPECT_EQ(preview["matching"]["emails"][0]["subject"], "发票 12 月");
        EXPECT_EQ(running.process->stop(SIGTERM), 0);
    }
    test_support::LocalGateway restarted(state_dir.path());
    // The stored row itself, read without the program, which could have translated the old key
    // while reading.
    EXPECT_EQ(restarted.control("GET", "rows/mail_workflows")[0]["label_keys"], nlohmann::json({"bill"}));
}

// The requests of the stand-in to a path glob with one method.
std::vector<nlohmann::json> standin_requests(Standin& standin, const std::string& glob,
                                             const std::string& method) {
    // Keeps the order in which the requests are listed, and gives an empty list when there were
    // none; the polling loops below wait for it to fill.
    std::vector<nlohmann::json> out;
    for (const auto& request : standin.requests(glob))
        if (request["method"] == method) out.push_back(request);
    return out;
}

// Quitting while a new scene's refinement waits for the AI service neither waits for it nor
// trips over it: the job is simply lost.
// A newcomer on the local gateway of `scripts/run`, with nothing seeded: the setup guide's
// counts, the free grant, a saved billing profile, a pack bought on the gateway's own payment
// page, and bills switched on queueing its backfill; the order and the balance outlive a restart.
TEST(HarnessWithLocalGateway, ANewcomerBuysAPackAndSwitchesBillsOn) {
    // Holds the gateway's state through the restart at the end, where the order and the billing
    // profile are looked for again.
    TempDir state_dir;
    {
        test_support::LocalGateway gateway(state_dir.path());
        // The plain harness and not the signed-in one, because the person signing in is a new
        // address and not Ann.
        RunningHarness running;
        ASSERT_NO_FATAL_FAILURE(running.start(gateway));
        httplib::Client& client = *running.client;
        // The address is unknown to the gateway at this point. Verifying its first code is what
        // makes the account.
        gateway.control("POST", "login-codes", {{"email", "newbie@example.com"}, {"code", "123456"}});
        auto verified = client.Post("/api/email-login/verify", running.json_headers,
                                    R"({"email":"newbie@example.com","code":"123456"})", "application/json");
        ASSERT_TRUE(verified);
        ASSERT_EQ(verified->status, 200) << verified->body;

        auto status = client.Get("/api/onboarding/status", running.json_headers);
        ASSERT_TRUE(status);
        ASSERT_EQ(status->status, 200) << status->body;
        // Nothing of the two steps is done yet, and the guide names the mailbox as the one to
        // begin with.
        EXPECT_EQ(json_of(status)["progress"], (nlohmann::json{{"done", 0}, {"total", 2}, {"next", "mailbox"}}));

        auto overview = client.Get("/api/billing/overview", running.json_headers);
        ASSERT_TRUE(overview);
        ASSERT_EQ(overview->status, 200) << overview->body;
        const nlohmann::json billing = json_of(overview);
        EXPECT_EQ(billing["balance"]["remaining"], 200'000);
        // The price is taken from the offered packs, as the page would do, so the test does not
        // depend on the gateway's price list.
        const std::string price = billing["packs"][0]["priceId"];

        auto saved = client.Patch("/api/billing/profile", running.json_headers,
                                  R"({"legalName":"Newbie Ltd","countryCode":"DE","billingEmail":"pay@newbie.example"})",
                                  "application/json");
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->status, 200) << saved->body;

        auto checkout = client.Post("/api/billing/checkout", running.json_headers,
                                    nlohmann::json{{"priceId", price}}.dump(), "application/json");
        ASSERT_TRUE(checkout);
        ASSERT_EQ(checkout->status, 200) << checkout->body;
        // On this gateway the secret is the address of its payment page and not a token, so a
        // browser can simply be sent there.
        const std::string pay = json_of(checkout)["clientSecret"];
        ASSERT_TRUE(pay.starts_with(gateway.url() + "/pay/cs_")) << pay;
        // What follows the last slash is the session: an address that ends in "/pay/cs_12" gives
        // "cs_12".
        const std::string session = pay.substr(pay.rfind('/') + 1);
        httplib::Client browser(gateway.url());
        // The gateway's own address is cut off the front, since the client already has it and
        // wants just the path, such as "/pay/cs_12".
        auto page = browser.Get(pay.substr(gateway.url().size()));
        ASSERT_TRUE(page);
        EXPECT_NE(page->body.find("本地网关"), std::string::npos);
        // An empty form stands for the press of the pay button; no card data is asked for.
        auto paid = browser.Post(pay.substr(gateway.url().size()), "", "application/x-www-form-urlencoded");
        ASSERT_TRUE(paid);
        EXPECT_EQ(paid->status, 200);
        // Back to the program, which has to learn from the gateway that the order was paid. The
        // test tells it no more than the session.
        auto result = client.Get("/api/billing/checkout-result?session_id=" + session, running.json_headers);
        ASSERT_TRUE(result);
        EXPECT_EQ(json_of(result)["state"], "fulfilled") << result->body;

        // A newcomer's account starts with bills on; off and on again is a first switch-on.
        for (const char* body : {R"({"appId":"bills","enabled":false})", R"({"appId":"bills","enabled":true})"}) {
            // The order off and then on is needed: switching on what is on already would be no
            // change, and the backfill hangs on the change.
            auto bills = client.Patch("/api/apps/purchases", running.json_headers, body, "application/json");
            ASSERT_TRUE(bills);
            EXPECT_EQ(bills->status, 200) << bills->body;
        }
        // Counts just the rule jobs that belong to bills; jobs of other kinds or apps may be
        // queued beside them. One shows that the switch-off queued none.
        std::size_t seeds = 0;
        for (const auto& job : gateway.control("GET", "rows/worker_jobs"))
            if (job["job_type"] == "work_rule" && job["payload"]["app_id"] == "bills") ++seeds;
        EXPECT_EQ(seeds, 1u);
        EXPECT_EQ(running.process->stop(SIGTERM), 0);
    }
    test_support::LocalGateway restarted(state_dir.path());
    const nlohmann::json orders = restarted.control("GET", "rows/standin_billing_orders");
    // One payment made one order, which the gateway remembers as fulfilled after its restart.
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0]["status"], "fulfilled");
    EXPECT_EQ(restarted.control("GET", "rows/organization_billing_profiles").size(), 1u);
}

// Stops the program at a moment when a request to the AI service is open, and expects an ordinary
// exit.
TEST(HarnessWithStandin, QuittingDuringASceneRefinementExitsCleanly) {
    Standin standin;
    standin.reset();
    // Set before the scene is made: the gateway accepts one drafting request and keeps it without
    // an answer, so the refinement hangs for as long as the test needs.
    standin.control("POST", "faults",
                    {{"path", "/workflow/*/tessaline-custom-scene-draft"}, {"hold", true}, {"times", 1}});
    SignedInHarness signed_in;
    ASSERT_NO_FATAL_FAILURE(signed_in.start(standin));
    auto created = signed_in.client->Post(
        "/api/user-scenes", signed_in.json_headers,
        R"({"prompt":"发货通知","senderAddresses":["shop@shop.example"]})", "application/json");
    ASSERT_TRUE(created);
    // The creation answers 201 although the drafting request is held, so the refinement runs apart
    // from it and the page need not wait.
    ASSERT_EQ(created->status, 201) << created->body;
    // Up to 800 looks 25 ms apart, about 20 seconds. Stopping before the request has arrived would
    // test a quit with nothing under way.
    for (int i = 0; i < 800 && standin_requests(standin, "/workflow/*/tessaline-custom-scene-draft", "POST").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // The loop also ends when its time is up, so this makes sure that the request really is
    // waiting now.
    ASSERT_EQ(standin_requests(standin, "/workflow/*/tessaline-custom-scene-draft", "POST").size(), 1u);
    EXPECT_EQ(signed_in.process->stop(SIGTERM), 0);
}

// The local gateway's rule-based AI drafts a scene, and the refinement writes its draft over the
// new scene.
TEST(HarnessWithStandin, TheLocalGatewayDraftsAndRefinesAScene) {
    Standin standin;
    standin.reset();
    // The setting makes the gateway answer the AI calls by its rules, so no replies have to be
    // scripted.
    standin.control("PATCH", "settings", {{"ruleBasedAi", true}});
    SignedInHarness signed_in;
    ASSERT_NO_FATAL_FAILURE(signed_in.start(standin));
    httplib::Client& client = *signed_in.client;
    // The same body goes to the draft and to the creation, so that the refined scene can be
    // compared with the draft.
    const std::string body = R"({"prompt":"Flight changes from the airline","senderAddresses":["ops@air.example"]})";
    auto drafted = client.Post("/api/user-scenes/draft", signed_in.json_headers, body, "application/json");
    ASSERT_TRUE(drafted);
    ASSERT_EQ(drafted->status, 200) << drafted->body;
    const nlohmann::json draft = json_of(drafted)["draft"];
    // The description names its origin, so a drafted text can be told from the person's own
    // prompt. The comparison further down leans on this.
    EXPECT_EQ(draft["description"], "Flight changes from the airline (drafted by the local stand-in's rules)");
    EXPECT_EQ(draft["icon"], "Plane");
    // The braces are placeholders of the template and must arrive unfilled, as they are filled for
    // each item later.
    EXPECT_EQ(draft["definition"]["titleTemplate"], "{name} {subject}");
    EXPECT_EQ(draft["definition"]["domains"], nlohmann::json({"air.example"}));

    auto created = client.Post("/api/user-scenes", signed_in.json_headers, body, "application/json");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 201) << created->body;
    const std::string id = json_of(created)["item"]["id"];
    // The refinement writes to the scene's row with a PATCH, which is the sign waited for, for
    // about 20 seconds at most. If it does not come, the description below is still the unrefined
    // one.
    for (int i = 0; i < 800 && standin_requests(standin, "*/user_scenes", "PATCH").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    auto read = client.Get("/api/user-scenes/" + id, signed_in.json_headers);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->status, 200) << read->body;
    const nlohmann::json item = json_of(read)["item"];
    // Equal to the draft's marked description, so the refinement has replaced what the scene was
    // created with.
    EXPECT_EQ(item["description"], draft["description"]);
    EXPECT_EQ(item["definition"]["titleTemplate"], "{name} {subject}");
    // The refined definition keeps the sender the person gave; a draft that dropped it would make
    // the scene catch other mails.
    EXPECT_EQ(item["definition"]["senders"][0]["address"], "ops@air.example");
    EXPECT_EQ(signed_in.process->stop(SIGTERM), 0);
}

// A newcomer on the local gateway makes a plug-in from two of their mails, lists samples, switches
// it on and redrafts it: the switch-on queues the seed and the two claims, the redraft claims them
// again, and the enable row and the jobs are still there after the local gateway restarts.
TEST(HarnessWithLocalGateway, AScenesSwitchOnIsQueuedAndKeptOverARestart) {
    TempDir state_dir;
    // Set inside the block and used after it, to find out whether the kept enable row is that of
    // this scene.
    std::string scene;
    {
        test_support::LocalGateway gateway(state_dir.path());
        SignedInHarness running;
        ASSERT_NO_FATAL_FAILURE(running.start(gateway));
        httplib::Client& client = *running.client;
        // The newcomer's team and organization are made by the gateway, so the test has to ask for
        // their ids before it can put mails there.
        auto shell = client.Get("/api/desktop/shell", running.json_headers);
        ASSERT_TRUE(shell);
        ASSERT_EQ(shell->status, 200) << shell->body;
        const nlohmann::json active = json_of(shell);
        const std::string team = active["activeTeamId"], org = active["activeTenantId"];
        std::vector<std::string> mails;
        for (const char* subject : {"Your order 1001 has shipped", "Your order 1002 has shipped"}) {
            const std::string id = new_uuid_v4();
            mails.push_back(id);
            // The mails are written into the gateway's table, with no mailbox connected. Their own
            // id also serves as provider id, so the two differ, and the processing time marks them
            // as already gone through.
            gateway.control("POST", "rows/email_messages",
                            {{"id", id}, {"organization_id", org}, {"team_id", team}, {"mailbox_id", "m1"},
                             {"provider_message_id", id}, {"subject", subject}, {"sender_address", "orders@shop.example"},
                             {"body_text", "Tracking number 123"}, {"received_at", format_rfc3339_millis(std::chrono::system_clock::now())},
                             {"ai_processed_at", "2026-01-01T00:00:00Z"}});
        }
        auto listed = client.Get("/api/user-scenes/samples?q=order", running.json_headers);
        ASSERT_TRUE(listed);
        ASSERT_EQ(listed->status, 200) << listed->body;
        // Both subjects contain the word searched for, so both mails are offered as samples.
        EXPECT_EQ(json_of(listed)["items"].size(), 2u) << listed->body;

        auto created = client.Post("/api/user-scenes", running.json_headers,
                                   nlohmann::json{{"prompt", "Shipping notices from the shop"}, {"emailIds", mails}}.dump(),
                                   "application/json");
        ASSERT_TRUE(created);
        ASSERT_EQ(created->status, 201) << created->body;
        scene = json_of(created)["item"]["id"];
        auto enabled = client.Patch("/api/user-scenes/" + scene + "/enable", running.json_headers,
                                    R"({"enabled":true})", "application/json");
        ASSERT_TRUE(enabled);
        ASSERT_EQ(enabled->status, 200) << enabled->body;
        // The answer to the switch-on says how many existing mails the scene matches. It is the
        // two it was made from, and the claims counted at the end follow from them.
        EXPECT_EQ(json_of(enabled)["backfill"]["matched"], 2) << enabled->body;
        // Comes after the switch-on on purpose: redrafting an enabled scene has to go over its
        // mails again.
        auto redrafted = client.Post("/api/user-scenes/" + scene + "/redraft", running.json_headers,
                                     nlohmann::json{{"emailIds", mails}}.dump(), "application/json");
        ASSERT_TRUE(redrafted);
        EXPECT_EQ(redrafted->status, 200) << redrafted->body;
        EXPECT_EQ(running.process->stop(SIGTERM), 0);
    }
    test_support::LocalGateway restarted(state_dir.path());
    const nlohmann::json enables = restarted.control("GET", "rows/organization_user_scene_enables");
    // The redraft changes the scene but adds no second switch; the single row still belongs to it
    // and is on.
    ASSERT_EQ(enables.size(), 1u) << enables.dump();
    EXPECT_EQ(enables[0]["scene_id"], scene);
    EXPECT_EQ(enables[0]["enabled"], true);
    // Counted after the restart, so the jobs are those in the state file. Other job types are
    // passed over.
    std::size_t seeds = 0, claims = 0;
    for (const auto& job : restarted.control("GET", "rows/worker_jobs")) {
        if (job["job_type"] == "work_rule") ++seeds;
        if (job["job_type"] == "work_claim") ++claims;
    }
    // The seed belongs to the switch-on alone; the redraft queues claims but no seed.
    EXPECT_EQ(seeds, 1u);
    // Two with the switch-on's run, two more after the redraft under a run of its own.
    EXPECT_EQ(claims, 4u);
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// Uploader periods long enough that the queue stays as the test left it.
const std::vector<std::string> kNoUploads = {"--analytics-timings", "3600,3600"};

// The event names in the harness's analytics.db once at least `names` are there (or at the
// deadline), with their bodies.
std::vector<std::pair<std::string, nlohmann::json>> analytics_rows(const TempDir& dir,
                                                                   std::size_t at_least) {
    std::vector<std::pair<std::string, nlohmann::json>> rows;
    // The deadline is taken once, so the 30 seconds cover the tries together and not each for
    // itself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        // Emptied for each try, else the rows of an unfinished look would be counted again by the
        // next one and reach `at_least` too early.
        rows.clear();
        // The harness is writing this database meanwhile. A file or table that cannot be read yet
        // is no failure here: the try gives no rows and another follows.
        if (auto db = open_database(dir.path() / "data" / "Corvane" / "analytics.db")) {
            if (auto stmt = db->prepare("SELECT event_name, body FROM analytics_queue ORDER BY seq")) {
                for (auto step = stmt->step(); step && *step == Stmt::Step::row; step = stmt->step())
                    rows.emplace_back(stmt->column_text(0),
                                      nlohmann::json::parse(stmt->column_text(1), nullptr, false));
            }
        }
        // With `at_least` 0 this is true after the first look, so such a call reads the queue once
        // and does not wait. The upload test uses it that way to see whether the queue is empty.
        if (rows.size() >= at_least) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    // May hold fewer rows than asked for when the time ran out; callers compare the names or the
    // size and fail there.
    return rows;
}

// Leaves the bodies out, so a test can state the sequence of events as a plain list. The order is
// that of the queue.
std::vector<std::string> names_of(const std::vector<std::pair<std::string, nlohmann::json>>& rows) {
    std::vector<std::string> names;
    for (const auto& row : rows) names.push_back(row.first);
    return names;
}

// A new user who arrived through a link with a landing page signs up: the queue holds the first
// launch, the session, and the sign-up with that landing page.
TEST(HarnessAnalytics, ASignUpThroughALandingLinkIsQueued) {
    Standin standin;
    standin.reset();
    RunningHarness running;
    // No user is seeded, which makes the later verification a sign-up. The long uploader periods
    // keep the rows in the queue, where the test reads them.
    ASSERT_NO_FATAL_FAILURE(running.start(standin, {}, 120, std::chrono::seconds(30), kNoUploads));
    httplib::Client& client = *running.client;
    // The link comes once the program is up, as a person's click does: while the start-up's two
    // events are being written the writer holds the analytics state, and a landing page that only
    // tries it is skipped then (the program never waits for analytics).
    ASSERT_EQ(analytics_rows(running.dir, 2).size(), 2u);
    // The shell's hook takes the link in place of the desktop, which would hand it over after a
    // click in the browser.
    auto opened = client.Post("/__shell/deep-link", running.json_headers,
                              R"({"url":"corvane://open?landing=spring-sale"})", "application/json");
    ASSERT_TRUE(opened);
    // The link has to be taken before the sign-up below, because the landing page is attached to
    // the event at that time.
    ASSERT_EQ(opened->status, 200) << opened->body;
    standin.control("POST", "login-codes", {{"email", "newbie@example.com"}, {"code", "123456"}});
    auto verified = client.Post("/api/email-login/verify", running.json_headers,
                                R"({"email":"newbie@example.com","code":"123456"})", "application/json");
    ASSERT_TRUE(verified);
    ASSERT_EQ(verified->status, 200) << verified->body;
    auto rows = analytics_rows(running.dir, 3);
    // The third event is a sign-up and not a login: the address was new. A seeded person gives
    // "login_succeeded" in the next test.
    ASSERT_EQ(names_of(rows), (std::vector<std::string>{"app_first_launch", "app_session_started",
                                                        "signup_completed"}));
    EXPECT_EQ(rows[2].second["landing_page"], "spring-sale");
    EXPECT_EQ(rows[2].second["os"], "linux");
    // The landing page is a field of the event itself, so the properties stay empty; the
    // comparison with an empty object would catch it in both places.
    EXPECT_EQ(rows[2].second["properties"], nlohmann::json::object());
    // The first event was queued before the link and the sign-up, the third after them, and both
    // must be counted for the same installation.
    EXPECT_EQ(rows[0].second["install_id"], rows[2].second["install_id"]);
    EXPECT_EQ(running.process->stop(SIGTERM), 0);
}

// The counterpart to the sign-up: a known person signs in and connects a mailbox, and the queue
// must show both in the order they happened.
TEST(HarnessAnalytics, SigningInAndConnectingAMailboxAreQueued) {
    constexpr const char* kUser = "analytics@corvane.test";
    constexpr const char* kPassword = "analytics-pw";
    testing::DovecotFixture dovecot(std::vector<testing::DovecotUser>{{kUser, kPassword}});
    testing::SmtpFixture smtp(kUser, kPassword);
    Standin standin;
    standin.reset();
    const std::string profile_id = new_uuid_v4(), org = new_uuid_v4(), team = new_uuid_v4();
    // Because the person exists at the gateway beforehand, the verification counts as a login.
    seed_ann(standin, profile_id, org, team, "team_admin");
    RunningHarness running;
    ASSERT_NO_FATAL_FAILURE(running.start(
        standin,
        {{"CORVANE_HARNESS_MAIL_HOSTS", "imap.corvane.test,smtp.corvane.test"},
         {"CORVANE_HARNESS_CA_FILE", testing::test_certs().ca_file.string()}},
        120, std::chrono::seconds(60), kNoUploads));
    std::string mailbox;
    ASSERT_NO_FATAL_FAILURE(sign_in_and_connect(standin, *running.client, running.json_headers, kUser,
                                                kPassword, dovecot, smtp, mailbox));
    // Waits for two events of the start-up, one of the login and two of the connect.
    auto rows = analytics_rows(running.dir, 5);
    ASSERT_EQ(names_of(rows), (std::vector<std::string>{"app_first_launch", "app_session_started",
                                                        "login_succeeded", "mailbox_connect_started",
                                                        "mailbox_connected"}));
    EXPECT_EQ(rows[4].second["properties"],
              (nlohmann::json{{"email_domain", "corvane.test"}, {"mailbox_id", mailbox}}));
    // The connect's registry refresh runs on after its answer; the harness is stopped once the
    // mailbox list shows the new mailbox, so the refresh is not cut off by the exit.
    for (int i = 0; i < 100; ++i) {
        auto listed = running.client->Get("/api/mailboxes", running.json_headers);
        if (listed && listed->body.find(mailbox) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(running.process->stop(SIGTERM), 0);
}

// With shortened uploader periods the queue reaches the stand-in after the sign-in and empties;
// the server's switch turned off then clears it, and nothing more arrives.
TEST(HarnessAnalytics, TheQueueReachesTheGatewayAndTheSwitchStopsIt) {
    Standin standin;
    standin.reset();
    const std::string profile_id = new_uuid_v4(), org = new_uuid_v4(), team = new_uuid_v4();
    seed_ann(standin, profile_id, org, team, "team_admin");
    RunningHarness running;
    // Short periods in place of `kNoUploads`, since this test is about the queue being emptied.
    ASSERT_NO_FATAL_FAILURE(running.start(standin, {}, 120, std::chrono::seconds(30),
                                          {"--analytics-timings", "1,1"}));
    ASSERT_NO_FATAL_FAILURE(sign_in_ann(standin, *running.client, running.json_headers));
    // Reads what has arrived at the gateway, afresh on each call, so it serves both the waiting
    // loop and the final comparison.
    auto collected = [&] {
        std::vector<std::string> names;
        for (const auto& row : standin.control("GET", "rows/standin_analytics_events"))
            names.push_back(row["event_name"]);
        return names;
    };
    // One deadline for two waits: the arrival of the events and the emptying of the queue share
    // these 30 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (collected().size() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The events arrive in the order they were queued, although the first two were made before
    // anybody was signed in.
    EXPECT_EQ(collected(), (std::vector<std::string>{"app_first_launch", "app_session_started",
                                                      "login_succeeded"}));
    for (const auto& row : standin.control("GET", "rows/standin_analytics_events")) {
        // This holds for the two start-up events as well: they waited for the sign-in and then
        // went out with its token.
        EXPECT_EQ(row["via"], "token");
        EXPECT_EQ(row["event"]["os"], "linux");
        EXPECT_TRUE(row["event"]["session_id"].is_string());
    }
    // The rows go once the gateway's answer is read.
    while (!analytics_rows(running.dir, 0).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(analytics_rows(running.dir, 0).empty());

    // The shell's switch off: the shell read stores it, the next state check turns analytics
    // off, and a page event after that is neither queued nor sent.
    nlohmann::json reply;
    // The reply scripted by `seed_ann` is fetched back and one field added, so the profile and the
    // active space stay what they were. A reply written anew could change those by accident.
    for (const auto& script : standin.control("GET", "scripts"))
        if (script["name"] == "desktop-shell") reply = script["reply"];
    // Were the script not found, `reply` would be null and the next statement would build a new
    // object without Ann's data; the test stops before that.
    ASSERT_TRUE(reply.is_object());
    reply["body"]["data"]["analyticsEnabled"] = false;
    standin.script({{"name", "desktop-shell"}, {"sticky", true}, {"reply", reply}});
    // Asked for with fresh=1, since a copy kept from the sign-in would not have the switch in it.
    auto read = running.client->Get("/api/desktop/shell?fresh=1", running.json_headers);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->status, 200) << read->body;
    // A plain wait, as there is nothing to poll for: the queue is empty before the switch acts and
    // empty afterwards.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    auto invoked = running.client->Post(
        "/__shell/invoke", running.json_headers,
        R"({"command":"analytics_track","args":{"name":"feature_used","properties":{"feature":"works"}}})",
        "application/json");
    ASSERT_TRUE(invoked);
    // The page's call is still answered with 200. It need not know about the switch, and an event
    // that is dropped is no error to it.
    ASSERT_EQ(invoked->status, 200) << invoked->body;
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // The wait before this gives a wrongly queued event the time to be sent. Both ends are
    // checked: still three at the gateway, and none left in the queue.
    EXPECT_EQ(collected().size(), 3u);
    EXPECT_TRUE(analytics_rows(running.dir, 0).empty());
    EXPECT_EQ(running.process->stop(SIGTERM), 0);
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// A public-key file's base64 as the updater takes it; no package is ever verified here.
constexpr const char* kHarnessUpdaterKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMTIzNApSV1FmNkxSQ0dBOWk1M21sWWVjTzRJelQ1MVRHUHB2V3VjTlNDaDFDQk0wUVRhTG43M1k3R0ZPMwo=";

// Gives null when the command was not answered with 200, so a caller's comparison fails instead of
// passing on old values.
nlohmann::json update_status_of(RunningHarness& running) {
    auto invoked = running.client->Post("/__shell/invoke", running.json_headers,
                                        R"({"command":"update_status","args":{}})", "application/json");
    return invoked && invoked->status == 200 ? json_of(invoked) : nlohmann::json();
}

// A feed address alone does not set the updater up: it is given here, but no key, and the status
// must say "not configured" and stay idle.
TEST(HarnessUpdater, ADefaultBuildIsNotConfigured) {
    Standin standin;
    standin.reset();
    RunningHarness running;
    ASSERT_NO_FATAL_FAILURE(running.start(standin, {{"CORVANE_UPDATE_URL", "https://127.0.0.1:9/feed"}}));
    const auto status = update_status_of(running);
    EXPECT_EQ(status["configured"], false) << status;
    EXPECT_EQ(status["state"], "idle") << status;
    EXPECT_EQ(running.process->stop(SIGTERM), 0);
}

// With a key and an https feed the updater counts as configured; a shell read whose minimum
// lies above the running version pushes a status with `required` to the page.
TEST(HarnessUpdater, AMinimumFromTheShellReachesThePage) {
    Standin standin;
    standin.reset();
    const std::string profile_id = new_uuid_v4(), org = new_uuid_v4(), team = new_uuid_v4();
    // Seeded without `seed_ann`, because the shell reply scripted there has no minimum version in
    // it, and this test needs the one from the setting below to get through.
    standin.seed({{"users", {{{"email", "ann@example.com"}, {"profile_id", profile_id}}}},
                  {"memberships",
                   {{{"profile_id", profile_id}, {"organization_id", org}, {"team_id", team},
                     {"role", "team_admin"}}}},
                  {"rows", {{"teams", {{{"id", team}, {"organization_id", org}, {"name", "Ops"},
                                        {"team_type", "team"}, {"status", "active"}}}}}}});
    // The blanks around the version are deliberate: the page must receive "v99.0.0", trimmed but
    // with its "v".
    standin.control("PATCH", "settings", {{"minDesktopVersion", " v99.0.0 "}});
    RunningHarness running;
    // A feed address nobody answers on: the check may fail, the status flags stay the test's.
    ASSERT_NO_FATAL_FAILURE(running.start(standin, {{"CORVANE_UPDATE_URL", "https://127.0.0.1:9/feed"}},
                                          120, std::chrono::seconds(30),
                                          {"--updater-key", kHarnessUpdaterKey}));
    auto before = update_status_of(running);
    EXPECT_EQ(before["configured"], true) << before;
    // Nobody has signed in, so no shell data has been read and the minimum is not known yet. This
    // makes the later `required` an effect of that read.
    EXPECT_EQ(before["required"], false) << before;

    // The two promises carry news from the reading thread to the test: that the stream is open,
    // and the first status that demands an update.
    std::promise<void> connected;
    std::promise<std::string> required;
    std::thread reader([&] {
        // A client of its own, since reading the stream blocks until it ends, while the test goes
        // on with requests through the other one.
        httplib::Client events(running.origin);
        events.set_read_timeout(std::chrono::seconds(60));
        std::string seen;
        // Guards for the two promises: setting a promise a second time throws, and the callback
        // runs once for each piece of data.
        bool announced = false, done = false;
        events.Get("/__shell/events", [&](const char* data, std::size_t size) {
            // A message may arrive in pieces or several at once, so the data is collected and
            // searched from the start at each call.
            seen.append(data, size);
            if (!announced && seen.find(": connected\n\n") != std::string::npos) {
                announced = true;
                connected.set_value();
            }
            for (std::size_t at = seen.find("data: "); at != std::string::npos && !done;
                 at = seen.find("data: ", at + 1)) {
                const std::size_t end = seen.find("\n\n", at);
                // Without the blank line at its end the message is not complete; the next piece of
                // data will bring the rest.
                if (end == std::string::npos) break;
                // The text begins 6 characters after the match, the length of "data: ". For `data:
                // {}` followed by a blank line the match is at 0 and the end at 8, so 2 characters
                // are cut out: "{}".
                auto message = nlohmann::json::parse(seen.substr(at + 6, end - at - 6), nullptr, false);
                // Other events share the stream, and statuses without `required` are sent too, so
                // both the name and the flag must fit.
                if (message.value("event", "") == "corvane:update-status" &&
                    message["payload"].value("required", false)) {
                    done = true;
                    required.set_value(message["payload"].dump());
                }
            }
            // Returning false ends the request, and with it the thread, as soon as the status
            // sought has come.
            return !done;
        });
        // The stream ended without such a status. An empty text is passed on, so the test does not
        // wait out its time and fails on the content instead.
        if (!done) required.set_value("");
    });
    // The sign-in may cause the very event waited for, so it must not happen before the stream is
    // open; an event sent earlier could be missed.
    ASSERT_EQ(connected.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_NO_FATAL_FAILURE(sign_in_ann(standin, *running.client, running.json_headers));
    auto read = running.client->Get("/api/desktop/shell?fresh=1", running.json_headers);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->status, 200) << read->body;
    auto pushed = required.get_future();
    ASSERT_EQ(pushed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto payload = nlohmann::json::parse(pushed.get(), nullptr, false);
    // The minimum is far above the version that runs, so the update is required, and the text has
    // lost its blanks.
    EXPECT_EQ(payload["minVersion"], "v99.0.0") << payload;
    EXPECT_EQ(payload["required"], true) << payload;
    EXPECT_EQ(payload["configured"], true) << payload;
    // Stopped first, which also closes the event stream, so a reader still in its request comes to
    // an end and the join returns.
    EXPECT_EQ(running.process->stop(SIGTERM), 0);
    reader.join();
}

// The team feedback chat on the local gateway of `scripts/run`: the rule-based AI first asks what
// is wrong, then proposes a fix once the member names a label, both marked as the stand-in's; the
// fix confirmed changes the mail's labels and the team's guidance draft, and both outlive a
// restart of the gateway.
TEST(HarnessWithLocalGateway, TheTeamFeedbackChatProposesAFixThatIsKept) {
    TempDir state_dir;
    const std::string ann = new_uuid_v4(), org = new_uuid_v4(), team = new_uuid_v4(), mail = new_uuid_v4();
    {
        test_support::LocalGateway gateway(state_dir.path());
        // The mail starts under "news", shown as 通知, and is to end under "bill", shown as 账单.
        // People talk about the names while the rows hold the keys.
        gateway.seed({{"users", {{{"email", "ann@example.com"}, {"profile_id", ann}, {"display_name", "Ann"}}}},
                      {"memberships", {{{"profile_id", ann}, {"organization_id", org}, {"team_id", team}, {"role", "member"}}}},
                      {"rows",
                       {{"organizations", {{{"id", org}, {"name", "Org"}}}},
                        {"teams", {{{"id", team}, {"organization_id", org}, {"name", "Sales"}, {"team_type", "general"}}}},
                        {"email_labels",
                         {{{"organization_id", org}, {"team_id", team}, {"key", "bill"}, {"name", "账单"}},
                          {{"organization_id", org}, {"team_id", team}, {"key", "news"}, {"name", "通知"}}}},
                        {"email_messages",
                         {{{"id", mail}, {"organization_id", org}, {"team_id", team}, {"subject", "三月电费"},
                           {"sender_address", "billing@power.example"}, {"ai_labels", {"news"}}}}}}}});
        SignedInHarness running;
        ASSERT_NO_FATAL_FAILURE(running.start(gateway));
        httplib::Client& client = *running.client;
        auto switched = client.Post("/api/context/space", running.json_headers,
                                    nlohmann::json{{"spaceId", team}}.dump(), "application/json");
        ASSERT_TRUE(switched);
        ASSERT_EQ(switched->status, 200) << switched->body;

        // Reports a failed step and returns whatever was answered, or null without an answer, so
        // the checks that follow can print it.
        const auto post = [&](const std::string& path, const nlohmann::json& body) {
            auto answered = client.Post(path, running.json_headers, body.dump(), "application/json");
            EXPECT_TRUE(answered);
            EXPECT_EQ(answered ? answered->status : 0, 200) << (answered ? answered->body : "");
            return answered ? json_of(answered) : nlohmann::json();
        };
        // The talk is sent as a whole with each request, so the test keeps the list and adds to
        // it. The opening words of the assistant are the page's and not an answer of the gateway.
        nlohmann::json messages = {{{"role", "assistant"}, {"content", "这封现在分在『通知』。哪里不对？"}},
                                   {{"role", "user"}, {"content", "分错了"}}};
        // "It is sorted wrongly" does not say what would be right, so there is nothing to propose
        // yet.
        const nlohmann::json first = post("/api/ai-guidance/feedback-chat", {{"emailId", mail}, {"messages", messages}});
        // Words that only say something is wrong get one question, its answers offered as replies.
        EXPECT_NE(first["reply"].get<std::string>().find("本地替身"), std::string::npos) << first.dump();
        EXPECT_TRUE(first["proposal"].is_null());
        // The offered answers are the other label and the two about replying. 通知 is missing, as
        // the mail has that label now and it was just called wrong.
        EXPECT_EQ(first["replies"], (nlohmann::json{"账单", "不用回复", "需要回复"}));

        // What the person says is said back first; the dialog's "生成修改方案" then gives the plan.
        messages.push_back({{"role", "assistant"}, {"content", first["reply"]}});
        // Says two things at once: the mail is a bill, and mails like it need no reply. The
        // proposal must later contain both.
        messages.push_back({{"role", "user"}, {"content", "分类应该是账单，而且这类无需回复"}});
        const nlohmann::json second = post("/api/ai-guidance/feedback-chat", {{"emailId", mail}, {"messages", messages}});
        EXPECT_NE(second["reply"].get<std::string>().find("本地替身"), std::string::npos) << second.dump();
        EXPECT_NE(second["reply"].get<std::string>().find("生成修改方案"), std::string::npos) << second.dump();
        // Even with everything said, no plan is made yet. The person first gets it repeated and
        // has to ask for the plan.
        EXPECT_TRUE(second["proposal"].is_null()) << second.dump();
        messages.push_back({{"role", "assistant"}, {"content", second["reply"]}});
        // The words of the dialog's button sent as a message: "make the plan". They are a command
        // and must not show up among the person's reasons.
        messages.push_back({{"role", "user"}, {"content", "生成修改方案"}});
        const nlohmann::json third = post("/api/ai-guidance/feedback-chat", {{"emailId", mail}, {"messages", messages}});
        nlohmann::json proposal = third["proposal"];
        // Asserted, since the proposal is altered and sent on below; null would turn into an
        // almost empty one there.
        ASSERT_TRUE(proposal.is_object()) << third.dump();
        // "mixed" because the label and the handling both change, which is why there are two
        // instructions below and not one.
        EXPECT_EQ(proposal["issueType"], "mixed");
        // The person said the name 账单, and the proposal holds its key, which is what the mail's
        // row takes.
        EXPECT_EQ(proposal["labels"], (nlohmann::json{"bill"}));
        // Each instruction says the change, then the person's own words.
        EXPECT_EQ(proposal["classificationInstruction"], "这类邮件应归入「账单」（分错了；分类应该是账单，而且这类无需回复）");
        // The brackets hold the person's two messages joined by a semicolon, without the button's
        // words. The same text stands in both instructions, since it explains both changes.
        EXPECT_EQ(proposal["importanceActionInstruction"], "这类邮件不用回复（分错了；分类应该是账单，而且这类无需回复）");

        // The proposal does not say which mail it is about, so the page adds the id before it
        // sends the rest back as received.
        proposal["emailId"] = mail;
        const nlohmann::json confirmed = post("/api/ai-guidance/feedback-chat/confirm", proposal);
        // Confirming does the change at once: the answer shows the mail's new labels, the guidance
        // taken over, and nothing left half done.
        EXPECT_EQ(confirmed["labels"], (nlohmann::json{"bill"})) << confirmed.dump();
        EXPECT_EQ(confirmed["outcomes"]["importanceAction"], "applied") << confirmed.dump();
        EXPECT_EQ(confirmed["partial"], false) << confirmed.dump();
        EXPECT_EQ(running.process->stop(SIGTERM), 0);
    }
    test_support::LocalGateway restarted(state_dir.path());
    // "news" has been replaced and not joined by "bill", and the gateway kept it in its state
    // folder.
    EXPECT_EQ(restarted.control("GET", "rows/email_messages")[0]["ai_labels"], (nlohmann::json{"bill"}));
    nlohmann::json examples;
    // Just the draft is looked at, as the confirmation must not touch guidance that is already in
    // force. Without a draft `examples` stays null, whose size is 0, and the next check fails.
    for (const auto& row : restarted.control("GET", "rows/ai_guidance_versions"))
        if (row["status"] == "draft") examples = row["content"]["examples"];
    ASSERT_EQ(examples.size(), 1u) << examples;
    // The example keeps the instruction about replying word for word, so whoever edits the draft
    // later reads the person's reasons too.
    EXPECT_EQ(examples[0]["expected"]["note"], "这类邮件不用回复（分错了；分类应该是账单，而且这类无需回复）");
    EXPECT_EQ(examples[0]["sender_domain"], "power.example");
}

}  // namespace
}  // namespace corvane
