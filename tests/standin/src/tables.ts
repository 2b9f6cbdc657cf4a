// The data-table interface under "/api/v1/<project>/": tables and views read and written with the
// query convention, and stored procedures under "rpc/".

import { checkAccessToken, tableRefusal } from "./auth.js";
import { Exchange, sendJson } from "./http.js";
import {
  GatewayFailure,
  TableQuery,
  columnsNamed,
  orderRows,
  parseTableQuery,
  starAsPercent,
  pgFailure,
  project,
  rowMatches,
} from "./query.js";
import { findRpc } from "./rpc.js";
import { Actor, TableDef, fillGeneratedColumns, findUpdateHook, findWriteCheck, mayChangeRow, rowAccessFor } from "./schema.js";
import { sendScripted, takeScript } from "./scripts.js";
import { State } from "./state.js";
import { Json, Row, dbTimestamp, isObject, uuid } from "./util.js";

/**
 * What a table does after a write through the table interface changed rows: one call per row,
 * with the row before (undefined for an insert) and after (undefined for a delete). Hooks stand
 * for the gateway's triggers (the handling history of `email_messages`, for one); they run inside
 * the same request, so a reader after the write already sees what they wrote. Writes made through
 * the control API run no hooks: they are the test's own seeding.
 */
export type AfterWriteHook = (ctx: { state: State; actor: Actor; before: Row | undefined; after: Row | undefined }) => void;

const afterWriteHooks = new Map<string, AfterWriteHook[]>();

export function registerAfterWrite(table: string, hook: AfterWriteHook): void {
  afterWriteHooks.set(table, [...(afterWriteHooks.get(table) ?? []), hook]);
}

function runAfterWrite(state: State, def: TableDef, actor: Actor, before: Row | undefined, after: Row | undefined): void {
  for (const hook of afterWriteHooks.get(def.name) ?? []) hook({ state, actor, before, after });
}

interface Prefer {
  return?: string;
  count?: string;
  resolution?: string;
}

function parsePrefer(header: string | undefined): Prefer {
  const prefer: Prefer = {};
  for (const item of (header ?? "").split(",")) {
    const [name, value] = item.trim().split("=", 2).map((s) => s.trim());
    if (name === "return" || name === "count" || name === "resolution") prefer[name] = value;
  }
  return prefer;
}

/**
 * What the gateway does before a table is read through the table interface: the local gateway's
 * sender of due reminders writes the notifications they became (notifications.ts).
 */
export type BeforeReadHook = (state: State) => void;

const beforeReadHooks = new Map<string, BeforeReadHook[]>();

export function registerBeforeRead(table: string, hook: BeforeReadHook): void {
  beforeReadHooks.set(table, [...(beforeReadHooks.get(table) ?? []), hook]);
}

/** Answers a request whose path lies under the table base; `rest` is the path after it and "/". */
export async function handleTableRequest(state: State, ex: Exchange, rest: string): Promise<void> {
  const auth = checkAccessToken(state, ex.headers);
  if (!auth.ok) {
    const refusal = tableRefusal(state, auth.reason);
    sendJson(ex.res, refusal.status, refusal.body, refusal.headers);
    return;
  }
  try {
    if (rest.startsWith("rpc/")) {
      await handleRpc(state, ex, rest.slice(4), auth.actor);
      return;
    }
    const def = state.tables.get(rest);
    if (def === undefined) {
      throw pgFailure(
        404,
        "PGRST205",
        `Could not find the table 'public.${rest}' in the schema cache`,
        `relation "public.${rest}" does not exist`,
      );
    }
    const query = parseTableQuery(ex.pairs);
    if (state.settings.likeStarWildcard) query.filters = starAsPercent(query.filters);
    if (def.columns !== undefined) {
      for (const column of columnsNamed(query)) requireColumn(def, column, "42703");
    }
    const prefer = parsePrefer(ex.headers["prefer"]);
    switch (ex.method) {
      case "GET":
        for (const hook of beforeReadHooks.get(def.name) ?? []) hook(state);
        return read(state, ex, def, query, prefer, auth.actor);
      case "POST":
        return insert(state, ex, def, query, prefer, auth.actor);
      case "PATCH":
        return update(state, ex, def, query, prefer, auth.actor);
      case "DELETE":
        return remove(state, ex, def, query, prefer, auth.actor);
      default:
        throw pgFailure(405, "PGRST117", `method ${ex.method} is not allowed on a table`);
    }
  } catch (err) {
    if (err instanceof GatewayFailure) {
      sendJson(ex.res, err.status, err.body);
      return;
    }
    throw err;
  }
}

