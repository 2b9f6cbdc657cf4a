// Users, sessions and tokens, and the gateway's refusals of a dead access token.

import { bearerToken } from "./http.js";
import { Actor } from "./schema.js";
import { State, User } from "./state.js";
import { Json, JsonObject, secret, uuid } from "./util.js";

export type TokenCheck =
  | { ok: true; actor: Actor; token: string }
  | { ok: false; reason: "missing" | "expired" | "unknown" };

/**
 * Checks the request's bearer token: it must be one this stand-in issued or was given, not
 * revoked and not past its expiry. When "X-Mail-Session" is sent it must carry the same token.
 */
export function checkAccessToken(state: State, headers: Record<string, string>): TokenCheck {
  const token = bearerToken(headers);
  if (token === undefined) return { ok: false, reason: "missing" };
  const mailSession = headers["x-mail-session"];
  if (mailSession !== undefined && mailSession !== token) return { ok: false, reason: "unknown" };
  const record = state.accessTokens.get(token);
  if (record === undefined || record.revoked) return { ok: false, reason: "unknown" };
  if (record.expiresAtMs <= Date.now()) return { ok: false, reason: "expired" };
  return { ok: true, actor: { profileId: record.profileId, email: record.email }, token };
}

export interface Reply {
  status: number;
  body: Json;
  headers?: Record<string, string>;
}

function envelopeCode(state: State, reason: "missing" | "expired" | "unknown"): Json {
  // 40110: the token has expired; 40111: the gateway does not know the token at all.
  const code = reason === "expired" ? 40110 : 40111;
  return state.settings.envelopeCodeAsText ? String(code) : code;
}

function refusalText(reason: "missing" | "expired" | "unknown"): string {
  return reason === "expired" ? "access token expired" : reason === "missing" ? "access token missing" : "access token not recognised";
}

/** The refusal of a table, view or procedure request whose token is dead. */
export function tableRefusal(state: State, reason: "missing" | "expired" | "unknown"): Reply {
  switch (state.settings.tableAuthRefusal) {
    case "http403":
      return { status: 403, body: { code: "42501", details: null, hint: null, message: refusalText(reason) } };
    case "envelope":
      return { status: 200, body: { code: envelopeCode(state, reason), message: refusalText(reason) } };
    case "http401":
      return {
        status: 401,
        body: { code: "PGRST301", details: null, hint: null, message: refusalText(reason) },
        headers: { "WWW-Authenticate": 'Bearer error="invalid_token"' },
      };
  }
}

/** The refusal of a workflow post (AI workflow or session-bound named function) whose token is dead. */
export function workflowRefusal(state: State, reason: "missing" | "expired" | "unknown"): Reply {
  switch (state.settings.workflowAuthRefusal) {
    case "envelope":
      return { status: 200, body: { success: false, code: envelopeCode(state, reason), message: refusalText(reason) } };
    case "http401":
      return { status: 401, body: { success: false, error: "unauthorized", message: refusalText(reason) } };
    case "session_invalid":
      return { status: 401, body: { success: false, error: "SESSION_INVALID", message: refusalText(reason) } };
  }
}

export function normaliseEmail(email: string): string {
  return email.trim().toLowerCase();
}

export function findUserByProfile(state: State, profileId: string): User | undefined {
  for (const user of state.users.values()) if (user.profileId === profileId) return user;
  return undefined;
}

/** The user of an e-mail address, made (with a profiles row) when it is new. */
export function ensureUser(
  state: State,
  email: string,
  profileId?: string,
  displayName = "",
): { user: User; created: boolean } {
  const key = normaliseEmail(email);
  const existing = state.users.get(key);
  if (existing !== undefined) return { user: existing, created: false };
  const user: User = { email: key, profileId: profileId ?? uuid() };
  state.users.set(key, user);
  const profiles = state.tableRows("profiles");
  if (!profiles.some((row) => row.id === user.profileId)) {
    profiles.push({ id: user.profileId, email: key, display_name: displayName });
  }
  return { user, created: true };
}

export interface IssueOptions {
  accessToken?: string;
  refreshToken?: string;
  /** Seconds until the access token expires; negative gives one that has already expired. */
  expiresIn?: number;
  /** Seconds until the refresh token expires; null or absent: the setting's lifetime. */
  refreshExpiresIn?: number | null;
  sessionId?: string;
}

export interface TokenReply extends JsonObject {
  access_token: string;
  refresh_token: string;
  expires_in: number;
  token_type: string;
  expires_at: number;
}

/** Starts (or continues) a session for the user with a new access and refresh token. */
export function issueTokens(state: State, user: User, options: IssueOptions = {}): TokenReply {
  const now = Date.now();
  const expiresIn = options.expiresIn ?? state.settings.accessTokenTtlSeconds;
  const refreshTtl =
    options.refreshExpiresIn !== undefined ? options.refreshExpiresIn : state.settings.refreshTokenTtlSeconds;
  const sessionId = options.sessionId ?? uuid();
  const access = options.accessToken ?? secret(32);
  const refresh = options.refreshToken ?? secret(32);
  state.accessTokens.set(access, {
    token: access,
    profileId: user.profileId,
    email: user.email,
    sessionId,
    expiresAtMs: now + expiresIn * 1000,
    revoked: false,
  });
  state.refreshTokens.set(refresh, {
    token: refresh,
    profileId: user.profileId,
    email: user.email,
    sessionId,
    expiresAtMs: refreshTtl === null ? null : now + refreshTtl * 1000,
    state: "live",
  });
  return {
    access_token: access,
    refresh_token: refresh,
    expires_in: expiresIn,
    token_type: "bearer",
    expires_at: Math.floor(now / 1000) + expiresIn,
  };
}

export type RotateOutcome =
  | { ok: true; reply: TokenReply }
  | { ok: false; reason: "unknown" | "used" | "revoked" | "expired" };

/**
 * Buys new tokens with a refresh token. The refresh token is spent: using it again is refused.
 * Access tokens issued earlier in the session stay valid until they expire.
 */
export function rotateRefreshToken(state: State, token: string): RotateOutcome {
  const record = state.refreshTokens.get(token);
  if (record === undefined) return { ok: false, reason: "unknown" };
  if (record.state !== "live") return { ok: false, reason: record.state };
  if (record.expiresAtMs !== null && record.expiresAtMs <= Date.now()) return { ok: false, reason: "expired" };
  const user = findUserByProfile(state, record.profileId) ?? { email: record.email, profileId: record.profileId };
  record.state = "used";
  return { ok: true, reply: issueTokens(state, user, { sessionId: record.sessionId }) };
}

/** Ends the session of a refresh token: it and every access token of the session stop working. */
export function closeSession(state: State, token: string): boolean {
  const record = state.refreshTokens.get(token);
  if (record === undefined || record.state !== "live") return false;
  revokeSession(state, record.sessionId);
  return true;
}

export function revokeSession(state: State, sessionId: string): void {
  for (const r of state.refreshTokens.values()) if (r.sessionId === sessionId && r.state === "live") r.state = "revoked";
  for (const a of state.accessTokens.values()) if (a.sessionId === sessionId) a.revoked = true;
}
