/*
 * Answers three read requests over a team's label catalogue: the labels themselves, mail counts
 * per label, and the newest mails of one label. Each handler builds a gateway context and fetches
 * the catalogue, returning the error reply at once if either step fails, so later code can rely on
 * both. Small parsers turn query text into bounded numbers and fall back to defaults instead of
 * refusing. The helpers of visibility.h choose the labels of the picking list, the groups of the
 * all-time count and the mail rows that become items. Nothing is kept between requests.
 */
#include "api/labels/routes.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "api/labels/facets.h"
#include "api/labels/visibility.h"
#include "gateway/request_context.h"
#include "base/text_filters.h"
#include "base/unicode.h"

namespace corvane {

namespace {

constexpr int kDefaultDays = 30;
constexpr int kMostDays = 365;
constexpr std::uint64_t kDefaultMails = 20;
constexpr std::uint64_t kMostMails = 50;
// Upper bound on the feed rows one mails request reads, whatever its limit parameter asks for.
constexpr std::uint64_t kMostFeedRows = 200;
// Upper bound on the mails one stats request counts; reaching it is reported as "capped".
constexpr std::uint64_t kScanRows = 5000;

// A decimal integer, optionally signed ("+" or "-"), and nothing else.
std::optional<std::int64_t> signed_decimal(std::string_view text) {
    // from_chars takes a leading "-" but not a "+", so the plus is removed by hand. The test for a
    // following "-" is needed because "+-5" would otherwise parse as -5; a lone "+" ends up empty
    // and is refused.
    const bool plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);
    if (text.empty() || (plus && text.front() == '-')) return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end test refuses trailing text such as "7d", which from_chars alone would read as 7. A
    // number too big for 64 bits fails on the error code.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The label mails' "limit": digits with an optional "+"; anything else gives 20.
std::uint64_t mails_limit(const ApiRequest& request) {
    auto text = query_param(request, "limit");
    if (!text) return kDefaultMails;
    std::string_view digits = *text;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(),
                                       [](char c) { return c >= '0' && c <= '9'; }))
        return kDefaultMails;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc()) return kMostMails;  // more digits than any count: above the cap
    // "0" gives 1, "+7" gives 7 and "80" gives 50, so the limit is at least 1 for the callers'
    // arithmetic and loop.
    return std::clamp<std::uint64_t>(value, 1, kMostMails);
}

nlohmann::json member_entry(const RequestContext& context) {
    return {{"id", context.profile_id},
            {"name", context.display_name},
            {"email", context.email ? nlohmann::json(*context.email) : nlohmann::json()},
            {"role", "owner"}};
}

}  // namespace

int stats_days_param(const ApiRequest& request) {
    auto text = query_param(request, "days");
    auto days = text ? signed_decimal(*text) : std::nullopt;
    if (!days || *days <= 0) return kDefaultDays;
    // The minimum is taken in 64 bits before narrowing, so "5000000000" gives 365 and not a
    // cut-off int.
    return static_cast<int>(std::min<std::int64_t>(*days, kMostDays));
}

nlohmann::json visible_label_groups(const std::vector<EmailLabel>& catalogue,
                                    std::string_view profile_id) {
    nlohmann::json groups = nlohmann::json::array();
    for (const EmailLabel* label : labels_visible_to_profile(catalogue, profile_id))
        groups.push_back({{"label", label->key}, {"matchKeys", {label->key}}});
    return groups;
}

nlohmann::json zero_label_counts(const std::vector<EmailLabel>& catalogue) {
    // Starting from object() makes an empty catalogue give {} and not null.
    nlohmann::json counts = nlohmann::json::object();
    for (const auto& label : catalogue) counts[label.key] = 0;
    return counts;
}

