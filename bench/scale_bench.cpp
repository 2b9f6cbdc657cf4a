// The program with a few years of mail: a store of 100,000 mails written through the sync's own
// store path (bench/mail_store_fixture.h), and the whole harness process on it against the
// gateway stand-in holding the same mails, with no added delay.
//
// - BM_MailStoreOnDisk: the store's file against the raw sources it keeps (target at most 1.6
//   times), with the share of each table and index, and how fast the store was written.
// - BM_HarnessOnFullStore: resident memory of the harness after start-up, after ten pages of the
//   inbox, after 100 mail details and bodies, and after an export (target at most 80 MB at every
//   point, and no growth over further rounds of the same work); the local share of the first
//   page (under 10 ms median), of one detail (under 5 ms) and of the body of a 1 MB HTML
//   newsletter (under 20 ms), median and 95th percentile. The local share of the list and the
//   detail is their "[TIMING]" total less the stages that wait on the gateway; the body answers
//   from the local row alone, so its whole time is local.
//
// CORVANE_SCALE_ROUNDS sets the harness's rounds of work (default 3).
// CORVANE_SCALE_MAILS sets the store's size (default 100,000); CORVANE_SCALE_DIR keeps the store
// in that folder between runs (building 100,000 mails takes minutes), otherwise it is built in a
// temporary folder each run.
// target: BM_MailStoreOnDisk file_per_raw <= 1.6
// target: BM_HarnessOnFullStore rss_most_MB <= 80 MB
// target: BM_HarnessOnFullStore list_local_ms <= 10 ms
// target: BM_HarnessOnFullStore detail_local_ms <= 5 ms
// target: BM_HarnessOnFullStore big_body_ms <= 20 ms
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "api/emails/source.h"
#include "core/app_state.h"
#include "base/database.h"
#include "mail_store_fixture.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/standin.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace bench_support;

double percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1, std::size_t(share * double(values.size())));
    return values[at];
}

// The rounds of the same work the harness benchmark makes (CORVANE_SCALE_ROUNDS, default 3): the
// third tells steady growth (a leak) from memory the allocator kept after the first two.
int scale_rounds() {
    const char* text = std::getenv("CORVANE_SCALE_ROUNDS");
    return text != nullptr && std::atoi(text) >= 2 ? std::atoi(text) : 3;
}

void BM_MailStoreOnDisk(benchmark::State& state) {
    const fs::path& path = scale_store();
    for (auto _ : state) {
    }
    auto db = open_database(path);
    if (!db) return state.SkipWithError("no store");
    auto totals = db->prepare("SELECT count(*), sum(size_bytes) FROM email_messages");
    if (!totals || !totals->step()) return state.SkipWithError("no totals");
    const double mails = double(totals->column_int64(0)), raw = double(totals->column_int64(1));
    const double file = double(fs::file_size(path));
    state.counters["mails"] = mails;
    state.counters["raw_MB"] = raw / 1e6;
    state.counters["file_MB"] = file / 1e6;
    state.counters["file_per_raw"] = file / raw;
    state.counters["bytes_per_mail"] = file / mails;
    // dbstat is compiled into Debian's SQLite; without it the share of each b-tree is left out.
    auto shares = db->prepare(
        "SELECT name, sum(pgsize) FROM dbstat GROUP BY name ORDER BY sum(pgsize) DESC");
    if (!shares) return;
    std::printf("\nStore of %.0f mails: %.1f MB raw, file %.1f MB (%.3f × raw)\n", mails, raw / 1e6,
                file / 1e6, file / raw);
    for (int shown = 0; shown < 12; ++shown) {
        auto step = shares->step();
        if (!step || *step == Stmt::Step::done) break;
        std::printf("  %-36s %9.1f MB  %5.1f %%\n", shares->column_text(0).c_str(),
                    double(shares->column_int64(1)) / 1e6, 100.0 * double(shares->column_int64(1)) / file);
    }
}
BENCHMARK(BM_MailStoreOnDisk)->Iterations(1)->Unit(benchmark::kMillisecond);

