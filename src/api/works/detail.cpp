/*
 * Builds the page of one work from two rounds of parallel reads. The first round reads the work,
 * the ids of its linked mails and its timeline; the second uses those to read the mails with their
 * attachments, the decorated work and the scene names for the timeline. Jobs hand back JSON that
 * is taken out by the position the job was pushed at, so push order and indexes must change
 * together. Failed reads of the work, links, timeline or mails become the reply, while
 * attachments, decoration and scene names fall back to less.
 */
#include "api/works/detail.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "api/inbox/read_blocks.h"
#include "api/remote/parallel_reads.h"
#include "gateway/request_context.h"
#include "api/user_scenes/listing.h"
#include "api/works/work_records.h"
#include "base/json_fields.h"
#include "base/logging.h"
#include "base/timing.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "base/uuid.h"
#include "gateway/failures.h"
#include "runtime/panic_report.h"

namespace corvane {

namespace {

// Applied after sorting, so with more than 100 attachments it is those of the oldest mails that
// drop out.
constexpr std::size_t kMaxAttachments = 100;
constexpr std::size_t kMaxSummaryChars = 300;

// The mail sort, `latest_mail_summary`, `work_detail_mail_json` and `work_attachment_entry` read
// these; a member used there needs its column here.
constexpr std::string_view kDetailMailColumns =
    "id,subject,sender_name,sender_address,received_at,handling_state,ai_summary";
// `created_at`, `content_disposition` and `content_id` are not in the reply, but the sort and
// `is_listed_attachment` depend on them.
constexpr std::string_view kDetailAttachmentColumns =
    "id,email_message_id,filename,content_type,size_bytes,content_disposition,content_id,"
    "password_required,extraction_status,created_at";

ApiError work_not_found() { return api_error_with_status(404, "工作不存在"); }

// A time that cannot be read counts as 0, the epoch: such a row goes last among mails (newest
// first) and first among attachments by storage time.
std::int64_t millis_or_zero(const nlohmann::json& value) {
    return json_time_millis(value).value_or(0);
}

// Integers pass and everything else, such as a text or a fraction, becomes null. Unsigned values
// are tested first because `is_number_integer` is true for them too; one above 9223372036854775807
// would not fit a signed 64-bit integer and becomes null.
nlohmann::json size_or_null(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return nullptr;
        return value;
    }
    if (value.is_number_integer()) return value;
    return nullptr;
}

// The work's listed attachments, newest mails first and each mail's in the order they were
// stored. A failed read is logged and shows none: the work is still worth showing.
nlohmann::json load_work_attachments(const RequestContext& context, std::string_view work_id,
                                     const std::vector<nlohmann::json>& mails) {
    std::vector<std::string> mail_ids;
    std::map<std::string, const nlohmann::json*> by_id;
    for (const auto& mail : mails) {
        const auto& id = json_member(mail, "id");
        if (!id.is_string()) continue;
        mail_ids.push_back(id.get<std::string>());
        // Points into `mails`, so that vector must not change until the entries are built.
        by_id[id.get<std::string>()] = &mail;
    }
    // Attachment rows are shared by the organization's clients; the mails already are the space's.
    GatewayQuery query;
    query.query_param("select", kDetailAttachmentColumns)
        .query_filter("organization_id", "eq", context.organization_id)
        .query_param_number("limit", 1000);
    auto rows = gateway_select_in_chunks(*context.tables, context.access_token,
                                         "email_attachments", "email_message_id", mail_ids, query);
    if (!rows) {
        log_line(fmt::format("[WORKS] 读工作 {} 的附件失败：{}", work_id,
                             format_table_api_error(rows.error())));
        return nlohmann::json::array();
    }
    std::vector<nlohmann::json> listed;
    for (auto& row : *rows)
        if (is_listed_attachment(row)) listed.push_back(std::move(row));
    // The first of two stable sorts: by storage time here, by mail time below, where equal mail
    // times keep this order. With files 1 and 3 on a 10:00 mail and file 2 on an 11:00 mail, this
    // gives 1, 2, 3 and the second sort 2, 1, 3.
    std::stable_sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) {
        return millis_or_zero(json_member(a, "created_at")) < millis_or_zero(json_member(b, "created_at"));
    });
    // Each entry travels with its mail's received time, so the second sort need not look the mail
    // up again.
    std::vector<std::pair<std::int64_t, nlohmann::json>> entries;
    for (const auto& row : listed)
        if (auto entry = work_attachment_entry(by_id, row)) entries.push_back(std::move(*entry));
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    nlohmann::json out = nlohmann::json::array();
    for (std::size_t i = 0; i < entries.size() && i < kMaxAttachments; ++i)
        out.push_back(std::move(entries[i].second));
    return out;
}