std::string days_ago_rfc3339(SysTime now, int days) {
    // A day is a fixed span of 86,400 seconds, so 30 days is 2,592,000. Widening before the
    // product keeps it from overflowing int.
    return format_rfc3339_millis(now - std::chrono::seconds(std::int64_t{days} * 86'400));
}

nlohmann::json label_email_item_json(const nlohmann::json& row) {
    // A column the row lacks reads as null, so a partial row still yields an item with all its
    // members.
    auto column = [&](const char* name) {
        auto it = row.find(name);
        return it == row.end() ? nlohmann::json() : *it;
    };
    const nlohmann::json subject = column("subject");
    std::string shown =
        subject.is_string() ? std::string(trim_unicode_space(subject.get<std::string>())) : "";
    // Covers a subject that is missing, not a string, or blank after trimming.
    if (shown.empty()) shown = "（无主题）";
    const nlohmann::json name = column("sender_name");
    const nlohmann::json address = column("sender_address");
    nlohmann::json sender;
    // A non-empty name wins, then any string address; with neither, sender stays null. The name is
    // not trimmed, so one made of spaces still counts as a name.
    if (name.is_string() && !name.get_ref<const std::string&>().empty())
        sender = name;
    else if (address.is_string())
        sender = address;
    return {{"id", column("email_id")},
            {"subject", shown},
            {"sender", sender},
            {"receivedAt", column("received_at")},
            {"labels", unique_trimmed_strings(column("ai_labels"))}};
}

ApiReply list_email_labels(const AppState& state, const ApiRequest& request) {
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    auto catalogue = fetch_team_labels(*context);
    if (!catalogue) return std::move(catalogue.error());
    if (query_param(request, "manage") != "1")
        return ApiReply::json(
            {{"labels", filter_labels_visible_to_profile(*catalogue, context->profile_id)}});

    // The catalogue is moved from here on; the picking branch above, which still reads it, has
    // already returned.
    std::vector<EmailLabel> sorted = std::move(*catalogue);
    // Orders by sort_order, then by the bytes of the name; full ties keep catalogue order. For
    // example (2,"A"), (1,"b"), (1,"B") comes out as B, b, A.
    std::stable_sort(sorted.begin(), sorted.end(), [](const EmailLabel& a, const EmailLabel& b) {
        if (a.sort_order != b.sort_order) return a.sort_order < b.sort_order;
        return a.name < b.name;
    });
    nlohmann::json labels = nlohmann::json::array();
    for (const auto& label : sorted)
        labels.push_back(label_detail_json_for_viewer(label, context->profile_id));
    // A team_admin gets both canManage and canAct, a member gets canAct alone, and other roles get
    // neither.
    return ApiReply::json({{"ready", true},
                           {"labels", std::move(labels)},
                           {"members", {member_entry(*context)}},
                           {"currentProfileId", context->profile_id},
                           {"canManage", context->role == "team_admin"},
                           {"canAct", context->role == "team_admin" || context->role == "member"},
                           {"canManageTenant", false},
                           {"chainName", context->space_name},
                           {"limits",
                            {{"name", 20}, {"description", 500}, {"examples", 2000}, {"total", 100}}}});
}

ApiReply email_label_stats(const AppState& state, const ApiRequest& request,
                           const std::function<SysTime()>& now) {
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    auto catalogue = fetch_team_labels(*context);
    if (!catalogue) return std::move(catalogue.error());

    // The all-time count is left to count_label_facets and no rows are read here, hence the null
    // "scanned" and false "capped". Groups cover just the labels this profile may see.
    if (query_param(request, "scope") == "all") {
        const nlohmann::json variants = nlohmann::json::array(
            {{{"organization_id.eq", context->organization_id}, {"team_id.eq", context->team_id}}});
        auto reply = count_label_facets(*context, variants,
                                        visible_label_groups(*catalogue, context->profile_id));
        if (!reply) return std::move(reply.error());
        nlohmann::json counts;
        // value() throws on anything but an object, so the type is tested first; counts stays null
        // if there is nothing to take.
        if (reply->is_object()) counts = reply->value("counts", nlohmann::json());
        return ApiReply::json(
            {{"scope", "all"}, {"scanned", nullptr}, {"capped", false}, {"counts", counts}});
    }

    const int days = stats_days_param(request);
    // Newest first matters together with the row limit: when the window holds more than 5000
    // mails, the most recent ones are counted.
    GatewayQuery query = scope_filter(*context);
    query.query_param("select", "ai_labels")
        .query_filter("received_at", "gte", days_ago_rfc3339(now(), days))
        .query_filter("deleted_at", "is", "null")
        .query_order("received_at.desc")
        .query_param_number("limit", kScanRows);
    auto rows = select_or_reply(*context, "email_messages", query);
    if (!rows) return std::move(rows.error());
    std::map<std::string, std::int64_t> counts;
    // Seeding with zeros makes labels without mails appear in the answer. It also fixes the set of
    // keys, since the loop below increments existing entries and ignores keys the catalogue lacks.
    for (const auto& label : *catalogue) counts.emplace(label.key, 0);
    for (const auto& row : *rows) {
        if (!row.is_object()) continue;
        for (const auto& key : unique_trimmed_strings(row.value("ai_labels", nlohmann::json())))
            if (auto it = counts.find(key); it != counts.end()) ++it->second;
    }
    // Exactly 5000 rows also reads as capped, because a full page cannot be told from a cut one.
    return ApiReply::json({{"days", days},
                           {"scanned", rows->size()},
                           {"capped", rows->size() >= kScanRows},
                           {"counts", counts}});
}

ApiReply list_label_emails(const AppState& state, const ApiRequest& request,
                           const std::function<SysTime()>& now) {
    // The key is matched exactly as sent, so it is read untrimmed.
    auto key_param = request.query.find("key");
    if (key_param == request.query.end()) return api_error_with_status(400, "缺少分类");
    const std::string& key = key_param->second;
    const bool all = query_param(request, "scope") == "all";
    const int days = stats_days_param(request);
    const std::uint64_t limit = mails_limit(request);

    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    auto catalogue = fetch_team_labels(*context);
    if (!catalogue) return std::move(catalogue.error());
    // An unknown key and a hidden one get the same 404, so the reply does not reveal that a hidden
    // label exists.
    const bool known = std::any_of(catalogue->begin(), catalogue->end(), [&](const EmailLabel& l) {
        return l.key == key && label_visible_to(l, context->profile_id);
    });
    if (!known) return api_error_with_status(404, "这个分类不存在或你看不到");

    // The commas in the pattern keep a key from matching inside a longer one: "a1" becomes
    // "%,a1,%", which does not match ",a12,". Up to five times the limit is read because rows may
    // be dropped below: limit 20 reads 100, limit 50 reads 200 and not 250.
    GatewayQuery query = scope_filter(*context);
    query.query_param("select", "email_id,subject,sender_name,sender_address,received_at,ai_labels")
        .query_filter_owned("labels_text", "like", "%," + strip_chars(key, '%', '\\', ',') + ",%")
        .query_order("received_at.desc")
        .query_param_number("limit", std::min(limit * 5, kMostFeedRows));
    if (!all) query.query_filter("received_at", "gte", days_ago_rfc3339(now(), days));
    auto rows = select_or_reply(*context, "inbox_mail_workflow_feed", query);
    if (!rows) return std::move(rows.error());

    nlohmann::json emails = nlohmann::json::array();
    for (const auto& row : *rows) {
        if (emails.size() >= limit) break;
        if (!row.is_object()) continue;
        // A mail can carry the requested label and also one hidden from this profile; such a mail
        // is left out.
        if (!labels_visible_to(*catalogue, row.value("ai_labels", nlohmann::json()),
                               context->profile_id))
            continue;
        emails.push_back(label_email_item_json(row));
    }
    // "total" and "truncated" describe the rows read, before the loop drops or stops at any, so
    // "total" may exceed the number of emails listed and cannot pass the read limit.
    nlohmann::json answer = {{"key", key},
                             {"total", rows->size()},
                             {"emails", std::move(emails)},
                             {"truncated", rows->size() > limit}};
    if (all)
        answer["scope"] = "all";
    else
        answer["days"] = days;
    return ApiReply::json(answer);
}

}  // namespace corvane
