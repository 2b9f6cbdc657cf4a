// The stand-in's state kept in a file, for the local gateway `scripts/run` starts: people, their
// sessions, spaces, labels, works and mailbox rows survive a restart. Tests never use it; their
// stand-in starts empty every time.
//
// The file is written whole to a temporary file beside it, flushed to the disk and renamed over
// the old one, so whatever moment the process dies at, the file holds the last complete state.
// It is sealed with a key kept in the desktop keyring or a key file (state_key.ts): the state
// holds sessions and mailbox passwords. A plain file of an older run is read and sealed at once.

import { closeSync, fsyncSync, mkdirSync, openSync, readFileSync, readdirSync, renameSync, rmSync, writeSync } from "node:fs";
import { dirname, join } from "node:path";
import { Membership } from "./schema.js";
import { AccessTokenRecord, RefreshTokenRecord, State, User } from "./state.js";
import { KeyStore, StateKey, existingKey, newKey, seal, unseal } from "./state_key.js";
import { Json, JsonObject, Row, isObject } from "./util.js";

export const STATE_FILE = "state.json";
const VERSION = 1;
/** The version of the sealed envelope around a state of `VERSION`. */
const SEALED_VERSION = 2;

// The key of each state folder, found once per process.
const keys = new Map<string, StateKey>();

/** A part of the state a module keeps outside `State` (such as mailbox passwords). */
export interface SavedPart {
  save(state: State): Json;
  load(state: State, saved: Json): void;
}

const parts = new Map<string, SavedPart>();

/** Called by a module when it is imported, once per part name. */
export function registerSavedPart(name: string, part: SavedPart): void {
  parts.set(name, part);
}

const entries = <T>(map: Map<string, T>): Array<[string, T]> => [...map.entries()];

function snapshot(state: State): JsonObject {
  const extra: JsonObject = {};
  for (const [name, part] of parts) extra[name] = part.save(state);
  return {
    version: VERSION,
    rows: Object.fromEntries(state.rows) as unknown as Json,
    serials: entries(state.serials) as unknown as Json,
    users: entries(state.users) as unknown as Json,
    memberships: state.memberships as unknown as Json,
    accessTokens: entries(state.accessTokens) as unknown as Json,
    refreshTokens: entries(state.refreshTokens) as unknown as Json,
    ownWorkspaces: entries(state.ownWorkspaces) as unknown as Json,
    nextId: state.nextId,
    parts: extra,
  };
}

function restore(state: State, saved: JsonObject): void {
  if (saved.version !== VERSION) throw new Error(`unknown state version ${JSON.stringify(saved.version)}`);
  const pairs = <T>(value: Json | undefined): Array<[string, T]> => (Array.isArray(value) ? (value as unknown as Array<[string, T]>) : []);
  state.rows = new Map(Object.entries(isObject(saved.rows) ? saved.rows : {}) as Array<[string, Row[]]>);
  state.serials = new Map(pairs<number>(saved.serials));
  state.users = new Map(pairs<User>(saved.users));
  state.memberships = Array.isArray(saved.memberships) ? (saved.memberships as unknown as Membership[]) : [];
  state.accessTokens = new Map(pairs<AccessTokenRecord>(saved.accessTokens));
  state.refreshTokens = new Map(pairs<RefreshTokenRecord>(saved.refreshTokens));
  state.ownWorkspaces = new Map(pairs<JsonObject>(saved.ownWorkspaces));
  if (typeof saved.nextId === "number") state.nextId = saved.nextId;
  // Spaces saved before teams carried `space_kind` get it from their `team_type`.
  for (const team of state.rows.get("teams") ?? []) {
    if (team.space_kind === undefined) team.space_kind = team.team_type === "personal" ? "personal" : "team";
  }
  const extra = isObject(saved.parts) ? saved.parts : {};
  for (const [name, part] of parts) if (name in extra) part.load(state, extra[name]!);
}

/** Reads `dir`/state.json into `state`; false when there is none yet. A broken file is an error. */
export function loadState(state: State, dir: string): boolean {
  // Temporary files of a process that died while writing: never a state, only litter.
  try {
    for (const name of readdirSync(dir)) {
      if (name.startsWith(`${STATE_FILE}.`) && name.endsWith(".tmp")) rmSync(join(dir, name), { force: true });
    }
  } catch (err) {
    if ((err as NodeJS.ErrnoException).code !== "ENOENT") throw err;
  }
  let text: string;
  try {
    text = readFileSync(join(dir, STATE_FILE), "utf8");
  } catch (err) {
    if ((err as NodeJS.ErrnoException).code === "ENOENT") return false;
    throw err;
  }
  const saved = JSON.parse(text) as Json;
  if (!isObject(saved)) throw new Error(`${join(dir, STATE_FILE)} holds no state`);
  if (saved.version === SEALED_VERSION) {
    const store = saved.keyStore;
    if (store !== "keyring" && store !== "file") throw new Error(`${join(dir, STATE_FILE)} names no key store`);
    const key = existingKey(dir, store as KeyStore);
    const inner = JSON.parse(unseal(key.key, typeof saved.sealed === "string" ? saved.sealed : "")) as Json;
    if (!isObject(inner)) throw new Error(`${join(dir, STATE_FILE)} holds no state`);
    keys.set(dir, key);
    restore(state, inner);
    return true;
  }
  restore(state, saved);
  // A state written in the clear by an older run is sealed before anything else happens.
  saveState(state, dir);
  return true;
}

/**
 * Writes the state to `dir`/state.json, sealed, through a temporary file and a rename. The folder
 * and the file are the user's only (0700, 0600) as well.
 */
export function saveState(state: State, dir: string): void {
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  const file = join(dir, STATE_FILE);
  const temporary = `${file}.${process.pid}.tmp`;
  const fd = openSync(temporary, "w", 0o600);
  try {
    let key = keys.get(dir);
    if (key === undefined) {
      key = newKey(dir);
      keys.set(dir, key);
    }
    writeSync(fd, JSON.stringify({ version: SEALED_VERSION, keyStore: key.store, sealed: seal(key.key, JSON.stringify(snapshot(state))) }));
    fsyncSync(fd);
  } finally {
    closeSync(fd);
  }
  renameSync(temporary, file);
  // The rename itself reaches the disk with the folder's entry.
  const folder = openSync(dirname(file), "r");
  try {
    fsyncSync(folder);
  } finally {
    closeSync(folder);
  }
}

/**
 * Saves after changes: `changed()` asks for a save, which follows within `delayMs` and takes in
 * every change made meanwhile; `flush()` saves at once if a save is due (at stop).
 */
export function saveAfterChanges(state: State, dir: string, delayMs = 100): { changed(): void; flush(): void } {
  let timer: NodeJS.Timeout | undefined;
  const flush = (): void => {
    if (timer === undefined) return;
    clearTimeout(timer);
    timer = undefined;
    try {
      saveState(state, dir);
    } catch (err) {
      process.stderr.write(`standin: saving the state failed: ${err instanceof Error ? err.message : String(err)}\n`);
    }
  };
  return {
    changed() {
      if (timer === undefined) timer = setTimeout(flush, delayMs);
    },
    flush,
  };
}
