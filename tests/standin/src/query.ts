// The gateway's query convention for tables and views: filter keys "column.operator" whose value
// is the plain operand, plus "select", "order", "limit", "offset" (and "on_conflict" for upserts).
// Comparisons follow SQL: a null column is unknown under every operator except "is".

import { Json, JsonObject, Row, compareCodePoints, isObject, timestampNanos } from "./util.js";

/** A refusal in the database's own error form: {"code", "details", "hint", "message"}. */
export class GatewayFailure extends Error {
  constructor(
    readonly status: number,
    readonly body: JsonObject,
  ) {
    super(typeof body.message === "string" ? body.message : `HTTP ${status}`);
  }
}

export function pgFailure(
  status: number,
  code: string,
  message: string,
  details: string | null = null,
  hint: string | null = null,
): GatewayFailure {
  return new GatewayFailure(status, { code, details, hint, message });
}

export const OPERATORS = ["eq", "neq", "gt", "gte", "lt", "lte", "is", "in", "like", "ilike"] as const;
export type Operator = (typeof OPERATORS)[number];

export interface Filter {
  column: string;
  op: Operator;
  operand: string;
}

export interface OrderKey {
  column: string;
  descending: boolean;
  nullsFirst: boolean;
}

export interface TableQuery {
  filters: Filter[];
  /** Columns to return in this order; undefined means every column ("*"). */
  select: string[] | undefined;
  order: OrderKey[];
  limit: number | undefined;
  offset: number;
  onConflict: string[] | undefined;
}

const RESERVED = new Set(["select", "order", "limit", "offset", "on_conflict"]);

/** Reads the query pairs of a table request. Throws `GatewayFailure` 400 on anything malformed. */
export function parseTableQuery(pairs: Array<[string, string]>): TableQuery {
  const query: TableQuery = {
    filters: [],
    select: undefined,
    order: [],
    limit: undefined,
    offset: 0,
    onConflict: undefined,
  };
  const seen = new Set<string>();
  for (const [key, value] of pairs) {
    if (seen.has(key)) {
      throw pgFailure(400, "PGRST100", `query key "${key}" given more than once`);
    }
    seen.add(key);
    if (RESERVED.has(key)) {
      switch (key) {
        case "select":
          query.select = parseSelect(value);
          break;
        case "order":
          query.order = parseOrder(value);
          break;
        case "limit":
          query.limit = parseCount(key, value);
          break;
        case "offset":
          query.offset = parseCount(key, value);
          break;
        case "on_conflict":
          query.onConflict = value.split(",").map((c) => c.trim()).filter((c) => c !== "");
          break;
      }
      continue;
    }
    const dot = key.lastIndexOf(".");
    if (dot <= 0 || dot === key.length - 1) {
      throw pgFailure(400, "PGRST100", `query key "${key}" is not "column.operator"`);
    }
    const op = key.slice(dot + 1);
    if (!(OPERATORS as readonly string[]).includes(op)) {
      throw pgFailure(400, "PGRST100", `unknown operator "${op}" in "${key}"`);
    }
    if (op === "is" && !["null", "not.null", "true", "false"].includes(value)) {
      throw pgFailure(400, "PGRST100", `"is" takes null, not.null, true or false, not "${value}"`);
    }
    if (op === "like" || op === "ilike") likePattern(value); // rejects a trailing escape early
    query.filters.push({ column: key.slice(0, dot), op: op as Operator, operand: value });
  }
  return query;
}

function parseSelect(value: string): string[] | undefined {
  const columns = value.split(",").map((c) => c.trim()).filter((c) => c !== "");
  return columns.includes("*") ? undefined : columns;
}

function parseOrder(value: string): OrderKey[] {
  return value.split(",").map((item) => {
    const parts = item.trim().split(".");
    const column = parts[0] ?? "";
    if (column === "" || parts.length > 3) {
      throw pgFailure(400, "PGRST100", `order "${item}" is not "column.asc" or "column.desc"`);
    }
    let descending = false;
    let nulls: boolean | undefined;
    for (const word of parts.slice(1)) {
      if (word === "asc") descending = false;
      else if (word === "desc") descending = true;
      else if (word === "nullsfirst") nulls = true;
      else if (word === "nullslast") nulls = false;
      else throw pgFailure(400, "PGRST100", `order "${item}" has an unknown word "${word}"`);
    }
    // The database's default: nulls sort as larger than every value.
    return { column, descending, nullsFirst: nulls ?? descending };
  });
}

function parseCount(key: string, value: string): number {
  if (!/^\d{1,15}$/.test(value)) {
    throw pgFailure(400, "PGRST100", `"${key}" must be a non-negative whole number, not "${value}"`);
  }
  return Number(value);
}