// The store's 1 MB HTML newsletters (one in 5,000 mails).
std::vector<std::string> big_newsletters(const fs::path& path) {
    std::vector<std::string> ids;
    auto db = open_database(path);
    auto big = db->prepare(
        "SELECT id FROM email_messages WHERE size_bytes > 1000000 AND body_html IS NOT NULL "
        "AND has_attachments = 0");
    while (big && big->step().value_or(Stmt::Step::done) == Stmt::Step::row)
        ids.push_back(big->column_text(0));
    return ids;
}

// The body request of a 1 MB newsletter in this process: it answers from the local row alone.
void BM_BodyOfLargeNewsletter(benchmark::State& state) {
    const auto ids = big_newsletters(scale_store());
    if (ids.empty()) return state.SkipWithError("the store holds no large newsletter");
    AppState app;
    app.db_path = std::make_shared<const fs::path>(scale_store());
    std::size_t n = 0;
    for (auto _ : state) {
        auto reply = get_email_body(app, ids[n++ % ids.size()]);
        if (!std::holds_alternative<JsonReply>(reply.form)) state.SkipWithError("no body");
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_BodyOfLargeNewsletter)->Unit(benchmark::kMillisecond)->Iterations(10);

// Resident and peak resident memory of a process, in MB.
std::pair<double, double> memory_of(pid_t pid) {
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    double rss = 0, peak = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) rss = std::atof(line.c_str() + 6) / 1024;
        if (line.starts_with("VmHWM:")) peak = std::atof(line.c_str() + 6) / 1024;
    }
    return {rss, peak};
}

// CPU time a process has used so far, all its threads (those that ended too), in ms. The clock
// ticks are 10 ms, so it is read around many requests, not one.
double cpu_ms_of(pid_t pid) {
    std::ifstream stat(fmt::format("/proc/{}/stat", pid));
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n)
        if (n >= 14) ticks += std::atof(field.c_str());
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// The "[TIMING]" lines of `label` in the harness's log folder, oldest first.
std::vector<std::string> timing_lines(const fs::path& logs, const std::string& label) {
    std::vector<fs::path> files;
    if (fs::exists(logs))
        for (const auto& entry : fs::directory_iterator(logs))
            if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<std::string> lines;
    const std::string mark = "[TIMING] " + label + " ";
    for (const auto& file : files) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);)
            if (line.find(mark) != std::string::npos) lines.push_back(line.substr(line.find(mark) + mark.size()));
    }
    return lines;
}

// The stages of a "[TIMING]" line, "<total> ms：<stage> <ms>（…） · <stage> <ms> · …", as
// name and ms, in order.
std::vector<std::pair<std::string, double>> timing_stages(const std::string& line) {
    std::vector<std::pair<std::string, double>> stages;
    const std::string separator = " · ";
    std::size_t at = line.find("ms：");
    if (at == std::string::npos) return stages;
    at += std::string("ms：").size();
    while (at < line.size()) {
        std::size_t end = line.find(separator, at);
        if (end == std::string::npos) end = line.size();
        std::string entry = line.substr(at, end - at);
        if (auto details = entry.find("（"); details != std::string::npos) entry.resize(details);
        if (const auto space = entry.rfind(' '); space != std::string::npos)
            stages.emplace_back(entry.substr(0, space), std::atof(entry.c_str() + space + 1));
        at = end + separator.size();
    }
    return stages;
}

// A "[TIMING]" line's total less its stages whose names start with one of `gateway_stages`.
double local_share(const std::string& line, const std::vector<std::string>& gateway_stages) {
    double local = std::atof(line.c_str());
    for (const auto& [name, ms] : timing_stages(line))
        for (const auto& stage : gateway_stages)
            if (name.starts_with(stage)) local -= ms;
    return local;
}