function requireColumn(def: TableDef, column: string, code: "42703" | "PGRST204"): void {
  if (def.columns !== undefined && !def.columns.includes(column)) {
    throw code === "42703"
      ? pgFailure(400, "42703", `column ${def.name}.${column} does not exist`)
      : pgFailure(
          400,
          "PGRST204",
          `Could not find the '${column}' column of '${def.name}' in the schema cache`,
          `column ${def.name}.${column} does not exist`,
        );
  }
}

/** The rows of a table or view as the caller sees them. */
export function visibleRows(state: State, def: TableDef, actor: Actor): Row[] {
  if (def.compute !== undefined) return def.compute(state, actor);
  const access = rowAccessFor(state, def, actor);
  const rows = state.tableRows(def.name).filter((row) => access(row) !== "none");
  return def.narrow === undefined ? rows : def.narrow(state, actor, rows);
}

/** A copy of the rows in an order drawn from `seed` (Fisher-Yates over a small LCG). */
function seededShuffle(rows: Row[], seed: number): Row[] {
  const out = [...rows];
  let x = (seed * 2654435761) >>> 0 || 1;
  for (let i = out.length - 1; i > 0; i--) {
    x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
    const j = x % (i + 1);
    [out[i], out[j]] = [out[j]!, out[i]!];
  }
  return out;
}

function read(state: State, ex: Exchange, def: TableDef, query: TableQuery, prefer: Prefer, actor: Actor): void {
  const filtered = visibleRows(state, def, actor).filter((row) => rowMatches(row, query.filters));
  // The sort is stable, so rows shuffled before it come out of it with their ties shuffled.
  const matching = orderRows(
    state.settings.shuffleOrderTies && query.order.length > 0 ? seededShuffle(filtered, ++state.shuffleSeed) : filtered,
    query.order,
  );
  const end = query.limit === undefined ? undefined : query.offset + query.limit;
  const page = matching.slice(query.offset, end);
  const exact = prefer.count === "exact";
  const total = exact ? String(matching.length) : "*";
  const range = page.length === 0 ? `*/${total}` : `${query.offset}-${query.offset + page.length - 1}/${total}`;
  sendJson(
    ex.res,
    200,
    page.map((row) => project(row, query.select)),
    { "Content-Range": range, ...(exact ? { "Preference-Applied": "count=exact" } : {}) },
  );
}

function bodyJson(ex: Exchange): Json | undefined {
  if (ex.body.length > 0) {
    const type = ex.headers["content-type"] ?? "";
    if (!type.toLowerCase().startsWith("application/json")) {
      throw pgFailure(415, "PGRST107", `Content-Type must be application/json, not "${type}"`);
    }
  }
  try {
    return ex.json();
  } catch {
    throw pgFailure(400, "PGRST102", "Empty or invalid json");
  }
}

function refuseWrites(def: TableDef): void {
  if (def.readOnly) throw pgFailure(405, "PGRST117", `cannot change rows of the view ${def.name}`);
}

function denial(def: TableDef, access: "none" | "read"): GatewayFailure {
  return access === "none"
    ? pgFailure(403, "42501", `new row violates row-level security policy for table "${def.name}"`)
    : pgFailure(403, "42501", `permission denied for table ${def.name}`);
}

