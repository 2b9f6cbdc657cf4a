// Which apps an organization has enabled, read on every call (no cache).

import { isSchemaMissingError, orviaDbFetch } from "./orvia-db";

const CORE = ["smart-inbox"];
const MOST_PURCHASES = 50;

type Purchase = { app_id?: unknown; enabled?: unknown };

async function purchases(organizationId: string, select: string): Promise<Purchase[]> {
  const rows = await orviaDbFetch<Purchase[] | undefined>("organization_app_purchases", {
    query: { select, "organization_id.eq": organizationId, limit: MOST_PURCHASES },
  });
  return Array.isArray(rows) ? rows : [];
}

export async function readEnabledAppIds(organizationId: string): Promise<string[]> {
  let rows: Purchase[];
  try {
    rows = await purchases(organizationId, "app_id,enabled");
  } catch (error) {
    if (!isSchemaMissingError(error)) throw error;
    // An older gateway: a row without the switch is an enabled app, and the core app is always
    // on; without the table there are no rows.
    let legacy: Purchase[] = [];
    try {
      legacy = await purchases(organizationId, "app_id");
    } catch (again) {
      if (!isSchemaMissingError(again)) throw again;
    }
    const ids = [...CORE];
    for (const row of legacy) if (typeof row.app_id === "string" && !ids.includes(row.app_id)) ids.push(row.app_id);
    return ids;
  }
  return rows.filter((row) => row.enabled === true && typeof row.app_id === "string").map((row) => row.app_id as string);
}
