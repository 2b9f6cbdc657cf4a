#include "api/inbox/feed.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/gateway_world.h"

namespace corvane {
namespace {

using nlohmann::json;

// The inbox feed views of the stand-in over mails of the seeded team: every mail carries one of
// the labels of the family "p" (the parent and its children "c1" and "c2"), so one unfiltered
// read ordered by the stand-in alone is the reference order of any union of the family's labels.
class InboxFeed : public test_support::GatewayWorld {
protected:
    void SetUp() override {
        GatewayWorld::SetUp();
        context = request_context();
        mailbox = new_uuid_v4();
    }

    json label_row(const std::string& key, const std::optional<std::string>& parent_id,
                   bool members = false) {
        json row = label(key, int(labels_seeded++));
        row["id"] = new_uuid_v4();
        row["parent_id"] = parent_id ? json(*parent_id) : json();
        if (members) {
            row["visibility"] = "members";
            row["visible_profile_ids"] = {profile_id};
        }
        return row;
    }

    void seed_family(bool members_only_label = false) {
        json p = label_row("p", std::nullopt);
        json rows = {p, label_row("c1", p["id"].get<std::string>()),
                     label_row("c2", p["id"].get<std::string>())};
        if (members_only_label) rows.push_back(label_row("secret", std::nullopt, true));
        standin->control("POST", "rows/email_labels", rows);
    }

    // `count` mails, one minute apart, newest last; mail i carries the labels of `labels_of(i)`.
    std::vector<std::string> seed_mails(int count, const std::function<json(int)>& labels_of) {
        json mails = json::array();
        std::vector<std::string> ids;
        for (int i = 0; i < count; ++i) {
            std::string id = new_uuid_v4();
            ids.push_back(id);
            mails.push_back({{"id", id},
                             {"organization_id", organization_id},
                             {"team_id", team_id},
                             {"mailbox_id", mailbox},
                             {"provider_message_id", fmt::format("m{}", mails_seeded++)},
                             {"subject", fmt::format("Mail {}", i)},
                             {"received_at", fmt::format("2026-03-01T10:{:02}:00.000Z", i)},
                             {"processing_status", "completed"},
                             {"ai_labels", labels_of(i)}});
        }
        standin->control("POST", "rows/email_messages", mails);
        return ids;
    }

    std::vector<std::string> ids_of(const JsonRows& rows) {
        std::vector<std::string> ids;
        for (const auto& row : rows) ids.push_back(row.value("email_id", ""));
        return ids;
    }

    // The whole view as the stand-in orders it, read with the test's token.
    std::vector<std::string> reference_order(std::string_view view = kInboxFeedView) {
        GatewayQuery query = scope_filter(context);
        // The sort columns are selected: the request layer re-sorts the rows it gets by the whole order.
        query.query_param("select", "email_id,conversation_sort_at")
            .query_order("conversation_sort_at.desc,email_id.desc");
        auto rows = gateway_select(*context.tables, token, view, query);
        EXPECT_TRUE(rows);
        return rows ? ids_of(*rows) : std::vector<std::string>{};
    }

    json feed_requests() { return standin->requests("*inbox_mail_workflow*"); }

    static std::optional<std::string> pair(const json& request, const std::string& key) {
        for (const auto& p : request["query"])
            if (p[0] == key) return p[1].get<std::string>();
        return std::nullopt;
    }

    InboxQuery query_of(std::map<std::string, std::string> params) {
        params.emplace("tab", "all");
        return parse_inbox_query(params);
    }

