// The organization's links to chat apps and its members' accounts there: one app row per
// provider ("feishu", "dingtalk", "wecom") in `organization_im_apps`, kept by the organization's
// owner and admins; the accounts the platform found for a member under an app
// (`mail_alert_member_accounts`, with the app's `app_key` and the member's `external_user_id`);
// and a member's Orvia binding (`mail_alert_member_bindings`, `orvia_user_id`). No uniqueness is
// enforced, as readers take the first row of a provider. Every member of the organization reads
// them; readers filter by organization and profile themselves. The platform channels an
// organization has switched on are `platform_orvia_enabled` and `platform_mail_enabled` on its
// `organizations` row.
//
// The platform's functions over them: "desktop-im-app" (save, test), "desktop-alert-account"
// (bind, autoMatch), "desktop-orvia" (directory, the Orvia group channels, nickname bindings) and
// "desktop-alert-channel" (group bots and outside systems; the channel rows are kept in alerts.ts). The chat platforms' own directories are
// the read-only table `standin_im_directory` (provider, email, mobile, external_user_id), seeded
// by tests; the Orvia groups are `standin_orvia_groups` (group_code, name, dismissed). Nothing
// here ever reaches a chat platform.

import { CHANNEL_ACTION_KEYS, LOCAL_PUSH_REFUSAL, createChannel, testChannel, updateChannel } from "./alerts.js";
import { registerSavedPart } from "./persist.js";
import { pgFailure } from "./query.js";
import { Actor, Membership, TABLES, TableOptions, WriteCheckContext, registerWriteCheck } from "./schema.js";
import { tenantRole } from "./spaces.js";
import { State, runStore } from "./state.js";
import { Json, JsonObject, Row, dbTimestamp, isObject, uuid } from "./util.js";
import { Answer, registerWorkflow, registerWorkflowGuard } from "./workflows.js";

export const INTEGRATION_TABLES: TableOptions[] = [
  {
    name: "organization_im_apps",
    scope: "organization",
    // Every member of the organization reaches the rows; the write rule below keeps changes to
    // the organization's owner and admins, whatever their role in a team.
    accessRule: (state, actor) => {
      const orgs = new Set(state.memberships.filter((m) => m.profile_id === actor.profileId).map((m) => m.organization_id));
      return (row) => (typeof row.organization_id === "string" && orgs.has(row.organization_id) ? "write" : "none");
    },
    defaults: { enabled: true, agent_id: null, secret_hint: null, last_tested_at: null, last_test_error: null, created_at: "now", updated_at: "now" },
  },
  {
    name: "mail_alert_member_accounts",
    scope: "organization",
    writeRoles: ["team_admin"],
    defaults: { created_at: "now", updated_at: "now" },
  },
  {
    name: "mail_alert_member_bindings",
    scope: "organization",
    writeRoles: ["team_admin"],
    defaults: { created_at: "now", updated_at: "now" },
  },
  // The chat platforms' own directories: seeded by tests, never read by the desktop.
  { name: "standin_im_directory", scope: "open", accessRule: () => () => "none" },
  { name: "standin_orvia_groups", scope: "open", accessRule: () => () => "none" },
];

for (const table of INTEGRATION_TABLES) {
  if (!TABLES.some((t) => t.name === table.name)) TABLES.push(table);
}

export const IM_PROVIDERS = ["feishu", "dingtalk", "wecom"] as const;
type Provider = (typeof IM_PROVIDERS)[number];

const PROVIDER_NAMES: Record<Provider, string> = { feishu: "飞书", dingtalk: "钉钉", wecom: "企业微信" };

const isProvider = (value: Json | undefined): value is Provider =>
  typeof value === "string" && (IM_PROVIDERS as readonly string[]).includes(value);

const refused = (status: number, error: string): Answer => ({ status, body: { success: false, error } });
const ok = (body: JsonObject = {}): Answer => ({ status: 200, body: { success: true, ...body } });

// --- Write rules of the tables ---

function isAccountAdmin(state: State, actor: Actor, organizationId: Json | undefined): boolean {
  if (typeof organizationId !== "string") return false;
  const role = tenantRole(state, actor.profileId, organizationId);
  return role === "owner" || role === "admin";
}

