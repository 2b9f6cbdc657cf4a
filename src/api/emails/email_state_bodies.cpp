/*
 * Ties the members of each request body to their JSON keys through one `RecordForm` per type. Each
 * form is a function-local static, built on the first call and shared by reference afterwards, and
 * its number equals the count of fields listed. Adding a field therefore means changing the list
 * and the number together.
 */
#include "api/emails/email_state_bodies.h"

namespace corvane {

const RecordForm<ReadBody>& ReadBody::json_form() {
    static const RecordForm<ReadBody> form(
        "ReadBody", 3,
        {
            field("id", &ReadBody::id, read_optional(read_string)),
            field("markAllRead", &ReadBody::mark_all_read, read_optional(read_bool)),
            field("isRead", &ReadBody::is_read, read_optional(read_bool)),
        });
    return form;
}

const RecordForm<ReadAllBody>& ReadAllBody::json_form() {
    static const RecordForm<ReadAllBody> form(
        "ReadAllBody", 1,
        {field("mailboxId", &ReadAllBody::mailbox_id, read_optional(read_string))});
    return form;
}

// The ids are read as raw JSON values while `action` and `reason` are read as texts; nothing here
// checks that the action is a known one.
const RecordForm<BatchBody>& BatchBody::json_form() {
    static const RecordForm<BatchBody> form(
        "BatchBody", 3,
        {
            field("ids", &BatchBody::ids, read_optional(read_array_of(read_any))),
            field("action", &BatchBody::action, read_optional(read_string)),
            field("reason", &BatchBody::reason, read_optional(read_string)),
        });
    return form;
}

const RecordForm<RestoreBody>& RestoreBody::json_form() {
    static const RecordForm<RestoreBody> form(
        "RestoreBody", 1, {field("moveTo", &RestoreBody::move_to, read_optional(read_string))});
    return form;
}

const RecordForm<StateBody>& StateBody::json_form() {
    static const RecordForm<StateBody> form(
        "StateBody", 3,
        {
            field("action", &StateBody::action, read_optional(read_string)),
            field("reason", &StateBody::reason, read_optional(read_string)),
            field("scope", &StateBody::scope, read_optional(read_string)),
        });
    return form;
}

}  // namespace corvane
