// The kit's client of the gateway's table API: every table read and write and every stored
// procedure call of the kit goes through `orviaDbFetch`, on the placeholder base the host's
// "fetch" forwards to the gateway.
//
// Reads of tables that must see a write made moments before get a filter that excludes no row
// but makes the address new, so the back end's short-lived response cache cannot answer them.
// A table or column found missing (an older gateway) is remembered for the rest of the call, so
// that callers who fall back to a narrower request do not pay for the refused one again.

export type Query = Record<string, string | number | boolean | null | undefined>;

export interface FetchOptions {
  query?: Query;
  init?: KitRequestInit;
}

export class OrviaDbError extends Error {
  readonly status: number;
  readonly detail: string;
  readonly code: string | null;

  constructor(status: number, detail: string) {
    super(`Orvia 数据库请求失败（${status}）：${detail}`);
    this.name = "OrviaDbError";
    this.status = status;
    this.detail = detail;
    this.code = detailCode(detail);
  }
}

function detailCode(detail: string): string | null {
  try {
    const parsed: unknown = JSON.parse(detail);
    if (parsed !== null && typeof parsed === "object" && !Array.isArray(parsed)) {
      const code = (parsed as Record<string, unknown>).code;
      if (typeof code === "string" && code !== "") return code;
    }
  } catch {
    // Not JSON: no code.
  }
  return null;
}

export function isSchemaMissingError(error: unknown): boolean {
  return (
    error instanceof Error && (error.message.includes("schema_missing") || error.message.includes("does not exist"))
  );
}

// A write the gateway refused because a unique key already holds the row (409 / "23505").
export function isUniqueViolation(error: unknown): boolean {
  const message = error instanceof Error ? error.message : String(error);
  return /409|23505|duplicate key/i.test(message);
}

export const FRESH_READ_KEYS: ReadonlyArray<readonly [string, string]> = [
  ["inbox_feed", "email_id"],
  ["email_messages", "id"],
  ["mail_alerts", "id"],
  ["teams", "id"],
  ["mail_alert_group_channels", "id"],
  ["mail_alert_rules", "id"],
  ["mail_alert_flow_webhook_targets", "id"],
  ["mail_alert_configurations", "id"],
  ["mail_workflows", "id"],
  ["mail_workflow_runs", "id"],
  ["mail_workflow_webhook_targets", "workflow_id"],
  ["email_labels", "id"],
  ["ai_guidance_versions", "id"],
  ["ai_guidance_suggestions", "id"],
  ["email_label_rule_suggestions", "id"],
  ["organization_app_purchases", "id"],
  ["organization_billing_profiles", "organization_id"],
  ["billing_plans", "id"],
  ["billing_plan_prices", "id"],
  ["billing_subscriptions", "id"],
  ["billing_upgrade_requests", "id"],
  ["billing_invoices", "id"],
  ["works", "id"],
  ["work_emails", "email_id"],
  ["work_reminders", "id"],
  ["work_notify_prefs", "organization_id"],
];

export const FRESH_READ_BIGINT_KEYS: ReadonlyArray<readonly [string, string]> = [
  ["audit_logs", "id"],
  ["work_events", "id"],
];

const FRESH_TEXT = new Map(FRESH_READ_KEYS);
const FRESH_BIGINT = new Map(FRESH_READ_BIGINT_KEYS);

// ---- order keys -----------------------------------------------------------------------------

interface OrderKey {
  column: string;
  descending: boolean;
  nullsFirst: boolean;
  // The key named a nulls option of its own.
  explicitNulls: boolean;
}

export function parseOrder(text: string): OrderKey[] {
  const keys: OrderKey[] = [];
  for (const raw of text.split(",")) {
    const part = raw.trim();
    if (part === "") continue;
    const [column, direction, nulls] = part.split(".");
    const descending = direction === "desc";
    keys.push({
      column,
      descending,
      nullsFirst: nulls === undefined ? descending : nulls === "nullsfirst",
      explicitNulls: nulls !== undefined,
    });
  }
  return keys;
}

