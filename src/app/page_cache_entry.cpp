/*
 * Describes the same six keys twice, once as the form an entry is read by and once as the JSON it
 * is written to. A key renamed or dropped in one must change in the other, since reading requires
 * all six.
 */
#include "app/page_cache_entry.h"

namespace corvane {

const RecordForm<Entry>& Entry::json_form() {
    // Built on the first call; later calls return the same object.
    static const RecordForm<Entry> form(
        "Entry", 6,
        {
            field("path", &Entry::path, read_string, Presence::required),
            field("group", &Entry::group, read_string, Presence::required),
            field("status", &Entry::status, read_u16, Presence::required),
            field("contentType", &Entry::content_type, read_string, Presence::required),
            field("body", &Entry::body, read_string, Presence::required),
            field("at", &Entry::at, read_i64, Presence::required),
        });
    return form;
}

nlohmann::ordered_json entry_json(const Entry& entry) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["path"] = entry.path;
    out["group"] = entry.group;
    out["status"] = entry.status;
    out["contentType"] = entry.content_type;
    out["body"] = entry.body;
    out["at"] = entry.at;
    return out;
}

}  // namespace corvane
