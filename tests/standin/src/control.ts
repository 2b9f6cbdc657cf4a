// The control API under "/__standin/": how tests seed, script, break and inspect the stand-in.
// Every route answers JSON; a refused control request answers 400 or 404 with {"error": text}.

import { createHash } from "node:crypto";
import { ServerResponse } from "node:http";
import { ensureUser, findUserByProfile, issueTokens, normaliseEmail } from "./auth.js";
import { closeStreams, pushEvent } from "./events.js";
import { parseFault, releaseHold } from "./faults.js";
import { Exchange, sendJson, sendText } from "./http.js";
import { GatewayFailure } from "./query.js";
import { rpcNames } from "./rpc.js";
import { Membership, TableOptions, defineTable } from "./schema.js";
import { scriptedReplyProblem } from "./scripts.js";
import { GATEWAY_PUBLIC_KEY, SealError, isSealPurpose, openFromClient, sealToClient } from "./sealing.js";
import { ScriptedReply, Settings, State, defaultSettings } from "./state.js";
import { changeRows, insertRows } from "./tables.js";
import { Json, JsonObject, Row, globMatch, isObject } from "./util.js";

export const CONTROL_PREFIX = "/__standin/";

class ControlError extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
  }
}

const bad = (message: string): ControlError => new ControlError(400, message);

function text(input: JsonObject, key: string, required: true): string;
function text(input: JsonObject, key: string, required?: false): string | undefined;
function text(input: JsonObject, key: string, required = false): string | undefined {
  const v = input[key];
  if (v === undefined || v === null) {
    if (required) throw bad(`"${key}" is required`);
    return undefined;
  }
  if (typeof v !== "string" || v === "") throw bad(`"${key}" must be a non-empty text`);
  return v;
}

function objectBody(ex: Exchange): JsonObject {
  let body: Json | undefined;
  try {
    body = ex.json();
  } catch {
    throw bad("the body is not JSON");
  }
  if (body === undefined) return {};
  if (!isObject(body)) throw bad("the body must be a JSON object");
  return body;
}

function listBody(ex: Exchange, key: string): Json[] {
  let body: Json | undefined;
  try {
    body = ex.json();
  } catch {
    throw bad("the body is not JSON");
  }
  if (Array.isArray(body)) return body;
  if (isObject(body) && Array.isArray(body[key])) return body[key] as Json[];
  if (isObject(body)) return [body];
  throw bad(`the body must be an object, an array, or {"${key}": [...]}`);
}

export interface ControlContext {
  state: State;
  handledRequests(): number;
  startedAt: number;
  /** Resets onto a new port, cutting off the old one once `answered` is sent; the new address. */
  moveToNewPort(answered: ServerResponse): Promise<string>;
}

export async function handleControl(ctx: ControlContext, ex: Exchange): Promise<void> {
  try {
    // {"newPort": true}: one stand-in serves test after test as a fresh one would, and a client of
    // an earlier test still running finds nothing at the new address.
    if (ex.path === `${CONTROL_PREFIX}reset` && ex.method === "POST" && objectBody(ex).newPort === true) {
      const url = await ctx.moveToNewPort(ex.res);
      sendJson(ex.res, 200, { ok: true, url, requests: ctx.handledRequests() });
      return;
    }
    const answer = route(ctx, ex);
    if (Buffer.isBuffer(answer)) sendText(ex.res, 200, answer, "application/octet-stream");
    else sendJson(ex.res, 200, answer as Json);
  } catch (err) {
    if (err instanceof ControlError) sendJson(ex.res, err.status, { error: err.message });
    else if (err instanceof GatewayFailure) sendJson(ex.res, err.status, { error: err.message, gateway: err.body });
    else if (err instanceof Error) sendJson(ex.res, 400, { error: err.message });
    else throw err;
  }
}