// {"mails": rows, "attachments": entries}; the mails read failing is the reply.
ApiResult<nlohmann::json> load_mails_and_attachments(const RequestContext& context,
                                                     std::string_view work_id,
                                                     const std::vector<std::string>& mail_ids) {
    // Both keys exist from the start because the caller indexes them whether or not the work has
    // mails.
    nlohmann::json out = {{"mails", nlohmann::json::array()},
                          {"attachments", nlohmann::json::array()}};
    if (mail_ids.empty()) return out;
    GatewayQuery query = scope_filter(context);
    // A link can outlive its mail. Deleted mails are left out here, and their attachments with
    // them, since the attachment read starts from the returned rows.
    query.query_param("select", kDetailMailColumns).query_filter("deleted_at", "is", "null");
    auto mails = gateway_get_by_ids(context, "email_messages", "id", mail_ids, query);
    if (!mails) return refuse(std::move(mails.error()));
    // Must come before the next line moves the mails away: the attachment entries take id, subject
    // and time from these rows.
    if (!mails->empty()) out["attachments"] = load_work_attachments(context, work_id, *mails);
    out["mails"] = std::move(*mails);
    return out;
}

// Expects an array of texts, as `get` throws on another type; `load_work_email_ids` yields only
// strings.
std::vector<std::string> detail_texts_of(const nlohmann::json& array) {
    std::vector<std::string> out;
    for (const auto& value : array) out.push_back(value.get<std::string>());
    return out;
}

}  // namespace

// The ids come in no requested order, at most 1000, and a link without a readable id is skipped.
// `get_work_detail` sorts the mails themselves later.
ApiResult<std::vector<std::string>> load_work_email_ids(const RequestContext& context,
                                                        std::string_view work_id) {
    GatewayQuery query = scope_filter(context);
    query.query_param("select", "email_id")
        .query_filter("work_id", "eq", work_id)
        .query_param_number("limit", 1000);
    auto links = select_or_reply(context, "work_emails", query);
    if (!links) return refuse(std::move(links.error()));
    std::vector<std::string> ids;
    for (const auto& link : *links)
        if (auto id = json_text(json_member(link, "email_id"))) ids.push_back(std::move(*id));
    return ids;
}

// Newest first with a limit of 200, so a longer timeline loses its oldest events and keeps the
// latest.
ApiResult<std::vector<nlohmann::json>> load_work_events(const RequestContext& context,
                                                        std::string_view work_id) {
    GatewayQuery query = scope_filter(context);
    query.query_param("select", "id,kind,detail,actor_type,actor_id,created_at")
        .query_filter("work_id", "eq", work_id)
        .query_order("created_at.desc")
        .query_param_number("limit", 200);
    return select_or_reply(context, "work_events", query);
}

// Picks the targets of "moved" events whose id starts with "us:"; other targets get no name
// lookup. Two moves to the same scene give its id twice.
std::vector<std::string> timeline_scene_app_ids(std::span<const nlohmann::json> events) {
    std::vector<std::string> ids;
    for (const auto& event : events) {
        if (json_member(event, "kind") != "moved") continue;
        const auto app = json_text(json_member(json_member(event, "detail"), "toAppId"));
        if (app && app->size() >= 3 && app->starts_with("us:")) ids.push_back(*app);
    }
    return ids;
}

// No ids means no read. A failed read gives an empty map, and the events then show `toAppId`
// without a `toAppName`.
SceneNameMap load_timeline_scene_names(const RequestContext& context,
                                       std::span<const std::string> app_ids) {
    if (app_ids.empty()) return {};
    auto names = load_scene_names(context, app_ids);
    if (!names) {
        log_line(fmt::format("[WORKS] 读时间线里的插件名失败：{}", names.error().message));
        return {};
    }
    return std::move(*names);
}

// The disposition decides first: "attachment" in any letter case is listed even with a content id.
// Otherwise a non-empty content id hides the row, and after that only "inline" does, so a row with
// neither value is listed.
bool is_listed_attachment(const nlohmann::json& row) {
    const auto disposition = json_text(json_member(row, "content_disposition"));
    const std::string lower = disposition ? ascii_lower(*disposition) : "";
    if (lower == "attachment") return true;
    const auto content_id = json_text(json_member(row, "content_id"));
    if (content_id && !content_id->empty()) return false;
    return lower != "inline";
}

