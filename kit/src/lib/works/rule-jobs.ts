// Work rule jobs: a decision applied to the space's recent mail page by page through the worker
// queue. A scene seed queues claims for the mails an enabled scene wants; a handling seed queues
// one screen step per mail like the example, and the step changes a mail only when the AI, asked
// again, agrees; a label seed queues relabel steps, which the desktop leaves to the gateway's own
// worker. Every page queues the next, and every write is conditional on the state the rule
// expects, so a mail a person changed meanwhile is skipped, never overwritten.

import { getActiveGuidance } from "../ai-guidance";
import { NOT_DELETED } from "../email-deletion";
import { emailVisibleTo } from "../email-labels";
import { loadLabelViewer } from "../email-label-catalog";
import { orviaDbFetch } from "../orvia-db";
import { isUserSceneAppId, pickCustomScene } from "../user-scenes";
import { getCompiledUserScene } from "../../platform/host/user-scene";
import { isSceneEnabled, registeredScenes } from "../../apps/registry";
import { jobTenant } from "../../../shims/context";
import { previewLabelKeys, previewScreening } from "../../../shims/smart-inbox";
import type { WorkerJob } from "../../worker/job-scope";
import { enqueueWorkerJob } from "../../worker/queue";
import { claimEmailToWork, pickScene } from "./claim";
import { queueWorkClaim } from "./follow";
import type { Actor } from "./model";
import { syncWorkReminders } from "./reminders";
import {
  ENQUEUE_LANES,
  LABEL_BATCH,
  RULE_JOB_INVALID,
  RULE_PAGE,
  type RuleCursor,
  type RuleJob,
  type SameKindRow,
  type WorkSummary,
  handlingSameKind,
  labelSameKind,
  nextCursor,
  readRuleJob,
  rulePayload,
  rulesStates,
  unseenRows,
} from "./rule-job-rules";
import { type Scope, getWork, rowsOf, scopeQuery, setWorkStatus } from "./store";

const RULE: Actor = { type: "rule" };
const SAME_KIND_SELECT = "id,subject,sender_address,received_at,handling_state,state_actor_type,ai_labels,labels_edited_at";
const SCENE_SEED_SELECT = "id,mailbox_id,sender_address,sender_name,subject,received_at,ai_processed_at";

type ReminderTarget = Parameters<typeof syncWorkReminders>[0];

/** Queues one rule job: priority 0, at most 3 attempts. */
function queueRuleJob(scope: Scope, dedupeKey: string, payload: Record<string, unknown>, emailId: string | null = null): Promise<unknown> {
  return enqueueWorkerJob({
    jobType: "work_rule",
    dedupeKey,
    organizationId: scope.organizationId,
    teamId: scope.teamId,
    mailboxId: null,
    emailId,
    priority: 0,
    maxAttempts: 3,
    payload,
  });
}

// Ten at a time; each lane of ten waits for the one before.
async function inLanes<T>(items: readonly T[], queue: (item: T, at: number) => Promise<unknown>): Promise<void> {
  for (let at = 0; at < items.length; at += ENQUEUE_LANES) {
    await Promise.all(items.slice(at, at + ENQUEUE_LANES).map((item, i) => queue(item, at + i)));
  }
}

async function readPage<R extends { id: string; received_at?: string | null }>(
  job: RuleJob,
  scope: Scope,
  select: string,
  filters: Record<string, string>,
): Promise<R[]> {
  const query: Record<string, string | number> = {
    select,
    ...scopeQuery(scope),
    ...NOT_DELETED,
    ...filters,
    order: "received_at.desc,id.desc",
    limit: RULE_PAGE,
  };
  if (job.since !== null) query["received_at.gte"] = job.since;
  if (job.cursor !== null) query[job.cursor.strict ? "received_at.lt" : "received_at.lte"] = job.cursor.at;
  return rowsOf<R>(await orviaDbFetch("email_messages", { query }));
}

async function queueNextPage(job: RuleJob, scope: Scope, next: RuleCursor | null): Promise<boolean> {
  if (next === null) return false;
  const kind = job.kind === "scene" ? "scene" : "seed";
  const page = job.page + 1;
  await queueRuleJob(scope, `work-rule:${kind}:${job.runId}:${page}`, rulePayload({ ...job, page, cursor: next }));
  return true;
}

async function spaceKind(scope: Scope): Promise<string | null> {
  const rows = rowsOf<{ space_kind?: unknown }>(
    await orviaDbFetch("teams", { query: { select: "space_kind", "id.eq": scope.teamId ?? "", "organization_id.eq": scope.organizationId, limit: 1 } }),
  );
  return typeof rows[0]?.space_kind === "string" ? rows[0].space_kind : null;
}

interface SceneSeedRow {
  id: string;
  mailbox_id?: string | null;
  sender_address?: string | null;
  sender_name?: string | null;
  subject?: string | null;
  received_at?: string | null;
  ai_processed_at?: string | null;
}

