// Everything one stand-in holds between requests. `reset` brings it back to a fresh start.

import { Membership, TABLES, TableDef, defineTable } from "./schema.js";
import { Json, JsonObject, Row } from "./util.js";

export interface Settings {
  /** How a table, view or procedure request with a dead token is refused. */
  tableAuthRefusal: "http401" | "http403" | "envelope";
  /** Write the envelope's five-digit code as a JSON text ("40110") instead of a number. */
  envelopeCodeAsText: boolean;
  /** How a workflow post (AI workflow or session-bound named function) with a dead token is refused. */
  workflowAuthRefusal: "session_invalid" | "envelope" | "http401";
  /** Lifetime of issued access tokens, the "expires_in" of token replies. */
  accessTokenTtlSeconds: number;
  /** Lifetime of issued refresh tokens; null: until used or revoked. */
  refreshTokenTtlSeconds: number | null;
  loginCodeTtlSeconds: number;
  /** Wrong codes allowed before the code is void. */
  loginCodeMaxAttempts: number;
  /** Received requests kept for read-back; older ones are dropped first. */
  maxRecordedRequests: number;
  /** The stand-in's clock for the rows its triggers write (RFC 3339); null: the real time. */
  clock: string | null;
  /**
   * Reads of `email_messages` and the feed views leave out, for the caller, the mails that carry
   * a members-only label not listing the caller (a gateway that hides them itself).
   */
  hideMembersOnlyMail: boolean;
  /** One auto-assign rule name per team, compared lower-cased (mail.ts). */
  assignRuleNameIndex: boolean;
  /** One workflow suggestion row per team and label (mail_workflows.ts). */
  suggestionCacheUnique: boolean;
  /**
   * The read rule of `user_scenes` and `user_scene_versions` (see scenes.ts). Off: every scene
   * and version row is readable by every caller, as if the gateway left all hiding to the client.
   */
  sceneReadRule: boolean;
  /** A "*" in a like or ilike pattern also matches any run, as gateways that alias it to "%". */
  likeStarWildcard: boolean;
  /**
   * Rows equal under every sent order key come back in an order seeded afresh per request, as a
   * real database may return them; off, they keep their stored order.
   */
  shuffleOrderTies: boolean;
  /** The server's AI-screening switch that "desktop-shell" answers as `desktopScreening`. */
  desktopScreening: boolean;
  /** The server's usage-analytics switch that "desktop-shell" answers as `analyticsEnabled`; null: left out. */
  analyticsEnabled: boolean | null;
  /** The desktop's client key that "analytics-collect" takes from signed-out callers; "": none. */
  analyticsClientKey: string;
  /** The oldest desktop version the server accepts, answered by "desktop-shell" as `minDesktopVersion`; null: left out. */
  minDesktopVersion: string | null;
  /** Organizations not entitled to AI screening: the screening workflow refuses them with AI_FORBIDDEN. */
  aiScreeningRefusedOrganizations: string[];
  /** The AI workflows answer judgements made by plain rules (local_ai.ts), not an empty result. */
  ruleBasedAi: boolean;
  /** Apps switched on for every organization, besides the purchases rows say. */
  appsOnEverywhere: string[];
  /**
   * The most labels one team's catalogue holds: a caller's insert into `email_labels` past it
   * and a catalogue adjustment plan that would end past it are refused.
   */
  teamLabelLimit: number;
  /** The most live teams (personal spaces aside) one account may have ("chainLimit"). */
  teamChainLimit: number;
  /**
   * The chat platforms' directories hold every well-formed e-mail address and mobile number (the
   * local gateway, which has no chat platform to ask); off, only the seeded `standin_im_directory`.
   */
  openImDirectory: boolean;
  /** Where "desktop-login-verify" sends a user it has just created ("redirect"). */
  newcomerLanding: string;
  /**
   * The gateway's sender of due reminders and assignment notices, in-app only: a pending
   * `work_reminders` row whose time has come becomes a notification of its recipient when the
   * notifications are read (notifications.ts). Off, the rows wait for ever.
   */
  sendReminders: boolean;
}

