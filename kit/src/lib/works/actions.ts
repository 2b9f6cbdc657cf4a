// Acting on a work: done, dismiss, confirm-close and reopen, with the work's mails moving along
// and its reminders re-planned. The status write is a compare-and-set on the status read, so a
// change made by someone else in between is reported, never overwritten.

import type { SceneEntry } from "../../apps/define";
import { NOT_DELETED } from "../email-deletion";
import { orviaDbFetch } from "../orvia-db";
import { syncWorkReminders } from "./reminders";
import { type Scope, type Work, getWork, rowsOf, scopeQuery, setWorkStatus } from "./store";
import { EMAIL_CHUNK, type EmailSyncPlan, WorkActionError, type WorkAction, emailSyncPlan, planWorkAction } from "./view-rules";

/** Links read when a work's mails move along. */
const LINKS_READ = 1000;

export interface ChangeWorkStatusInput {
  workId: string;
  scope: Scope;
  action: WorkAction;
  note?: string | null;
  profileId: string | null;
  scenes?: readonly SceneEntry[];
}

export interface ChangeWorkStatusResult {
  work: Work;
  unchanged: boolean;
  emailsChanged: number;
}

type ReminderTarget = Parameters<typeof syncWorkReminders>[0];

export async function changeWorkStatus(input: ChangeWorkStatusInput): Promise<ChangeWorkStatusResult> {
  const work = await getWork(input.workId, input.scope);
  if (work === null) throw new WorkActionError((t) => t.works.notFound, 404);
  const plan = planWorkAction(work, input.action, input.note);
  if (plan.kind === "conflict") throw new WorkActionError(plan.text, 409);
  if (plan.kind === "unchanged") return { work, unchanged: true, emailsChanged: 0 };

  const written = await setWorkStatus(work, plan.next, { type: "user", profileId: input.profileId }, plan.note);
  if (written === null) throw new WorkActionError((t) => t.works.stale, 409);
  const changed = written.work;
  const emailsChanged = await syncWorkEmails(changed, emailSyncPlan(plan.next), input.profileId);
  await syncWorkReminders(changed as ReminderTarget, { scenes: input.scenes });
  return { work: changed, unchanged: false, emailsChanged };
}

export async function syncWorkEmails(
  work: Pick<Work, "id" | "organization_id" | "team_id">,
  plan: EmailSyncPlan,
  profileId: string | null,
): Promise<number> {
  const scope = scopeQuery({ organizationId: work.organization_id, teamId: work.team_id ?? null });
  const links = rowsOf<{ email_id?: unknown }>(
    await orviaDbFetch("work_emails", { query: { select: "email_id", "work_id.eq": work.id, ...scope, limit: LINKS_READ } }),
  );
  const ids = links.map((link) => link.email_id).filter((id): id is string => typeof id === "string" && id !== "");
  const body = JSON.stringify({
    handling_state: plan.to,
    done_source: plan.to === "done" ? "manual" : null,
    snooze_until: null,
    state_actor_type: "user",
    state_changed_by: profileId,
    state_reason: plan.reason,
  });
  // Reopening brings back only the mails that were closed along with the work.
  const filters: Array<string | null> = plan.reasons ?? [null];
  let moved = 0;
  for (let at = 0; at < ids.length; at += EMAIL_CHUNK) {
    const slice = ids.slice(at, at + EMAIL_CHUNK);
    for (const reason of filters) {
      const query: Record<string, string> = {
        "id.in": slice.join(","),
        ...scope,
        "handling_state.in": plan.fromStates.join(","),
        ...NOT_DELETED,
      };
      if (reason !== null) query["state_reason.eq"] = reason;
      const rows = await orviaDbFetch("email_messages", {
        query,
        init: { method: "PATCH", headers: { Prefer: "return=representation" }, body },
      });
      moved += rowsOf(rows).length;
    }
  }
  return moved;
}