function route(ctx: ControlContext, ex: Exchange): Json | Buffer {
  const { state } = ctx;
  const parts = ex.path.slice(CONTROL_PREFIX.length).split("/").map(decodeURIComponent);
  const [area, sub, ...more] = parts;
  const m = ex.method;
  const query = new Map(ex.pairs);
  switch (area) {
    case "health":
      return {
        ok: true,
        project: state.project,
        requests: ctx.handledRequests(),
        uptimeSeconds: Math.floor((Date.now() - ctx.startedAt) / 1000),
      };
    case "reset":
      if (m !== "POST") break;
      state.reset();
      return { ok: true };
    case "settings":
      if (m === "GET") return state.settings as unknown as Json;
      if (m === "PATCH" || m === "POST") return applySettings(state, objectBody(ex));
      break;
    case "seed":
      if (m === "POST") return seed(state, objectBody(ex));
      break;
    case "tables":
      if (m === "GET") return { tables: [...state.tables.values()] as unknown as Json, procedures: rpcNames() };
      if (m === "POST") {
        const defs = listBody(ex, "tables").map((shape) => addTable(state, shape));
        return { defined: defs };
      }
      // Takes a table away with its rows, as an older gateway without it would be.
      if (m === "DELETE" && sub !== undefined && sub !== "") {
        if (!state.tables.delete(sub)) throw new ControlError(404, `table ${sub} is not defined`);
        state.rows.delete(sub);
        return { removed: sub };
      }
      break;
    case "rows": {
      if (sub === undefined || sub === "") throw bad("name the table: /__standin/rows/<table>");
      const def = state.tables.get(sub);
      if (def === undefined) throw new ControlError(404, `table ${sub} is not defined (POST /__standin/tables first)`);
      if (m === "GET") return state.tableRows(sub);
      if (m === "POST") {
        const rows = listBody(ex, "rows");
        if (rows.some((r) => !isObject(r))) throw bad("every row must be a JSON object");
        return { rows: insertRows(state, def, rows as Row[], undefined) };
      }
      if (m === "PATCH") return { rows: changeRows(state, def, ex.pairs, objectBody(ex)) };
      if (m === "DELETE") {
        const removed = state.tableRows(sub).length;
        state.rows.set(sub, []);
        return { removed };
      }
      break;
    }
    case "users":
      if (m === "GET") return [...state.users.values()].map((u) => ({ email: u.email, profile_id: u.profileId }));
      if (m === "POST") return listBody(ex, "users").map((u) => addUser(state, u));
      break;
    case "memberships":
      if (m === "GET") return state.memberships as unknown as Json;
      if (m === "POST") return { memberships: listBody(ex, "memberships").map((x) => addMembership(state, x)) as unknown as Json };
      if (m === "DELETE") {
        const profile = query.get("profile_id");
        const before = state.memberships.length;
        state.memberships = profile === undefined ? [] : state.memberships.filter((x) => x.profile_id !== profile);
        return { removed: before - state.memberships.length };
      }
      break;
    case "tokens":
      return tokens(state, m, sub, ex);
    case "login-codes":
      if (m === "GET") {
        const email = query.get("email");
        if (email === undefined) return state.sentCodes as unknown as Json;
        const sent = state.sentCodes.filter((c) => c.email === normaliseEmail(email));
        if (sent.length === 0) throw new ControlError(404, "no code was sent to that address");
        return sent[sent.length - 1] as unknown as Json;
      }
      if (m === "POST") {
        const body = objectBody(ex);
        const email = normaliseEmail(text(body, "email", true));
        const code = {
          email,
          code: text(body, "code", true),
          lang: text(body, "lang") ?? "",
          sentAt: new Date().toISOString(),
          expiresAtMs: Date.now() + (typeof body.expires_in === "number" ? body.expires_in : state.settings.loginCodeTtlSeconds) * 1000,
          attemptsLeft: state.settings.loginCodeMaxAttempts,
        };
        state.loginCodes.set(email, code);
        return code as unknown as Json;
      }
      break;
    case "scripts":
      if (m === "GET") return state.scripts as unknown as Json;
      if (m === "POST") return { ids: listBody(ex, "scripts").map((s) => addScript(state, s)) };
      if (m === "DELETE") {
        const name = query.get("name");
        const before = state.scripts.length;
        state.scripts = name === undefined ? [] : state.scripts.filter((s) => s.name !== name);
        return { removed: before - state.scripts.length };
      }
      break;
    case "faults":
      if (m === "GET") return state.faults as unknown as Json;
      if (m === "POST" && sub !== undefined && /^\d+$/.test(sub) && more.length === 1 && more[0] === "release") {
        return { released: releaseHold(state, Number(sub)) };
      }
      if (m === "POST") {
        const ids = listBody(ex, "faults").map((f) => {
          const fault = parseFault(f, state.nextId++);
          state.faults.push(fault);
          return fault.id;
        });
        return { ids };
      }
      if (m === "DELETE") {
        const before = state.faults.length;
        state.faults = sub === undefined || sub === "" ? [] : state.faults.filter((f) => String(f.id) !== sub);
        return { removed: before - state.faults.length };
      }
      break;
    case "requests":
      if (m === "GET") {
        const path = query.get("path");
        const method = query.get("method")?.toUpperCase();
        const since = Number(query.get("since") ?? "0");
        return state.requests.filter(
          (r) => r.seq > since && (path === undefined || globMatch(path, r.path)) && (method === undefined || r.method === method),
        ) as unknown as Json;
      }
      if (m === "DELETE") {
        const removed = state.requests.length;
        state.requests = [];
        return { removed };
      }
      break;
    case "events":
      if (sub === undefined || sub === "") {
        if (m === "POST") return { delivered: pushEvent(state, objectBody(ex)) };
        break;
      }
      if (sub === "streams" && m === "GET") {
        return { open: state.streams.size, profiles: [...state.streams].map((s) => s.profileId) };
      }
      if (sub === "close" && m === "POST") return { closed: closeStreams(state) };
      break;
    case "sealing":
      return sealing(m, sub, ex);
    case "uploads": {
      if (m !== "GET") break;
      if (sub === undefined || sub === "") {
        return [...state.uploads.values()].map((u) => ({
          object: u.object,
          kind: u.kind,
          contentType: u.contentType,
          size: u.bytes.length,
          sha256: createHash("sha256").update(u.bytes).digest("hex"),
          storedAt: u.storedAt,
        }));
      }
      const object = [sub, ...more].join("/");
      const upload = state.uploads.get(object);
      if (upload === undefined) throw new ControlError(404, `no upload named ${object}`);
      return upload.bytes;
    }
  }
  throw new ControlError(404, `no control route ${m} ${ex.path}`);
}

