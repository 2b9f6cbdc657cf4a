// Posts under "/workflow/<project>/": the named "desktop-" functions and every AI workflow.
//
// Sign-in, refresh and sign-out run without an access token; every other name needs a live bearer
// token, and a "desktop-" function also needs the same token as "access_token" in its input.
// A scripted reply for a name takes the place of the built-in behaviour (after the token check).

import {
  checkAccessToken,
  closeSession,
  ensureUser,
  findUserByProfile,
  issueTokens,
  normaliseEmail,
  rotateRefreshToken,
  workflowRefusal,
} from "./auth.js";
import { Exchange, sendJson } from "./http.js";
import { inPageLanguage } from "./page_language.js";
import { insertRows } from "./tables.js";
import { Actor } from "./schema.js";
import { sendScripted, takeScript } from "./scripts.js";
import { State } from "./state.js";
import { signUpload } from "./storage.js";
import { Json, JsonObject, dbTimestamp, isObject, sixDigitCode, sleep, uuid } from "./util.js";

export const SESSIONLESS = new Set([
  "desktop-login-code-request",
  "desktop-login-verify",
  "desktop-session-refresh",
  "desktop-session-close",
]);

/** Largest upload "desktop-upload-url" signs for. */
export const MAX_UPLOAD_BYTES = 52_428_800;

export interface Answer {
  status: number;
  body: Json;
  /** Milliseconds to wait before answering, for functions whose tests need a slow server. */
  delayMs?: number;
}

/**
 * A named function with behaviour of its own, registered by the module of its subsystem. A name
 * in SESSIONLESS gets no actor and checks the request's credentials itself from its headers.
 */
export type WorkflowHandler = (ctx: {
  state: State;
  input: JsonObject;
  actor: Actor;
  headers: Record<string, string>;
  /** The stand-in's own address, for answers that point back at it. */
  base: string;
}) => Answer;

const registered = new Map<string, WorkflowHandler>();

/** Registers a session-bound named function; the built-in functions above cannot be replaced. */
export function registerWorkflow(name: string, handler: WorkflowHandler): void {
  registered.set(name, handler);
}

/** A check of one name that runs before any scripted reply; an answer refuses the call. */
export type WorkflowGuard = (ctx: { state: State; input: JsonObject; actor: Actor }) => Answer | undefined;

const guards = new Map<string, WorkflowGuard>();

/** Registers the guard of a session-bound name: what the gateway refuses whatever a test scripted. */
export function registerWorkflowGuard(name: string, guard: WorkflowGuard): void {
  guards.set(name, guard);
}

const ok = (body: JsonObject): Answer => ({ status: 200, body: { success: true, ...body } });
const refuse = (status: number, code: string, error: string): Answer => ({
  status,
  body: { success: false, error, code },
});

function english(input: JsonObject): boolean {
  return input.lang === "en";
}

export async function handleWorkflow(state: State, ex: Exchange, name: string, base: string): Promise<void> {
  if (!/^[a-z0-9][a-z0-9-]*$/.test(name)) {
    sendJson(ex.res, 404, { success: false, error: "no such workflow", code: "NOT_FOUND" });
    return;
  }
  if (ex.method !== "POST") {
    sendJson(ex.res, 405, { success: false, error: `workflows take POST, not ${ex.method}`, code: "METHOD_NOT_ALLOWED" });
    return;
  }
  const type = ex.headers["content-type"] ?? "";
  if (!type.toLowerCase().startsWith("application/json")) {
    sendJson(ex.res, 415, { success: false, error: "Content-Type must be application/json", code: "BAD_REQUEST" });
    return;
  }
  let input: Json | undefined;
  try {
    input = ex.json();
  } catch {
    input = undefined;
  }
  if (!isObject(input)) {
    sendJson(ex.res, 400, { success: false, error: "the body must be one JSON object", code: "BAD_REQUEST" });
    return;
  }

  let actor: Actor | undefined;
  if (!SESSIONLESS.has(name)) {
    const auth = checkAccessToken(state, ex.headers);
    if (!auth.ok) {
      const refusal = workflowRefusal(state, auth.reason);
      sendJson(ex.res, refusal.status, refusal.body);
      return;
    }
    if (name.startsWith("desktop-") && input.access_token !== auth.token) {
      sendJson(ex.res, 400, {
        success: false,
        error: "access_token in the input must be the bearer token",
        code: "BAD_REQUEST",
      });
      return;
    }
    actor = auth.actor;
  }

  const guard = actor === undefined ? undefined : guards.get(name);
  const refused = guard?.({ state, input, actor: actor! });
  if (refused !== undefined) {
    sendJson(ex.res, refused.status, inPageLanguage(refused.body, ex.headers));
    return;
  }
  const scripted = takeScript(state, "workflow", name);
  if (scripted !== undefined) {
    await sendScripted(ex, scripted, { success: true, data: {} });
    return;
  }
  const answer = builtIn(state, name, input, actor, base, ex.headers);
  if (answer.delayMs !== undefined && answer.delayMs > 0) await sleep(answer.delayMs);
  sendJson(ex.res, answer.status, inPageLanguage(answer.body, ex.headers));
}

