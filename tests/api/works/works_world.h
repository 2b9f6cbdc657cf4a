// Ann's three spaces on the gateway stand-in with the works side's seeds: works, their links to
// mails, the mails' summaries, profiles of team-mates, and the request log read as the ordered
// query pairs each request sent (without the client's per-request cache-busting pair).
#pragma once

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "api/http.h"
#include "base/uuid.h"
#include "support/spaces_world.h"

namespace corvane::test_support {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

class WorksWorld : public SpacesWorld {
protected:
    void SetUp() override {
        SpacesWorld::SetUp();
        seed_spaces("member");
    }

    void use_space(const std::string& space) {
        ASSERT_EQ(call("POST", "context/space", nlohmann::json{{"spaceId", space}}.dump()).status, 200);
        space_id = space;
        space_org = space == elsewhere ? other_org : org;
    }

    // The space a seed lands in, and its organization: the one entered last.
    std::string space_id, space_org;

    // A work of the current space; `fields` completes or replaces the row's columns.
    std::string seed_work(nlohmann::json fields = nlohmann::json::object()) {
        nlohmann::json row = {{"id", new_uuid_v4()},
                              {"organization_id", space_org},
                              {"team_id", space_id},
                              {"title", "Invoice"},
                              {"status", "todo"}};
        row.update(fields);
        standin->seed({{"rows", {{"works", nlohmann::json::array({row})}}}});
        return row["id"];
    }

    // Many rows of one table in one seed call.
    void seed_rows(const std::string& table, const nlohmann::json& rows) {
        standin->seed({{"rows", {{table, rows}}}});
    }

    // A mail of the current space with its AI summary, linked to `work`.
    std::string seed_linked_mail(const std::string& work, const nlohmann::json& fields) {
        nlohmann::json mail = {{"id", new_uuid_v4()},
                               {"organization_id", space_org},
                               {"team_id", space_id},
                               {"mailbox_id", new_uuid_v4()},
                               {"provider_message_id", new_uuid_v4()},
                               {"deleted_at", nullptr}};
        mail.update(fields);
        seed_rows("email_messages", nlohmann::json::array({mail}));
        seed_rows("work_emails", {{{"organization_id", space_org},
                                   {"team_id", space_id},
                                   {"work_id", work},
                                   {"email_id", mail["id"]}}});
        return mail["id"];
    }

    // `path` with the parameters as the page's URLSearchParams writes them.
    static std::string with_query(const std::string& path, const QueryPairs& params) {
        std::string out = path;
        char separator = '?';
        for (const auto& [key, value] : params) {
            out += separator + form_urlencode(key) + "=" + form_urlencode(value);
            separator = '&';
        }
        return out;
    }

    void forget_requests() { standin->control("DELETE", "requests"); }

    // The recorded GET requests to `table`, each as its query pairs in the order sent.
    std::vector<QueryPairs> reads_of(const std::string& table) {
        std::vector<QueryPairs> reads;
        for (const auto& request : standin->requests("*/" + table)) {
            if (request["method"] != "GET") continue;
            QueryPairs pairs;
            for (const auto& pair : request["query"]) {
                const std::string key = pair[0], value = pair[1];
                // The client's own cache-busting condition names a fresh UUID each time.
                if (key.ends_with(".neq") && is_uuid(value)) continue;
                pairs.emplace_back(key, value);
            }
            reads.push_back(std::move(pairs));
        }
        return reads;
    }

    // Whether the recorded request asked for an exact count.
    bool counted(const nlohmann::json& request) {
        return request["headers"].value("prefer", "").find("count=exact") != std::string::npos;
    }

    // The query scope of every read in the current space.
    QueryPairs scope() const { return {{"organization_id.eq", space_org}, {"team_id.eq", space_id}}; }
};

}  // namespace corvane::test_support
