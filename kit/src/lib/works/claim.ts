// Claiming a mail into a work: the team part. A new work in a team space gets an owner from the
// space's assignment rules, a level from the mail's importance and the AI's enforcement kind;
// when a rule chose the owner, the owner and the rule's webhook channels get notices.

import { isSchemaMissingError, orviaDbFetch } from "../orvia-db";
import { isUniqueViolation } from "./reminders";

export interface TeamScope {
  organizationId: string;
  teamId: string;
}

export interface ClaimMail {
  importance?: unknown;
  ai_enforcement?: unknown;
  action_type?: unknown;
  ai_labels?: unknown;
}

export interface AssignRule {
  id: string;
  name: string | null;
  priority: number | null;
  app_ids: unknown;
  label_keys: unknown;
  assignee_profile_id: string | null;
  created_at: string | null;
}

export interface TeamAssignment {
  ownerProfileId: string | null;
  ruleId: string | null;
  ruleName: string | null;
}

export interface TeamWorkExtras {
  ownerProfileId: string | null;
  level: "P0" | "P1" | "P2" | "P3";
  enforcement: string | null;
  assignment: { ruleId: string | null; ruleName: string | null };
}

export interface AssignedWork {
  id: string;
  organization_id: string;
  team_id: string;
}

const ENFORCEMENTS = ["removal", "update_block", "fine", "funds", "throttle", "none"];
const MINIMAL = { Prefer: "return=minimal" };
const MOST_WEBHOOKS = 20;

export function workLevel(importance: unknown): TeamWorkExtras["level"] {
  if (importance === "urgent") return "P0";
  if (importance === "high") return "P1";
  if (importance === "low") return "P3";
  return "P2";
}

export function workEnforcement(value: unknown): string | null {
  return typeof value === "string" && ENFORCEMENTS.includes(value) ? value : null;
}

function texts(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string" && v !== "") : [];
}

// Labels choose an owner only for mail that asks for something.
function countedLabels(email: ClaimMail): string[] {
  return email.action_type === "reply_required" || email.action_type === "action_required" ? texts(email.ai_labels) : [];
}

export async function readAssignRules(scope: TeamScope): Promise<AssignRule[]> {
  try {
    const rows = await orviaDbFetch<AssignRule[] | undefined>("team_work_assign_rules", {
      query: {
        select: "id,name,priority,app_ids,label_keys,assignee_profile_id,created_at",
        "team_id.eq": scope.teamId,
        "enabled.is": "true",
        order: "priority.asc,created_at.asc",
        limit: 200,
      },
    });
    return rows ?? [];
  } catch (error) {
    if (isSchemaMissingError(error)) return [];
    throw error;
  }
}

export async function activeTeamMember(scope: TeamScope, profileId: string): Promise<boolean> {
  const rows = await orviaDbFetch<unknown[] | undefined>("team_members", {
    query: { select: "profile_id", "team_id.eq": scope.teamId, "profile_id.eq": profileId, "status.eq": "active", limit: 1 },
  });
  return Array.isArray(rows) && rows.length > 0;
}

export async function pickTeamAssignment(email: ClaimMail, scope: TeamScope, appId: string | null): Promise<TeamAssignment> {
  const labels = countedLabels(email);
  for (const rule of await readAssignRules(scope)) {
    const byLabel = texts(rule.label_keys).some((key) => labels.includes(key));
    const byApp = appId !== null && texts(rule.app_ids).includes(appId);
    if (!byLabel && !byApp) continue;
    if (rule.assignee_profile_id && (await activeTeamMember(scope, rule.assignee_profile_id))) {
      return { ownerProfileId: rule.assignee_profile_id, ruleId: rule.id, ruleName: rule.name ?? null };
    }
  }
  return { ownerProfileId: null, ruleId: null, ruleName: null };
}

export async function teamWorkExtras(email: ClaimMail, scope: TeamScope, appId: string | null): Promise<TeamWorkExtras> {
  const assignment = await pickTeamAssignment(email, scope, appId);
  return {
    ownerProfileId: assignment.ownerProfileId,
    level: workLevel(email.importance),
    enforcement: workEnforcement(email.ai_enforcement),
    assignment: { ruleId: assignment.ruleId, ruleName: assignment.ruleName },
  };
}

// A notice that exists already, or an older gateway without the table, is no failure.
async function postIgnoringRepeats(table: string, body: unknown): Promise<void> {
  try {
    await orviaDbFetch(table, { init: { method: "POST", headers: MINIMAL, body: JSON.stringify(body) } });
  } catch (error) {
    if (!isUniqueViolation(error) && !isSchemaMissingError(error)) throw error;
  }
}

export async function queueAssignNotice(work: AssignedWork, ownerProfileId: string | null): Promise<void> {
  if (!ownerProfileId) return;
  await postIgnoringRepeats("work_reminders", {
    work_id: work.id,
    organization_id: work.organization_id,
    team_id: work.team_id,
    remind_at: new Date().toISOString(),
    days_before: 0,
    dedupe_key: `work-assign:${work.id}:${ownerProfileId}:rule`,
    recipient_profile_id: ownerProfileId,
    nudge_no: 0,
  });
}

export async function queueAssignWebhooks(
  work: AssignedWork,
  assignment: { ruleId: string | null; ruleName: string | null },
): Promise<void> {
  if (!assignment.ruleId) return;
  let targets: Array<{ channel_id?: unknown }>;
  try {
    targets =
      (await orviaDbFetch<Array<{ channel_id?: unknown }> | undefined>("team_work_rule_webhook_targets", {
        query: { select: "channel_id", "rule_id.eq": assignment.ruleId, "team_id.eq": work.team_id, limit: MOST_WEBHOOKS },
      })) ?? [];
  } catch (error) {
    if (isSchemaMissingError(error)) return;
    throw error;
  }
  const channels = targets.map((t) => t.channel_id).filter((c): c is string => typeof c === "string" && c !== "");
  if (channels.length === 0) return;
  await postIgnoringRepeats(
    "team_work_group_notices",
    channels.map((channel) => ({
      organization_id: work.organization_id,
      team_id: work.team_id,
      work_id: work.id,
      channel_id: channel,
      kind: "assign_webhook",
      dedupe_key: `work-webhook:${work.id}:${channel}`,
      payload: { rule: { id: assignment.ruleId, name: assignment.ruleName } },
    })),
  );
}