function builtIn(
  state: State,
  name: string,
  input: JsonObject,
  actor: Actor | undefined,
  base: string,
  headers: Record<string, string>,
): Answer {
  switch (name) {
    case "desktop-login-code-request":
      return requestCode(state, input);
    case "desktop-login-verify":
      return verifyCode(state, input);
    case "desktop-session-refresh":
      return refresh(state, input);
    case "desktop-session-close":
      return close(state, input);
    case "desktop-own-workspace":
      return ownWorkspace(state, actor!);
    case "desktop-upload-url":
      return uploadUrl(input, actor!, base);
    default: {
      const handler = registered.get(name);
      if (handler !== undefined && (actor !== undefined || SESSIONLESS.has(name)))
        return handler({ state, input, actor: actor!, headers, base });
      // Every other named function and AI workflow answers the plain success envelope unless a
      // test scripted something else.
      return ok({ data: {} });
    }
  }
}

function requestCode(state: State, input: JsonObject): Answer {
  const en = english(input);
  const typed = typeof input.email === "string" ? input.email.trim() : "";
  if (!/^[^\s@]+@[^\s@]+$/.test(typed)) {
    return refuse(400, "INVALID_EMAIL", en ? "Enter a valid e-mail address." : "请填写有效的邮箱地址");
  }
  const email = normaliseEmail(typed);
  const code = {
    email,
    code: sixDigitCode(),
    lang: typeof input.lang === "string" ? input.lang : "",
    sentAt: new Date().toISOString(),
    expiresAtMs: Date.now() + state.settings.loginCodeTtlSeconds * 1000,
    attemptsLeft: state.settings.loginCodeMaxAttempts,
  };
  state.loginCodes.set(email, code);
  state.sentCodes.push(code);
  state.onCodeSent?.(email, code.code);
  if (state.sentCodes.length > 1000) state.sentCodes.shift();
  const minutes = Math.round(state.settings.loginCodeTtlSeconds / 60);
  // The local gateway sends no mail: saying a code went to the address would send the person to
  // an inbox that never gets it.
  if (state.onCodeSent !== undefined) {
    return ok({
      message: en
        ? `The local gateway sends no mail: the code for ${typed} is in the terminal scripts/run runs in. It is valid for ${minutes} minutes.`
        : `本地网关不发邮件：${typed} 的验证码打印在运行 scripts/run 的终端里，${minutes} 分钟内有效`,
    });
  }
  return ok({
    message: en
      ? `We sent a sign-in code to ${typed}. It is valid for ${minutes} minutes.`
      : `验证码已发到 ${typed}，${minutes} 分钟内有效`,
  });
}

function verifyCode(state: State, input: JsonObject): Answer {
  const en = english(input);
  const email = typeof input.email === "string" ? normaliseEmail(input.email) : "";
  const typed = typeof input.code === "string" ? input.code.trim() : "";
  const live = state.loginCodes.get(email);
  if (live === undefined || live.expiresAtMs <= Date.now()) {
    state.loginCodes.delete(email);
    return refuse(400, "CODE_EXPIRED", en ? "The code has expired. Request a new one." : "验证码已失效，请重新获取");
  }
  if (typed !== live.code) {
    live.attemptsLeft -= 1;
    if (live.attemptsLeft <= 0) state.loginCodes.delete(email);
    return refuse(400, "CODE_INVALID", en ? "The code is not right." : "验证码不对");
  }
  state.loginCodes.delete(email);
  const { user, created } = ensureUser(state, email);
  user.lang = en ? "en" : "zh";
  // A first sign-in is a sign-up: the account comes with its personal space, as the gateway makes
  // it (the desktop asks for it after a plain sign-in only, to repair an account that lacks it),
  // and the new user lands where the setting says (adding a mailbox, unless told otherwise).
  if (created) makeOwnWorkspace(state, user.profileId, user.email);
  const tokens = issueTokens(state, user);
  return ok({ ...tokens, user: { id: user.profileId, email: user.email }, ...(created ? { redirect: state.settings.newcomerLanding } : {}) });
}

