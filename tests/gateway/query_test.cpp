/*
 * Checks how chained GatewayQuery calls build up a list of text pairs in params, with the sort
 * order kept apart from it. A filter's key is its column and operator joined by a dot, while a
 * plain parameter keeps its key as given. Setting a key that is already present removes the old
 * pair and appends the new one, so positions follow the last write.
 */
#include "gateway/query.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(GatewayQuery, SettingAKeyAgainReplacesItAndMovesItToTheEnd) {
    GatewayQuery q;
    q.query_filter("team_id", "eq", "t1").query_filter("team_id", "eq", "t2");
    EXPECT_EQ(q.params, (Pairs{{"team_id.eq", "t2"}}));

    GatewayQuery r;
    // The first limit sits ahead of id.eq; setting it again removes that pair and appends 20,
    // which leaves id.eq first.
    r.query_param("limit", "10").query_filter("id", "eq", "x").query_param_number("limit", 20);
    EXPECT_EQ(r.params, (Pairs{{"id.eq", "x"}, {"limit", "20"}}));

    // Same column, other operator: both stay. Keys compare case-sensitively.
    GatewayQuery s;
    s.query_filter("at", "gte", "a")
        .query_filter("at", "lt", "b")
        .query_param("Select", "x")
        .query_param("select", "y");
    EXPECT_EQ(s.params, (Pairs{{"at.gte", "a"}, {"at.lt", "b"}, {"Select", "x"}, {"select", "y"}}));
}

TEST(GatewayQuery, ValueForms) {
    const std::string owned = "owned";
    GatewayQuery q;
    q.query_filter_text("a", "eq", owned)
        .query_filter_owned("b", "like", std::string("%x%"))
        .query_filter_display("c", "eq", 42)
        .query_filter_bool("d", "eq", false)
        .query_filter_bool("e", "eq", true)
        .query_filter_int("f", "gte", -3)
        .query_param_number("offset", 18446744073709551615u)
        .query_filter("g", "is", "not.null");
    EXPECT_EQ(q.params, (Pairs{{"a.eq", "owned"},
                               {"b.like", "%x%"},
                               {"c.eq", "42"},
                               {"d.eq", "false"},
                               {"e.eq", "true"},
                               {"f.gte", "-3"},
                               {"offset", "18446744073709551615"},
                               {"g.is", "not.null"}}));
}

TEST(GatewayQuery, InListsJoinValuesAsGiven) {
    const std::vector<std::string> owned = {"a", "b", "a"};
    // These are views into the strings of owned, which must outlive them; their order, b before a,
    // has to survive the join.
    const std::vector<std::string_view> refs = {owned[1], owned[0]};
    GatewayQuery q;
    q.query_in("id", {"a", "b", "a"});
    EXPECT_EQ(q.params, (Pairs{{"id.in", "a,b,a"}}));
    q.query_in_strings("mailbox_id", owned).query_in_string_refs("team_id", refs);
    EXPECT_EQ(q.params,
              (Pairs{{"id.in", "a,b,a"}, {"mailbox_id.in", "a,b,a"}, {"team_id.in", "b,a"}}));
    // An empty list still writes its pair, with an empty value, instead of dropping the filter. It
    // replaces the earlier id.in and moves to the end, so the count stays at three.
    q.query_in_strings("id", std::vector<std::string>{});
    EXPECT_EQ(q.params.back(), (std::pair<std::string, std::string>{"id.in", ""}));
    EXPECT_EQ(q.params.size(), 3u);
}

TEST(GatewayQuery, OrderIsReplacedWholeAndNeverAPair) {
    GatewayQuery q;
    q.query_order("received_at.desc,id.desc")
        .query_filter("a", "eq", "b")
        .query_order("sort_order.asc");
    // The two keys of the first call are gone, not merged with the second.
    EXPECT_EQ(q.order, (std::vector<OrderKey>{{"sort_order", false, false}}));
    EXPECT_EQ(q.params, (Pairs{{"a.eq", "b"}}));

    // Chaining works on a temporary too; the query is a plain copyable value.
    const GatewayQuery copy = GatewayQuery{}.query_param("select", "id,name").query_order("");
    EXPECT_EQ(copy.params, (Pairs{{"select", "id,name"}}));
    EXPECT_TRUE(copy.order.empty());
}

}  // namespace
}  // namespace corvane