registerWriteCheck("organization_im_apps", ({ state, actor, before, after }: WriteCheckContext) => {
  const row = (before ?? after)!;
  if (!isAccountAdmin(state, actor, row.organization_id) || (after !== undefined && !isAccountAdmin(state, actor, after.organization_id))) {
    throw pgFailure(403, "42501", 'new row violates row-level security policy for table "organization_im_apps"');
  }
});

/** Whether the actor administers a team of the organization that the profile is a member of. */
function adminsTeamOf(state: State, actor: Actor, organizationId: Json | undefined, profileId: Json | undefined): boolean {
  const theirTeams = new Set(
    state.memberships.filter((m) => m.profile_id === profileId && m.organization_id === organizationId).map((m) => m.team_id),
  );
  return state.memberships.some(
    (m) => m.profile_id === actor.profileId && m.organization_id === organizationId && m.role === "team_admin" && theirTeams.has(m.team_id),
  );
}

registerWriteCheck("mail_alert_member_accounts", ({ state, actor, method, before }: WriteCheckContext) => {
  if (method !== "DELETE" || before === undefined) return;
  if (!adminsTeamOf(state, actor, before.organization_id, before.profile_id)) {
    throw pgFailure(403, "42501", 'permission denied for table "mail_alert_member_accounts"');
  }
});

// --- The caller's space and the keys each action takes ---

function spaceOf(state: State, input: JsonObject, profileId: string): Membership | undefined {
  const space = typeof input.space_id === "string" ? input.space_id.toLowerCase() : undefined;
  return state.memberships.find((m) => m.profile_id === profileId && (space === undefined || m.team_id.toLowerCase() === space));
}

/** Keys every function input carries besides its action's own. */
const ENVELOPE_KEYS = ["action", "access_token", "space_id"];

function unknownKeys(input: JsonObject, allowed: string[]): string[] {
  return Object.keys(input).filter((key) => !ENVELOPE_KEYS.includes(key) && !allowed.includes(key));
}

/** The common guard: a known action, only its keys, and the caller's standing in the space. */
function guardOf(
  actions: Record<string, string[]>,
  mayCall: (state: State, actor: Actor, space: Membership) => string | undefined,
): (ctx: { state: State; input: JsonObject; actor: Actor }) => Answer | undefined {
  return ({ state, input, actor }) => {
    const action = typeof input.action === "string" ? input.action : "";
    const allowed = actions[action];
    if (allowed === undefined) return refused(400, `不支持的操作：${action}`);
    const extra = unknownKeys(input, allowed);
    if (extra.length > 0) return refused(400, `不认识的字段：${extra.join(", ")}`);
    const space = spaceOf(state, input, actor.profileId);
    if (space === undefined) return refused(403, "你不在这个空间里");
    const refusal = mayCall(state, actor, space);
    return refusal === undefined ? undefined : refused(403, refusal);
  };
}

// --- "desktop-im-app": an organization's chat apps ---

/** App secrets by "organization:provider", kept apart from every readable column. */
const secrets = runStore<Map<string, string>>();

function secretsOf(state: State): Map<string, string> {
  let map = secrets.get(state);
  if (map === undefined) {
    map = new Map();
    secrets.set(state, map);
  }
  return map;
}

/** What the page may see of a secret: its last four characters. */
function secretHint(secret: string): string {
  return `••••${secret.slice(-4)}`;
}

function appRow(state: State, organizationId: string, provider: string): Row | undefined {
  return state.tableRows("organization_im_apps").find((r) => r.organization_id === organizationId && r.provider === provider);
}

const text = (value: Json | undefined): string => (typeof value === "string" ? value.trim() : "");