// The scene's own claim rule over a mail's header, or null when the scene is gone or switched off.
async function sceneMatcher(job: RuleJob, scope: Scope): Promise<((row: SceneSeedRow) => boolean) | null> {
  const appId = job.appId!;
  const sceneTeam = (await spaceKind(scope)) === "team" ? scope.teamId : null;
  if (!(await isSceneEnabled(scope.organizationId, appId, sceneTeam))) return null;
  const header = (row: SceneSeedRow) => ({ senderAddress: row.sender_address ?? "", senderName: row.sender_name ?? "", subject: row.subject ?? "" });
  if (isUserSceneAppId(appId)) {
    const compiled = await getCompiledUserScene(scope.organizationId, appId, sceneTeam);
    return compiled === null ? null : (row) => pickCustomScene([compiled], header(row)) !== null;
  }
  const entry = registeredScenes().find((e) => e.app.id === appId);
  return entry === undefined ? null : (row) => pickScene([entry], header(row), [appId]) !== null;
}

async function sceneSeed(job: RuleJob, scope: Scope) {
  const matches = await sceneMatcher(job, scope);
  if (matches === null) return { step: "seed", page: job.page, scanned: 0, queued: 0, more: false };
  const rows = await readPage<SceneSeedRow>(job, scope, SCENE_SEED_SELECT, {});
  const unseen = unseenRows(rows, job.cursor);
  const hits = unseen.filter((row) => Boolean(row.ai_processed_at) && matches(row));
  await inLanes(hits, (row) => queueWorkClaim(row.id, scope, "scene_enabled", { mailboxId: row.mailbox_id ?? null, runId: job.runId }));
  const more = await queueNextPage(job, scope, nextCursor(rows, job.cursor, unseen.length));
  return { step: "seed", page: job.page, scanned: rows.length, queued: hits.length, more };
}

/** The work of each mail that has one, as the rules compare it. */
export async function workOfEmails(emailIds: readonly string[], scope: Scope): Promise<Map<string, WorkSummary>> {
  const out = new Map<string, WorkSummary>();
  if (emailIds.length === 0) return out;
  const links = rowsOf<{ email_id?: unknown; work_id?: unknown }>(
    await orviaDbFetch("work_emails", { query: { select: "email_id,work_id", "email_id.in": emailIds.join(","), ...scopeQuery(scope) } }),
  );
  const workIds = [...new Set(links.map((l) => l.work_id).filter((id): id is string => typeof id === "string"))];
  if (workIds.length === 0) return out;
  const works = rowsOf<{ id: string; app_id?: string | null; status?: string; user_touched_at?: unknown; email_count?: unknown }>(
    await orviaDbFetch("works", {
      query: { select: "id,app_id,status,user_touched_at,email_count", "id.in": workIds.join(","), "team_id.eq": scope.teamId ?? "" },
    }),
  );
  const byId = new Map(works.map((w) => [w.id, w]));
  for (const link of links) {
    const work = typeof link.work_id === "string" ? byId.get(link.work_id) : undefined;
    if (work === undefined || typeof link.email_id !== "string") continue;
    out.set(link.email_id, {
      appId: work.app_id ?? null,
      status: String(work.status ?? ""),
      touched: work.user_touched_at !== null && work.user_touched_at !== undefined && work.user_touched_at !== "",
      emailCount: Number(work.email_count ?? 0),
    });
  }
  return out;
}

async function handlingSeed(job: RuleJob, scope: Scope) {
  const rows = await readPage<SameKindRow>(job, scope, SAME_KIND_SELECT, {
    "state_actor_type.eq": "ai",
    "handling_state.in": rulesStates(job.handling!).join(","),
  });
  const unseen = unseenRows(rows, job.cursor);
  const kept = handlingSameKind(unseen, job, await workOfEmails(unseen.map((r) => r.id), scope));
  const screen = rulePayload({ ...job, step: "screen" });
  await inLanes(kept, (row) => queueRuleJob(scope, `work-rule:screen:${job.runId}:${row.id}`, screen, row.id));
  const more = await queueNextPage(job, scope, nextCursor(rows, job.cursor, unseen.length));
  return { step: "seed", page: job.page, scanned: rows.length, queued: kept.length, more };
}

async function labelSeed(job: RuleJob, scope: Scope) {
  const rows = await readPage<SameKindRow>(job, scope, SAME_KIND_SELECT, { "labels_edited_at.is": "null" });
  const unseen = unseenRows(rows, job.cursor);
  const viewer = await loadLabelViewer(scope.organizationId, scope.teamId, job.profileId!);
  const kept = labelSameKind(
    unseen.filter((row) => emailVisibleTo(row.ai_labels, viewer.index, job.profileId!)),
    job,
  );
  const batches: string[][] = [];
  for (let at = 0; at < kept.length; at += LABEL_BATCH) batches.push(kept.slice(at, at + LABEL_BATCH).map((r) => r.id));
  await inLanes(batches, (emailIds, index) =>
    queueRuleJob(scope, `work-rule:relabel:${job.runId}:${job.page}:${index}`, rulePayload({ ...job, step: "relabel", emailIds })),
  );
  const more = await queueNextPage(job, scope, nextCursor(rows, job.cursor, unseen.length));
  return { step: "seed", page: job.page, scanned: rows.length, queued: kept.length, more };
}

