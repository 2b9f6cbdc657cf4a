// The request bodies of the e-mail state requests. Every key is optional; a missing key and null
// both leave the field absent. The array form must hold one value per field (null allowed).
// The handlers read them with `read_body_or_empty`, so a missing or unreadable body is simply
// the record with every field absent and never an error answer.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.h"

namespace corvane {

// PATCH emails.
struct ReadBody {
    std::optional<std::string> id;
    std::optional<bool> mark_all_read;  // "markAllRead"
    std::optional<bool> is_read;        // "isRead"

    static const RecordForm<ReadBody>& json_form();
};

// POST inbox/read-all. An absent, null or empty mailbox id means every mailbox of the space.
struct ReadAllBody {
    std::optional<std::string> mailbox_id;  // "mailboxId"

    static const RecordForm<ReadAllBody>& json_form();
};

// POST emails/batch-state. The ids may be any JSON values: the handler keeps the usable ones
// (non-empty texts) and skips the rest, so a stray number does not void the whole batch.
struct BatchBody {
    std::optional<std::vector<nlohmann::json>> ids;
    std::optional<std::string> action;
    std::optional<std::string> reason;

    static const RecordForm<BatchBody>& json_form();
};

// POST emails/{id}/restore.
struct RestoreBody {
    std::optional<std::string> move_to;  // "moveTo"

    static const RecordForm<RestoreBody>& json_form();
};

// POST emails/{id}/state.
struct StateBody {
    std::optional<std::string> action;
    std::optional<std::string> reason;
    std::optional<std::string> scope;

    static const RecordForm<StateBody>& json_form();
};

// The body text read as T (nothing but white space may follow the value); an empty (missing)
// body or one that fails to read for any reason gives T with every field absent.
template <class T>
T read_body_or_empty(std::string_view body) {
    auto record = read_json_text<T>(body);
    return record ? std::move(*record) : T{};
}

}  // namespace corvane