function saveApp(state: State, input: JsonObject, space: Membership): Answer {
  const provider = input.provider;
  if (!isProvider(provider)) return refused(400, "请选择飞书、钉钉或企业微信");
  const appKey = text(input.appKey);
  if (appKey === "") return refused(422, "请填写应用的标识");
  if (appKey.length > 120) return refused(422, "应用标识太长");
  const agentId = provider === "feishu" ? null : text(input.agentId);
  if (agentId !== null && !/^\d{1,60}$/.test(agentId)) return refused(422, "AgentId 是一串数字");
  const secret = input.secret === undefined ? "" : text(input.secret);
  const existing = appRow(state, space.organization_id, provider);
  const keyChanged = existing !== undefined && existing.app_key !== appKey;
  if (secret === "" && (existing === undefined || keyChanged)) return refused(422, "请填写应用的 Secret");
  if (input.enabled !== undefined && typeof input.enabled !== "boolean") return refused(400, "enabled 只能是 true 或 false");

  let accountsCleared = 0;
  if (keyChanged) {
    // Accounts found under the old app mean nothing to the new one.
    const accounts = state.tableRows("mail_alert_member_accounts");
    const kept = accounts.filter((r) => !(r.organization_id === space.organization_id && r.provider === provider));
    accountsCleared = new Set(
      accounts.filter((r) => r.organization_id === space.organization_id && r.provider === provider).map((r) => r.profile_id),
    ).size;
    accounts.splice(0, accounts.length, ...kept);
  }
  const now = dbTimestamp(state.nowMs());
  const row: Row = existing ?? {
    id: uuid(),
    organization_id: space.organization_id,
    provider,
    last_tested_at: null,
    last_test_error: null,
    created_at: now,
  };
  row.app_key = appKey;
  row.agent_id = agentId;
  row.enabled = typeof input.enabled === "boolean" ? input.enabled : existing === undefined ? true : row.enabled === true;
  row.updated_at = now;
  if (secret !== "") {
    secretsOf(state).set(`${space.organization_id}:${provider}`, secret);
    row.secret_hint = secretHint(secret);
  }
  if (keyChanged) {
    row.last_tested_at = null;
    row.last_test_error = null;
  }
  if (existing === undefined) state.tableRows("organization_im_apps").push(row);
  return ok({ accountsCleared });
}

/**
 * The outcome of a connection test. A test never leaves this machine: without a script it
 * passes with a text saying so; a scripted reply decides the outcome, which is recorded on the
 * row as the platform records its own (the script itself answers the call).
 */
function recordTest(state: State, input: JsonObject, space: Membership): Answer | undefined {
  const provider = input.provider;
  if (!isProvider(provider)) return refused(400, "请选择飞书、钉钉或企业微信");
  const row = appRow(state, space.organization_id, provider);
  if (row === undefined) return refused(404, `还没有接入${PROVIDER_NAMES[provider]}`);
  if (!secretsOf(state).has(`${space.organization_id}:${provider}`)) return refused(409, `${PROVIDER_NAMES[provider]}应用还没有保存 Secret`);
  const script = state.scripts.find((s) => s.target === "workflow" && s.name === "desktop-im-app");
  const status = script?.reply.status ?? 200;
  const body = script?.reply.body;
  const error = status >= 400 ? (isObject(body) && typeof body.error === "string" ? body.error : "连接测试失败") : null;
  row.last_tested_at = dbTimestamp(state.nowMs());
  row.last_test_error = error;
  return undefined;
}

registerWorkflowGuard("desktop-im-app", (ctx) => {
  const refusal = guardOf(
    { save: ["provider", "enabled", "appKey", "agentId", "secret"], test: ["provider"] },
    (state, actor, space) => (isAccountAdmin(state, actor, space.organization_id) ? undefined : "只有账户管理员可以接入 IM 应用"),
  )(ctx);
  if (refusal !== undefined || ctx.input.action !== "test") return refusal;
  return recordTest(ctx.state, ctx.input, spaceOf(ctx.state, ctx.input, ctx.actor.profileId)!);
});

registerWorkflow("desktop-im-app", ({ state, input, actor }) => {
  const space = spaceOf(state, input, actor.profileId)!;
  if (input.action === "save") return saveApp(state, input, space);
  const provider = input.provider as Provider;
  return ok({ message: `本地网关没有发出任何消息：${PROVIDER_NAMES[provider]}应用的凭据已记下，真正的连接测试要连上 corvane 服务。` });
});

// --- "desktop-alert-account": members' chat accounts ---

function activeTeamMember(state: State, space: Membership, profileId: string): boolean {
  const rows = state.tableRows("team_members").filter((r) => r.team_id === space.team_id && r.profile_id === profileId);
  if (rows.length > 0) return rows.some((r) => (r.status ?? "active") === "active");
  return state.memberships.some((m) => m.team_id === space.team_id && m.profile_id === profileId);
}