// Both halves of the gateway's sealing for tests: seal a text to a client key, open one a client
// sealed to the gateway key. A text that does not open answers 400 with the reason.
function sealing(m: string, sub: string | undefined, ex: Exchange): Json {
  if ((sub === undefined || sub === "") && m === "GET") return { seal_key: GATEWAY_PUBLIC_KEY };
  if (m !== "POST" || (sub !== "seal" && sub !== "open")) throw new ControlError(404, `no control route ${m} ${ex.path}`);
  const body = objectBody(ex);
  const purpose = body.purpose;
  if (!isSealPurpose(purpose)) throw bad('"purpose" must be one of mailbox-save, mailbox-credentials, attachment-save, attachment-candidates');
  const clientKey = text(body, "client_key", true);
  try {
    if (sub === "seal") {
      const plaintext = body.plaintext;
      if (typeof plaintext !== "string") throw bad('"plaintext" must be a text');
      return { sealed: sealToClient(clientKey, purpose, plaintext), seal_key: GATEWAY_PUBLIC_KEY };
    }
    return { plaintext: openFromClient(clientKey, purpose, text(body, "sealed", true)) };
  } catch (err) {
    if (err instanceof SealError) throw bad(err.message);
    throw err;
  }
}

function addTable(state: State, shape: Json): Json {
  if (!isObject(shape)) throw bad("a table definition must be a JSON object");
  const def = defineTable(shape as unknown as TableOptions);
  state.tables.set(def.name, def);
  return def as unknown as Json;
}

function addUser(state: State, input: Json): Json {
  if (!isObject(input)) throw bad("a user must be a JSON object");
  const email = text(input, "email", true);
  const profileId = text(input, "profile_id");
  const name = text(input, "display_name") ?? "";
  const existing = state.users.get(normaliseEmail(email));
  if (existing !== undefined && profileId !== undefined && existing.profileId !== profileId) {
    throw bad(`${email} already belongs to profile ${existing.profileId}`);
  }
  const { user, created } = ensureUser(state, email, profileId, name);
  // How the user signs in at the platform ("orvia:…" for an Orvia account), kept on the profile.
  if (input.identity_subject !== undefined) {
    const profile = state.tableRows("profiles").find((row) => row.id === user.profileId);
    if (profile !== undefined) profile.identity_subject = input.identity_subject;
  }
  return { email: user.email, profile_id: user.profileId, created };
}