    RequestContext context;
    std::string mailbox;
    std::size_t labels_seeded = 0;
    int mails_seeded = 0;
};

json family_label(int i) {
    static const char* keys[] = {"p", "c1", "c2"};
    if (i % 7 == 3) return {"p", "c1"};  // matched by two variants
    return {keys[i % 3]};
}

TEST_F(InboxFeed, OneVariantIsOneRequestPagedByTheGateway) {
    seed_family();
    seed_mails(30, family_label);
    standin->control("DELETE", "requests");
    InboxQuery query = query_of({{"offset", "10"}, {"limit", "10"}});
    auto variants = build_filter_variants(query, inbox_scope(context), {}, true, true);
    ASSERT_EQ(variants.size(), 1u);
    auto page = select_feed_page(context, variants, query, kFeedRowColumns);
    ASSERT_TRUE(page) << page.error().message;

    auto sent = feed_requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(pair(sent[0], "limit"), "10");
    EXPECT_EQ(pair(sent[0], "offset"), "10");
    EXPECT_EQ(pair(sent[0], "select"), std::string(kFeedRowColumns));
    EXPECT_FALSE(sent[0]["headers"].contains("prefer"));
    auto all = reference_order();
    EXPECT_EQ(ids_of(*page), std::vector<std::string>(all.begin() + 10, all.begin() + 20));
}

TEST_F(InboxFeed, SeveralVariantsAreMergedDeduplicatedSortedAndPagedHere) {
    seed_family();
    seed_mails(30, family_label);
    auto catalogue = fetch_team_labels(context);
    ASSERT_TRUE(catalogue);
    for (const char* offset : {"0", "10", "25", "40"}) {
        standin->control("DELETE", "requests");
        InboxQuery query = query_of({{"label", "p"}, {"offset", offset}, {"limit", "10"}});
        auto variants = build_filter_variants(query, inbox_scope(context), *catalogue, true, true);
        ASSERT_EQ(variants.size(), 3u);
        auto page = select_feed_page(context, variants, query, "email_id,conversation_sort_at");
        ASSERT_TRUE(page) << page.error().message;

        auto sent = feed_requests();
        ASSERT_EQ(sent.size(), 3u);
        for (const auto& request : sent) {
            EXPECT_EQ(pair(request, "limit"), std::to_string(std::stoi(offset) + 10));
            EXPECT_FALSE(pair(request, "offset"));
        }
        auto all = reference_order();
        ASSERT_EQ(all.size(), 30u);
        const std::size_t start = std::min<std::size_t>(std::stoul(offset), 30);
        const std::size_t end = std::min<std::size_t>(start + 10, 30);
        EXPECT_EQ(ids_of(*page), std::vector<std::string>(all.begin() + start, all.begin() + end))
            << offset;
    }
}

TEST_F(InboxFeed, MembersOnlyLabelsSendEveryVariantToTheLabelFeedAndCountBoth) {
    seed_family(true);
    const std::string other = new_uuid_v4();
    seed_mails(6, [&](int i) -> json {
        if (i == 0) return {"secret"};  // lists the caller
        return {"p"};
    });
    // A members-only label that does not list the caller hides its mail from the label feed.
    json hidden = label_row("hush", std::nullopt, true);
    hidden["visible_profile_ids"] = {other};
    standin->control("POST", "rows/email_labels", json::array({hidden}));
    seed_mails(1, [](int) { return json{"hush"}; });

    auto catalogue = fetch_team_labels(context);
    ASSERT_TRUE(catalogue);
    InboxQuery query = query_of({});
    auto variants = build_filter_variants(query, inbox_scope(context), *catalogue, true, true);
    ASSERT_EQ(variants.size(), 2u);
    standin->control("DELETE", "requests");
    auto page = select_feed_page(context, variants, query, "email_id,conversation_sort_at");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->size(), 6u);
    for (const auto& request : feed_requests())
        EXPECT_TRUE(request["path"].get<std::string>().ends_with(kInboxLabelFeedView));

    // The alternatives exclude each other: the two counts add up to the visible mails.
    auto sum = sum_filter_set_counts(context, variants);
    ASSERT_TRUE(sum);
    EXPECT_EQ(*sum, 6u);
    FilterVariant only_is = variants[0];
    EXPECT_EQ(feed_view_for(only_is), kInboxLabelFeedView);
    auto count_is = count_filter_set(context, only_is);
    ASSERT_TRUE(count_is);
    EXPECT_EQ(*count_is, 5u);
    // A tab's prepared set, split by the alternatives inside its task.
    auto tabs = run_parallel_counts(tab_count_tasks(
        context, {variant_filters(query, inbox_scope(context), std::nullopt)}, *catalogue));
    ASSERT_TRUE(tabs);
    EXPECT_EQ(*tabs, std::vector<std::uint64_t>{6});

