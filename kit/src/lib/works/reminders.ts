// Keeping a work's due-date reminders in line with the work: plan the wanted reminders (owner's
// hour, space's time zone, the scene's days), compare them with the stored rows by dedupe key,
// and insert, reactivate, reschedule or cancel. Every write filters on the status it expects, so
// a row the sender took meanwhile is left alone and a repeated run converges.

import { registeredScenes } from "../../apps/registry";
import type { SceneEntry } from "../../apps/define";
import { isSchemaMissingError, isUniqueViolation, orviaDbFetch } from "../orvia-db";
import { isUserSceneAppId } from "../user-scenes";
import { getCompiledUserScene } from "../../platform/host/user-scene";
import { validTimeZone } from "./claim-rules";
import { readTeamWorkNotifyPrefs, readWorkNotifyPrefs } from "./notify-prefs-store";
import { diffReminders, GENERIC_DAYS_BEFORE, planReminders, type ReminderRow } from "./reminder-rules";

export interface ReminderWork {
  id: string;
  organization_id: string;
  team_id: string;
  status?: string | null;
  due_at?: string | null;
  owner_profile_id?: string | null;
  app_id?: string | null;
}

export interface ReminderCounts {
  inserted: number;
  reactivated: number;
  rescheduled: number;
  cancelled: number;
}

const MINIMAL = { Prefer: "return=minimal" };

export function reminderDaysFor(work: Pick<ReminderWork, "app_id">, scenes: readonly SceneEntry[]): number[] {
  if (!work.app_id) return [...GENERIC_DAYS_BEFORE];
  const reminders = scenes.find((entry) => entry.app.id === work.app_id)?.scene.reminders;
  if (reminders === undefined) return [];
  return [...reminders.daysBefore, ...(reminders.daysAfter ?? []).map((d) => -d)];
}

// The registered scenes, and for a user scene's work that scene as its space runs it.
export async function scenesForReminder(work: ReminderWork): Promise<readonly SceneEntry[]> {
  const appId = work.app_id;
  if (!appId || !isUserSceneAppId(appId)) return registeredScenes();
  const space = await spaceKind(work);
  const scene = await getCompiledUserScene(work.organization_id, appId, space.kind === "team" ? work.team_id : null);
  return scene === null ? registeredScenes() : [...registeredScenes(), scene];
}

export async function spaceTimeZone(teamId: string): Promise<string> {
  const rows = await orviaDbFetch<Array<{ time_zone?: unknown }> | undefined>("mail_workflow_settings", {
    query: { select: "time_zone", "team_id.eq": teamId, limit: 1 },
  });
  return validTimeZone(Array.isArray(rows) ? rows[0]?.time_zone : undefined);
}

async function spaceKind(work: ReminderWork): Promise<{ kind: string | null; createdBy: string | null }> {
  const rows = await orviaDbFetch<Array<{ created_by?: unknown; space_kind?: unknown }> | undefined>("teams", {
    query: { select: "created_by,space_kind", "id.eq": work.team_id, "organization_id.eq": work.organization_id, limit: 1 },
  });
  const row = Array.isArray(rows) ? rows[0] : undefined;
  return {
    kind: typeof row?.space_kind === "string" ? row.space_kind : null,
    createdBy: typeof row?.created_by === "string" ? row.created_by : null,
  };
}

// Who is reminded: the creator of a personal space, the work's owner in a team space.
export async function spaceOwner(_organizationId: string, _teamId: string, work: ReminderWork): Promise<string | null> {
  const space = await spaceKind(work);
  if (space.kind === "personal") return space.createdBy;
  if (space.kind === "team") return work.owner_profile_id || null;
  return null;
}

export async function reminderPrefsFor(work: ReminderWork, owner: string): Promise<number> {
  const space = await spaceKind(work);
  const prefs =
    space.kind === "team"
      ? await readTeamWorkNotifyPrefs(work.organization_id, owner)
      : await readWorkNotifyPrefs(work.organization_id, owner);
  return prefs.remindHour;
}

export async function cancelReminders(ids: readonly string[], reason: string): Promise<void> {
  if (ids.length === 0) return;
  await orviaDbFetch("work_reminders", {
    query: { "id.in": ids.join(","), "status.eq": "pending" },
    init: {
      method: "PATCH",
      headers: MINIMAL,
      body: JSON.stringify({ status: "cancelled", last_error: reason, updated_at: new Date().toISOString() }),
    },
  });
}