/** Every column a query names, for tables that declare their columns. */
export function columnsNamed(query: TableQuery): string[] {
  return [
    ...query.filters.map((f) => f.column),
    ...(query.select ?? []),
    ...query.order.map((o) => o.column),
    ...(query.onConflict ?? []),
  ];
}

function cell(row: Row, column: string): Json {
  const value = row[column];
  return value === undefined ? null : value;
}

/**
 * The filters with every unescaped "*" of a like or ilike pattern read as "%", as gateways that
 * alias the two do (the `likeStarWildcard` setting).
 */
export function starAsPercent(filters: Filter[]): Filter[] {
  return filters.map((f) => {
    if (f.op !== "like" && f.op !== "ilike") return f;
    let operand = "";
    for (let i = 0; i < f.operand.length; i++) {
      const c = f.operand[i]!;
      if (c === "\\" && i + 1 < f.operand.length) operand += c + f.operand[++i]!;
      else operand += c === "*" ? "%" : c;
    }
    return { ...f, operand };
  });
}

export function rowMatches(row: Row, filters: Filter[]): boolean {
  return filters.every((f) => filterMatches(cell(row, f.column), f));
}

function filterMatches(value: Json, f: Filter): boolean {
  switch (f.op) {
    case "is":
      if (f.operand === "null") return value === null;
      if (f.operand === "not.null") return value !== null;
      return value === (f.operand === "true");
    case "in": {
      if (value === null) return false;
      // The convention joins the list with commas, without brackets or quoting; an empty
      // value is an empty list and matches nothing.
      if (f.operand === "") return false;
      const items = inItems(f.operand);
      // A text that is no timestamp equals only itself: one look in the set, where comparing it
      // with every item cost a write by id over a large table a pass per id.
      if (typeof value === "string") {
        if (items.texts.has(value)) return true;
        if (timestampNanos(value) === undefined) return false;
      }
      return items.list.some((item) => compareWith(value, item, f) === 0);
    }
    case "like":
    case "ilike":
      if (value === null) return false;
      if (typeof value !== "string") {
        throw pgFailure(400, "42883", `operator does not exist: ${typeName(value)} ~~ unknown (${f.column})`);
      }
      return likeMatches(likePattern(f.operand, f.op === "ilike"), f.op === "ilike" ? value.toLowerCase() : value);
    default: {
      if (value === null) return false;
      const c = compareWith(value, f.operand, f);
      switch (f.op) {
        case "eq": return c === 0;
        case "neq": return c !== 0;
        case "gt": return c > 0;
        case "gte": return c >= 0;
        case "lt": return c < 0;
        case "lte": return c <= 0;
      }
    }
  }
  return false;
}

interface InItems {
  list: string[];
  texts: Set<string>;
}

// The lists of the filters being matched, split once rather than once per row.
const inLists = new Map<string, InItems>();

function inItems(operand: string): InItems {
  let items = inLists.get(operand);
  if (items === undefined) {
    const list = operand.split(",");
    items = { list, texts: new Set(list) };
    if (inLists.size >= 64) inLists.clear();
    inLists.set(operand, items);
  }
  return items;
}

function typeName(value: Json): string {
  if (typeof value === "number") return "numeric";
  if (typeof value === "boolean") return "boolean";
  if (typeof value === "string") return "text";
  return "jsonb";
}

const NUMBER = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;
const TRUE_WORDS = new Set(["true", "t", "yes", "y", "on", "1"]);
const FALSE_WORDS = new Set(["false", "f", "no", "n", "off", "0"]);

/**
 * Compares a non-null column value with an operand text cast to the column's type, as the
 * database casts an untyped literal. An operand that does not fit the type is a 400.
 */
function compareWith(value: Json, operand: string, f: Filter): number {
  if (typeof value === "number") {
    if (!NUMBER.test(operand.trim())) {
      throw pgFailure(400, "22P02", `invalid input syntax for type numeric: "${operand}" (${f.column})`);
    }
    const n = Number(operand);
    return value === n ? 0 : value < n ? -1 : 1;
  }
  if (typeof value === "boolean") {
    const word = operand.trim().toLowerCase();
    if (!TRUE_WORDS.has(word) && !FALSE_WORDS.has(word)) {
      throw pgFailure(400, "22P02", `invalid input syntax for type boolean: "${operand}" (${f.column})`);
    }
    const b = TRUE_WORDS.has(word);
    return value === b ? 0 : value ? 1 : -1;
  }
  if (typeof value === "string") return compareTexts(value, operand, f.op !== "eq" && f.op !== "neq" && f.op !== "in");
  // JSON documents: equality of the parsed operand only.
  if (f.op !== "eq" && f.op !== "neq" && f.op !== "in") {
    throw pgFailure(400, "42883", `operator does not exist: jsonb ${f.op} unknown (${f.column})`);
  }
  let parsed: unknown;
  try {
    parsed = JSON.parse(operand);
  } catch {
    throw pgFailure(400, "22P02", `invalid input syntax for type json: "${operand}" (${f.column})`);
  }
  return canonical(value) === canonical(parsed as Json) ? 0 : 1;
}

