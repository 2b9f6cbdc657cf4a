import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, describe, it } from "node:test";
import { startStandin } from "../standin.js";
import { useStandin } from "./helpers.js";

const ORG = "00000000-0000-4000-8000-0000000000e1";
const TEAM = "00000000-0000-4000-8000-0000000000e2";
const OTHER_ORG = "00000000-0000-4000-8000-0000000000e3";
const OTHER_TEAM = "00000000-0000-4000-8000-0000000000e4";

describe("chat apps, member accounts and sign-in identities", () => {
  const h = useStandin();

  it("shows an organization's chat-app rows to its members and lets only its owner or admins change them", async () => {
    const member = await h.signedIn("ann@example.test", "p-ann", [[ORG, TEAM, "member"]]);
    const teamAdmin = await h.signedIn("cy@example.test", "p-cy", [[ORG, TEAM, "team_admin"]]);
    const admin = await h.signedIn("bo@example.test", "p-bo", [[ORG, TEAM, "member"]]);
    await h.control("POST", "seed", {
      rows: {
        organization_members: [{ organization_id: ORG, profile_id: "p-bo", role: "admin" }],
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
    for (const token of [member, teamAdmin]) {
      assert.equal((await h.table("PATCH", "organization_im_apps", { token, query: { "provider.eq": "dingtalk" }, body: off })).status, 403);
      assert.equal((await h.table("DELETE", "organization_im_apps", { token, query: { "provider.eq": "dingtalk" } })).status, 403);
    }
    assert.equal((await h.table("PATCH", "organization_im_apps", { token: admin, query: { "provider.eq": "dingtalk" }, body: off })).status, 204);
    assert.equal((await h.table("DELETE", "organization_im_apps", { token: admin, query: { "provider.eq": "dingtalk" } })).status, 204);
  });

  it("deletes a member's accounts only for a team admin of one of that member's teams", async () => {
    const admin = await h.signedIn("bo@example.test", "p-bo", [[ORG, TEAM, "team_admin"]]);
    await h.signedIn("ann@example.test", "p-ann", [[ORG, TEAM, "member"]]);
    await h.signedIn("cy@example.test", "p-cy", [[ORG, OTHER_TEAM, "member"]]);
    await h.control("POST", "seed", {
      rows: {
        mail_alert_member_accounts: [
          { organization_id: ORG, profile_id: "p-ann", provider: "wecom" },
          { organization_id: ORG, profile_id: "p-cy", provider: "wecom" },
        ],
      },
    });
    assert.equal((await h.table("DELETE", "mail_alert_member_accounts", { token: admin, query: { "profile_id.eq": "p-cy" } })).status, 403);
    assert.equal((await h.table("DELETE", "mail_alert_member_accounts", { token: admin, query: { "profile_id.eq": "p-ann" } })).status, 204);
    const left = await h.control("GET", "rows/mail_alert_member_accounts");
    assert.deepEqual(left.json.map((r: any) => r.profile_id), ["p-cy"]);
  });

  it("keeps a seeded identity subject on the user's profile row, also for a user seeded before", async () => {
    const token = await h.signedIn("ann@example.test", "p-ann", [[ORG, TEAM, "member"]]);
    await h.control("POST", "users", { email: "ann@example.test", identity_subject: "orvia:ann" });
    const profile = await h.table("GET", "profiles", { token, query: { select: "identity_subject", "id.eq": "p-ann" } });
    assert.deepEqual(profile.json, [{ identity_subject: "orvia:ann" }]);
  });
});

describe("the integration functions", () => {
  const h = useStandin();
  const space = { space_id: TEAM };

  async function world(): Promise<{ owner: string; teamAdmin: string; member: string }> {
    const owner = await h.signedIn("own@example.test", "p-own", [[ORG, TEAM, "member"]]);
    const teamAdmin = await h.signedIn("bo@example.test", "p-bo", [[ORG, TEAM, "team_admin"]]);
    const member = await h.signedIn("ann@example.test", "p-ann", [[ORG, TEAM, "member"]]);
    await h.control("POST", "seed", {
      rows: {
        organization_members: [{ organization_id: ORG, profile_id: "p-own", role: "owner" }],
        team_members: ["p-own", "p-bo", "p-ann"].map((profile_id) => ({ organization_id: ORG, team_id: TEAM, profile_id, status: "active" })),
      },
    });
    return { owner, teamAdmin, member };
  }

  it("saves an app for the account's owner only, keeping the secret out of every column", async () => {
    const { owner, teamAdmin } = await world();
    const save = { ...space, action: "save", provider: "wecom", enabled: true, appKey: "corp", agentId: "1000002", secret: "top-secret-9876" };
    const refused = await h.workflow("desktop-im-app", save, teamAdmin);
    assert.equal(refused.status, 403);
    assert.equal(refused.json.error, "只有账户管理员可以接入 IM 应用");

    const cases: Array<[Record<string, unknown>, number]> = [
      [{ agentId: "10a" }, 422],
      [{ appKey: "" }, 422],
      [{ secret: undefined }, 422],
      [{ provider: "slack" }, 400],
      [{ extra: 1 }, 400],
    ];
    for (const [change, status] of cases) {
      const body: Record<string, any> = { ...save, ...change };
      for (const key of Object.keys(change)) if (change[key] === undefined) delete body[key];
      assert.equal((await h.workflow("desktop-im-app", body, owner)).status, status, JSON.stringify(change));
    }

    const saved = await h.workflow("desktop-im-app", save, owner);
    assert.deepEqual([saved.status, saved.json], [200, { success: true, accountsCleared: 0 }]);
    const rows = await h.control("GET", "rows/organization_im_apps");
    assert.equal(rows.json.length, 1);
    assert.equal(rows.json[0].secret_hint, "••••9876");
    assert.doesNotMatch(JSON.stringify(rows.json), /top-secret/);
  });

  it("records each test's outcome, the scripted one included", async () => {
    const { owner } = await world();
    const missing = await h.workflow("desktop-im-app", { ...space, action: "test", provider: "feishu" }, owner);
    assert.equal(missing.status, 404);
    await h.workflow("desktop-im-app", { ...space, action: "save", provider: "feishu", appKey: "cli", secret: "s-1234" }, owner);
    const passed = await h.workflow("desktop-im-app", { ...space, action: "test", provider: "feishu" }, owner);
    assert.equal(passed.status, 200);
    assert.match(passed.json.message, /本地网关没有发出任何消息/);
    let [row] = (await h.control("GET", "rows/organization_im_apps")).json;
    assert.equal(typeof row.last_tested_at, "string");
    assert.equal(row.last_test_error, null);

    await h.control("POST", "scripts", { name: "desktop-im-app", reply: { status: 400, body: { success: false, error: "App Secret 不对" } } });
    const failed = await h.workflow("desktop-im-app", { ...space, action: "test", provider: "feishu" }, owner);
    assert.deepEqual([failed.status, failed.json.error], [400, "App Secret 不对"]);
    [row] = (await h.control("GET", "rows/organization_im_apps")).json;
    assert.equal(row.last_test_error, "App Secret 不对");
  });

  it("binds a member by mobile, matches the team by e-mail and gives every skip a reason", async () => {
    const { owner, teamAdmin, member } = await world();
    await h.signedIn("cy@example.test", "p-cy", [[ORG, TEAM, "member"]]);
    await h.signedIn("dee@example.test", "p-dee", [[ORG, TEAM, "member"]]);
    await h.control("POST", "seed", {
      rows: {
        team_members: ["p-cy", "p-dee"].map((profile_id) => ({ organization_id: ORG, team_id: TEAM, profile_id, status: "active" })),
        standin_im_directory: [
          { provider: "feishu", email: "bo@example.test", mobile: "+8613800000001", external_user_id: "ou-bo" },
          { provider: "feishu", email: "cy@example.test", external_user_id: "ou-ann" },
          { provider: "feishu", mobile: "+8613800000002", external_user_id: "ou-ann" },
        ],
      },
    });
    await h.control("PATCH", "rows/profiles?id.eq=p-dee", { email: "" });
    await h.workflow("desktop-im-app", { ...space, action: "save", provider: "feishu", appKey: "cli", secret: "s-1" }, owner);

    const bind = { ...space, action: "bind", provider: "feishu", profileId: "p-ann", by: "mobile", value: "+86 138 0000 0002" };
    assert.equal((await h.workflow("desktop-alert-account", bind, member)).status, 403);
    assert.equal((await h.workflow("desktop-alert-account", { ...bind, profileId: "p-nobody" }, teamAdmin)).status, 400);
    assert.equal((await h.workflow("desktop-alert-account", { ...bind, value: "123" }, teamAdmin)).status, 422);
    assert.equal((await h.workflow("desktop-alert-account", bind, teamAdmin)).status, 200);

    const matched = await h.workflow("desktop-alert-account", { ...space, action: "autoMatch", provider: "feishu" }, teamAdmin);
    assert.equal(matched.status, 200);
    const reasons = Object.fromEntries(matched.json.skipped.map((s: any) => [s.profileId, s.reason]));
    // Cy's e-mail finds the account Ann holds by hand.
    assert.deepEqual(reasons, { "p-own": "no_match", "p-ann": "manual", "p-cy": "taken", "p-dee": "no_email" });
    assert.equal(matched.json.bound, 1);
    const dingtalk = await h.workflow("desktop-alert-account", { ...space, action: "autoMatch", provider: "dingtalk" }, teamAdmin);
    assert.ok(dingtalk.status >= 400);
  });

  it("finds every well-formed value in an open directory, as the local gateway's", async () => {
    const { owner, teamAdmin } = await world();
    await h.control("POST", "settings", { openImDirectory: true });
    await h.workflow("desktop-im-app", { ...space, action: "save", provider: "wecom", appKey: "corp", agentId: "1", secret: "s-1" }, owner);
    const bind = { ...space, action: "bind", provider: "wecom", profileId: "p-ann", by: "mobile", value: "+86 139 0000 0000" };
    assert.equal((await h.workflow("desktop-alert-account", bind, teamAdmin)).status, 200);
    const matched = await h.workflow("desktop-alert-account", { ...space, action: "autoMatch", provider: "wecom" }, teamAdmin);
    assert.deepEqual([matched.json.bound, matched.json.skipped], [2, [{ profileId: "p-ann", reason: "manual" }]]);
  });

  it("searches the organization's Orvia names and groups for team admins", async () => {
    const { teamAdmin, member } = await world();
    await h.control("POST", "users", { email: "bo@example.test", identity_subject: "orvia:bobby" });
    await h.control("PATCH", "rows/profiles?id.eq=p-bo", { display_name: "Bo" });
    await h.control("POST", "seed", { rows: { standin_orvia_groups: [{ group_code: "G100", name: "Sales", dismissed: false }] } });

    assert.equal((await h.workflow("desktop-orvia", { ...space, action: "directory", type: "member", q: "b" }, member)).status, 403);
    const found = await h.workflow("desktop-orvia", { ...space, action: "directory", type: "member", q: "BOBB" }, teamAdmin);
    assert.deepEqual(found.json.members, [{ name: "Bo", email: "bo@example.test", nameEn: "bobby" }]);
    const group = await h.workflow("desktop-orvia", { ...space, action: "directory", type: "group", q: "g100" }, teamAdmin);
    assert.deepEqual(group.json.group, { groupCode: "G100", name: "Sales", dismissed: false });
    assert.equal((await h.workflow("desktop-orvia", { ...space, action: "directory", type: "group", q: "G9" }, teamAdmin)).status, 404);
    assert.equal((await h.workflow("desktop-orvia", { ...space, action: "Directory", type: "member", q: "" }, teamAdmin)).status, 400);
  });
});

describe("the integration state of the local gateway", () => {
  const dirs: string[] = [];
  after(() => dirs.forEach((dir) => rmSync(dir, { recursive: true, force: true })));

  it("keeps an app's secret over a restart", async () => {
    const dir = mkdtempSync(join(tmpdir(), "standin-im-"));
    dirs.push(dir);
    const start = () => startStandin({ maxSeconds: 60, stateDir: dir });
    const seedOwner = async (url: string): Promise<string> => {
      const res = await fetch(`${url}/__standin/seed`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({
          users: [{ email: "own@example.test", profile_id: "p-own" }],
          memberships: [{ profile_id: "p-own", organization_id: ORG, team_id: TEAM, role: "member" }],
          rows: { organization_members: [{ organization_id: ORG, profile_id: "p-own", role: "owner" }] },
          tokens: [{ profile_id: "p-own" }],
        }),
      });
      return ((await res.json()) as any).tokens[0].access_token;
    };
    const call = async (standin: { workflowBase: string }, token: string, body: Record<string, unknown>) => {
      const res = await fetch(`${standin.workflowBase}/desktop-im-app`, {
        method: "POST",
        headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}`, "X-Mail-Session": token },
        body: JSON.stringify({ access_token: token, space_id: TEAM, ...body }),
      });
      return res.status;
    };
    const first = await start();
    const token = await seedOwner(first.url);
    assert.equal(await call(first, token, { action: "save", provider: "dingtalk", appKey: "d", agentId: "7", secret: "kept-secret" }), 200);
    await first.stop();

    const second = await start();
    try {
      const tokens = await fetch(`${second.url}/__standin/tokens`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ profile_id: "p-own" }),
      });
      const again = ((await tokens.json()) as any)[0].access_token;
      assert.equal(await call(second, again, { action: "test", provider: "dingtalk" }), 200);
    } finally {
      await second.stop();
    }
  });
});

describe("alert channels and Orvia bindings", () => {
  const h = useStandin();
  const space = { space_id: TEAM };

  async function admins(): Promise<{ admin: string; member: string }> {
    const admin = await h.signedIn("bo@example.test", "p-bo", [[ORG, TEAM, "team_admin"]]);
    const member = await h.signedIn("ann@example.test", "p-ann", [[ORG, TEAM, "member"]]);
    await h.control("PATCH", "rows/profiles?id.eq=p-ann", { display_name: "Ann" });
    await h.control("POST", "seed", {
      rows: {
        team_members: ["p-bo", "p-ann"].map((profile_id) => ({ organization_id: ORG, team_id: TEAM, profile_id, status: "active" })),
        standin_orvia_groups: [
          { group_code: "G1", name: "Sales group", dismissed: false },
          { group_code: "G2", name: "Old group", dismissed: true },
        ],
      },
    });
    return { admin, member };
  }

  it("creates channels with sealed columns only, tests them locally and keeps ten at most", async () => {
    const { admin, member } = await admins();
    const bot = { ...space, action: "create", provider: "feishu", webhookUrl: "https://open.feishu.cn/hook/abcdef123456", secret: "sign-me", name: " Bot ", events: ["escalate", "announce"], minLevel: "P1" };
    assert.equal((await h.workflow("desktop-alert-channel", bot, member)).status, 403);
    assert.equal((await h.workflow("desktop-alert-channel", { ...bot, webhookUrl: "http://x" }, admin)).status, 400);
    const made = await h.workflow("desktop-alert-channel", bot, admin);
    assert.equal(made.status, 200);
    const orvia = { ...space, action: "channelCreate", provider: "orvia", groupCode: "g1", name: "Group", events: ["announce"], minLevel: "P1" };
    assert.equal((await h.workflow("desktop-orvia", { ...orvia, groupCode: "G2" }, admin)).status, 422);
    assert.equal((await h.workflow("desktop-orvia", orvia, admin)).status, 200);
    const rows = (await h.control("GET", "rows/mail_alert_group_channels")).json;
    assert.deepEqual(rows.map((r: any) => [r.provider, r.name, r.events, r.orvia_group_code]), [
      ["feishu", "Bot", ["announce", "escalate"], null],
      ["orvia", "Group", ["announce"], "G1"],
    ]);
    assert.match(rows[0].encrypted_webhook_url, /^sealed:/);
    assert.doesNotMatch(JSON.stringify(rows), /abcdef123456|sign-me/);

    const tested = await h.workflow("desktop-alert-channel", { ...space, action: "test", id: rows[0].id }, admin);
    // Nothing was pushed, so the test is no success the person should go and check.
    assert.equal(tested.status, 409);
    assert.equal(tested.json.success, false);
    assert.match(tested.json.error, /本地网关不往外推送/);
    await h.control("POST", "scripts", { name: "desktop-orvia", reply: { status: 502, body: { success: false, error: "群里发不出去" } } });
    assert.equal((await h.workflow("desktop-orvia", { ...space, action: "channelTest", id: rows[1].id }, admin)).status, 502);
    const pushes = (await h.control("GET", "rows/standin_channel_pushes")).json;
    assert.deepEqual(pushes.map((p: any) => [p.channel_id, p.signed, p.scripted]), [[rows[0].id, true, false], [rows[1].id, false, true]]);

    const renamed = await h.workflow("desktop-alert-channel", { ...space, action: "update", id: rows[0].id, name: "Renamed", enabled: false }, admin);
    assert.equal(renamed.status, 200);
    for (let i = 0; i < 8; i++) await h.workflow("desktop-alert-channel", { ...bot, name: `Bot ${i}` }, admin);
    const full = await h.workflow("desktop-alert-channel", bot, admin);
    assert.deepEqual([full.status, full.json.error], [409, "地址已满（最多 10 个），先删除不用的。"]);

    const other = await h.signedIn("cy@example.test", "p-cy", [[ORG, OTHER_TEAM, "team_admin"]]);
    assert.equal((await h.table("DELETE", "mail_alert_group_channels", { token: other, query: { "id.eq": rows[0].id } })).status, 204);
    assert.equal((await h.table("DELETE", "mail_alert_group_channels", { token: member, query: { "id.eq": rows[0].id } })).status, 403);
    assert.equal((await h.table("DELETE", "mail_alert_group_channels", { token: admin, query: { "id.eq": rows[0].id } })).status, 204);
  });

  it("binds Orvia names by hand and automatically", async () => {
    const { admin } = await admins();
    const bound = await h.workflow("desktop-orvia", { ...space, action: "bind", bindings: [{ profileId: "p-ann", orviaName: "ann" }, { profileId: "p-bo", orviaName: "nobody" }] }, admin);
    assert.deepEqual(bound.json.bindingErrors, ["没找到花名 nobody 的在职成员"]);
    const auto = await h.workflow("desktop-orvia", { ...space, action: "autoBind" }, admin);
    assert.deepEqual([auto.json.bound, auto.json.departed, auto.json.skipped], [0, 0, [{ profileId: "p-bo", reason: "no_match" }]]);
    const rows = (await h.control("GET", "rows/mail_alert_member_bindings")).json;
    assert.deepEqual(rows.map((r: any) => [r.profile_id, r.source, r.display_name]), [["p-ann", "manual", "ann"]]);
    await h.workflow("desktop-orvia", { ...space, action: "bind", bindings: [{ profileId: "p-ann", orviaName: "" }] }, admin);
    assert.deepEqual((await h.control("GET", "rows/mail_alert_member_bindings")).json, []);
  });
});