export function defaultSettings(): Settings {
  return {
    tableAuthRefusal: "http401",
    envelopeCodeAsText: false,
    workflowAuthRefusal: "session_invalid",
    accessTokenTtlSeconds: 3600,
    refreshTokenTtlSeconds: null,
    loginCodeTtlSeconds: 600,
    loginCodeMaxAttempts: 5,
    maxRecordedRequests: 5000,
    clock: null,
    hideMembersOnlyMail: false,
    assignRuleNameIndex: true,
    suggestionCacheUnique: true,
    sceneReadRule: true,
    likeStarWildcard: false,
    shuffleOrderTies: false,
    desktopScreening: false,
    analyticsEnabled: null,
    analyticsClientKey: "",
    minDesktopVersion: null,
    aiScreeningRefusedOrganizations: [],
    ruleBasedAi: false,
    appsOnEverywhere: [],
    teamLabelLimit: 100,
    teamChainLimit: 10,
    openImDirectory: false,
    newcomerLanding: "/mailboxes?welcome=1",
    sendReminders: false,
  };
}

export interface User {
  email: string;
  profileId: string;
  /** The page language of the last sign-in, for what the gateway writes the person itself. */
  lang?: "zh" | "en";
}

export interface AccessTokenRecord {
  token: string;
  profileId: string;
  email: string;
  sessionId: string;
  expiresAtMs: number;
  revoked: boolean;
}

export interface RefreshTokenRecord {
  token: string;
  profileId: string;
  email: string;
  sessionId: string;
  expiresAtMs: number | null;
  /** live: may buy new tokens; used: already rotated; revoked: closed by sign-out or the control API. */
  state: "live" | "used" | "revoked";
}

export interface LoginCode {
  email: string;
  code: string;
  lang: string;
  sentAt: string;
  expiresAtMs: number;
  attemptsLeft: number;
}

export interface ScriptedReply {
  status?: number;
  headers?: Record<string, string>;
  /** JSON body; ignored when `bodyText` is given. */
  body?: Json;
  /** Raw body text, sent as is (for replies that are not JSON). */
  bodyText?: string;
  delayMs?: number;
}

export interface Script {
  id: number;
  /** "workflow": a named function or AI workflow by name; "rpc": a stored procedure by name. */
  target: "workflow" | "rpc";
  name: string;
  reply: ScriptedReply;
  /** Replies left; null: sticky, used after every counted script of the same name is spent. */
  remaining: number | null;
}

export interface Fault {
  id: number;
  /** Glob over the request path without its query; "*" matches any run of characters. */
  path: string;
  method: string | null;
  remaining: number | null;
  status?: number;
  headers?: Record<string, string>;
  body?: Json;
  bodyText?: string;
  /** The gateway's 200 error envelope with this five-digit code. */
  envelope?: number;
  delayMs?: number;
  /**
   * Hold each matching request until `POST /__standin/faults/<id>/release`, then serve it (with
   * the fault's other parts, if any). Two clients' requests thereby interleave as a test orders.
   */
  hold?: boolean;
  /** Never answer; the connection is held until the client gives up. */
  hang?: boolean;
  /** Answer a cut-off JSON body. */
  malformed?: boolean;
  /** Answer a valid JSON text of exactly this many bytes. */
  oversizeBytes?: number;
  /** Close the connection without any answer. */
  drop?: boolean;
  /** Serve the request (its writes happen), then close the connection without sending the answer. */
  dropAfter?: boolean;
  /** Answer a redirect to this address. */
  redirect?: string;
  /** Matching requests still let through untouched before the fault applies. */
  passLeft: number;
  /** A change of stored rows made just before the request is served (another client's write). */
  change?: FaultChange;
}

/** Rows changed (`where` pairs in the query convention, `set` values) or inserted, as the control API would. */
export interface FaultChange {
  table: string;
  where?: Array<[string, string]>;
  set?: Row;
  insert?: Row[];
}

export interface RecordedRequest {
  seq: number;
  at: string;
  method: string;
  path: string;
  /** The query pairs in the order they arrived. */
  query: Array<[string, string]>;
  search: string;
  headers: Record<string, string>;
  /** The parsed JSON body, the body text when it is not JSON, or null when there was none. */
  body: Json;
  bodyBytes: number;
  /** Milliseconds from the request's arrival to the end of its answer; absent until answered. */
  servedMs?: number;
}