function constraintName(def: TableDef, columns: string[]): string {
  return columns === def.primaryKey ? `${def.name}_pkey` : `${def.name}_${columns.join("_")}_key`;
}

function keyOf(row: Row, columns: string[], nullsEqual = false): string | undefined {
  const values = columns.map((c) => row[c] ?? null);
  // Nulls are distinct from each other in a unique constraint, unless the table says otherwise
  // (as "NULLS NOT DISTINCT" would).
  return !nullsEqual && values.some((v) => v === null) ? undefined : JSON.stringify(values);
}

function sameKey(a: Row, b: Row, columns: string[], nullsEqual = false): boolean {
  const ka = keyOf(a, columns, nullsEqual);
  return ka !== undefined && ka === keyOf(b, columns, nullsEqual);
}

const isLive = (row: Row): boolean => row.deleted_at === undefined || row.deleted_at === null;

/** Every unique key of a table; `live` keys bind only rows whose `deleted_at` is null. */
function uniqueKeys(def: TableDef): Array<{ columns: string[]; live: boolean; nullsEqual: boolean }> {
  return [
    { columns: def.primaryKey, live: false, nullsEqual: false },
    ...def.unique.map((columns) => ({ columns, live: false, nullsEqual: def.nullsEqual })),
    ...def.liveUnique.map((columns) => ({ columns, live: true, nullsEqual: false })),
  ];
}

/**
 * The first constraint `row` breaks against `rows` (ignoring `self`), as a 409 failure. With
 * `before` (the row as it was), a key whose columns kept their values and liveness is not checked:
 * the stored rows held it once already.
 */
function conflict(def: TableDef, rows: Row[], row: Row, self?: Row, before?: Row): GatewayFailure | undefined {
  for (const { columns, live, nullsEqual } of uniqueKeys(def)) {
    if (live && !isLive(row)) continue;
    if (
      before !== undefined &&
      isLive(before) === isLive(row) &&
      keyOf(before, columns, true) === keyOf(row, columns, true)
    ) {
      continue;
    }
    const clash = rows.find(
      (other) => other !== self && (!live || isLive(other)) && sameKey(other, row, columns, nullsEqual),
    );
    if (clash !== undefined) return duplicateKey(def, row, columns);
  }
  return undefined;
}

function duplicateKey(def: TableDef, row: Row, columns: string[]): GatewayFailure {
  return pgFailure(
    409,
    "23505",
    `duplicate key value violates unique constraint "${constraintName(def, columns)}"`,
    `Key (${columns.join(", ")})=(${columns.map((c) => String(row[c])).join(", ")}) already exists.`,
  );
}

/**
 * The rows of a table by the text of each of its unique keys, so that a batch insert checks
 * each row in constant time instead of scanning the table (seeding 100,000 rows stays fast).
 */
class KeyIndex {
  private readonly keys: Array<{ columns: string[]; live: boolean; nullsEqual: boolean; rows: Map<string, Row> }>;

  constructor(private readonly def: TableDef, rows: Row[]) {
    this.keys = uniqueKeys(def).map((key) => ({ ...key, rows: new Map() }));
    for (const row of rows) this.add(row);
  }

  add(row: Row): void {
    for (const { columns, live, nullsEqual, rows } of this.keys) {
      if (live && !isLive(row)) continue;
      const key = keyOf(row, columns, nullsEqual);
      if (key !== undefined) rows.set(key, row);
    }
  }

  remove(row: Row): void {
    for (const { columns, nullsEqual, rows } of this.keys) {
      const key = keyOf(row, columns, nullsEqual);
      if (key !== undefined && rows.get(key) === row) rows.delete(key);
    }
  }