    // The stand-in's own members-only rule, when switched on, hides the mail from the plain feed.
    EXPECT_EQ(reference_order().size(), 7u);
    standin->control("PATCH", "settings", {{"hideMembersOnlyMail", true}});
    EXPECT_EQ(reference_order().size(), 6u);
}

TEST_F(InboxFeed, CountsOfNoSetsAndOfAFailingSet) {
    seed_family();
    seed_mails(3, family_label);
    auto none = sum_filter_set_counts(context, {});
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0u);
    FilterVariant plain = scope_filters(inbox_scope(context));
    FilterVariant labelled = plain;
    labelled.push_back({"label_viewers_text.is", "null"});
    standin->fault({{"path", "*inbox_mail_workflow_label_feed"}, {"status", 500}});
    const std::vector<FilterVariant> sets{plain, labelled};
    auto sum = sum_filter_set_counts(context, sets);
    ASSERT_FALSE(sum);
    EXPECT_EQ(sum.error().status, 502);
}

TEST_F(InboxFeed, AnIdThatNamesNoRowSelectsNoRow) {
    seed_family();
    seed_mails(3, family_label);
    standin->control("DELETE", "requests");
    InboxQuery query = query_of({{"mailboxId", "not-a-uuid"}});
    auto variants = build_filter_variants(query, inbox_scope(context), {}, true, true);
    auto page = select_feed_page(context, variants, query, "email_id");
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_TRUE(page->empty());
    auto sent = feed_requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(pair(sent[0], "mailbox_id.eq"), "00000000-0000-0000-0000-000000000000");
}

TEST_F(InboxFeed, UntaggedIdPages) {
    seed_family();
    auto untagged = seed_mails(5, [](int i) { return i < 3 ? json::array() : json{"p"}; });
    std::sort(untagged.begin(), untagged.begin() + 3);
    const std::vector<std::string> expected(untagged.begin(), untagged.begin() + 3);

    auto first = resolve_inbox_filter(context, "tab=all&label=p", std::nullopt, 2);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->ids, std::vector<std::string>(expected.begin(), expected.begin() + 2));
    EXPECT_FALSE(first->done);
    auto second = resolve_inbox_filter(context, "tab=all", first->ids.back(), 2);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->ids, std::vector<std::string>{expected[2]});
    EXPECT_TRUE(second->done);

    standin->control("DELETE", "requests");
    auto one = resolve_inbox_filter(context, "tab=all", std::nullopt, 0);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->ids.size(), 1u);
    EXPECT_EQ(pair(feed_requests()[0], "limit"), "1");
    auto capped = resolve_inbox_filter(context, "tab=all", std::nullopt, 1000);
    ASSERT_TRUE(capped);
    EXPECT_TRUE(capped->done);
    EXPECT_EQ(pair(feed_requests().back(), "limit"), "100");
    auto bad_cursor = resolve_inbox_filter(context, "tab=all", "x", 10);
    ASSERT_TRUE(bad_cursor);
    EXPECT_TRUE(bad_cursor->ids.empty());
    EXPECT_TRUE(bad_cursor->done);
}

TEST_F(InboxFeed, TheTimeZoneOfTheOrganizationIsRememberedFiveMinutes) {
    struct Case {
        json timezone;
        std::string expected;
    };
    for (const auto& c : std::vector<Case>{{"Europe/Berlin", "Europe/Berlin"},
                                           {"europe/berlin", "Asia/Shanghai"},
                                           {json(), "Asia/Shanghai"},
                                           {42, "Asia/Shanghai"}}) {
        clear_response_cache(context.tables->cache);
        standin->control("DELETE", "rows/organizations");
        standin->control("POST", "rows/organizations",
                         json::array({{{"id", organization_id}, {"timezone", c.timezone}}}));
        auto zone = org_time_zone(context);
        ASSERT_TRUE(zone);
        EXPECT_EQ(*zone, c.expected);
    }
    standin->control("DELETE", "requests");
    ASSERT_TRUE(org_time_zone(context));
    EXPECT_TRUE(standin->requests("*organizations").empty());
}

