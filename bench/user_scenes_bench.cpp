// The scene list at its caps: 25 own scenes, 200 public scenes and 220 switched-on foreign scenes,
// every row and version with a full-size stored definition of its own (200 domains, 200
// addresses, 12 fields, templates, reminders). Measured three ways: the list steps and items over
// rows as loaded (what the handler does after its reads), once with definitions read before (a
// list after a list) and once with definitions never read before (the first list, or a list after
// every scene changed), and the whole GET user-scenes against the gateway stand-in. Against the
// stand-in most of the time is the stand-in's single Node thread writing about 6 MB of versions
// for the five version reads one after another, however many we send side by side; ourCpuMs is
// our share apart: this process's CPU time per list, every thread (the stand-in is a process of
// its own), and standinCpuMs the stand-in's, its one Node thread's CPU time per list. That thread
// alone takes more than 100 ms a list (115 to 130 ms on two cores), so the whole list cannot be done in
// 100 ms whatever we do: the 100 ms hold for our share, and the whole list's time is held to the
// stand-in's own time with little more than it (our reads side by side overlap its work).
// target: BM_FullListAgainstTheStandin ourCpuMs <= 100
// target: BM_FullListAgainstTheStandin time / standinCpuMs <= 1.3
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "gateway/request_context.h"
#include "api/scheme.h"
#include "api/user_scenes/listing.h"
#include "api/user_scenes/normal_forms.h"
#include "api/user_scenes/record_views.h"
#include "api/user_scenes/records.h"
#include "api/user_scenes/validate.h"
#include "base/uuid.h"
#include "scene_fixture.h"
#include "support/spaces_world.h"

namespace corvane {
namespace {

using nlohmann::json;

using bench_support::full_definition;

// The rows of a full list for a team space, as the gateway holds them.
struct FullList {
    std::string organization, team, other_org, other_team;
    std::vector<json> own, community, extra, versions, enables;

    FullList(std::string organization_id, std::string team_id, std::string foreign_org,
             std::string foreign_team)
        : organization(std::move(organization_id)),
          team(std::move(team_id)),
          other_org(std::move(foreign_org)),
          other_team(std::move(foreign_team)) {
        // Each row and version its own content, as in a real list: one domain names it. Stored
        // as this program stores a definition, in the normal form its validator gave.
        const std::string salt = new_uuid_v4();
        const json full = full_definition();
        auto definition_of = [&](int i) {
            json definition = full;
            definition["domains"][0] = fmt::format("s{}-{}.example.com", i, salt);
            return json(*validate_scene_definition(definition, false));
        };
        auto scene = [&](const std::string& org, const std::string& team_id, const char* status, int i) {
            const json definition = definition_of(i);
            return json{{"id", new_uuid_v4()}, {"organization_id", org}, {"team_id", team_id},
                        {"created_by", "bob"}, {"name", "Scene " + std::to_string(i)},
                        {"description", "d"}, {"icon", "Tags"}, {"status", status}, {"prompt", "p"},
                        {"definition_json", definition}, {"public_version_id", nullptr},
                        {"created_at", "2026-01-01T00:00:00Z"},
                        {"updated_at", fmt::format("2026-06-01T{:02}:{:02}:00Z", 23 - i / 60, 59 - i % 60)}};
        };
        auto publish = [&](json& row) {
            json version = {{"id", new_uuid_v4()}, {"scene_id", row["id"]}, {"version_no", 1},
                            {"name", "Published"}, {"description", ""}, {"icon", "Plane"},
                            {"definition_json", definition_of(1000 + static_cast<int>(versions.size()))},
                            {"published_at", "2026-02-01T00:00:00Z"}};
            row["public_version_id"] = version["id"];
            versions.push_back(std::move(version));
        };
        for (int i = 0; i < 25; ++i) own.push_back(scene(organization, team, "draft", i));
        for (int i = 0; i < 200; ++i) {
            community.push_back(scene(other_org, other_team, "public", i));
            publish(community.back());
        }
        for (int i = 0; i < 220; ++i) {
            extra.push_back(scene(other_org, other_team, "taken_down", 200 + i));
            publish(extra.back());
            enables.push_back({{"team_id", team}, {"scene_id", extra.back()["id"]}, {"enabled", true},
                               {"enabled_at", "2026-03-01T00:00:00Z"},
                               {"version_id", extra.back()["public_version_id"]},
                               {"enabled_by", "bob"}});
        }
    }
};

RequestContext team_context(const FullList& list) {
    RequestContext context;
    context.profile_id = "me";
    context.organization_id = list.organization;
    context.team_id = list.team;
    context.role = "member";
    return context;
}

// Steps 5 to 12 of the list over loaded rows: selection, version ids, items.
std::size_t build_items(const RequestContext& context, const std::vector<json>& own,
                        const std::vector<json>& community, const std::vector<json>& extra,
                        const std::vector<json>& enables, const std::vector<json>& versions) {
    SceneIdSet listed;
    collect_listed_scene_ids(own, community, listed);
    benchmark::DoNotOptimize(missing_enabled_scene_ids(enables, listed));
    SceneIdSet own_ids;
    collect_listed_scene_ids(own, {}, own_ids);
    const auto visible = select_visible_scenes(context, own, community, extra, own_ids);
    benchmark::DoNotOptimize(collect_shown_version_ids(context, visible, enables));
    return build_scene_items(context, visible, enables, versions).size();
}

void BM_FullListItemsFromLoadedRows(benchmark::State& state) {
    const FullList list(new_uuid_v4(), new_uuid_v4(), new_uuid_v4(), new_uuid_v4());
    const RequestContext context = team_context(list);
    // The first list reads each shown definition; the measured ones find them read.
    build_items(context, list.own, list.community, list.extra, list.enables, list.versions);
    const std::size_t reads = normal_form_store_figures().reads;
    for (auto _ : state) {
        if (build_items(context, list.own, list.community, list.extra, list.enables, list.versions) != 445)
            state.SkipWithError("wrong item count");
    }
    if (normal_form_store_figures().reads != reads) state.SkipWithError("a definition was read again");
    state.counters["storeMB"] = static_cast<double>(normal_form_store_figures().estimated_bytes) / (1 << 20);
}
BENCHMARK(BM_FullListItemsFromLoadedRows)->Unit(benchmark::kMillisecond);

void BM_FullListItemsReadForTheFirstTime(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const FullList list(new_uuid_v4(), new_uuid_v4(), new_uuid_v4(), new_uuid_v4());
        const RequestContext context = team_context(list);
        state.ResumeTiming();
        if (build_items(context, list.own, list.community, list.extra, list.enables, list.versions) != 445)
            state.SkipWithError("wrong item count");
    }
}
BENCHMARK(BM_FullListItemsReadForTheFirstTime)->Unit(benchmark::kMillisecond);

// CPU time of this process so far, every thread: the stand-in is a process of its own, so this
// is our share of a list and none of the gateway's.
double process_cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// CPU time of this process's child processes so far, every thread: the stand-in is one of them
// (the others the world keeps are idle).
double children_cpu_ms() {
    const double tick_ms = 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
    double total = 0;
    std::error_code failed;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", failed)) {
        std::ifstream children(task.path() / "children");
        for (long child = 0; children >> child;) {
            std::ifstream stat(fmt::format("/proc/{}/stat", child));
            std::string line;
            std::getline(stat, line);
            // After the command name in parentheses: fields 3 to 13, then utime and stime.
            const std::size_t name_end = line.rfind(')');
            if (name_end == std::string::npos) continue;
            std::istringstream fields(line.substr(name_end + 1));
            std::string skipped;
            for (int field = 3; field <= 13; ++field) fields >> skipped;
            unsigned long long user = 0, system = 0;
            if (fields >> user >> system) total += static_cast<double>(user + system) * tick_ms;
        }
    }
    return total;
}