function refreshTokenOf(input: JsonObject): string | undefined {
  return typeof input.refresh_token === "string" && input.refresh_token !== "" ? input.refresh_token : undefined;
}

function refresh(state: State, input: JsonObject): Answer {
  const token = refreshTokenOf(input);
  if (token === undefined) return refuse(400, "BAD_REQUEST", "refresh_token is missing");
  const outcome = rotateRefreshToken(state, token);
  if (!outcome.ok) {
    return {
      status: 401,
      body: { success: false, error: "SESSION_INVALID", code: `REFRESH_TOKEN_${outcome.reason.toUpperCase()}` },
    };
  }
  return ok(outcome.reply);
}

function close(state: State, input: JsonObject): Answer {
  const token = refreshTokenOf(input);
  if (token === undefined) return refuse(400, "BAD_REQUEST", "refresh_token is missing");
  // Signing out twice is not an error: the second call finds nothing left to revoke.
  return ok({ revoked: closeSession(state, token) });
}

function ownWorkspace(state: State, actor: Actor): Answer {
  const existing = state.ownWorkspaces.get(actor.profileId);
  if (existing !== undefined) return ok({ created: false, ...existing });
  const email = findUserByProfile(state, actor.profileId)?.email ?? actor.email;
  if (!state.users.has(email)) ensureUser(state, email, actor.profileId);
  return ok({ created: true, ...makeOwnWorkspace(state, actor.profileId, email) });
}

/** The personal space of a profile: an organization named after the address, with one "personal"
 * team the profile administers. The team's `space_kind` says "personal" as well: the screening
 * context and the works kit read that column, not `team_type`. The apps of the setting
 * `appsOnEverywhere` get enabled purchase rows. */
function makeOwnWorkspace(state: State, profileId: string, email: string): JsonObject {
  const organizationId = uuid();
  const teamId = uuid();
  insertRows(state, state.tables.get("organizations")!, [{ id: organizationId, name: email, created_at: dbTimestamp() }], undefined);
  insertRows(
    state,
    state.tables.get("teams")!,
    [{ id: teamId, organization_id: organizationId, name: "我的", team_type: "personal", space_kind: "personal", status: "active" }],
    undefined,
  );
  state.memberships.push({ profile_id: profileId, organization_id: organizationId, team_id: teamId, role: "team_admin" });
  insertRows(
    state,
    state.tables.get("team_members")!,
    [{ team_id: teamId, organization_id: organizationId, profile_id: profileId, role: "team_admin", status: "active" }],
    undefined,
  );
  // The apps every organization has on (the local gateway's bills and trips) are bought for the new
  // organization as well: the works kit reads the purchase rows, not the setting.
  insertRows(
    state,
    state.tables.get("organization_app_purchases")!,
    state.settings.appsOnEverywhere.map((app) => ({ organization_id: organizationId, app_id: app, enabled: true })),
    undefined,
  );
  const made = { organization_id: organizationId, team_id: teamId };
  state.ownWorkspaces.set(profileId, made);
  return made;
}

function uploadUrl(input: JsonObject, actor: Actor, base: string): Answer {
  const kind = input.kind;
  if (kind !== "log" && kind !== "crash") return refuse(400, "BAD_REQUEST", 'kind must be "log" or "crash"');
  const size = input.size;
  if (typeof size !== "number" || !Number.isInteger(size) || size < 0) {
    return refuse(400, "BAD_REQUEST", "size must be a whole number of bytes");
  }
  if (size > MAX_UPLOAD_BYTES) return refuse(413, "TOO_LARGE", "the upload is too large");
  const day = new Date().toISOString().slice(0, 10);
  const object = `${kind === "log" ? "logs" : "crashes"}/${day}/${actor.profileId}/${uuid()}.${kind === "log" ? "zip" : "json"}`;
  const contentType = kind === "log" ? "application/zip" : "application/json";
  return ok({
    upload_url: signUpload(base, object, contentType, size, kind),
    headers: { "Content-Type": contentType },
    object,
  });
}