/** The team's active members, from `team_members` when seeded, else from the memberships. */
function teamMemberIds(state: State, space: Membership): string[] {
  const seeded = state.tableRows("team_members").filter((r) => r.team_id === space.team_id);
  const ids = seeded.length > 0
    ? seeded.filter((r) => (r.status ?? "active") === "active").map((r) => r.profile_id)
    : state.memberships.filter((m) => m.team_id === space.team_id).map((m) => m.profile_id);
  return [...new Set(ids.filter((id): id is string => typeof id === "string"))];
}

/** The e-mail address of the member's profile row ("" when it has none). */
function profileEmail(state: State, profileId: string): string {
  const profile = state.tableRows("profiles").find((r) => r.id === profileId);
  return profile !== undefined && typeof profile.email === "string" ? profile.email.trim().toLowerCase() : "";
}

const digitsOf = (mobile: string): string => mobile.replace(/[\s()-]/g, "");

function directoryEntry(state: State, provider: Provider, by: "email" | "mobile", value: string): Row | undefined {
  if (state.settings.openImDirectory) return { provider, external_user_id: `${provider}:${by}:${value}` };
  return state.tableRows("standin_im_directory").find((r) => {
    if (r.provider !== provider) return false;
    if (by === "email") return typeof r.email === "string" && r.email.toLowerCase() === value.toLowerCase();
    return typeof r.mobile === "string" && digitsOf(r.mobile) === value;
  });
}

function accountsOf(state: State, organizationId: string, provider: Provider): Row[] {
  return state.tableRows("mail_alert_member_accounts").filter((r) => r.organization_id === organizationId && r.provider === provider);
}

/** Binds one member's account; the reason it was not bound otherwise. */
function bindAccount(
  state: State,
  space: Membership,
  app: Row,
  profileId: string,
  by: "email" | "mobile",
  value: string,
  source: "manual" | "auto",
): "no_match" | "taken" | undefined {
  const provider = app.provider as Provider;
  const entry = directoryEntry(state, provider, by, value);
  if (entry === undefined) return "no_match";
  const held = accountsOf(state, space.organization_id, provider);
  if (held.some((r) => r.external_user_id === entry.external_user_id && r.profile_id !== profileId)) return "taken";
  const rows = state.tableRows("mail_alert_member_accounts");
  const kept = rows.filter((r) => !(r.organization_id === space.organization_id && r.provider === provider && r.profile_id === profileId));
  const now = dbTimestamp(state.nowMs());
  kept.push({
    id: uuid(),
    organization_id: space.organization_id,
    profile_id: profileId,
    provider,
    app_key: app.app_key ?? null,
    external_user_id: entry.external_user_id ?? null,
    matched_by: by,
    matched_value: value,
    source,
    created_at: now,
    updated_at: now,
  });
  rows.splice(0, rows.length, ...kept);
  return undefined;
}

function readyApp(state: State, space: Membership, provider: Json | undefined): Row | Answer {
  if (!isProvider(provider)) return refused(400, "请选择飞书、钉钉或企业微信");
  const app = appRow(state, space.organization_id, provider);
  if (app === undefined) return refused(409, `${PROVIDER_NAMES[provider]}还没有接入，请先让账户管理员接入`);
  return app;
}

const isAnswer = (value: Row | Answer): value is Answer => typeof (value as Answer).status === "number" && "body" in value;

function bindMember(state: State, input: JsonObject, space: Membership): Answer {
  const app = readyApp(state, space, input.provider);
  if (isAnswer(app)) return app;
  const provider = app.provider as Provider;
  const profileId = text(input.profileId).toLowerCase();
  if (!activeTeamMember(state, space, profileId)) return refused(400, "成员不在当前团队");
  const by = input.by;
  if (by !== "email" && by !== "mobile") return refused(400, "请选择按邮箱或按手机号绑定");
  if (provider === "dingtalk" && by === "email") return refused(400, "钉钉只能按手机号绑定");
  const raw = text(input.value);
  const value = by === "mobile" ? digitsOf(raw) : raw.toLowerCase();
  if (by === "email" && !/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(value)) return refused(422, "邮箱格式不对");
  if (by === "mobile" && !/^\+?\d{5,20}$/.test(value)) return refused(422, "手机号格式不对");
  const failed = bindAccount(state, space, app, profileId, by, value, "manual");
  if (failed === "no_match") return refused(404, `${PROVIDER_NAMES[provider]}通讯录里查不到这个${by === "email" ? "邮箱" : "手机号"}`);
  if (failed === "taken") return refused(409, `查到的${PROVIDER_NAMES[provider]}账号已绑定给别人`);
  return ok({});
}

