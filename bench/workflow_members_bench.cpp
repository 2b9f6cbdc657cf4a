// The people mail can be routed to, read for a team of 1,000 members against the gateway stand-in
// with every table read delayed by 20 ms: the loader as built (two steps of parallel reads)
// beside the same reads made one after another in the same run. Target: at most 0.6 of the
// sequential time.
// target: BM_MembersLoaderParallel time / BM_MembersSameReadsOneAfterAnother <= 0.6
#include <benchmark/benchmark.h>

#include "api/mail_workflows/members.h"
#include "base/uuid.h"
#include "support/standin.h"

namespace corvane {
namespace {

using nlohmann::json;

// Seeds one team and holds the caller's context for it. Both benchmarks read through this same
// context, so they face identical rows and identical delays, and ids lists the members in seeding
// order.
struct MembersWorld {
    test_support::Standin standin;
    RequestContext context;
    std::vector<std::string> ids;

    MembersWorld() {
        standin.reset();
        const std::string me = new_uuid_v4();
        context.organization_id = new_uuid_v4();
        context.team_id = new_uuid_v4();
        context.profile_id = me;
        json users = json::array(), memberships = json::array(), members = json::array(), accounts = json::array();
        for (int i = 0; i < 1000; ++i) {
            // The caller is member 0 rather than an extra person, which keeps the team at exactly
            // 1,000, the number the loader benchmark checks for.
            const std::string id = i == 0 ? me : new_uuid_v4();
            ids.push_back(id);
            users.push_back({{"email", "m" + std::to_string(i) + "@example.com"}, {"profile_id", id}});
            memberships.push_back({{"profile_id", id}, {"organization_id", context.organization_id},
                                   {"team_id", context.team_id}, {"role", i == 0 ? "team_admin" : "member"}});
            members.push_back({{"organization_id", context.organization_id}, {"team_id", context.team_id},
                               {"profile_id", id}, {"status", "active"}});
            accounts.push_back({{"organization_id", context.organization_id}, {"profile_id", id},
                                {"provider", "feishu"}, {"matched_by", "email"}});
        }
        auto seeded = standin.seed({{"users", users},
                                    {"memberships", memberships},
                                    {"rows", {{"team_members", members}, {"mail_alert_member_accounts", accounts}}},
                                    {"tokens", {{{"profile_id", me}}}}});
        // The token exists only in the seeding reply, so the context cannot be completed before
        // the seed call returns.
        context.access_token = seeded["tokens"][0]["access_token"];
        context.tables = new_table_client(standin.table_base());
        // These are the five tables the sequential benchmark reads. One after another they cost at
        // least 5 * 20 = 100 ms, while two parallel steps need at least 40 ms. Setting the delays
        // last keeps them out of the seeding.
        for (const char* table : {"team_members", "organization_members", "profiles", "mail_alert_member_accounts",
                                  "mail_alert_member_bindings"})
            standin.fault({{"path", std::string("*/") + table}, {"delayMs", 20}});
    }
};

// Built on the first call and kept until the program ends. Each benchmark calls it before its
// timed loop, so seeding never counts as read time, whichever runs first.
MembersWorld& world() {
    static MembersWorld shared;
    return shared;
}

void BM_MembersLoaderParallel(benchmark::State& state) {
    MembersWorld& w = world();
    for (auto _ : state) {
        auto members = load_team_members_with_accounts(w.context, {});
        // The empty result is tested first, so size() is reached only when there is a list. A
        // short list also ends the run, since a partial read would look faster than it is.
        if (!members || members->size() != 1000) state.SkipWithError("members not read");
    }
}
BENCHMARK(BM_MembersLoaderParallel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Times the bare reads: the replies are checked for success and dropped, with no merging into
// members. The ids come from the seeded world, not from the first two replies.
void BM_MembersSameReadsOneAfterAnother(benchmark::State& state) {
    MembersWorld& w = world();
    const RequestContext& ctx = w.context;
    for (auto _ : state) {
        GatewayQuery team;
        team.query_param("select", "profile_id,role").query_filter("team_id", "eq", ctx.team_id)
            .query_filter("status", "eq", "active").query_param_number("limit", 1000);
        GatewayQuery org;
        org.query_param("select", "profile_id,role").query_filter("organization_id", "eq", ctx.organization_id)
            .query_filter("status", "eq", "active").query_in("role", {"owner", "admin"}).query_param_number("limit", 1000);
        GatewayQuery profiles;
        profiles.query_param("select", "id,display_name,email,identity_subject").query_param_number("limit", 1000);
        // The seed holds one account per member, 1,000 rows in all, so the limit of 5,000 does not
        // cut the reply.
        GatewayQuery accounts;
        accounts.query_param("select", "profile_id,provider,app_key,matched_by,matched_value,source")
            .query_filter("organization_id", "eq", ctx.organization_id).query_param_number("limit", 5000);
        GatewayQuery bindings;
        bindings.query_param("select", "profile_id,orvia_user_id")
            .query_filter("organization_id", "eq", ctx.organization_id).query_param_number("limit", 1000);
        // The && chain sets the order: each read must finish before the next begins, and the first
        // failure skips the rest. Starting them together would remove the baseline this benchmark
        // provides.
        const bool read = select_or_reply(ctx, "team_members", team) && select_or_reply(ctx, "organization_members", org) &&
                          gateway_get_by_ids(ctx, "profiles", "id", w.ids, profiles) &&
                          gateway_get_by_ids(ctx, "mail_alert_member_accounts", "profile_id", w.ids, accounts) &&
                          gateway_get_by_ids(ctx, "mail_alert_member_bindings", "profile_id", w.ids, bindings);
        if (!read) state.SkipWithError("a read failed");
    }
}
// Same unit, clock and iteration count as the parallel benchmark, so the two reported times can be
// divided directly.
BENCHMARK(BM_MembersSameReadsOneAfterAnother)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace corvane
