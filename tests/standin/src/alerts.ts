// A team's alert settings: its auto no-action rules (mail matching a rule needs no action) and
// its one settings row (names and colours of the four alert levels, the daily nudge window), with
// the two tables that tell whether group notifications are set up. Rules and settings are
// changed by a `team_admin` of the row's team only; every member reads them.

import { registerSavedPart } from "./persist.js";
import { pgFailure } from "./query.js";
import { TABLES, TableOptions, WriteCheckContext, registerWriteCheck } from "./schema.js";
import { State, runStore } from "./state.js";
import { insertRows } from "./tables.js";
import { Json, JsonObject, Row, dbTimestamp, isObject, uuid } from "./util.js";

export const ALERT_TABLES: TableOptions[] = [
  {
    name: "mail_auto_no_action_rules",
    scope: "team",
    writeRoles: ["team_admin"],
    defaults: { created_at: "now", updated_at: "now" },
    columns: ["id", "organization_id", "team_id", "name", "enabled", "priority", "conditions", "created_by", "created_at", "updated_at"],
  },
  {
    name: "mail_workflow_settings",
    scope: "team",
    writeRoles: ["team_admin"],
    unique: [["team_id"]],
    defaults: { created_at: "now", updated_at: "now" },
    columns: [
      "id",
      "organization_id",
      "team_id",
      "alert_level_labels",
      "time_zone",
      "nudge_start_minute",
      "nudge_end_minute",
      "created_at",
      "updated_at",
    ],
  },
  { name: "mail_workflow_group_targets", scope: "team", writeRoles: ["team_admin"], defaults: { enabled: true } },
  { name: "mail_alert_group_channels", scope: "team", writeRoles: ["team_admin"], defaults: { enabled: true } },
];

for (const table of ALERT_TABLES) {
  if (!TABLES.some((t) => t.name === table.name)) TABLES.push(table);
}

// --- Alert channels: where the platform pushes a team's workflow notices ---
//
// `mail_alert_group_channels` rows are made and changed by the platform's functions
// ("desktop-alert-channel" for group bots and outside systems, "desktop-orvia" for Orvia groups);
// the push address and the signing secret are sealed into `encrypted_webhook_url` and
// `encrypted_secret` as opaque texts, the real values kept apart from every column (saved with the
// state file as the part `channelSecrets`). A delete is accepted only from a team admin of the
// channel's team and organization. `mail_alert_flow_webhook_targets` links the team's alert flows
// to channels. A test never leaves this machine: the push it would make is recorded in the
// read-only `standin_channel_pushes`.

const CHANNEL_TABLES: TableOptions[] = [
  // The organization's alert flows of every team may name a channel; its members read them all.
  { name: "mail_alert_flow_webhook_targets", scope: "organization", writeRoles: ["team_admin"], defaults: { created_at: "now" } },
  { name: "standin_channel_pushes", scope: "open", readOnly: true, idKind: "serial" },
];
for (const table of CHANNEL_TABLES) {
  if (!TABLES.some((t) => t.name === table.name)) TABLES.push(table);
}

registerWriteCheck("mail_alert_group_channels", ({ state, actor, method, before }: WriteCheckContext) => {
  if (method !== "DELETE" || before === undefined) return;
  const admin = state.memberships.some(
    (m) =>
      m.profile_id === actor.profileId &&
      m.team_id === before.team_id &&
      m.organization_id === before.organization_id &&
      m.role === "team_admin",
  );
  if (!admin) throw pgFailure(403, "42501", 'permission denied for table "mail_alert_group_channels"');
});

export const CHANNEL_PROVIDERS = ["orvia", "feishu", "dingtalk", "wecom", "generic"] as const;
const PURPOSES = ["announce", "escalate", "unassigned"];
/** The most channels one team keeps. */
export const CHANNEL_LIMIT = 10;

/** Push addresses and secrets by channel id, kept apart from every readable column. */
const channelSecrets = runStore<Map<string, { url: string; secret: string }>>();

