/*
 * Answers one request for sample mails. The candidate rows come from a label, a search or the
 * newest mails, the picked ids are read separately, and both lists are shaped by the same function
 * against one cutoff. Each source has its own visibility check: the label's own visibility, the
 * viewers text of the search rows, or the labels on the mail rows. One catalogue object serves the
 * whole request, and the first failed step ends it with that step's error.
 */
#include "api/user_scenes/samples.h"

#include <algorithm>
#include <chrono>

#include "api/labels/catalogue.h"
#include "api/labels/visibility.h"
#include "api/user_scenes/definition.h"
#include "api/user_scenes/mail_views.h"
#include "api/user_scenes/prompt_draft.h"
#include "api/user_scenes/records.h"
#include "api/user_scenes/row_fields.h"
#include "base/text_filters.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "gateway/config.h"

namespace corvane {

namespace {

// These are the columns sample_mail_items reads besides the id. One dropped here would not fail,
// it would come out as null in the reply.
constexpr std::string_view kMailColumns = "subject,sender_address,sender_name,received_at";
constexpr std::uint64_t kCandidateLimit = 40;
constexpr std::size_t kSearchChars = 80;

// A missing parameter and a blank one both give empty text, so callers test only for empty.
std::string query_value(const ApiRequest& request, const std::string& key) {
    auto it = request.query.find(key);
    return it == request.query.end() ? std::string() : trimmed_text(it->second);
}

// Lower case, without the gateway's pattern characters, at most 80 characters; empty: no search.
std::string search_text(const ApiRequest& request) {
    std::string text = query_value(request, "q");
    if (text.empty()) return text;
    // Trimmed a second time because removing a pattern character can bare a space: "% Rent"
    // becomes " rent", then "rent". A query of "%" alone ends up empty and counts as no search.
    text = trimmed_text(strip_chars(unicode_lower(text), '%', '_', '\\'));
    return first_chars(text, kSearchChars);
}

// Rows of the search and label views carry the mail id in email_id.
std::vector<nlohmann::json> with_mail_ids(std::vector<nlohmann::json> rows) {
    for (nlohmann::json& row : rows) {
        if (!row.is_object()) continue;
        // The id is copied before email_id is cleared; the other order would lose it. Rows that
        // are not objects are skipped above, since a bare text or number cannot be indexed by
        // name.
        row["id"] = row_member(row, "email_id");
        row["email_id"] = nullptr;
    }
    return rows;
}

bool samples_carries_labels(const nlohmann::json& row) {
    const nlohmann::json& labels = row_member(row, "ai_labels");
    return labels.is_array() && !labels.empty();
}

// The label catalogue, read at most once per request and only when it is needed.
class LazyCatalogue {
public:
    // Keeps a reference, so the context must outlive this object.
    explicit LazyCatalogue(const RequestContext& context) : context_(context) {}
    // The pointer stays valid as long as this object, because the list is stored once and not
    // replaced. A failed read stores nothing, so a later call would try again.
    ApiResult<const std::vector<EmailLabel>*> get() {
        if (!labels_) {
            auto read = fetch_team_labels(context_);
            if (!read) return refuse(std::move(read.error()));
            labels_ = std::move(*read);
        }
        return &*labels_;
    }
    // The rows whose labels the caller may see (a mail under a hidden label is in no list).
    ApiResult<std::vector<nlohmann::json>> visible(std::vector<nlohmann::json> rows) {
        // Rows without any labels need no catalogue, which saves the read. One labelled row is
        // enough to send the whole list through the check.
        if (std::none_of(rows.begin(), rows.end(), samples_carries_labels)) return rows;
        auto labels = get();
        if (!labels) return refuse(std::move(labels.error()));
        std::erase_if(rows, [&](const nlohmann::json& row) {
            return !labels_visible_to(**labels, row_member(row, "ai_labels"), context_.profile_id);
        });
        return rows;
    }

private:
    const RequestContext& context_;
    std::optional<std::vector<EmailLabel>> labels_;
};

std::vector<nlohmann::json> keep_viewable(std::vector<nlohmann::json> rows, std::string_view profile_id) {
    // The commas make the id match whole: "12" is looked for as ",12,", which is found in ",7,12,"
    // but not in ",112,123,".
    const std::string marker = "," + std::string(profile_id) + ",";
    std::erase_if(rows, [&](const nlohmann::json& row) {
        const nlohmann::json& viewers = row_member(row, "label_viewers_text");
        // No viewers text means the row is not restricted. A value of another type, or a text
        // without the caller's id, drops the row.
        if (viewers.is_null()) return false;
        return !viewers.is_string() || viewers.get_ref<const std::string&>().find(marker) == std::string::npos;
    });
    return rows;
}

ApiResult<std::vector<nlohmann::json>> candidates(const RequestContext& context, const ApiRequest& request,
                                                  LazyCatalogue& catalogue) {
    const std::string label_key = query_value(request, "labelKey");
    // A label key takes precedence: when one is given, the search text is not read.
    if (!label_key.empty()) {
        auto labels = catalogue.get();
        if (!labels) return refuse(std::move(labels.error()));
        const bool known = std::any_of((*labels)->begin(), (*labels)->end(), [&](const EmailLabel& label) {
            return label.key == label_key && label_visible_to(label, context.profile_id);
        });
        // A hidden label gets the same answer as an unknown one, so the reply does not reveal that
        // it exists.
        if (!known) return refuse(api_error_with_status(404, "这个分类不存在或你看不到"));
        auto rows = load_label_feed_rows(context, **labels, label_key);
        if (!rows) return refuse(std::move(rows.error()));
        return with_mail_ids(std::move(*rows));
    }

    const std::string search = search_text(request);
    GatewayQuery query = scope_filter(context);
    if (!search.empty()) {
        // label_viewers_text must stay in the select: keep_viewable takes a missing column for an
        // unrestricted row. The limit applies before that check, so fewer than 40 rows may remain.
        query.query_param("select", "email_id," + std::string(kMailColumns) + ",label_viewers_text")
            .query_filter_text("search_text", "like", "%" + search + "%")
            .query_order("received_at.desc")
            .query_param_number("limit", kCandidateLimit);
        auto rows = select_or_reply(context, "inbox_feed", query);
        if (!rows) return refuse(std::move(rows.error()));
        return with_mail_ids(keep_viewable(std::move(*rows), context.profile_id));
    }
    // ai_labels must be selected for the same reason: visible() lets a row without it through when
    // no row carries labels.
    query.query_param("select", "id," + std::string(kMailColumns) + ",ai_labels")
        .query_filter("deleted_at", "is", "null")
        .query_order("received_at.desc")
        .query_param_number("limit", kCandidateLimit);
    auto rows = select_or_reply(context, "email_messages", query);
    if (!rows) return refuse(std::move(rows.error()));
    return catalogue.visible(std::move(*rows));
}

}  // namespace

nlohmann::ordered_json sample_mail_items(std::span<const nlohmann::json> rows, SysTime cutoff) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const nlohmann::json& row : rows) {
        const std::string* received = row_text(row, "received_at");
        const auto instant = received != nullptr ? parse_rfc3339(*received) : std::nullopt;
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        item["id"] = row_member(row, "id");
        item["subject"] = row_member(row, "subject");
        item["senderName"] = row_member(row, "sender_name");
        item["senderAddress"] = row_member(row, "sender_address");
        item["receivedAt"] = row_member(row, "received_at");
        item["old"] = !instant || *instant < cutoff;
        items.push_back(std::move(item));
    }
    return items;
}