// The API tests' world, driven by hand outside a test runner.
class SceneBenchWorld : public test_support::SpacesWorld {
public:
    void TestBody() override {}
    void open() {
        SetUp();
        seed_spaces("member");
    }
    using SpacesWorld::call;
    // The reply as the page receives it, left unparsed: parsing it is the page's cost.
    HttpResponse get(const std::string& path) {
        RawHttpRequest request{"GET", "/api/" + path, {{"x-ui-lang", "zh"}}, ""};
        std::promise<HttpResponse> answered;
        handle_scheme_request(&state, request,
                              [&](HttpResponse response) { answered.set_value(std::move(response)); });
        return answered.get_future().get();
    }
    using SpacesWorld::elsewhere;
    using SpacesWorld::org;
    using SpacesWorld::other_org;
    using SpacesWorld::sales;
    using SpacesWorld::standin;
};

void BM_FullListAgainstTheStandin(benchmark::State& state) {
    SceneBenchWorld world;
    world.open();
    const FullList list(world.org, world.sales, world.other_org, world.elsewhere);
    json scenes = json::array();
    for (const auto* rows : {&list.own, &list.community, &list.extra})
        for (const json& row : *rows) scenes.push_back(row);
    world.standin->seed({{"rows",
                          {{"user_scenes", scenes},
                           {"user_scene_versions", list.versions},
                           {"team_user_scene_enables", list.enables}}}});
    if (world.call("POST", "context/space", json{{"spaceId", world.sales}}.dump()).status != 200)
        state.SkipWithError("no team space");
    auto first = world.call("GET", "user-scenes");
    if (first.status != 200 || first.body["items"].size() != 445)
        state.SkipWithError(first.raw.body.substr(0, 300).c_str());
    const double cpu_before = process_cpu_ms();
    const double standin_before = children_cpu_ms();
    for (auto _ : state) {
        const HttpResponse answer = world.get("user-scenes");
        std::size_t items = 0;
        for (std::size_t at = answer.body.find("\"appId\""); at != std::string::npos;
             at = answer.body.find("\"appId\"", at + 1))
            ++items;
        if (answer.status != 200 || items != 445) state.SkipWithError(answer.body.substr(0, 300).c_str());
        state.counters["replyMB"] = static_cast<double>(answer.body.size()) / (1 << 20);
    }
    state.counters["ourCpuMs"] = (process_cpu_ms() - cpu_before) / static_cast<double>(state.iterations());
    state.counters["standinCpuMs"] =
        (children_cpu_ms() - standin_before) / static_cast<double>(state.iterations());
    state.counters["storeMB"] = static_cast<double>(normal_form_store_figures().estimated_bytes) / (1 << 20);
}
BENCHMARK(BM_FullListAgainstTheStandin)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
}  // namespace corvane