function secretsOf(state: State): Map<string, { url: string; secret: string }> {
  let map = channelSecrets.get(state);
  if (map === undefined) {
    map = new Map();
    channelSecrets.set(state, map);
  }
  return map;
}

registerSavedPart("channelSecrets", {
  save: (state) => [...secretsOf(state).entries()] as unknown as Json,
  load: (state, saved) => {
    const map = secretsOf(state);
    map.clear();
    if (!Array.isArray(saved)) return;
    for (const pair of saved) {
      if (!Array.isArray(pair) || typeof pair[0] !== "string" || !isObject(pair[1])) continue;
      const { url, secret } = pair[1];
      if (typeof url === "string" && typeof secret === "string") map.set(pair[0], { url, secret });
    }
  },
});

/** An opaque stand-in for a sealed value: never the value itself. */
const sealed = (): string => `sealed:${uuid()}`;

export type ChannelAnswer = { status: number; body: JsonObject };
const refusedChannel = (status: number, error: string): ChannelAnswer => ({ status, body: { success: false, error } });

/** The caller's team of the input's space. */
export interface ChannelSpace {
  organization_id: string;
  team_id: string;
}

function teamChannels(state: State, space: ChannelSpace): Row[] {
  return state.tableRows("mail_alert_group_channels").filter((r) => r.team_id === space.team_id && r.organization_id === space.organization_id);
}

export function findChannel(state: State, space: ChannelSpace, id: Json | undefined): Row | undefined {
  return teamChannels(state, space).find((r) => r.id === id);
}

function channelFields(input: JsonObject, provider: string, creating: boolean): JsonObject | ChannelAnswer {
  const fields: JsonObject = {};
  if (input.name !== undefined || creating) {
    const name = typeof input.name === "string" ? input.name.trim() : "";
    if (name === "") return refusedChannel(422, "请填写本系统备注名");
    if ([...name].length > 120) return refusedChannel(422, "名称最多 120 个字");
    fields.name = name;
  }
  if (input.events !== undefined || creating) {
    const events = Array.isArray(input.events) ? input.events.filter((e): e is string => typeof e === "string") : [];
    if (events.some((e) => !PURPOSES.includes(e))) return refusedChannel(422, "不认识的用途");
    if (provider === "generic") fields.events = ["announce"];
    else if (events.length === 0) return refusedChannel(422, "至少选一个用途");
    else fields.events = PURPOSES.filter((p) => events.includes(p));
  }
  if (input.minLevel !== undefined || creating) {
    const level = typeof input.minLevel === "string" ? input.minLevel : "P1";
    if (!/^P[0-3]$/.test(level)) return refusedChannel(422, "提醒级别只能是 P0 到 P3");
    fields.min_level = level;
  }
  if (input.enabled !== undefined) {
    if (typeof input.enabled !== "boolean") return refusedChannel(400, "enabled 只能是 true 或 false");
    fields.enabled = input.enabled;
  }
  return fields;
}

const isChannelAnswer = (value: JsonObject | ChannelAnswer): value is ChannelAnswer =>
  typeof (value as ChannelAnswer).status === "number" && isObject((value as ChannelAnswer).body);

