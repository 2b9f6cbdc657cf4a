/*
 * Converts the stored analytics record to and from JSON text and writes it to disk. Reading goes
 * from text to a JSON value, past the object and duplicate checks, through the field table and
 * then the removal of repeated mailbox ids. The first failing step ends it with an error. Writing
 * builds the text in memory and hands it whole to `replace_file`.
 */
#include "analytics/state.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/file_replace.h"
#include "base/json_record.h"
#include "base/logging.h"
#include "base/uuid.h"

namespace corvane {

namespace {

const RecordForm<Persisted>& persisted_form() {
    static const RecordForm<Persisted> form(
        "Persisted", 0,
        {
            field("installId", &Persisted::install_id, read_string, Presence::required),
            field("landingPage", &Persisted::landing_page, read_optional(read_string)),
            field("syncedMailboxes", &Persisted::synced_mailboxes, read_array_of(read_string),
                  Presence::required),
            field("enabledAccount", &Persisted::enabled_account, read_optional(read_bool)),
        });
    return form;
}

}  // namespace

Result<Persisted> parse_analytics_json(std::string_view text) {
    auto parsed = parse_json_text(text);
    if (!parsed) return fail(std::move(parsed.error()));
    if (!parsed->value.is_object()) return fail(invalid_type(parsed->value, "struct Persisted"));
    // Any member twice, not only the four the record reads: the file is ours alone, so a
    // repeated member means it was damaged.
    if (const auto* repeated = parsed->duplicates.of(parsed->value); repeated != nullptr)
        return fail("duplicate field `" + repeated->front() + "`");
    auto persisted = read_record(JsonIn{parsed->value, &parsed->duplicates}, persisted_form());
    if (!persisted) return persisted;
    std::vector<std::string>& ids = persisted->synced_mailboxes;
    // Keeps the first occurrence of each id and so the file's order: "a", "b", "a" becomes "a",
    // "b".
    std::vector<std::string> unique;
    for (std::string& id : ids)
        if (std::find(unique.begin(), unique.end(), id) == unique.end()) unique.push_back(std::move(id));
    ids = std::move(unique);
    return persisted;
}

std::string analytics_json(const Persisted& persisted) {
    // The ordered type writes keys as inserted; plain `nlohmann::json` would sort them and put
    // `enabledAccount` first.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["installId"] = persisted.install_id;
    out["landingPage"] = persisted.landing_page ? nlohmann::ordered_json(*persisted.landing_page)
                                                : nlohmann::ordered_json(nullptr);
    out["syncedMailboxes"] = persisted.synced_mailboxes;
    out["enabledAccount"] = persisted.enabled_account
                                ? nlohmann::ordered_json(*persisted.enabled_account)
                                : nlohmann::ordered_json(nullptr);
    // Invalid UTF-8 in a string is written as the replacement character; the default handler would
    // throw here.
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void save_analytics_state(const std::filesystem::path& file, const Persisted& persisted) {
    if (auto saved = replace_file(file, analytics_json(persisted)); !saved)
        log_line("[ANALYTICS] 保存本机标识失败：" + saved.error().full_text());
}

std::string new_install_id(std::string_view app_identifier) {
    const bool release = app_identifier == "Corvane" || app_identifier == "com.quillnest";
    std::string id = release ? "inst_" : "test-";
    // The UUID's 36 characters lose their 4 hyphens, and both prefixes are 5 long, so either kind
    // of id has the same length.
    for (char c : new_uuid_v4())
        if (c != '-') id += c;
    return id;
}

}  // namespace corvane
