#include "api/tidy/relabel.h"

#include <algorithm>
#include <atomic>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "api/tidy/group.h"
#include "api/tidy/group_progress.h"
#include "base/logging.h"

namespace corvane {

namespace {

constexpr std::size_t kWorkers = 4;
constexpr std::size_t kChangedIdsCap = 2000;
constexpr std::uint64_t kPauseAfterUnreachable = 10;

std::string relabel_row_id(const nlohmann::json& row) {
    if (!row.is_object()) return {};
    auto it = row.find("id");
    return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool edited_by_hand(const nlohmann::json& row) {
    if (!row.is_object()) return false;
    auto it = row.find("labels_edited_at");
    return it != row.end() && !it->is_null();
}

// Every candidate's answer, empty where none came back (a worker that threw). The workers share
// only the next index and the slots; the slots' lock is held while one answer is stored.
std::vector<std::optional<OrlReclassifyOutcome>> classify_all(
    const std::vector<const nlohmann::json*>& candidates, const TidyClassifier& classify) {
    std::vector<std::optional<OrlReclassifyOutcome>> slots(candidates.size());
    std::atomic<std::size_t> next{0};
    std::mutex slots_lock;
    const auto work = [&] {
        for (;;) {
            const std::size_t index = next.fetch_add(1);
            if (index >= candidates.size()) return;
            try {
                OrlReclassifyOutcome answer = classify(*candidates[index]);
                std::lock_guard lock(slots_lock);
                slots[index] = std::move(answer);
            } catch (...) {
                // The mail stays without an answer and counts as no result; the others go on.
            }
        }
    };
    std::vector<std::jthread> workers;
    const std::size_t count = std::min(candidates.size(), kWorkers);
    workers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) workers.emplace_back(work);
    workers.clear();  // joins
    return slots;
}

enum class WriteResult { changed, untouched, failed };

// Writes one label list to every mail of `ids` that nobody edited by hand and that is not
// deleted, in one request: the rows the gateway returns are the mails it changed.
std::map<std::string, WriteResult> write_labels(const RequestContext& context,
                                                const std::vector<std::string>& ids,
                                                const std::vector<std::string>& keys) {
    std::map<std::string, WriteResult> results;
    GatewayQuery query;
    query.query_filter("organization_id", "eq", context.organization_id)
        .query_filter("team_id", "eq", context.team_id)
        .query_param("select", "id")
        .query_in_strings("id", ids)
        .query_filter("labels_edited_at", "is", "null")
        .query_filter("deleted_at", "is", "null");
    auto written = update_or_reply(context, "email_messages", query, {{"ai_labels", keys}});
    if (!written) {
        for (const std::string& id : ids) {
            log_line(fmt::format("[TIDY] 邮件 {} 改分类失败：{}", id, written.error().message));
            results[id] = WriteResult::failed;
        }
        return results;
    }
    for (const std::string& id : ids) results[id] = WriteResult::untouched;
    for (const nlohmann::json& row : *written) {
        const std::string id = relabel_row_id(row);
        if (results.contains(id)) results[id] = WriteResult::changed;
    }
    return results;
}

void note_changed(nlohmann::json& counters, const std::string& id) {
    add_tidy_counter(counters, "changed", 1);
    nlohmann::json& ids = counters["changedIds"];
    if (ids.is_null()) ids = nlohmann::json::array();
    if (!ids.is_array() || ids.size() >= kChangedIdsCap) return;
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

}  // namespace

TidyClassifier orl_tidy_classifier(const AppState& state, const RequestContext& context,
                                   const std::vector<EmailLabel>& labels,
                                   const std::vector<nlohmann::json>& rows) {
    // The page's local bodies on one connection before the workers start: a connection per mail
    // cost each classifier call an open and a close of the store.
    auto bodies = std::make_shared<std::map<std::string, std::optional<std::string>>>();
    if (state.db_path)
        if (auto db = open_database(*state.db_path))
            for (const nlohmann::json& row : rows)
                if (const std::string id = relabel_row_id(row); !id.empty())
                    (*bodies)[id] = local_orl_body(*db, id);
    return [&state, &context, &labels, bodies](const nlohmann::json& row) {
        auto known = bodies->find(relabel_row_id(row));
        return classify_email_with_orl(state, context, labels, row,
                                       known == bodies->end() ? std::nullopt : known->second);
    };
}

std::optional<std::string> relabel_tidy_page(const AppState& state, const RequestContext& context,
                                             const std::vector<EmailLabel>& labels, TidyJob& job,
                                             const std::vector<nlohmann::json>& rows) {
    return relabel_tidy_page(context, job, rows, orl_tidy_classifier(state, context, labels, rows));
}

std::optional<std::string> relabel_tidy_page(const RequestContext& context, TidyJob& job,
                                             const std::vector<nlohmann::json>& rows,
                                             const TidyClassifier& classify) {
    std::vector<const nlohmann::json*> candidates;
    for (const nlohmann::json& row : rows) {
        if (edited_by_hand(row))
            add_tidy_counter(job.counters, "skippedManual", 1);
        else
            candidates.push_back(&row);
    }
    if (candidates.empty()) return std::nullopt;

    const auto answers = classify_all(candidates, classify);
    std::uint64_t streak = static_cast<std::uint64_t>(tidy_counter_value(job.counters, "failedStreak"));
    // The mails whose labels change, by their new label list: one write per list rather than
    // one per mail, so a page costs a request or two whatever its size.
    std::vector<std::optional<std::vector<std::string>>> to_write(candidates.size());
    std::map<std::vector<std::string>, std::vector<std::string>> ids_by_keys;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const nlohmann::json& row = *candidates[i];
        const std::optional<OrlReclassifyOutcome>& answer = answers[i];
        if (!answer || answer->kind != OrlReclassifyOutcome::Kind::labels || answer->keys.empty()) continue;
        const std::vector<std::string> current = unique_trimmed_strings(
            row.is_object() && row.contains("ai_labels") ? row["ai_labels"] : nlohmann::json());
        if (current == answer->keys) continue;
        to_write[i] = answer->keys;
        ids_by_keys[answer->keys].push_back(relabel_row_id(row));
    }
    std::map<std::string, WriteResult> written;
    for (const auto& [keys, ids] : ids_by_keys)
        for (auto& [id, result] : write_labels(context, ids, keys)) written[id] = result;

    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const nlohmann::json& row = *candidates[i];
        add_tidy_counter(job.counters, "checked", 1);
        const std::string id = relabel_row_id(row);
        const std::optional<OrlReclassifyOutcome>& answer = answers[i];
        if (!answer || answer->kind == OrlReclassifyOutcome::Kind::no_result ||
            (answer->kind == OrlReclassifyOutcome::Kind::labels && answer->keys.empty())) {
            add_tidy_counter(job.counters, "unmatched", 1);
            streak = 0;
            continue;
        }
        if (answer->kind == OrlReclassifyOutcome::Kind::unavailable) {
            add_tidy_counter(job.counters, "unmatched", 1);
            record_tidy_failure(job, id);
            ++streak;
            continue;
        }
        streak = 0;
        if (!to_write[i]) {
            add_tidy_counter(job.counters, "unchanged", 1);
            continue;
        }
        auto result = written.find(id);
        switch (result == written.end() ? WriteResult::failed : result->second) {
            case WriteResult::changed: note_changed(job.counters, id); break;
            case WriteResult::untouched: add_tidy_counter(job.counters, "skippedManual", 1); break;
            case WriteResult::failed: record_tidy_failure(job, id); break;
        }
    }
    job.counters["failedStreak"] = streak;
    if (streak >= kPauseAfterUnreachable) return std::string(kTidyOrlPauseNote);
    return std::nullopt;
}

}  // namespace corvane