const MEMBERSHIP_KEYS = ["profile_id", "organization_id", "team_id", "role"] as const;

function addMembership(state: State, input: Json): Membership {
  if (!isObject(input)) throw bad("a membership must be a JSON object");
  const m = Object.fromEntries(MEMBERSHIP_KEYS.map((k) => [k, text(input, k, true)])) as unknown as Membership;
  state.memberships = state.memberships.filter((x) => !(x.profile_id === m.profile_id && x.team_id === m.team_id));
  state.memberships.push(m);
  return m;
}

function addToken(state: State, input: Json): Json {
  if (!isObject(input)) throw bad("a token request must be a JSON object");
  const email = text(input, "email");
  const profileId = text(input, "profile_id");
  let user = profileId === undefined ? undefined : findUserByProfile(state, profileId);
  if (email !== undefined) user = ensureUser(state, email, profileId).user;
  if (user === undefined) throw bad('give "email", or "profile_id" of a seeded user');
  const number = (key: string): number | undefined => {
    const v = input[key];
    if (v === undefined || v === null) return undefined;
    if (typeof v !== "number" || !Number.isFinite(v)) throw bad(`"${key}" must be a number of seconds`);
    return v;
  };
  return issueTokens(state, user, {
    accessToken: text(input, "access_token"),
    refreshToken: text(input, "refresh_token"),
    expiresIn: number("expires_in"),
    refreshExpiresIn: number("refresh_expires_in"),
  });
}

function tokens(state: State, m: string, sub: string | undefined, ex: Exchange): Json {
  if ((sub === undefined || sub === "") && m === "GET") {
    return {
      access: [...state.accessTokens.values()].map((a) => ({
        ...a,
        expired: a.expiresAtMs <= Date.now(),
      })),
      refresh: [...state.refreshTokens.values()],
    } as unknown as Json;
  }
  if ((sub === undefined || sub === "") && m === "POST") return listBody(ex, "tokens").map((t) => addToken(state, t));
  if ((sub === "expire" || sub === "revoke") && m === "POST") {
    const body = objectBody(ex);
    const access = text(body, "access_token");
    const refresh = text(body, "refresh_token");
    const profile = text(body, "profile_id");
    if (access === undefined && refresh === undefined && profile === undefined) {
      throw bad('name "access_token", "refresh_token" or "profile_id"');
    }
    const session = refresh === undefined ? undefined : state.refreshTokens.get(refresh)?.sessionId;
    const named = (a: { token: string; profileId: string; sessionId: string }): boolean =>
      a.token === access || a.profileId === profile || (session !== undefined && a.sessionId === session);
    let count = 0;
    for (const a of state.accessTokens.values()) {
      if (!named(a)) continue;
      if (sub === "expire") a.expiresAtMs = Math.min(a.expiresAtMs, Date.now() - 1000);
      else a.revoked = true;
      count++;
    }
    if (sub === "revoke") {
      for (const r of state.refreshTokens.values()) if (named(r) && r.state === "live") r.state = "revoked";
    }
    return { [sub === "expire" ? "expired" : "revoked"]: count };
  }
  throw new ControlError(404, `no control route ${m} ${ex.path}`);
}

function addScript(state: State, input: Json): number {
  if (!isObject(input)) throw bad("a script must be a JSON object");
  const name = text(input, "name", true);
  const target = input.target ?? "workflow";
  if (target !== "workflow" && target !== "rpc") throw bad('"target" is "workflow" (default) or "rpc"');
  const problem = scriptedReplyProblem(input.reply ?? {});
  if (problem !== undefined) throw bad(problem);
  const sticky = input.sticky === true;
  const times = input.times ?? 1;
  if (!sticky && (typeof times !== "number" || !Number.isInteger(times) || times < 1)) {
    throw bad('"times" must be a whole number of at least 1');
  }
  const id = state.nextId++;
  state.scripts.push({
    id,
    target,
    name,
    reply: (input.reply ?? {}) as unknown as ScriptedReply,
    remaining: sticky ? null : (times as number),
  });
  return id;
}

