// Before a job runs: does the object it points to still belong where the job says? A mail moved
// to another team is handed to that team's queue, a deleted mail is skipped, and sweeps of an
// archived team stop.

import { isSchemaMissingError, orviaDbFetch } from "../lib/orvia-db";
import type { JobScope } from "./queue";

export interface WorkerJob {
  id: number | string;
  job_type: string;
  organization_id: string;
  team_id?: string | null;
  mailbox_id?: string | null;
  email_message_id?: string | null;
  related_id?: string | null;
  payload?: Record<string, unknown> | null;
  attempts?: number;
  max_attempts?: number;
}

export type ScopeDecision =
  | { action: "run" }
  | { action: "skip"; reason: string }
  | { action: "requeue"; reason: string; scope: JobScope };

interface FoundScope extends JobScope {
  deleted: boolean;
}

export const ARCHIVED_TEAM_REASON = "团队已归档或不属于这个组织，不再催办";
export const DELETED_MAIL_REASON = "邮件已删除，不再处理";
export const MOVED_TEAM_REASON = "对象已换到别的团队，按新归属重新排队";
export const MOVED_ORGANIZATION_REASON = "对象的组织与任务记下的不一致，按对象当前的归属重新排队";

const MAIL_JOBS = new Set(["email_body", "mail_alert_triage", "mail_workflow_route", "work_claim", "work_rule"]);

function text(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

function payloadText(job: WorkerJob, key: string): string | null {
  return text(job.payload?.[key]);
}

async function firstRow(table: string, id: string, select: string): Promise<Record<string, unknown> | null> {
  const rows = await orviaDbFetch(table, { query: { select, "id.eq": id, limit: 1 } });
  return Array.isArray(rows) && rows.length > 0 ? (rows[0] as Record<string, unknown>) : null;
}

async function rowScope(table: string, id: string | null): Promise<FoundScope | null> {
  if (id === null) return null;
  let row: Record<string, unknown> | null;
  if (table === "email_messages") {
    try {
      row = await firstRow(table, id, "organization_id,team_id,deleted_at");
    } catch (error) {
      if (!isSchemaMissingError(error)) throw error;
      row = await firstRow(table, id, "organization_id,team_id");
    }
  } else {
    row = await firstRow(table, id, "organization_id,team_id");
  }
  if (row === null) return null;
  return {
    organizationId: String(row.organization_id ?? ""),
    teamId: text(row.team_id),
    deleted: row.deleted_at !== null && row.deleted_at !== undefined,
  };
}

/** The scope of the row the job is about, or null when it has none to check. */
export async function currentJobScope(job: WorkerJob): Promise<FoundScope | null> {
  const type = job.job_type;
  if (type === "mailbox_sync") return rowScope("mailbox_connections", text(job.mailbox_id));
  if (MAIL_JOBS.has(type)) return rowScope("email_messages", text(job.email_message_id));
  if (type === "mail_workflow_notify") return rowScope("mail_workflow_runs", payloadText(job, "run_id"));
  if (type === "work_remind") return rowScope("work_reminders", payloadText(job, "reminder_id"));
  if (type === "email_attachment" || type === "attachment_parser") {
    const attachmentId = payloadText(job, "attachment_id");
    if (attachmentId === null) return null;
    const attachment = await firstRow("email_attachments", attachmentId, "email_message_id");
    return attachment === null ? null : rowScope("email_messages", text(attachment.email_message_id));
  }
  if (type === "mail_alert_dispatch") return rowScope("mail_alerts", payloadText(job, "alert_id"));
  if (type === "mail_alert_notify") return rowScope("mail_alert_notifications", text(job.related_id));
  if (type === "mail_alert_feedback") {
    const scope = await rowScope("mail_alert_feedback_inbox", text(job.related_id));
    return scope === null || scope.teamId === null ? null : scope;
  }
  return null;
}

export async function decideJobScope(job: WorkerJob): Promise<ScopeDecision> {
  if (job.job_type === "mail_alert_sweep" || job.job_type === "mail_workflow_sweep") {
    const teamId = text(job.team_id);
    if (teamId === null) return { action: "run" };
    const team = await firstRow("teams", teamId, "organization_id,status");
    if (team === null || team.organization_id !== job.organization_id || team.status !== "active") {
      return { action: "skip", reason: ARCHIVED_TEAM_REASON };
    }
    return { action: "run" };
  }
  const scope = await currentJobScope(job);
  if (scope === null) return { action: "run" };
  if (scope.deleted) return { action: "skip", reason: DELETED_MAIL_REASON };
  const sameOrganization = scope.organizationId === job.organization_id;
  if (sameOrganization && text(job.team_id) === scope.teamId) return { action: "run" };
  return {
    action: "requeue",
    reason: sameOrganization ? MOVED_TEAM_REASON : MOVED_ORGANIZATION_REASON,
    scope: { organizationId: scope.organizationId, teamId: scope.teamId },
  };
}