ApiReply list_scene_samples(const AppState& state, const ApiRequest& request, SysTime (*now)()) {
    auto context = scene_request_context(state);
    if (!context) return ApiReply::error(std::move(context.error()));
    LazyCatalogue catalogue(*context);
    auto items = candidates(*context, request, catalogue);
    if (!items) return ApiReply::error(std::move(items.error()));

    std::vector<nlohmann::json> picked;
    // Picked mails are read on their own because they need not be among the candidates; a mail can
    // appear in both lists. Deleted or hidden ones are simply absent from the reply.
    const std::vector<std::string> ids = picked_sample_ids(query_value(request, "ids"));
    if (!ids.empty()) {
        GatewayQuery query = scope_filter(*context);
        query.query_param("select", "id," + std::string(kMailColumns) + ",ai_labels")
            .query_filter("deleted_at", "is", "null")
            .query_param_number("limit", ids.size());
        auto rows = gateway_get_by_ids(*context, "email_messages", "id", ids, query);
        if (!rows) return ApiReply::error(std::move(rows.error()));
        auto visible = catalogue.visible(std::move(*rows));
        if (!visible) return ApiReply::error(std::move(visible.error()));
        picked = std::move(*visible);
    }

    const std::int64_t days = state.access.gateway ? state.access.gateway->works_backfill_days : 30;
    // The clock is read once, so both lists are judged against the same instant. With 30 days the
    // cutoff lies 2,592,000 seconds back, and a mail received exactly then is not old.
    const SysTime cutoff = now() - std::chrono::seconds(days * 86'400);
    nlohmann::ordered_json reply = nlohmann::ordered_json::object();
    reply["days"] = days;
    reply["items"] = sample_mail_items(*items, cutoff);
    reply["picked"] = sample_mail_items(picked, cutoff);
    return ApiReply::json_record(std::move(reply));
}

}  // namespace corvane