const SETTING_CHECKS: { [K in keyof Settings]: (v: unknown) => boolean } = {
  tableAuthRefusal: (v) => v === "http401" || v === "http403" || v === "envelope",
  envelopeCodeAsText: (v) => typeof v === "boolean",
  workflowAuthRefusal: (v) => v === "session_invalid" || v === "envelope" || v === "http401",
  accessTokenTtlSeconds: (v) => typeof v === "number" && Number.isInteger(v),
  refreshTokenTtlSeconds: (v) => v === null || (typeof v === "number" && Number.isInteger(v)),
  loginCodeTtlSeconds: (v) => typeof v === "number" && Number.isInteger(v),
  loginCodeMaxAttempts: (v) => typeof v === "number" && Number.isInteger(v) && v >= 1,
  maxRecordedRequests: (v) => typeof v === "number" && Number.isInteger(v) && v >= 0,
  clock: (v) => v === null || (typeof v === "string" && !Number.isNaN(Date.parse(v))),
  hideMembersOnlyMail: (v) => typeof v === "boolean",
  assignRuleNameIndex: (v) => typeof v === "boolean",
  suggestionCacheUnique: (v) => typeof v === "boolean",
  sceneReadRule: (v) => typeof v === "boolean",
  likeStarWildcard: (v) => typeof v === "boolean",
  shuffleOrderTies: (v) => typeof v === "boolean",
  desktopScreening: (v) => typeof v === "boolean",
  analyticsEnabled: (v) => v === null || typeof v === "boolean",
  analyticsClientKey: (v) => typeof v === "string",
  minDesktopVersion: (v) => v === null || typeof v === "string",
  aiScreeningRefusedOrganizations: (v) => Array.isArray(v) && v.every((x) => typeof x === "string"),
  ruleBasedAi: (v) => typeof v === "boolean",
  appsOnEverywhere: (v) => Array.isArray(v) && v.every((x) => typeof x === "string"),
  teamLabelLimit: (v) => typeof v === "number" && Number.isInteger(v) && v >= 0,
  teamChainLimit: (v) => typeof v === "number" && Number.isInteger(v) && v >= 0,
  openImDirectory: (v) => typeof v === "boolean",
  newcomerLanding: (v) => typeof v === "string" && v.startsWith("/"),
  sendReminders: (v) => typeof v === "boolean",
};

function applySettings(state: State, input: JsonObject): Json {
  const defaults = defaultSettings();
  for (const [key, value] of Object.entries(input)) {
    if (!(key in defaults)) throw bad(`unknown setting "${key}"`);
    if (!SETTING_CHECKS[key as keyof Settings](value)) throw bad(`setting "${key}" cannot be ${JSON.stringify(value)}`);
  }
  Object.assign(state.settings, input);
  return state.settings as unknown as Json;
}

/** Several seedings in one request, in a fixed order: settings, tables, users, memberships, rows, tokens. */
function seed(state: State, input: JsonObject): Json {
  const list = (key: string): Json[] => {
    const v = input[key];
    if (v === undefined) return [];
    if (!Array.isArray(v)) throw bad(`"${key}" must be an array`);
    return v;
  };
  if (input.settings !== undefined) {
    if (!isObject(input.settings)) throw bad('"settings" must be an object');
    applySettings(state, input.settings);
  }
  const tables = list("tables").map((t) => addTable(state, t));
  const users = list("users").map((u) => addUser(state, u));
  list("memberships").forEach((x) => addMembership(state, x));
  let rows = 0;
  if (input.rows !== undefined) {
    if (!isObject(input.rows)) throw bad('"rows" must be an object of table name to rows');
    for (const [name, given] of Object.entries(input.rows)) {
      const def = state.tables.get(name);
      if (def === undefined) throw new ControlError(404, `table ${name} is not defined`);
      if (!Array.isArray(given) || given.some((r) => !isObject(r))) throw bad(`rows of ${name} must be an array of objects`);
      rows += insertRows(state, def, given as Row[], undefined).length;
    }
  }
  const tokens = list("tokens").map((t) => addToken(state, t));
  return { tables: tables.length, users, rows, tokens };
}
