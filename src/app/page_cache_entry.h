// `Entry`, one cached page answer as it passes between the page and the back end, with its JSON
// form: an object with exactly the keys "path", "group", "status" (0..65535), "contentType",
// "body" and "at" (milliseconds since the Unix epoch, signed), in that order. Every key is
// required when read (`read_json<Entry>`; see json_record.h for the shared rules); the array form
// holds all six values.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "base/json_record.h"

namespace corvane {

struct Entry {
    std::string path;
    std::string group;
    std::uint16_t status = 0;
    std::string content_type;
    std::string body;
    std::int64_t at = 0;

    static const RecordForm<Entry>& json_form();
};

// The six keys in declared order.
nlohmann::ordered_json entry_json(const Entry& entry);

}  // namespace corvane