// The ms of the stages of a "[TIMING]" line whose names start with `prefix`, summed; for the
// empty prefix, the total less every stage (what follows the last one).
double stage_ms(const std::string& line, const std::string& prefix) {
    double named = 0, matched = 0;
    for (const auto& [name, ms] : timing_stages(line)) {
        named += ms;
        if (!prefix.empty() && name.starts_with(prefix)) matched += ms;
    }
    return prefix.empty() ? std::atof(line.c_str()) - named : matched;
}

const std::vector<std::string> kListGatewayStages = {"连接", "时区和分类目录", "并发", "会话子邮件",
                                                     "关联工作", "补工作里的"};
const std::vector<std::string> kDetailGatewayStages = {"邮件、处理记录和所属工作", "同会话和工作里的邮件",
                                                       "补工作里的邮件和已读状态", "所属工作"};

constexpr const char* kProfile = "5f0c6b1e-2a4d-4c8e-9b7a-1d2e3f405162";
constexpr const char* kEmail = "ann@example.com";

void seed_standin(test_support::Standin& standin, const GatewayRows& rows) {
    standin.reset();
    standin.control("POST", "users", {{"email", kEmail}, {"profile_id", kProfile}, {"display_name", "Ann"}});
    standin.seed({{"memberships",
                   {{{"profile_id", kProfile},
                     {"organization_id", kStoreOrganization},
                     {"team_id", kStoreTeam},
                     {"role", "team_admin"}}}},
                  {"rows",
                   {{"organizations", {{{"id", kStoreOrganization}, {"name", "Org"}}}},
                    {"teams",
                     {{{"id", kStoreTeam},
                       {"organization_id", kStoreOrganization},
                       {"name", "Sales"},
                       {"team_type", "general"}}}}}}});
    constexpr std::size_t kChunk = 5000;
    for (const auto& [table, list] : {std::pair{"email_messages", &rows.mails}, {"inbox_feed_rows", &rows.feed}}) {
        for (std::size_t at = 0; at < list->size(); at += kChunk) {
            const auto end = list->begin() + std::ptrdiff_t(std::min(list->size(), at + kChunk));
            standin.control("POST", fmt::format("rows/{}", table),
                            nlohmann::json(std::vector<nlohmann::json>(list->begin() + std::ptrdiff_t(at), end)));
        }
    }
}

struct Timed {
    int status = 0;
    double ms = 0;
    std::size_t bytes = 0;
};

Timed timed_get(httplib::Client& client, const httplib::Headers& headers, const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    auto answer = client.Get(path, headers);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!answer) return {0, ms, 0};
    return {answer->status, ms, answer->body.size()};
}

// How many of the newest mails the stand-in holds (CORVANE_SCALE_GATEWAY_MAILS, default 5,000):
// it builds its feed views from every row at every read, so with all 100,000 one inbox page
// takes most of a minute there. The local store keeps all its mails.
GatewayRows newest_gateway_rows(const fs::path& source, const std::vector<std::string>& keep) {
    const char* text = std::getenv("CORVANE_SCALE_GATEWAY_MAILS");
    const std::size_t most = text != nullptr && std::atoi(text) > 0 ? std::size_t(std::atoi(text)) : 5000;
    GatewayRows all = store_gateway_rows(source);
    GatewayRows rows;
    for (std::size_t i = 0; i < all.mails.size(); ++i) {
        const bool kept = std::find(keep.begin(), keep.end(), all.mails[i]["id"]) != keep.end();
        if (i + most < all.mails.size() && !kept) continue;
        rows.mails.push_back(std::move(all.mails[i]));
        rows.feed.push_back(std::move(all.feed[i]));
    }
    return rows;
}