TEST(FeedOrder, CompareFeedRows) {
    struct Case {
        json a, b;
        bool by_deadline;
        int expected;  // -1: a first, 0: equal, 1: b first
    };
    const std::vector<Case> cases = {
        // One instant written with two offsets: equal on time, the greater id first.
        {{{"conversation_sort_at", "2025-01-02T10:00:00+08:00"}, {"email_id", "b"}},
         {{"conversation_sort_at", "2025-01-02T02:00:00Z"}, {"email_id", "a"}}, false, -1},
        {{{"conversation_sort_at", "2025-01-02T03:00:00Z"}}, {{"conversation_sort_at", "2025-01-02T02:00:00Z"}}, false, -1},
        // A time that does not parse is compared by its text.
        {{{"conversation_sort_at", "zzz"}}, {{"conversation_sort_at", "2025-01-02T02:00:00Z"}}, false, -1},
        {{{"conversation_sort_at", 5}}, {{"conversation_sort_at", "2025"}}, false, 1},
        {{{"email_id", "x"}}, {{"email_id", "x"}}, false, 0},
        {{{"mail_workflow_deadline_sort_key", "2026"}}, json::object(), true, 1},
        {{{"mail_workflow_deadline_sort_key", "a"}}, {{"mail_workflow_deadline_sort_key", "b"}}, true, -1},
        {{{"mail_workflow_deadline_sort_key", "a"}, {"email_id", "1"}},
         {{"mail_workflow_deadline_sort_key", "a"}, {"email_id", "2"}}, true, 0},
    };
    for (const auto& c : cases) {
        auto order = compare_feed_rows(c.a, c.b, c.by_deadline);
        EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, c.expected) << c.a.dump() << c.b.dump();
    }
    EXPECT_FALSE(feed_sort_time({{"conversation_sort_at", "2025-13-01T00:00:00Z"}}));
}

TEST(FeedOrder, MergeKeepsTheFirstCopyAndTheSortPlacesIt) {
    const json shared = {{"email_id", "m"}, {"conversation_sort_at", "2026-01-01T00:00:00Z"}, {"set", 0}};
    json later = shared;
    later["set"] = 1;
    std::vector<JsonRows> lists = {
        {{{"email_id", "z"}, {"conversation_sort_at", "2025-01-01T00:00:00Z"}}, shared},
        {later, {{"email_id", "y"}, {"conversation_sort_at", "2027-01-01T00:00:00Z"}}},
        {later, {{"conversation_sort_at", "2024-01-01T00:00:00Z"}}, json::object()},
    };
    JsonRows rows = merge_filter_set_rows(std::move(lists));
    feed_row_sort(rows, false);
    std::vector<std::string> ids;
    for (const auto& row : rows) ids.push_back(row.value("email_id", ""));
    EXPECT_EQ(ids, (std::vector<std::string>{"y", "m", "z", ""}));
    EXPECT_EQ(rows[1]["set"], 0);
}

TEST(FeedRows, RowFilters) {
    EmailLabel hidden;
    hidden.key = "h";
    hidden.visibility = "members";
    hidden.visible_profile_ids = {"other"};
    JsonRows rows = {{{"email_id", "1"}, {"ai_labels", {"h"}}, {"alert_id", "a"}},
                     {{"email_id", "2"}, {"alert_id", nullptr}},
                     {{"email_id", "3"}, {"ai_labels", {"x"}}}};
    auto visible = retain_rows_with_visible_labels(rows, {hidden}, "me");
    ASSERT_EQ(visible.size(), 2u);
    EXPECT_EQ(visible[0]["email_id"], "2");
    auto without_alert = retain_rows_without_alert_id(rows);
    ASSERT_EQ(without_alert.size(), 2u);
    EXPECT_EQ(without_alert[1]["email_id"], "3");
    EXPECT_EQ(feed_view_for({{"label_viewers_text.is", "null"}}), kInboxLabelFeedView);
    EXPECT_EQ(feed_view_for({{"labels_text.like", "%,a,%"}}), kInboxFeedView);
    auto query = apply_filter_specs({{"a.b.eq", "1"}, {"nopoint", "x"}, {"c.in", "x,y"}});
    EXPECT_EQ(query.params, (std::vector<std::pair<std::string, std::string>>{{"a.b.eq", "1"}, {"c.in", "x,y"}}));
}

}  // namespace
}  // namespace corvane