// Gives nothing for a row whose mail is not in the map. The number in the pair is the received
// time of the mail, not a time of the attachment, and serves as the sort key.
std::optional<std::pair<std::int64_t, nlohmann::json>> work_attachment_entry(
    const std::map<std::string, const nlohmann::json*>& mails, const nlohmann::json& row) {
    const auto mail_id = json_text(json_member(row, "email_message_id"));
    if (!mail_id) return std::nullopt;
    auto found = mails.find(*mail_id);
    if (found == mails.end()) return std::nullopt;
    const nlohmann::json& mail = *found->second;
    const auto filename = json_text(json_member(row, "filename"));
    // The values are copied, so the entry no longer depends on the pointers in `mails`. An empty
    // file name is replaced like a missing one, and only JSON true counts as password protected.
    nlohmann::json entry = {
        {"id", json_member(row, "id")},
        {"filename", filename && !filename->empty() ? *filename : "attachment"},
        {"contentType", json_member(row, "content_type")},
        {"size", size_or_null(json_member(row, "size_bytes"))},
        {"emailId", json_member(mail, "id")},
        {"subject", json_member(mail, "subject")},
        {"receivedAt", json_member(mail, "received_at")},
        {"passwordRequired", json_member(row, "password_required") == true},
        {"status", json_member(row, "extraction_status")}};
    return std::pair{millis_or_zero(json_member(mail, "received_at")), std::move(entry)};
}

// Expects the mails newest first and takes the first summary that is not blank, so an older mail's
// summary stands in when the newest has none. The text is trimmed before it is cut to 300
// characters.
std::optional<std::string> latest_mail_summary(std::span<const nlohmann::json> mails) {
    for (const auto& mail : mails) {
        const auto& summary = json_member(mail, "ai_summary");
        if (!summary.is_string()) continue;
        const std::string_view text = trim_unicode_space(summary.get_ref<const std::string&>());
        if (!text.empty()) return first_chars(text, kMaxSummaryChars);
    }
    return std::nullopt;
}

// `ai_summary` stays out of the listed mail; it only feeds the work's own summary.
nlohmann::json work_detail_mail_json(const nlohmann::json& mail) {
    return {{"id", json_member(mail, "id")},
            {"subject", json_member(mail, "subject")},
            {"senderName", json_member(mail, "sender_name")},
            {"senderAddress", json_member(mail, "sender_address")},
            {"receivedAt", json_member(mail, "received_at")},
            {"handlingState", json_member(mail, "handling_state")}};
}

nlohmann::json work_event_json(const nlohmann::json& event, const SceneNameMap& names) {
    const auto& id = json_member(event, "id");
    const auto& stored = json_member(event, "detail");
    // A copy, because a name may be added to it. A stored detail that is not an object becomes an
    // empty one, so the reply's `detail` is an object in either case.
    nlohmann::json detail = stored.is_object() ? stored : nlohmann::json::object();
    // The name is looked up at reading time, so the entry shows what the scene names read returned
    // for this request.
    if (const auto app = json_text(json_member(detail, "toAppId"))) {
        if (auto it = names.find(*app); it != names.end()) detail["toAppName"] = it->second;
    }
    // An id that is not text is written as its JSON text, so 42 becomes "42" and ids have one type
    // in the reply.
    return {{"id", id.is_string() ? id : nlohmann::json(id.dump())},
            {"kind", json_member(event, "kind")},
            {"detail", std::move(detail)},
            {"actorType", json_member(event, "actor_type")},
            {"actorId", json_member(event, "actor_id")},
            {"createdAt", json_member(event, "created_at")}};
}