// With `ordered` false only equality counts: any non-zero answer means "not equal".
function compareTexts(a: string, b: string, ordered = true): number {
  // The same text is the same instant, or the same text.
  if (a === b) return 0;
  const ta = timestampNanos(a);
  const tb = ta === undefined ? undefined : timestampNanos(b);
  if (ta !== undefined && tb !== undefined) return ta === tb ? 0 : ta < tb ? -1 : 1;
  return ordered ? compareCodePoints(a, b) : 1;
}

function canonical(value: Json): string {
  if (Array.isArray(value)) return `[${value.map(canonical).join(",")}]`;
  if (isObject(value)) {
    const keys = Object.keys(value).sort(compareCodePoints);
    return `{${keys.map((k) => `${JSON.stringify(k)}:${canonical(value[k]!)}`).join(",")}}`;
  }
  return JSON.stringify(value);
}

type LikeToken = { kind: "any" } | { kind: "one" } | { kind: "literal"; char: string };

/**
 * A SQL LIKE pattern: "%" any run of characters, "_" exactly one character, "\" takes the next
 * character literally. "*" is an ordinary character here.
 */
function likePattern(pattern: string, foldCase = false): LikeToken[] {
  const chars = [...(foldCase ? pattern.toLowerCase() : pattern)];
  const tokens: LikeToken[] = [];
  for (let i = 0; i < chars.length; i++) {
    const c = chars[i]!;
    if (c === "\\") {
      if (i + 1 >= chars.length) {
        throw pgFailure(400, "22025", "LIKE pattern must not end with escape character");
      }
      tokens.push({ kind: "literal", char: chars[++i]! });
    } else if (c === "%") {
      tokens.push({ kind: "any" });
    } else if (c === "_") {
      tokens.push({ kind: "one" });
    } else {
      tokens.push({ kind: "literal", char: c });
    }
  }
  return tokens;
}

/** Wildcard matching by backtracking to the last "%" only: linear in practice, never exponential. */
function likeMatches(tokens: LikeToken[], value: string): boolean {
  const text = [...value];
  let i = 0;
  let j = 0;
  let star = -1;
  let mark = 0;
  while (i < text.length) {
    const t = tokens[j];
    if (t !== undefined && (t.kind === "one" || (t.kind === "literal" && t.char === text[i]))) {
      i++;
      j++;
    } else if (t !== undefined && t.kind === "any") {
      star = j++;
      mark = i;
    } else if (star >= 0) {
      j = star + 1;
      i = ++mark;
    } else {
      return false;
    }
  }
  while (j < tokens.length && tokens[j]!.kind === "any") j++;
  return j === tokens.length;
}

const KIND_RANK: Record<string, number> = { boolean: 0, number: 1, string: 2, object: 3 };

/** Orders two non-null values of one column: numbers numerically, timestamps as instants, texts by code point. */
function compareForOrder(a: Json, b: Json): number {
  const ka = typeof a;
  const kb = typeof b;
  if (ka !== kb) return (KIND_RANK[ka] ?? 4) - (KIND_RANK[kb] ?? 4);
  if (typeof a === "number" && typeof b === "number") return a === b ? 0 : a < b ? -1 : 1;
  if (typeof a === "boolean" && typeof b === "boolean") return a === b ? 0 : a ? 1 : -1;
  if (typeof a === "string" && typeof b === "string") return compareTexts(a, b);
  return compareCodePoints(canonical(a), canonical(b));
}

/** Sorts rows stably by the keys; rows equal under every key keep their stored order. */
export function orderRows(rows: Row[], order: OrderKey[]): Row[] {
  if (order.length === 0) return rows;
  return [...rows].sort((x, y) => {
    for (const key of order) {
      const a = cell(x, key.column);
      const b = cell(y, key.column);
      if (a === null || b === null) {
        if (a === b) continue;
        return (a === null) === key.nullsFirst ? -1 : 1;
      }
      const c = compareForOrder(a, b);
      if (c !== 0) return key.descending ? -c : c;
    }
    return 0;
  });
}

/** The row with only the selected columns, in the order they were asked for; absent ones are null. */
export function project(row: Row, select: string[] | undefined): Row {
  if (select === undefined) return structuredClone(row);
  const out: Row = {};
  for (const column of select) out[column] = structuredClone(cell(row, column));
  return out;
}
