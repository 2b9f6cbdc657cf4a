// An EmailWorld with the inbox's seeds: mails with their feed facts, works and the links of mails
// to them, and rows of the local mailbox mirror.
#pragma once

#include <fmt/format.h>

#include <string>

#include "base/database.h"
#include "support/email_world.h"

namespace corvane::test_support {

class InboxWorld : public EmailWorld {
protected:
    // A mail received at `received_at`, listed in the feed with `facts` (feed-only columns).
    std::string inbox_mail(const std::string& received_at, nlohmann::json fields = nlohmann::json::object(),
                           nlohmann::json facts = nlohmann::json::object()) {
        nlohmann::json row = {{"received_at", received_at}, {"mailbox_id", mailbox_id}};
        // Caller's fields win over the defaults, so a test can replace even mailbox_id.
        if (fields.is_object()) row.update(fields);
        const std::string id = seed_mail(row);
        // Without facts the mail gets no feed row. The ids are set last, so facts cannot point the
        // row at another mail or team.
        if (facts.is_object() && !facts.empty()) {
            facts["email_id"] = id;
            facts["organization_id"] = organization_id;
            facts["team_id"] = team_id;
            standin->control("POST", "rows/inbox_feed_rows", facts);
        }
        return id;
    }

    std::string seed_work(nlohmann::json fields = nlohmann::json::object()) {
        nlohmann::json row = {{"id", new_uuid_v4()},
                              {"organization_id", organization_id},
                              {"team_id", team_id},
                              {"title", "Invoice 42"}};
        row.update(fields);
        standin->control("POST", "rows/works", row);
        // Read from the row after the merge, so an id passed in fields is the one returned.
        return row["id"];
    }

    void link(const std::string& work, const std::string& mail) {
        standin->control("POST", "rows/work_emails", {{"organization_id", organization_id},
                                                      {"team_id", team_id},
                                                      {"work_id", work},
                                                      {"email_id", mail}});
    }

    void mirror(const std::string& id, const std::string& address, const std::string& status,
                const std::optional<std::string>& team) {
        auto db = open_database(*state.db_path);
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_TRUE(db);
        auto stmt = db->prepare(
            "INSERT INTO mailbox_connections (id, email, status, team_id, created_at, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, '2026-03-01T00:00:00.000Z', '2026-03-01T00:00:00.000Z')");
        ASSERT_TRUE(stmt);
        ASSERT_TRUE(stmt->bind_all(id, address, status, team));
        ASSERT_TRUE(stmt->run());
    }

    // The "in" filter values of the recorded requests to `table` on `column`, in order.
    std::vector<std::string> ids_asked(const std::string& table, const std::string& column) {
        std::vector<std::string> ids;
        for (const auto& request : requests_to(table, "GET")) {
            const std::string value = query_value(request, column + ".in");
            if (value.empty()) continue;
            std::size_t at = 0;
            // With "a,b" (size 3), at goes 0, 2, 4 and gives a and b. The <= keeps an empty last
            // entry after a trailing comma. Ids asked for repeatedly stay repeated.
            while (at <= value.size()) {
                auto comma = value.find(',', at);
                if (comma == std::string::npos) comma = value.size();
                ids.push_back(value.substr(at, comma - at));
                at = comma + 1;
            }
        }
        return ids;
    }

    // Drawn anew for each test, as the framework builds a fresh fixture object every time.
    const std::string mailbox_id = new_uuid_v4();
};

}  // namespace corvane::test_support