async function loadSameKind(emailId: string, scope: Scope): Promise<{ row: SameKindRow; works: Map<string, WorkSummary> } | null> {
  const rows = rowsOf<SameKindRow>(
    await orviaDbFetch("email_messages", {
      query: { select: SAME_KIND_SELECT, "id.eq": emailId, "team_id.eq": scope.teamId ?? "", ...NOT_DELETED, limit: 1 },
    }),
  );
  const row = rows[0];
  return row === undefined ? null : { row, works: await workOfEmails([row.id], scope) };
}

interface Preview {
  decision?: { state?: unknown };
  outcome?: { actionType?: unknown; importance?: unknown };
  analysis?: { work?: unknown };
}

function aiAgrees(handling: "skip" | "handle", preview: Preview): boolean {
  const state = preview.decision?.state;
  if (handling === "handle") return state === "open";
  if (state === "no_action") return true;
  const actionType = preview.outcome?.actionType;
  const importance = preview.outcome?.importance ?? "medium";
  return state === "triaging" && (actionType === "fyi" || actionType === "noise") && importance !== "urgent" && importance !== "high";
}

const skipped = (reason: string) => ({ step: "screen", action: "skipped", reason });
const changed = (workId: string | null) => ({ step: "screen", action: "changed", workId });

async function screenStep(job: RuleJob, scope: Scope, emailId: string) {
  const handling = job.handling!;
  const stillChangeable = async () => {
    const loaded = await loadSameKind(emailId, scope);
    if (loaded === null) return "email_missing";
    return handlingSameKind([loaded.row], job, loaded.works).length === 0 ? "changed" : null;
  };
  const before = await stillChangeable();
  if (before !== null) return skipped(before);

  const guidance = await getActiveGuidance(scope.teamId ?? "");
  const tenant = jobTenant({ organizationId: scope.organizationId, teamId: scope.teamId });
  const preview = ((await previewScreening({ tenant }, { emailId, guidance: guidance?.content ?? null })) ?? {}) as Preview;
  if (!aiAgrees(handling, preview)) return skipped("ai_disagrees");
  // The AI took its time: a person may have changed the mail meanwhile.
  if ((await stillChangeable()) !== null) return skipped("changed");

  const patch: Record<string, unknown> = {
    handling_state: handling === "skip" ? "no_action" : "open",
    state_actor_type: "rule",
    state_changed_by: null,
    state_reason: job.reason,
    state_changed_at: new Date().toISOString(),
    action_type: preview.outcome?.actionType ?? null,
  };
  if (guidance !== null) patch.ai_guidance_version_id = guidance.id;
  if (handling === "handle") patch.ai_work = preview.analysis?.work ?? null;
  const written = rowsOf(
    await orviaDbFetch("email_messages", {
      query: { "id.eq": emailId, "team_id.eq": scope.teamId ?? "", "state_actor_type.eq": "ai", "handling_state.in": rulesStates(handling).join(",") },
      init: { method: "PATCH", headers: { Prefer: "return=representation" }, body: JSON.stringify(patch) },
    }),
  );
  if (written.length === 0) return skipped("changed");

  if (handling === "handle") return changed((await claimEmailToWork(emailId, { manual: true })).workId ?? null);
  const link = rowsOf<{ work_id?: string }>(
    await orviaDbFetch("work_emails", { query: { select: "work_id", "email_id.eq": emailId, ...scopeQuery(scope), limit: 1 } }),
  )[0];
  const current = link?.work_id ? await getWork(link.work_id, scope) : null;
  if (current === null) return changed(null);
  const untouched = current.user_touched_at === null || current.user_touched_at === undefined || current.user_touched_at === "";
  if (current.status !== "todo" || (current.app_id ?? null) !== null || !untouched || Number(current.email_count ?? 0) > 1) {
    return changed(current.id);
  }
  const closed = await setWorkStatus(current, "dismissed", RULE, job.reason);
  if (closed?.changed) await syncWorkReminders(closed.work as ReminderTarget);
  return changed(current.id);
}

export async function runRuleJob(workerJob: WorkerJob): Promise<unknown> {
  const job = readRuleJob(workerJob.payload);
  if (job === null) throw new Error(RULE_JOB_INVALID);
  if (!workerJob.team_id) throw new Error("规则任务缺少 team_id");
  const scope: Scope = { organizationId: workerJob.organization_id, teamId: workerJob.team_id };
  if (job.step === "relabel") return previewLabelKeys();
  if (job.step === "screen") {
    if (!workerJob.email_message_id) throw new Error("规则任务缺少 email_message_id");
    return screenStep(job, scope, workerJob.email_message_id);
  }
  if (job.kind === "scene") return sceneSeed(job, scope);
  return job.kind === "label" ? labelSeed(job, scope) : handlingSeed(job, scope);
}