/** A new channel of the team: a group bot or outside system (`webhookUrl`, `secret`), or an Orvia group (`group`). */
export function createChannel(
  state: State,
  space: ChannelSpace,
  input: JsonObject,
  group?: { id: string; code: string },
): ChannelAnswer {
  const provider = typeof input.provider === "string" ? input.provider : "";
  if (!(CHANNEL_PROVIDERS as readonly string[]).includes(provider)) return refusedChannel(400, "请选择推送平台");
  if (teamChannels(state, space).length >= CHANNEL_LIMIT) return refusedChannel(409, `地址已满（最多 ${CHANNEL_LIMIT} 个），先删除不用的。`);
  const fields = channelFields(input, provider, true);
  if (isChannelAnswer(fields)) return fields;
  const now = dbTimestamp(state.nowMs());
  const id = uuid();
  const row: Row = {
    id,
    organization_id: space.organization_id,
    team_id: space.team_id,
    provider,
    enabled: true,
    orvia_group_id: null,
    orvia_group_code: null,
    encrypted_webhook_url: null,
    webhook_hint: null,
    encrypted_secret: null,
    owner_rule_id: null,
    owner_fallback: null,
    created_at: now,
    updated_at: now,
    ...fields,
  };
  if (provider === "orvia") {
    if (group === undefined) return refusedChannel(400, "请填写群号");
    row.orvia_group_id = group.id;
    row.orvia_group_code = group.code;
  } else {
    const url = typeof input.webhookUrl === "string" ? input.webhookUrl.trim() : "";
    let parsed: URL | undefined;
    try {
      parsed = new URL(url);
    } catch {
      parsed = undefined;
    }
    if (parsed === undefined || parsed.protocol !== "https:") return refusedChannel(400, "地址格式不对，要以 https:// 开头");
    const secret = provider === "wecom" || typeof input.secret !== "string" ? "" : input.secret.trim();
    row.encrypted_webhook_url = sealed();
    row.webhook_hint = `…${url.slice(-6)}`;
    row.encrypted_secret = secret === "" ? null : sealed();
    secretsOf(state).set(id, { url, secret });
  }
  state.tableRows("mail_alert_group_channels").push(row);
  return { status: 200, body: { success: true, channel: { id, provider, name: row.name as string } } };
}

/** Changes a channel's name, purposes, level or switch (and an Orvia channel's group). */
export function updateChannel(state: State, space: ChannelSpace, input: JsonObject, group?: { id: string; code: string }): ChannelAnswer {
  const row = findChannel(state, space, input.id);
  if (row === undefined) return refusedChannel(404, "地址不存在或已删除");
  const fields = channelFields(input, String(row.provider), false);
  if (isChannelAnswer(fields)) return fields;
  Object.assign(row, fields, { updated_at: dbTimestamp(state.nowMs()) });
  if (group !== undefined) {
    row.orvia_group_id = group.id;
    row.orvia_group_code = group.code;
  }
  return { status: 200, body: { success: true } };
}

/**
 * Records the push a test of the channel would make and answers how it went: a scripted reply of
 * `functionName` decides (its own answer is then sent); without one, success with a text saying
 * that the local gateway pushed nothing.
 */
export function testChannel(state: State, space: ChannelSpace, input: JsonObject, functionName: string): ChannelAnswer | undefined {
  const row = findChannel(state, space, input.id);
  if (row === undefined) return refusedChannel(404, "地址不存在或已删除");
  const script = state.scripts.find((s) => s.target === "workflow" && s.name === functionName);
  insertRows(state, state.tables.get("standin_channel_pushes")!, [
    {
      at: dbTimestamp(state.nowMs()),
      channel_id: row.id ?? null,
      team_id: row.team_id ?? null,
      provider: row.provider ?? null,
      target: row.provider === "orvia" ? row.orvia_group_code ?? null : row.webhook_hint ?? null,
      signed: secretsOf(state).get(String(row.id))?.secret ? true : false,
      text: `【测试】${String(row.name ?? "")}`,
      scripted: script !== undefined,
    },
  ], undefined);
  return undefined;
}

/** The error of a test nobody scripted: the stand-in pushes nothing, so no test can succeed. */
export const LOCAL_PUSH_REFUSAL = "本地网关不往外推送，这次测试没有发出任何消息；连上 corvane 服务后才会真正推送";

/** The keys each channel action takes, besides `action`, `access_token` and `space_id`. */
export const CHANNEL_ACTION_KEYS = {
  create: ["provider", "webhookUrl", "secret", "name", "events", "minLevel"],
  test: ["id"],
  update: ["id", "name", "events", "minLevel", "enabled", "groupCode"],
  channelCreate: ["provider", "groupCode", "name", "events", "minLevel"],
  channelTest: ["id"],
  channelUpdate: ["id", "groupCode", "name", "events", "minLevel", "enabled"],
};
