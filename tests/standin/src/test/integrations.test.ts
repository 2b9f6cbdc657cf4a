import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { useStandin } from "./helpers.js";

const ORG = "00000000-0000-4000-8000-0000000000e1";
const TEAM = "00000000-0000-4000-8000-0000000000e2";
const OTHER_ORG = "00000000-0000-4000-8000-0000000000e3";

describe("chat apps, member accounts and sign-in identities", () => {
  const h = useStandin();

  it("shows an organization's chat-app rows to its members and lets only admins change them", async () => {
    const member = await h.signedIn("ann@example.test", "p-ann", [[ORG, TEAM, "member"]]);
    const admin = await h.signedIn("bo@example.test", "p-bo", [[ORG, TEAM, "team_admin"]]);
    await h.control("POST", "seed", {
      rows: {
        organization_im_apps: [
          { organization_id: ORG, provider: "dingtalk", app_key: "D1" },
          { organization_id: OTHER_ORG, provider: "feishu", app_key: "F1" },
        ],
        mail_alert_member_accounts: [{ organization_id: ORG, profile_id: "p-ann", provider: "dingtalk", external_user_id: "u1" }],
      },
    });
    const apps = await h.table("GET", "organization_im_apps", { token: member, query: { select: "provider,enabled,app_key" } });
    assert.deepEqual(apps.json, [{ provider: "dingtalk", enabled: true, app_key: "D1" }]);
    const accounts = await h.table("GET", "mail_alert_member_accounts", { token: member, query: { select: "external_user_id" } });
    assert.deepEqual(accounts.json, [{ external_user_id: "u1" }]);

    const off = { enabled: false };
    assert.equal((await h.table("PATCH", "organization_im_apps", { token: member, query: { "provider.eq": "dingtalk" }, body: off })).status, 403);
    assert.equal((await h.table("PATCH", "organization_im_apps", { token: admin, query: { "provider.eq": "dingtalk" }, body: off })).status, 204);
  });

  it("keeps a seeded identity subject on the user's profile row, also for a user seeded before", async () => {
    const token = await h.signedIn("ann@example.test", "p-ann", [[ORG, TEAM, "member"]]);
    await h.control("POST", "users", { email: "ann@example.test", identity_subject: "orvia:ann" });
    const profile = await h.table("GET", "profiles", { token, query: { select: "identity_subject", "id.eq": "p-ann" } });
    assert.deepEqual(profile.json, [{ identity_subject: "orvia:ann" }]);
  });
});