async function readReminderRows(work: ReminderWork): Promise<ReminderRow[]> {
  const scope = { "work_id.eq": work.id, "organization_id.eq": work.organization_id, "team_id.eq": work.team_id, limit: 500 };
  try {
    const rows = await orviaDbFetch<ReminderRow[] | undefined>("work_reminders", {
      query: { select: "id,dedupe_key,status,remind_at,nudge_no", ...scope },
    });
    // Rows with a nudge number are assignment notices, not reminders of the due date.
    return (rows ?? []).filter((row) => row.nudge_no === null || row.nudge_no === undefined);
  } catch (error) {
    if (!isSchemaMissingError(error)) throw error;
    return (
      (await orviaDbFetch<ReminderRow[] | undefined>("work_reminders", {
        query: { select: "id,dedupe_key,status,remind_at", ...scope },
      })) ?? []
    );
  }
}

export async function syncWorkReminders(
  work: ReminderWork,
  options: { scenes?: readonly SceneEntry[]; now?: number } = {},
): Promise<ReminderCounts> {
  const existing = await readReminderRows(work);
  const dated = work.status === "todo" && Boolean(work.due_at);
  const owner = dated ? await spaceOwner(work.organization_id, work.team_id, work) : null;
  const open = dated && owner !== null;
  let plans: ReturnType<typeof planReminders> = [];
  if (open) {
    const hour = await reminderPrefsFor(work, owner);
    plans = planReminders({
      workId: work.id,
      dueAt: work.due_at,
      timeZone: await spaceTimeZone(work.team_id),
      daysBefore: reminderDaysFor(work, options.scenes ?? (await scenesForReminder(work))),
      now: options.now ?? Date.now(),
      hour,
    });
  }
  const diff = diffReminders(existing, plans);
  const now = () => new Date().toISOString();

  await cancelReminders(diff.cancel, open ? "截止日已变" : "工作已关闭或没有截止时间");

  const recipient = owner !== null && work.owner_profile_id ? work.owner_profile_id : null;
  if (recipient !== null) {
    const kept = existing.filter((row) => row.status === "pending" && !diff.cancel.includes(row.id)).map((row) => row.id);
    if (kept.length > 0) {
      try {
        await orviaDbFetch("work_reminders", {
          query: { "id.in": kept.join(","), "status.eq": "pending" },
          init: { method: "PATCH", headers: MINIMAL, body: JSON.stringify({ recipient_profile_id: recipient, updated_at: now() }) },
        });
      } catch (error) {
        if (!isSchemaMissingError(error)) throw error;
      }
    }
  }

  for (const { id, plan } of diff.reactivate) {
    await orviaDbFetch("work_reminders", {
      query: { "id.eq": id, "status.eq": "cancelled" },
      init: {
        method: "PATCH",
        headers: MINIMAL,
        body: JSON.stringify({ status: "pending", remind_at: plan.remindAt, attempts: 0, last_error: null, updated_at: now() }),
      },
    });
  }
  for (const { id, plan } of diff.reschedule) {
    await orviaDbFetch("work_reminders", {
      query: { "id.eq": id, "status.eq": "pending" },
      init: { method: "PATCH", headers: MINIMAL, body: JSON.stringify({ remind_at: plan.remindAt, updated_at: now() }) },
    });
  }
  for (const plan of diff.insert) {
    const row: Record<string, unknown> = {
      work_id: work.id,
      organization_id: work.organization_id,
      team_id: work.team_id,
      remind_at: plan.remindAt,
      days_before: plan.daysBefore,
      dedupe_key: plan.dedupeKey,
    };
    if (recipient !== null) row.recipient_profile_id = recipient;
    try {
      await orviaDbFetch("work_reminders", { init: { method: "POST", headers: MINIMAL, body: JSON.stringify(row) } });
    } catch (error) {
      // Another planner inserted the same key first.
      if (!isUniqueViolation(error)) throw error;
    }
  }
  return {
    inserted: diff.insert.length,
    reactivated: diff.reactivate.length,
    rescheduled: diff.reschedule.length,
    cancelled: diff.cancel.length,
  };
}
