// Injected faults: a test names a path pattern and what should go wrong there.

import { Exchange, sendJson, sendText } from "./http.js";
import { Fault, FaultChange, State } from "./state.js";
import { changeRows, insertRows } from "./tables.js";
import { Row, globMatch, isObject, sleep } from "./util.js";

/**
 * Takes the first fault that matches the request, spending one of its uses. A fault that still
 * lets requests through (`passLeft`) counts this one and lets it be served untouched.
 */
export function takeFault(state: State, method: string, path: string): Fault | undefined {
  const fault = state.faults.find(
    (f) => (f.method === null || f.method === method) && globMatch(f.path, path),
  );
  if (fault === undefined) return undefined;
  if (fault.passLeft > 0) {
    fault.passLeft -= 1;
    return undefined;
  }
  if (fault.remaining !== null) {
    fault.remaining -= 1;
    if (fault.remaining <= 0) state.faults.splice(state.faults.indexOf(fault), 1);
  }
  return fault;
}

/** Lets the requests held by fault `id` go on, and every later one it matches. Answers how many waited. */
export function releaseHold(state: State, id: number): number {
  const waiters = state.holds.get(id) ?? [];
  state.holds.delete(id);
  state.releasedHolds.add(id);
  for (const go of waiters) go();
  return waiters.length;
}

/** Runs a fault's change of stored rows, as another client's write just before this request. */
function runChange(state: State, change: FaultChange): void {
  const def = state.tables.get(change.table);
  if (def === undefined) return;
  if (change.set !== undefined) changeRows(state, def, change.where ?? [], change.set);
  if (change.insert !== undefined) insertRows(state, def, change.insert, undefined);
}

/**
 * True when the fault itself answered (or withheld the answer); false when only a delay or a
 * change of rows was asked for and the request is to be served normally.
 */
export async function applyFault(state: State, ex: Exchange, fault: Fault): Promise<boolean> {
  const generation = state.generation;
  if (fault.hold && !state.releasedHolds.has(fault.id)) {
    await new Promise<void>((go) => state.holds.set(fault.id, [...(state.holds.get(fault.id) ?? []), go]));
  }
  if (fault.delayMs !== undefined && fault.delayMs > 0) await sleep(fault.delayMs);
  if (ex.res.destroyed) return true;
  // Reset while it waited: its world is gone, and serving it would write into the fresh one.
  if (state.generation !== generation) {
    ex.req.socket.destroy();
    return true;
  }
  if (fault.change !== undefined) runChange(state, fault.change);
  const headers = fault.headers ?? {};
  if (fault.hang) {
    // Hold the connection without a byte of answer until the client gives up or the stand-in stops.
    return true;
  }
  if (fault.drop) {
    ex.req.socket.destroy();
    return true;
  }
  if (fault.dropAfter) {
    // The handler runs as usual; whatever it answers is thrown away with the connection.
    const res = ex.res;
    res.writeHead = (() => res) as typeof res.writeHead;
    res.write = (() => true) as typeof res.write;
    res.end = (() => {
      ex.req.socket.destroy();
      return res;
    }) as typeof res.end;
    return false;
  }
  if (fault.redirect !== undefined) {
    sendJson(ex.res, fault.status ?? 302, { message: "moved" }, { Location: fault.redirect, ...headers });
    return true;
  }
  if (fault.malformed) {
    sendText(ex.res, fault.status ?? 200, '{"data": [{"id": "', "application/json; charset=utf-8", headers);
    return true;
  }
  if (fault.oversizeBytes !== undefined) {
    streamOversize(ex, fault.status ?? 200, fault.oversizeBytes, headers);
    return true;
  }
  if (fault.envelope !== undefined) {
    sendJson(ex.res, fault.status ?? 200, { code: fault.envelope, message: "injected gateway code" }, headers);
    return true;
  }
  if (fault.bodyText !== undefined) {
    sendText(ex.res, fault.status ?? 500, fault.bodyText, "application/json; charset=utf-8", headers);
    return true;
  }
  if (fault.status !== undefined || fault.body !== undefined) {
    sendJson(ex.res, fault.status ?? 500, fault.body ?? { message: "injected fault" }, headers);
    return true;
  }
  return false;
}

