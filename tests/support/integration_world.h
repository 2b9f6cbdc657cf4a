// The local API against the stand-in for the integration handlers: Ann signed in with a team
// role and an organization role that the desktop's shell data and the stand-in agree on, and
// readers of the named-function calls the stand-in received.
#pragma once

#include <string>

#include "api/shell/shell_cache.h"
#include "support/api_world.h"

namespace corvane::test_support {

class IntegrationWorld : public ApiWorld {
protected:
    void SetUp() override {
        ApiWorld::SetUp();
        seed_member("team_admin");
        sign_in_seeded();
    }

    // Ann's roles from now on: the shell data the desktop reads (its cache dropped) and the
    // stand-in's own membership and organization rows, so both sides judge her alike.
    void as(const std::string& team_role, const std::string& tenant_role) {
        nlohmann::json account = shell_account(team_role);
        account["activeSpace"]["tenantRole"] = tenant_role;
        script_shell(account);
        clear_shell_cache(state);
        standin->control("DELETE", "rows/organization_members");
        standin->seed({{"memberships",
                        {{{"profile_id", profile_id},
                          {"organization_id", organization_id},
                          {"team_id", team_id},
                          {"role", team_role}}}},
                       {"rows",
                        {{"organization_members",
                          {{{"organization_id", organization_id},
                            {"profile_id", profile_id},
                            {"role", tenant_role}}}}}}});
    }

    // The inputs of the calls of one named function so far, in order.
    nlohmann::json function_inputs(const std::string& name) {
        nlohmann::json inputs = nlohmann::json::array();
        for (const auto& request : standin->requests("/workflow/*/" + name))
            inputs.push_back(request["body"]);
        return inputs;
    }

    // How many calls the integration functions received so far.
    std::size_t integration_calls() {
        std::size_t calls = 0;
        for (const char* name : {"desktop-im-app", "desktop-alert-account", "desktop-alert-channel",
                                 "desktop-orvia"})
            calls += standin->requests(std::string("/workflow/*/") + name).size();
        return calls;
    }

    // The next call of the function answers `status` and `body` (once).
    void script_function(const std::string& name, int status, const nlohmann::json& body) {
        standin->script({{"name", name}, {"reply", {{"status", status}, {"body", body}}}});
    }

    void forget_requests() { standin->control("DELETE", "requests"); }
};

}  // namespace corvane::test_support