export interface Upload {
  object: string;
  kind: string;
  contentType: string;
  bytes: Buffer;
  storedAt: string;
}

/** An open change-feed stream. */
export interface FeedStream {
  profileId: string;
  send(chunk: string | Buffer): void;
  close(): void;
}

/**
 * What modules keep per stand-in run outside the readable state (the secrets kept apart from every
 * readable column), each a map keyed by the state; a reset forgets it with the rest.
 */
const runStores: Array<WeakMap<State, unknown>> = [];

export function runStore<T>(): WeakMap<State, T> {
  const store = new WeakMap<State, T>();
  runStores.push(store);
  return store;
}

export class State {
  readonly project: string;
  settings: Settings = defaultSettings();
  tables = new Map<string, TableDef>();
  rows = new Map<string, Row[]>();
  serials = new Map<string, number>();
  users = new Map<string, User>();
  memberships: Membership[] = [];
  accessTokens = new Map<string, AccessTokenRecord>();
  refreshTokens = new Map<string, RefreshTokenRecord>();
  loginCodes = new Map<string, LoginCode>();
  sentCodes: LoginCode[] = [];
  scripts: Script[] = [];
  faults: Fault[] = [];
  requests: RecordedRequest[] = [];
  uploads = new Map<string, Upload>();
  /** Requests waiting on a `hold` fault, by fault id, and the faults already released. */
  holds = new Map<number, Array<() => void>>();
  releasedHolds = new Set<number>();
  streams = new Set<FeedStream>();
  /** Personal workspaces made by "desktop-own-workspace", by profile id. */
  ownWorkspaces = new Map<string, JsonObject>();
  nextId = 1;
  requestSeq = 0;
  /** Draws of the tie shuffle (`shuffleOrderTies`) since the last reset. */
  shuffleSeed = 0;
  /**
   * Counts the resets: a request that waited (a held or delayed fault) across a reset belongs to
   * a world that is gone and is dropped, never served into the fresh one.
   */
  generation = 0;
  /** Told of every sign-in code issued (the local gateway prints them); kept over `reset`. */
  onCodeSent: ((email: string, code: string) => void) | undefined;
  /** Told of every invitation made or sent again (the local gateway prints them); kept over `reset`. */
  onInvitation: ((email: string, teamName: string) => void) | undefined;
  /** A read that wrote (the reminder sender does): the state file is saved after it as after a write. */
  wroteOnRead = false;

  constructor(project: string) {
    this.project = project;
    this.reset();
  }

  reset(): void {
    this.generation += 1;
    for (const stream of this.streams) stream.close();
    this.streams.clear();
    this.settings = defaultSettings();
    this.tables = new Map(TABLES.map((t) => [t.name, defineTable(t)]));
    this.rows = new Map();
    this.serials = new Map();
    this.users = new Map();
    this.memberships = [];
    this.accessTokens = new Map();
    this.refreshTokens = new Map();
    this.loginCodes = new Map();
    this.sentCodes = [];
    this.scripts = [];
    this.faults = [];
    this.requests = [];
    this.uploads = new Map();
    this.releaseAllHolds();
    this.ownWorkspaces = new Map();
    this.shuffleSeed = 0;
    for (const store of runStores) store.delete(this);
  }

  /** Lets every held request go on (a reset never leaves a client waiting). */
  releaseAllHolds(): void {
    for (const waiters of this.holds?.values() ?? []) for (const go of waiters) go();
    this.holds = new Map();
    this.releasedHolds = new Set();
  }

  /** Milliseconds since the epoch by the stand-in's clock. */
  nowMs(): number {
    return this.settings.clock === null ? Date.now() : Date.parse(this.settings.clock);
  }

  tableRows(name: string): Row[] {
    let rows = this.rows.get(name);
    if (rows === undefined) {
      rows = [];
      this.rows.set(name, rows);
    }
    return rows;
  }

  record(request: Omit<RecordedRequest, "seq">): RecordedRequest {
    const recorded = { seq: ++this.requestSeq, ...request };
    this.requests.push(recorded);
    const excess = this.requests.length - this.settings.maxRecordedRequests;
    if (excess > 0) this.requests.splice(0, excess);
    return recorded;
  }
}