/** WeCom suspends lookups after many misses; the stand-in pauses after this many in one run. */
const WECOM_MISS_LIMIT = 5;

function autoMatch(state: State, input: JsonObject, space: Membership): Answer {
  const app = readyApp(state, space, input.provider);
  if (isAnswer(app)) return app;
  const provider = app.provider as Provider;
  if (provider === "dingtalk") return refused(400, "钉钉只能按手机号绑定，不能按邮箱自动匹配");
  let bound = 0;
  let misses = 0;
  const skipped: JsonObject[] = [];
  for (const profileId of teamMemberIds(state, space)) {
    const current = accountsOf(state, space.organization_id, provider).find((r) => r.profile_id === profileId);
    if (current !== undefined && current.source !== "auto") {
      skipped.push({ profileId, reason: "manual" });
      continue;
    }
    const email = profileEmail(state, profileId);
    if (email === "") {
      skipped.push({ profileId, reason: "no_email" });
      continue;
    }
    if (provider === "wecom" && misses >= WECOM_MISS_LIMIT) {
      skipped.push({ profileId, reason: "limited" });
      continue;
    }
    const failed = bindAccount(state, space, app, profileId, "email", email, "auto");
    if (failed === undefined) bound += 1;
    else {
      if (failed === "no_match") misses += 1;
      skipped.push({ profileId, reason: failed });
    }
  }
  return ok({ bound, skipped });
}

const isTeamAdmin = (_state: State, _actor: Actor, space: Membership): string | undefined =>
  space.role === "team_admin" ? undefined : "只有团队管理者可以绑定成员账号";

registerWorkflowGuard(
  "desktop-alert-account",
  guardOf({ bind: ["provider", "profileId", "by", "value"], autoMatch: ["provider"] }, isTeamAdmin),
);

registerWorkflow("desktop-alert-account", ({ state, input, actor }) => {
  const space = spaceOf(state, input, actor.profileId)!;
  return input.action === "bind" ? bindMember(state, input, space) : autoMatch(state, input, space);
});

// --- "desktop-orvia": the Orvia directory ---

function searchMembers(state: State, space: Membership, q: string): Answer {
  const needle = q.toLowerCase();
  const ids = new Set(state.memberships.filter((m) => m.organization_id === space.organization_id).map((m) => m.profile_id));
  const members: JsonObject[] = [];
  for (const profile of state.tableRows("profiles")) {
    if (typeof profile.id !== "string" || !ids.has(profile.id)) continue;
    const name = typeof profile.display_name === "string" ? profile.display_name : "";
    const email = typeof profile.email === "string" ? profile.email : profileEmail(state, profile.id);
    const subject = typeof profile.identity_subject === "string" && profile.identity_subject.startsWith("orvia:")
      ? profile.identity_subject.slice("orvia:".length)
      : "";
    if (name === "") continue;
    if (needle !== "" && ![name, email, subject].some((part) => part.toLowerCase().includes(needle))) continue;
    members.push({ name, email, nameEn: subject });
    if (members.length >= 20) break;
  }
  return ok({ members });
}

/** The Orvia group of a code: the seeded group, or in an open directory a group made up for it. */
function orviaGroup(state: State, q: string): Row | undefined {
  const code = q.trim().toUpperCase();
  if (code === "") return undefined;
  const row = state.tableRows("standin_orvia_groups").find((r) => typeof r.group_code === "string" && r.group_code.toUpperCase() === code);
  if (row !== undefined || !state.settings.openImDirectory) return row;
  return { group_code: code, name: `群 ${code}`, dismissed: false };
}

function findGroup(state: State, q: string): Answer {
  if (q.trim() === "") return refused(400, "请填写群号");
  const row = orviaGroup(state, q);
  if (row === undefined) return refused(404, "没有找到这个群，请核对群号");
  return ok({ group: { groupCode: row.group_code, name: typeof row.name === "string" ? row.name : "", dismissed: row.dismissed === true } });
}