/** A valid JSON text of exactly `size` bytes (at least 2), sent in chunks as the client reads. */
function streamOversize(ex: Exchange, status: number, size: number, headers: Record<string, string>): void {
  const total = Math.max(2, size);
  ex.res.writeHead(status, {
    "Content-Type": "application/json; charset=utf-8",
    "Content-Length": String(total),
    ...headers,
  });
  const chunk = Buffer.alloc(64 * 1024, "x");
  let left = total - 2;
  ex.res.write('"');
  const pump = (): void => {
    while (left > 0) {
      const piece = left >= chunk.length ? chunk : chunk.subarray(0, left);
      left -= piece.length;
      if (!ex.res.write(piece)) {
        ex.res.once("drain", pump);
        return;
      }
    }
    ex.res.end('"');
  };
  pump();
}

/** Reads a fault posted to the control API; throws an Error with a readable text when it is unusable. */
export function parseFault(input: unknown, id: number): Fault {
  if (!isObject(input)) throw new Error("a fault must be a JSON object");
  const path = input.path;
  if (typeof path !== "string" || path === "") throw new Error('a fault needs "path", a glob over request paths');
  const fault: Fault = {
    id,
    path,
    method: typeof input.method === "string" ? input.method.toUpperCase() : null,
    remaining: input.times === undefined || input.times === null ? null : Number(input.times),
    passLeft: 0,
  };
  if (fault.remaining !== null && (!Number.isInteger(fault.remaining) || fault.remaining < 1)) {
    throw new Error('"times" must be a whole number of at least 1 (leave it out for a fault that stays)');
  }
  const int = (name: string, min: number, max: number): number | undefined => {
    const v = input[name];
    if (v === undefined || v === null) return undefined;
    if (typeof v !== "number" || !Number.isInteger(v) || v < min || v > max) {
      throw new Error(`"${name}" must be a whole number from ${min} to ${max}`);
    }
    return v;
  };
  fault.status = int("status", 100, 999);
  fault.delayMs = int("delayMs", 0, 3_600_000);
  fault.oversizeBytes = int("oversizeBytes", 2, 1024 * 1024 * 1024);
  fault.envelope = int("envelope", 10000, 99999);
  if (input.headers !== undefined) {
    if (!isObject(input.headers) || Object.values(input.headers).some((v) => typeof v !== "string")) {
      throw new Error('"headers" must be an object of texts');
    }
    fault.headers = input.headers as Record<string, string>;
  }
  if (input.body !== undefined) fault.body = input.body;
  if (input.bodyText !== undefined) {
    if (typeof input.bodyText !== "string") throw new Error('"bodyText" must be a text');
    fault.bodyText = input.bodyText;
  }
  if (input.redirect !== undefined) {
    if (typeof input.redirect !== "string") throw new Error('"redirect" must be an address');
    fault.redirect = input.redirect;
  }
  fault.passLeft = int("skip", 0, 1_000_000) ?? 0;
  if (input.change !== undefined) fault.change = parseChange(input.change);
  fault.hang = input.hang === true;
  fault.hold = input.hold === true;
  fault.malformed = input.malformed === true;
  fault.drop = input.drop === true;
  fault.dropAfter = input.dropAfter === true;
  return fault;
}

function parseChange(input: unknown): FaultChange {
  if (!isObject(input) || typeof input.table !== "string") {
    throw new Error('"change" must be {"table", "where"?, "set"?, "insert"?}');
  }
  const change: FaultChange = { table: input.table };
  if (input.where !== undefined) {
    const where = isObject(input.where) ? Object.entries(input.where) : input.where;
    if (!Array.isArray(where) || where.some((p) => !Array.isArray(p) || p.length !== 2 || p.some((x) => typeof x !== "string"))) {
      throw new Error('"change.where" must be query pairs, as an object or [[key, value]…] of texts');
    }
    change.where = where as Array<[string, string]>;
  }
  if (input.set !== undefined) {
    if (!isObject(input.set)) throw new Error('"change.set" must be an object of new values');
    change.set = input.set;
  }
  if (input.insert !== undefined) {
    const rows = Array.isArray(input.insert) ? input.insert : [input.insert];
    if (rows.some((r) => !isObject(r))) throw new Error('"change.insert" must be a row or rows');
    change.insert = rows as Row[];
  }
  return change;
}