  /** The first constraint `row` breaks (ignoring `self`), as a 409 failure. */
  conflict(row: Row, self?: Row): GatewayFailure | undefined {
    for (const { columns, live, nullsEqual, rows } of this.keys) {
      if (live && !isLive(row)) continue;
      const key = keyOf(row, columns, nullsEqual);
      const clash = key === undefined ? undefined : rows.get(key);
      if (clash !== undefined && clash !== self) return duplicateKey(this.def, row, columns);
    }
    return undefined;
  }
}

function nextSerial(state: State, def: TableDef, rows: Row[]): number {
  const pk = def.primaryKey[0]!;
  let next = state.serials.get(def.name) ?? 0;
  for (const row of rows) {
    const v = row[pk];
    if (typeof v === "number" && v > next) next = v;
  }
  next += 1;
  state.serials.set(def.name, next);
  return next;
}

/** The row as the database stores it: a generated id, then the given columns, then defaults. */
function completeRow(state: State, def: TableDef, input: Row, rows: Row[]): Row {
  const row: Row = {};
  const pk = def.primaryKey.length === 1 ? def.primaryKey[0]! : undefined;
  if (pk !== undefined && (input[pk] === undefined || input[pk] === null)) {
    if (def.idKind === "uuid") row[pk] = uuid();
    else if (def.idKind === "serial") row[pk] = nextSerial(state, def, rows);
  }
  Object.assign(row, structuredClone(input));
  for (const [column, value] of Object.entries(def.defaults)) {
    if (row[column] === undefined) row[column] = value === "now" ? dbTimestamp() : structuredClone(value);
  }
  for (const column of def.primaryKey) {
    if (row[column] === undefined || row[column] === null) {
      throw pgFailure(400, "23502", `null value in column "${column}" of relation "${def.name}" violates not-null constraint`);
    }
  }
  return fillGeneratedColumns(def, row);
}

function inputRows(def: TableDef, body: Json | undefined): Row[] {
  const list = Array.isArray(body) ? body : body === undefined ? [] : [body];
  if (body === undefined || list.some((item) => !isObject(item))) {
    throw pgFailure(400, "PGRST102", "the body must be a JSON object or an array of objects");
  }
  const rows = list as Row[];
  for (const row of rows) for (const column of Object.keys(row)) requireColumn(def, column, "PGRST204");
  return rows;
}

/** Puts `rows` in place of a table's stored rows, one by one: spread as call arguments, a table
 * of some hundred thousand rows overflows the call stack. */
function replaceRows(stored: Row[], rows: Row[]): void {
  stored.length = rows.length;
  for (let i = 0; i < rows.length; i++) stored[i] = rows[i]!;
}

/**
 * Inserts rows as one statement: all go in, or none does. With `actor` the caller's row access
 * is checked; without (seeding through the control API) it is not. Answers the rows written.
 */
export function insertRows(
  state: State,
  def: TableDef,
  input: Row[],
  actor: Actor | undefined,
  resolution?: string,
  onConflict?: string[],
): Row[] {
  const stored = state.tableRows(def.name);
  const rows = [...stored];
  const written: Row[] = [];
  const target = onConflict ?? def.primaryKey;
  // A serial table whose only key is the number it hands out cannot clash with a stored row when
  // every input takes a new number: its index starts with the batch alone, so a log table (the
  // classifier's calls, thousands in a tidy) does not cost a pass over itself per insert.
  const pk = def.primaryKey.length === 1 ? def.primaryKey[0]! : undefined;
  const freshSerials =
    def.idKind === "serial" && pk !== undefined && def.unique.length === 0 && def.liveUnique.length === 0 &&
    resolution === undefined && input.every((given) => given[pk] === undefined || given[pk] === null);
  const index = new KeyIndex(def, freshSerials ? [] : rows);
  const accessOf = actor === undefined ? undefined : rowAccessFor(state, def, actor);
  for (const given of input) {
    const row = completeRow(state, def, given, rows);
    if (accessOf !== undefined && actor !== undefined) {
      const access = accessOf(row);
      if (access !== "write") throw denial(def, access);
      findWriteCheck(def.name)?.({ state, actor, method: "POST", after: row, rows });
    }
    if (resolution === "merge-duplicates" || resolution === "ignore-duplicates") {
      const existing = rows.find((other) => sameKey(other, row, target));
      if (existing !== undefined) {
        if (resolution === "ignore-duplicates") continue;
        if (accessOf !== undefined) {
          const access = accessOf(existing);
          if (access !== "write") throw denial(def, access);
        }
        const merged: Row = fillGeneratedColumns(def, { ...existing, ...structuredClone(given) });
        const clash = index.conflict(merged, existing);
        if (clash !== undefined) throw clash;
        rows[rows.indexOf(existing)] = merged;
        index.remove(existing);
        index.add(merged);
        written.push(merged);
        continue;
      }
    }
    const clash = index.conflict(row);
    if (clash !== undefined) throw clash;
    rows.push(row);
    index.add(row);
    written.push(row);
  }
  replaceRows(stored, rows);
  return written;
}