/** The group a channel action names by "groupCode", or the refusal. */
function channelGroup(state: State, input: JsonObject): { id: string; code: string } | Answer {
  const row = orviaGroup(state, typeof input.groupCode === "string" ? input.groupCode : "");
  if (row === undefined) return refused(404, "没有找到这个群，请核对群号");
  if (row.dismissed === true) return refused(422, "这个群已解散，换一个群");
  return { id: `orvia-group:${String(row.group_code)}`, code: String(row.group_code) };
}

const isGroup = (value: { id: string; code: string } | Answer): value is { id: string; code: string } =>
  typeof (value as { id: string }).id === "string";

const teamAdminOnly = (message: string) => (_state: State, _actor: Actor, space: Membership): string | undefined =>
  space.role === "team_admin" ? undefined : message;

const CHANNEL_REFUSAL = "只有团队管理者可以配置 Webhook 地址";

registerWorkflowGuard("desktop-alert-channel", (ctx) => {
  const { create, test, update } = CHANNEL_ACTION_KEYS;
  const refusal = guardOf({ create, test, update }, teamAdminOnly(CHANNEL_REFUSAL))(ctx);
  if (refusal !== undefined || ctx.input.action !== "test") return refusal;
  return testChannel(ctx.state, spaceOf(ctx.state, ctx.input, ctx.actor.profileId)!, ctx.input, "desktop-alert-channel");
});

registerWorkflow("desktop-alert-channel", ({ state, input, actor }) => {
  const space = spaceOf(state, input, actor.profileId)!;
  if (input.action === "create") {
    if (input.provider === "orvia") return refused(400, "Orvia 群请用群号添加");
    return createChannel(state, space, input);
  }
  if (input.action === "update") return updateChannel(state, space, input);
  return refused(409, LOCAL_PUSH_REFUSAL);
});

const ORVIA_ACTIONS: Record<string, string[]> = {
  directory: ["type", "q"],
  channelCreate: CHANNEL_ACTION_KEYS.channelCreate,
  channelTest: CHANNEL_ACTION_KEYS.channelTest,
  channelUpdate: CHANNEL_ACTION_KEYS.channelUpdate,
  bind: ["bindings"],
  autoBind: [],
};

registerWorkflowGuard("desktop-orvia", (ctx) => {
  const message =
    ctx.input.action === "directory"
      ? "只有团队管理者可以查询 Orvia 目录"
      : typeof ctx.input.action === "string" && ctx.input.action.startsWith("channel")
        ? CHANNEL_REFUSAL
        : "只有团队管理者可以修改工作流配置";
  const refusal = guardOf(ORVIA_ACTIONS, teamAdminOnly(message))(ctx);
  if (refusal !== undefined || ctx.input.action !== "channelTest") return refusal;
  return testChannel(ctx.state, spaceOf(ctx.state, ctx.input, ctx.actor.profileId)!, ctx.input, "desktop-orvia");
});

registerWorkflow("desktop-orvia", ({ state, input, actor }) => {
  const space = spaceOf(state, input, actor.profileId)!;
  switch (input.action) {
    case "directory": {
      const q = typeof input.q === "string" ? input.q.trim() : "";
      if (input.type === "member") return searchMembers(state, space, q);
      if (input.type === "group") return findGroup(state, q);
      return refused(400, "请选择查成员还是查群");
    }
    case "channelCreate": {
      const group = channelGroup(state, input);
      return isGroup(group) ? createChannel(state, space, input, group) : group;
    }
    case "channelUpdate": {
      const group = channelGroup(state, input);
      return isGroup(group) ? updateChannel(state, space, input, group) : group;
    }
    case "bind":
      return bindOrviaNames(state, space, input.bindings);
    case "autoBind":
      return autoBindOrvia(state, space);
    default:
      return refused(409, LOCAL_PUSH_REFUSAL);
  }
});

// --- Orvia nickname bindings ---

/** The organization's members known to Orvia by a name: those with an "orvia:" identity, by display name. */
function orviaNamed(state: State, space: Membership, name: string): Row[] {
  const ids = new Set(state.memberships.filter((m) => m.organization_id === space.organization_id).map((m) => m.profile_id));
  const wanted = name.trim().toLowerCase();
  return state
    .tableRows("profiles")
    .filter((p) => typeof p.id === "string" && ids.has(p.id) && typeof p.display_name === "string" && p.display_name.trim().toLowerCase() === wanted);
}

function setBinding(state: State, space: Membership, profileId: string, values: Row | undefined): void {
  const rows = state.tableRows("mail_alert_member_bindings");
  const kept = rows.filter((r) => !(r.organization_id === space.organization_id && r.profile_id === profileId));
  if (values !== undefined) {
    const now = dbTimestamp(state.nowMs());
    kept.push({ id: uuid(), organization_id: space.organization_id, profile_id: profileId, matched_email: null, is_departed: false, created_at: now, updated_at: now, ...values });
  }
  rows.splice(0, rows.length, ...kept);
}

function bindOrviaNames(state: State, space: Membership, bindings: Json | undefined): Answer {
  if (!Array.isArray(bindings)) return refused(400, "bindings 要是一个列表");
  const bindingErrors: string[] = [];
  for (const binding of bindings) {
    if (!isObject(binding) || typeof binding.profileId !== "string" || typeof binding.orviaName !== "string") {
      bindingErrors.push("每条绑定要有 profileId 和 orviaName");
      continue;
    }
    const profileId = binding.profileId.toLowerCase();
    if (!teamMemberIds(state, space).includes(profileId)) {
      bindingErrors.push("成员不在当前团队");
      continue;
    }
    const name = binding.orviaName.trim().replace(/^@/, "");
    if (name === "") {
      setBinding(state, space, profileId, undefined);
      continue;
    }
    const found = orviaNamed(state, space, name);
    if (found.length === 0) {
      bindingErrors.push(`没找到花名 ${name} 的在职成员`);
      continue;
    }
    const taken = state
      .tableRows("mail_alert_member_bindings")
      .some((r) => r.organization_id === space.organization_id && r.profile_id !== profileId && typeof r.display_name === "string" && r.display_name.toLowerCase() === name.toLowerCase());
    if (taken) {
      bindingErrors.push(`花名 ${name} 已绑定给别人`);
      continue;
    }
    setBinding(state, space, profileId, { source: "manual", display_name: name, orvia_user_id: `orvia-user:${String(found[0]!.id)}` });
  }
  return ok({ bindingErrors });
}

/**
 * Binds each active member without a binding to the Orvia user of their own display name, marks
 * the bindings of people no longer in the team as departed, and answers `bound`, `departed` and
 * `skipped` with the reasons no_match, conflict (the name is not unique) and taken.
 */
function autoBindOrvia(state: State, space: Membership): Answer {
  const members = teamMemberIds(state, space);
  const bindings = state.tableRows("mail_alert_member_bindings").filter((r) => r.organization_id === space.organization_id);
  let bound = 0;
  let departed = 0;
  const skipped: JsonObject[] = [];
  for (const row of bindings) {
    const gone = !state.memberships.some((m) => m.organization_id === space.organization_id && m.profile_id === row.profile_id);
    if (gone && row.is_departed !== true) {
      row.is_departed = true;
      departed += 1;
    }
  }
  for (const profileId of members) {
    if (bindings.some((r) => r.profile_id === profileId)) continue;
    const profile = state.tableRows("profiles").find((p) => p.id === profileId);
    const name = typeof profile?.display_name === "string" ? profile.display_name.trim() : "";
    const found = name === "" ? [] : orviaNamed(state, space, name);
    if (found.length === 0) skipped.push({ profileId, reason: "no_match" });
    else if (found.length > 1) skipped.push({ profileId, reason: "conflict" });
    else if (bindings.some((r) => typeof r.display_name === "string" && r.display_name.toLowerCase() === name.toLowerCase())) {
      skipped.push({ profileId, reason: "taken" });
    } else {
      setBinding(state, space, profileId, {
        source: "auto",
        display_name: name,
        matched_email: profileEmail(state, profileId) || null,
        orvia_user_id: `orvia-user:${profileId}`,
      });
      bound += 1;
    }
  }
  return ok({ bound, departed, skipped });
}

// The local gateway keeps the app secrets over a restart (persist.ts).
registerSavedPart("imAppSecrets", {
  save: (state) => [...secretsOf(state).entries()],
  load: (state, saved) => {
    const map = secretsOf(state);
    map.clear();
    if (Array.isArray(saved)) for (const pair of saved) if (Array.isArray(pair) && typeof pair[0] === "string" && typeof pair[1] === "string") map.set(pair[0], pair[1]);
  },
});