void BM_HarnessOnFullStore(benchmark::State& state) {
    const fs::path& source = scale_store();
    const std::vector<std::string> newsletters = big_newsletters(source);
    const GatewayRows rows = newest_gateway_rows(source, newsletters);
    test_support::Standin standin(3600);
    seed_standin(standin, rows);

    for (auto _ : state) {
        test_support::TempDir home;
        const fs::path data = home.path() / "data" / "Corvane";
        fs::create_directories(data);
        fs::copy_file(source, data / "quillnest.db");
        // Its log lines (also written to its log file) go to a file rather than this output; the
        // shell gives way to the harness, so the pid is the harness's own.
        test_support::ChildProcess harness(
            {"/bin/sh", "-c", "exec \"$0\" --max-seconds 3600 2>\"$1\"", test_support::harness_binary(),
             (home.path() / "harness.err").string()},
            {{"XDG_DATA_HOME", (home.path() / "data").string()},
             {"XDG_STATE_HOME", (home.path() / "state").string()},
             {"XDG_CONFIG_HOME", (home.path() / "config").string()},
             {"XDG_CACHE_HOME", (home.path() / "cache").string()},
             {"CORVANE_GATEWAY_URL", standin.url()},
             {"CORVANE_GATEWAY_PROJECT", test_support::kStandinProject},
             {"CORVANE_TIMING", "1"}});
        auto origin = harness.read_line(std::chrono::seconds(10));
        if (!origin) return state.SkipWithError("the harness printed no address");
        httplib::Client client(*origin);
        client.set_read_timeout(std::chrono::seconds(120));
        const httplib::Headers headers = {{"Origin", *origin}, {"x-ui-lang", "zh"}};
        for (int i = 0; i < 400; ++i) {
            auto probe = client.Get("/api/works");
            if (probe && probe->status != 503) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        standin.control("POST", "login-codes", {{"email", kEmail}, {"code", "123456"}});
        auto verified = client.Post("/api/email-login/verify", headers,
                                    fmt::format(R"({{"email":"{}","code":"123456"}})", kEmail),
                                    "application/json");
        auto space = client.Post("/api/context/space", headers,
                                 fmt::format(R"({{"spaceId":"{}"}})", kStoreTeam), "application/json");
        if (!verified || verified->status != 200 || !space || space->status != 200)
            return state.SkipWithError("signing in failed");

        std::vector<double> list_wall, detail_wall, body_wall, big_body_wall;
        // The harness's CPU over the first page's repeats: with the local share's median and 95th
        // percentile beside it, it tells work from waiting for a processor on a loaded machine.
        double list_cpu_ms = 0;
        int list_cpu_requests = 0;
        std::vector<std::pair<std::string, std::pair<double, double>>> memory;
        auto note = [&](const std::string& point) { memory.emplace_back(point, memory_of(harness.pid())); };
        auto check = [&](const Timed& t, const char* what) {
            if (t.status != 200) state.SkipWithError(fmt::format("{} answered {}", what, t.status).c_str());
            return t.status == 200;
        };
        note("start");
        const std::size_t step = std::max<std::size_t>(1, rows.mails.size() / 100);
        const int rounds = scale_rounds();
        for (int round = 1; round <= rounds; ++round) {
            for (int page = 0; page < 10; ++page) {
                const Timed t = timed_get(client, headers, fmt::format("/api/inbox?tab=all&limit=50&offset={}", page * 50));
                if (!check(t, "the inbox list")) return;
            }
            note(fmt::format("round {} after 10 pages", round));
            const double cpu_before = cpu_ms_of(harness.pid());
            for (int i = 0; i < 20; ++i) {
                const Timed t = timed_get(client, headers, "/api/inbox?tab=all&limit=50");
                if (!check(t, "the first page")) return;
                list_wall.push_back(t.ms);
            }
            list_cpu_ms += cpu_ms_of(harness.pid()) - cpu_before;
            list_cpu_requests += 20;
            for (std::size_t n = 0; n < 100; ++n) {
                const std::string& id = rows.mails[std::min(rows.mails.size() - 1, n * step)]["id"];
                const Timed detail = timed_get(client, headers, "/api/inbox/" + id);
                if (!check(detail, "a detail")) return;
                detail_wall.push_back(detail.ms);
                const Timed body = timed_get(client, headers, "/api/emails/" + id + "/body");
                if (!check(body, "a body")) return;
                body_wall.push_back(body.ms);
            }
            for (const auto& id : newsletters) {
                const Timed body = timed_get(client, headers, "/api/emails/" + id + "/body");
                if (!check(body, "a newsletter body")) return;
                big_body_wall.push_back(body.ms);
            }
            note(fmt::format("round {} after 100 details and bodies", round));
            const Timed exported = timed_get(client, headers, "/api/inbox/export?tab=all");
            if (!check(exported, "the export")) return;
            note(fmt::format("round {} after the export", round));
        }
        harness.stop(SIGTERM);

        const fs::path logs = home.path() / "state" / "Corvane" / "logs";
        std::vector<double> list_local, detail_local;
        const auto lists = timing_lines(logs, "收件箱列表");
        // The first page's repeats are the last 20 list lines of each round; the ten pages before
        // them warm the caches the way a person paging through does.
        for (std::size_t i = 0; i < lists.size(); ++i)
            if (i % 30 >= 10) list_local.push_back(local_share(lists[i], kListGatewayStages));
        for (const auto& line : timing_lines(logs, "邮件详情"))
            detail_local.push_back(local_share(line, kDetailGatewayStages));

        std::printf("\nHarness on a store of %d mails (%zu of them in the stand-in), no delay:\n",
                    scale_store_size(), rows.mails.size());
        if (!lists.empty()) std::printf("  a list line: %s\n", lists.back().c_str());
        const auto details = timing_lines(logs, "邮件详情");
        if (!details.empty()) std::printf("  a detail line: %s\n", details.back().c_str());
        for (const auto& [point, mb] : memory)
            std::printf("  RSS %-40s %7.1f MB (peak %.1f MB)\n", point.c_str(), mb.first, mb.second);
        // Each round's end against the round before: a leak or an unbounded cache grows by about
        // the same step every round, allocator slack stops growing after a round or two.
        for (std::size_t at = 6; at < memory.size(); at += 3)
            std::printf("  RSS growth over round %zu: %+.1f MB\n", at / 3,
                        memory[at].second.first - memory[at - 3].second.first);
        auto row = [](const char* what, const std::vector<double>& v, const char* target) {
            std::printf("  %-34s median %7.2f ms  p95 %7.2f ms  (n=%zu) %s\n", what, percentile(v, 0.5),
                        percentile(v, 0.95), v.size(), target);
        };
        row("first page, whole request", list_wall, "");
        row("first page, local share", list_local, "target 10 ms median");
        // Its local stages one by one: a tail in one stage is work, a tail spread over all of
        // them in proportion is the machine's load.
        for (const auto& [stage, label] : {std::pair{"本机预览", "  of it: local previews"},
                                           {"拼列表", "  of it: building the items"},
                                           {"定位", "  of it: focus"},
                                           {"", "  of it: after the last stage"}}) {
            std::vector<double> values;
            for (std::size_t i = 0; i < lists.size(); ++i)
                if (i % 30 >= 10) values.push_back(stage_ms(lists[i], stage));
            row(label, values, "");
        }
        std::printf("  %-34s mean %7.2f ms  (CPU of all its threads, gateway answers' parsing included)\n",
                    "first page, harness CPU", list_cpu_ms / std::max(1, list_cpu_requests));
        row("detail, whole request", detail_wall, "");
        row("detail, local share", detail_local, "target 5 ms median");
        row("body, whole request (all local)", body_wall, "");
        row("1 MB newsletter body (all local)", big_body_wall, "target 20 ms median");
        double most = 0;
        for (const auto& [point, mb] : memory) most = std::max(most, mb.first);
        state.counters["rss_most_MB"] = most;
        state.counters["rss_growth_MB"] = memory.back().second.first - memory[3].second.first;
        state.counters["list_local_ms"] = percentile(list_local, 0.5);
        state.counters["detail_local_ms"] = percentile(detail_local, 0.5);
        state.counters["big_body_ms"] = percentile(big_body_wall, 0.5);
    }
}
BENCHMARK(BM_HarnessOnFullStore)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvane
