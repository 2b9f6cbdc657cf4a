// The built-in apps' switches on the apps page: the account's switch rows (GET /api/apps/purchases,
// never from the page's cache), which app reads as on, when switching is possible, and one
// switch (PATCH). The rules are plain functions; the two requests go through the page's bridge.
import type { AppManifest } from "../../../../kit/src/apps/define";
import { page_json_request, replyError } from "../../bridge/jsonRequest";

export interface SwitchRow {
  id: string;
  enabled: boolean;
}

export interface Purchases {
  rows: SwitchRow[];
  // Apps without a row: smart-inbox counts as on.
  legacy: boolean;
  // The switch table is not ready: nothing can be switched.
  migrationRequired: boolean;
}

export type PurchasesLoad =
  { state: "loading" } | { state: "failed"; error: string } | { state: "ready"; purchases: Purchases };

function objectOf(value: unknown): Record<string, unknown> | null {
  return typeof value === "object" && value !== null && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : null;
}

// The reply's rows, or null when "rows" is no list. A row needs a text id; only the boolean true
// switches it on.
export function purchasesOf(data: Record<string, unknown>): Purchases | null {
  if (!Array.isArray(data.rows)) return null;
  const rows: SwitchRow[] = [];
  for (const entry of data.rows) {
    const row = objectOf(entry);
    if (row !== null && typeof row.id === "string") rows.push({ id: row.id, enabled: row.enabled === true });
  }
  return { rows, legacy: data.legacy === true, migrationRequired: data.migrationRequired === true };
}

// An app that is coming is never on; otherwise its first row says, and without a row only
// smart-inbox under the legacy reading is on.
export function appIsOn(app: Pick<AppManifest, "id" | "status">, purchases: Purchases): boolean {
  if (app.status === "coming") return false;
  const row = purchases.rows.find((r) => r.id === app.id);
  if (row !== undefined) return row.enabled;
  return purchases.legacy && app.id === "smart-inbox";
}

// The rows as they read once `id` is switched: its first row changed, or a row added.
export function withSwitch(purchases: Purchases, id: string, enabled: boolean): Purchases {
  let found = false;
  const rows = purchases.rows.map((row) => {
    if (found || row.id !== id) return row;
    found = true;
    return { ...row, enabled };
  });
  return { ...purchases, rows: found ? rows : [...rows, { id, enabled }] };
}

export type SwitchBlock = "loading" | "unloaded" | "migration" | "notAdmin" | "busy";

// Why no switch can be used now, or null when they can. The first reason that holds is given.
export function switchBlock(
  load: PurchasesLoad,
  canManageTenant: boolean,
  switching: string | null,
): SwitchBlock | null {
  if (load.state === "loading") return "loading";
  if (load.state === "failed") return "unloaded";
  if (load.purchases.migrationRequired) return "migration";
  if (!canManageTenant) return "notAdmin";
  if (switching !== null) return "busy";
  return null;
}

export async function loadPurchases(fallback: string): Promise<PurchasesLoad> {
  const reply = await page_json_request("/api/apps/purchases");
  const purchases = reply.ok ? purchasesOf(reply.data) : null;
  return purchases === null ? { state: "failed", error: replyError(reply, fallback) } : { state: "ready", purchases };
}

// Sends one switch; the refusal's own text, else `fallback`, on failure.
export async function sendSwitch(
  appId: string,
  enabled: boolean,
  fallback: string,
): Promise<{ ok: true } | { ok: false; error: string }> {
  const reply = await page_json_request("/api/apps/purchases", "PATCH", { appId, enabled });
  return reply.ok ? { ok: true } : { ok: false, error: replyError(reply, fallback) };
}
