// Reading a member's work notification preferences: personal spaces from work_notify_prefs,
// team spaces from team_work_notify_prefs; no row, or an older gateway without the table, gives
// the defaults.

import { isSchemaMissingError, orviaDbFetch } from "../orvia-db";
import { normalizeWorkNotify, type WorkNotifyPrefs } from "./notify-prefs";

const PREF_COLUMNS = "organization_id,profile_id,in_app,notify_via,remind_hour,updated_at";

async function readPrefs(table: string, organizationId: string, profileId: string): Promise<WorkNotifyPrefs> {
  try {
    const rows = await orviaDbFetch<unknown[] | undefined>(table, {
      query: { select: PREF_COLUMNS, "organization_id.eq": organizationId, "profile_id.eq": profileId, limit: 1 },
    });
    return normalizeWorkNotify(Array.isArray(rows) ? rows[0] : undefined);
  } catch (error) {
    if (isSchemaMissingError(error)) return normalizeWorkNotify(undefined);
    throw error;
  }
}

export function readWorkNotifyPrefs(organizationId: string, profileId: string): Promise<WorkNotifyPrefs> {
  return readPrefs("work_notify_prefs", organizationId, profileId);
}

export function readTeamWorkNotifyPrefs(organizationId: string, profileId: string): Promise<WorkNotifyPrefs> {
  return readPrefs("team_work_notify_prefs", organizationId, profileId);
}