function compareValues(a: unknown, b: unknown): number {
  if (typeof a === "number" && typeof b === "number") return a < b ? -1 : a > b ? 1 : 0;
  if (typeof a === "boolean" && typeof b === "boolean") return a === b ? 0 : a ? 1 : -1;
  const x = String(a);
  const y = String(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

export function sortRows<T>(rows: T[], keys: OrderKey[]): T[] {
  const compare = (left: T, right: T): number => {
    for (const key of keys) {
      const a = (left as Record<string, unknown> | null)?.[key.column];
      const b = (right as Record<string, unknown> | null)?.[key.column];
      const aAbsent = a === null || a === undefined;
      const bAbsent = b === null || b === undefined;
      if (aAbsent || bAbsent) {
        if (aAbsent && bAbsent) continue;
        // Nulls keep their place whatever the direction.
        return aAbsent === key.nullsFirst ? -1 : 1;
      }
      let result = compareValues(a, b);
      if (key.descending) result = -result;
      if (result !== 0) return result;
    }
    return 0;
  };
  // Array.prototype.sort is stable.
  return rows.sort(compare);
}

// ---- schema-miss memory -----------------------------------------------------------------------

interface Miss {
  status: number;
  detail: string;
  until: number;
}

const misses = new Map<string, Miss>();

function missLifetime(): number {
  const raw = process.env.ORVIA_DB_SCHEMA_MISS_TTL_MS;
  if (raw === undefined || raw === "") return 300_000;
  const value = Number(raw);
  return Number.isFinite(value) ? value : 300_000;
}

function requestShape(method: string, table: string, url: URL, body: unknown): string {
  const params: string[] = [];
  for (const [key, value] of url.searchParams) {
    params.push(key === "select" || key === "order" ? `${key}=${value}` : key);
  }
  params.sort();
  let fields = "";
  if (typeof body === "string") {
    try {
      const parsed: unknown = JSON.parse(body);
      const first: unknown = Array.isArray(parsed) ? parsed[0] : parsed;
      if (first !== null && typeof first === "object") fields = Object.keys(first).sort().join(",");
    } catch {
      // Not JSON: no fields.
    }
  }
  return `${method} ${table}?${params.join("&")} ${fields}`;
}

function remember(shape: string, error: OrviaDbError): void {
  const lifetime = missLifetime();
  if (!(lifetime > 0) || !isSchemaMissingError(error)) return;
  if (!misses.has(shape)) {
    console.warn(`[orvia-db] 缺表或缺列，${Math.round(lifetime / 1000)} 秒内同类请求不再发给网关：${shape}`);
  }
  misses.set(shape, { status: error.status, detail: error.detail, until: Date.now() + lifetime });
}

// ---- requests ---------------------------------------------------------------------------------

function unwrapData(value: unknown): unknown {
  if (value === null || typeof value !== "object" || Array.isArray(value) || !("data" in value)) return value;
  const data = (value as { data: unknown }).data;
  if (Array.isArray(data)) return data;
  if (data === null || data === undefined) return [];
  return [data];
}

export async function orviaDbFetch<T = unknown>(table: string, options: FetchOptions = {}): Promise<T> {
  const base = process.env.ORVIA_DB_REST_BASE_URL;
  const key = process.env.ORVIA_DB_API_KEY;
  if (!base || !key) throw new Error("Orvia 数据库 REST 环境变量尚未配置");
  const query = options.query ?? {};
  const init = options.init ?? {};

  let orderKeys: OrderKey[] = [];
  let gatewayOrder: string | undefined;
  if (typeof query.order === "string") {
    orderKeys = parseOrder(query.order.trim());
    if (orderKeys.length > 0) {
      gatewayOrder = `${orderKeys[0].column}.${orderKeys[0].descending ? "desc" : "asc"}`;
    }
  }

  const url = new URL(`${base.replace(/\/+$/, "")}/${table}`);
  for (const [name, value] of Object.entries(query)) {
    if (value === undefined) continue;
    url.searchParams.set(name, name === "order" && gatewayOrder !== undefined ? gatewayOrder : String(value));
  }

  const method = (init.method ?? "GET").toUpperCase();
  if (method === "GET") {
    const textKey = FRESH_TEXT.get(table);
    const bigintKey = FRESH_BIGINT.get(table);
    if (textKey !== undefined) {
      if (!url.searchParams.has(`${textKey}.neq`)) url.searchParams.set(`${textKey}.neq`, crypto.randomUUID());
    } else if (bigintKey !== undefined && !url.searchParams.has(`${bigintKey}.neq`)) {
      url.searchParams.set(`${bigintKey}.neq`, `-${Date.now()}`);
    }
  }

  const shape = requestShape(method, table, url, init.body);
  const known = misses.get(shape);
  if (known !== undefined) {
    if (known.until > Date.now()) throw new OrviaDbError(known.status, known.detail);
    misses.delete(shape);
  }

  const request: KitRequestInit = {
    ...init,
    headers: { Authorization: `Bearer ${key}`, "Content-Type": "application/json", ...(init.headers ?? {}) },
    cache: "no-store",
  };
  const response = await fetch(url.href, request);
  if (!response.ok) {
    const error = new OrviaDbError(response.status, await response.text());
    remember(shape, error);
    throw error;
  }
  const text = await response.text();
  if (text === "") return undefined as T;
  let value: unknown = JSON.parse(text);
  if (method !== "GET" && !table.startsWith("rpc/")) value = unwrapData(value);
  if (Array.isArray(value) && (orderKeys.length > 1 || orderKeys.some((k) => k.explicitNulls))) {
    sortRows(value, orderKeys);
  }
  return value as T;
}

export interface FetchInOptions {
  query?: Query;
  chunkSize?: number;
  concurrency?: number;
}

export async function orviaDbFetchIn<T = unknown>(
  table: string,
  column: string,
  values: ReadonlyArray<string | number | null | undefined>,
  options: FetchInOptions = {},
): Promise<T[]> {
  const seen = new Set<string>();
  const ids: string[] = [];
  for (const value of values) {
    if (value === null || value === undefined || value === "") continue;
    const id = String(value);
    if (seen.has(id)) continue;
    seen.add(id);
    ids.push(id);
  }
  const size = Math.max(1, Math.floor(options.chunkSize ?? 100));
  const chunks: string[][] = [];
  for (let i = 0; i < ids.length; i += size) chunks.push(ids.slice(i, i + size));
  if (chunks.length === 0) return [];

  const results: T[][] = new Array<T[]>(chunks.length);
  let next = 0;
  const lane = async (): Promise<void> => {
    while (next < chunks.length) {
      const at = next++;
      const rows = await orviaDbFetch<T[] | undefined>(table, {
        query: { ...options.query, [`${column}.in`]: chunks[at].join(",") },
      });
      results[at] = Array.isArray(rows) ? rows : [];
    }
  };
  const lanes = Math.max(1, Math.min(options.concurrency ?? chunks.length, chunks.length));
  await Promise.all(Array.from({ length: lanes }, () => lane()));
  return results.flat();
}