ApiReply get_work_detail(const AppState& state, const ApiRequest& request, std::string_view id,
                         const std::function<SysTime()>& now) {
    if (!is_uuid(id)) return work_not_found();
    TimingSpan span("工作详情");
    auto built = gateway_request_context(state);
    if (!built) return std::move(built.error());
    const RequestContext& context = *built;
    // The clock is read once, so the decorated work and its plain fallback are worked out for the
    // same moment.
    const std::int64_t now_ms = unix_millis(now());

    // The runner gives the first failure in job order, which is the order the failures are
    // answered in: the work's read, the work missing, then the links, then the timeline.
    std::vector<ParallelJob<nlohmann::json>> first;
    // The jobs capture locals by reference, so the context, the id and these locals must stay
    // alive until the runner is done with them.
    first.push_back([&]() -> ApiResult<nlohmann::json> {
        auto row = load_work(context, id);
        if (!row) return refuse(std::move(row.error()));
        if (!*row) return refuse(work_not_found());
        return std::move(**row);
    });
    // The ids are wrapped as a JSON array because the jobs of a round share one result type; they
    // are unpacked again after the round.
    first.push_back([&] {
        return caller_read<nlohmann::json>(kWorkMailsRead, [&]() -> ApiResult<nlohmann::json> {
            auto ids = load_work_email_ids(context, id);
            if (!ids) return refuse(std::move(ids.error()));
            return nlohmann::json(std::move(*ids));
        });
    });
    first.push_back([&] {
        return caller_read<nlohmann::json>(kWorkTimelineRead, [&]() -> ApiResult<nlohmann::json> {
            auto events = load_work_events(context, id);
            if (!events) return refuse(std::move(events.error()));
            return nlohmann::json(std::move(*events));
        });
    });
    auto read = run_parallel_reads(std::move(first));
    if (!read) return std::move(read.error());
    record_stage_timing(span, "工作、关联邮件和时间线");
    // Refers into `read`, which has to stay in place while the second round still uses the row.
    const nlohmann::json& row = (*read)[0];
    const std::vector<std::string> mail_ids = detail_texts_of((*read)[1]);
    const std::vector<nlohmann::json> events((*read)[2].begin(), (*read)[2].end());
    const std::vector<std::string> scene_apps = timeline_scene_app_ids(events);

    std::vector<ParallelJob<nlohmann::json>> second;
    // The one job of this round that refuses on a failed read; the two below catch their
    // exceptions and return a lesser value.
    second.push_back([&] { return load_mails_and_attachments(context, id, mail_ids); });
    // Owner name, scene name and a scene's wording only dress the work up: without them the
    // plain item is still the work.
    second.push_back([&]() -> ApiResult<nlohmann::json> {
        nlohmann::json work;
        // A true result means the body threw, and the plain item then replaces whatever `work`
        // held.
        if (run_catching([&] {
                throw_if_failing_for_tests(kWorkDecorationRead);
                work = build_work_reply(state, context, row, request.lang, now_ms);
            }))
            work = work_row_to_item(row, now_ms);
        return work;
    });
    second.push_back([&]() -> ApiResult<nlohmann::json> {
        // Starts as an empty object rather than null, so that after an exception the conversion to
        // `SceneNameMap` below still succeeds.
        nlohmann::json names = nlohmann::json::object();
        run_catching([&] {
            throw_if_failing_for_tests(kTimelineSceneNamesRead);
            names = load_timeline_scene_names(context, scene_apps);
        });
        return names;
    });
    auto decorated = run_parallel_reads(std::move(second));
    if (!decorated) return std::move(decorated.error());
    record_stage_timing(span, "邮件、附件和插件显示");
    nlohmann::json& found = (*decorated)[0];
    nlohmann::json work = std::move((*decorated)[1]);
    const SceneNameMap names = (*decorated)[2].get<SceneNameMap>();

    std::vector<nlohmann::json> mails(found["mails"].begin(), found["mails"].end());
    // Has to come before `latest_mail_summary`, which relies on this order; the emails of the
    // reply follow it too. Mails with equal times keep the order they were read in.
    std::stable_sort(mails.begin(), mails.end(), [](const auto& a, const auto& b) {
        return millis_or_zero(json_member(a, "received_at")) > millis_or_zero(json_member(b, "received_at"));
    });
    // Without a usable mail summary the work item is left as it was built.
    if (auto summary = latest_mail_summary(mails)) work["summary"] = std::move(*summary);

    nlohmann::json emails = nlohmann::json::array();
    for (const auto& mail : mails) emails.push_back(work_detail_mail_json(mail));
    nlohmann::json timeline = nlohmann::json::array();
    // Events keep the newest-first order of their read.
    for (const auto& event : events) timeline.push_back(work_event_json(event, names));
    return ApiReply::json({{"attachments", std::move(found["attachments"])},
                           {"emails", std::move(emails)},
                           {"events", std::move(timeline)},
                           {"work", std::move(work)}});
}

}  // namespace corvane