function answerWritten(ex: Exchange, prefer: Prefer, query: TableQuery, rows: Row[], status: number, emptyStatus: number): void {
  if (prefer.return === "representation") {
    sendJson(ex.res, status, rows.map((row) => project(row, query.select)), { "Preference-Applied": "return=representation" });
  } else {
    sendJson(ex.res, emptyStatus, undefined, prefer.return === "minimal" ? { "Preference-Applied": "return=minimal" } : {});
  }
}

function insert(state: State, ex: Exchange, def: TableDef, query: TableQuery, prefer: Prefer, actor: Actor): void {
  refuseWrites(def);
  if (query.filters.length > 0) throw pgFailure(400, "PGRST100", "an insert takes no filters");
  const rows = insertRows(state, def, inputRows(def, bodyJson(ex)), actor, prefer.resolution, query.onConflict);
  for (const row of rows) runAfterWrite(state, def, actor, undefined, row);
  answerWritten(ex, prefer, query, rows, 201, 201);
}

function update(state: State, ex: Exchange, def: TableDef, query: TableQuery, prefer: Prefer, actor: Actor): void {
  refuseWrites(def);
  const body = bodyJson(ex);
  if (!isObject(body)) throw pgFailure(400, "PGRST102", "an update body must be one JSON object");
  for (const column of Object.keys(body)) requireColumn(def, column, "PGRST204");
  const stored = state.tableRows(def.name);
  const rows = [...stored];
  const written: Row[] = [];
  const previous: Row[] = [];
  const hook = findUpdateHook(def.name);
  const accessOf = rowAccessFor(state, def, actor);
  for (const row of visibleRows(state, def, actor).filter((r) => rowMatches(r, query.filters))) {
    const access = accessOf(row);
    if (access !== "write") throw denial(def, access);
    if (!mayChangeRow(def, row, actor, state.memberships, "PATCH")) throw denial(def, "read");
    const changed: Row = { ...row, ...structuredClone(body) };
    if (hook !== undefined) hook(row, changed, { state, actor });
    fillGeneratedColumns(def, changed);
    const after = accessOf(changed);
    if (after !== "write") throw denial(def, "none");
    findWriteCheck(def.name)?.({ state, actor, method: "PATCH", before: row, after: changed, rows: stored });
    for (const column of def.primaryKey) {
      if (changed[column] === null || changed[column] === undefined) {
        throw pgFailure(400, "23502", `null value in column "${column}" of relation "${def.name}" violates not-null constraint`);
      }
    }
    rows[rows.indexOf(row)] = changed;
    written.push(changed);
    previous.push(row);
  }
  // A row that keeps a key is not checked on it: a written row that moved onto that key meets it
  // in its own check.
  written.forEach((row, i) => {
    const clash = conflict(def, rows, row, row, previous[i]);
    if (clash !== undefined) throw clash;
  });
  replaceRows(stored, rows);
  written.forEach((row, i) => runAfterWrite(state, def, actor, previous[i], row));
  answerWritten(ex, prefer, query, written, 200, 204);
}

/**
 * The control API's change of stored rows: every row matching the filters (no access check, no
 * hooks) takes the new values. Answers the changed rows.
 */
export function changeRows(state: State, def: TableDef, pairs: Array<[string, string]>, values: Row): Row[] {
  const query = parseTableQuery(pairs);
  const stored = state.tableRows(def.name);
  const changed: Row[] = [];
  stored.forEach((row, i) => {
    if (!rowMatches(row, query.filters)) return;
    stored[i] = fillGeneratedColumns(def, { ...row, ...structuredClone(values) });
    changed.push(stored[i]!);
  });
  return changed;
}

function remove(state: State, ex: Exchange, def: TableDef, query: TableQuery, prefer: Prefer, actor: Actor): void {
  refuseWrites(def);
  const targets = visibleRows(state, def, actor).filter((r) => rowMatches(r, query.filters));
  const accessOf = rowAccessFor(state, def, actor);
  const check = findWriteCheck(def.name);
  for (const row of targets) {
    const access = accessOf(row);
    if (access !== "write") throw denial(def, access);
    if (!mayChangeRow(def, row, actor, state.memberships, "DELETE")) throw denial(def, "read");
    check?.({ state, actor, method: "DELETE", before: row, rows: state.tableRows(def.name) });
  }
  refuseReferredDeletes(state, def, targets);
  const doomed = new Set(targets);
  const stored = state.tableRows(def.name);
  replaceRows(stored, stored.filter((row) => !doomed.has(row)));
  for (const row of targets) runAfterWrite(state, def, actor, row, undefined);
  answerWritten(ex, prefer, query, targets, 200, 204);
}

/** A row that another table's reference still points to is not deleted (a restricting foreign key). */
function refuseReferredDeletes(state: State, def: TableDef, targets: Row[]): void {
  if (targets.length === 0) return;
  for (const other of state.tables.values()) {
    for (const ref of other.references) {
      if (ref.table !== def.name) continue;
      const refColumn = ref.refColumn ?? "id";
      const referred = new Set<Json>();
      for (const row of targets) if (row[refColumn] !== null && row[refColumn] !== undefined) referred.add(row[refColumn]!);
      if (!state.tableRows(other.name).some((row) => row[ref.column] !== undefined && referred.has(row[ref.column]!))) continue;
      throw pgFailure(
        409,
        "23503",
        `update or delete on table "${def.name}" violates foreign key constraint "${other.name}_${ref.column}_fkey" on table "${other.name}"`,
        `Key (${refColumn}) is still referenced from table "${other.name}".`,
      );
    }
  }
}

async function handleRpc(state: State, ex: Exchange, name: string, actor: Actor): Promise<void> {
  if (!/^[a-z_][a-z0-9_]*$/.test(name)) {
    throw pgFailure(404, "PGRST202", `Could not find the function public.${name}`);
  }
  if (ex.method !== "POST") throw pgFailure(405, "PGRST117", `call procedures with POST, not ${ex.method}`);
  const body = bodyJson(ex);
  const args = body === undefined ? {} : body;
  if (!isObject(args)) throw pgFailure(400, "PGRST102", "procedure arguments must be one JSON object");
  const scripted = takeScript(state, "rpc", name);
  if (scripted !== undefined) {
    await sendScripted(ex, scripted, null);
    return;
  }
  const handler = findRpc(name);
  if (handler === undefined) {
    throw pgFailure(404, "PGRST202", `Could not find the function public.${name} in the schema cache`);
  }
  const result = await handler({ state, actor, args });
  if (result === undefined) sendJson(ex.res, 204, undefined);
  else sendJson(ex.res, 200, result);
}
