// Claiming a mail into a work. After AI screening, a mail joins the work of its thread, its
// conversation or its matter, starts a work of the scene that wants it, or becomes a generic work
// made from the AI's proposed work. One work per mail: the gateway's unique keys decide races and
// the claim repairs them afterwards.
//
// The team part: a new work in a team space gets an owner from the space's assignment rules, a
// level from the mail's importance and the AI's enforcement kind; when a rule chose the owner,
// the owner and the rule's webhook channels get notices.

import { catalogRank, isSceneEnabled, readEnabledAppIds, registeredScenes } from "../../apps/registry";
import type { SceneEntry, SceneExtraction } from "../../apps/define";
import { createAppContext, jobTenant } from "../../../shims/context";
import { NOT_DELETED } from "../email-deletion";
import { isActionType } from "../inbox-state";
import { isSchemaMissingError, isUniqueViolation, orviaDbFetch } from "../orvia-db";
import { isPlatformNotification } from "../platform-notification";
import { type CompiledUserScene, isUserSceneAppId, pickCustomScene } from "../user-scenes";
import { getCompiledUserScene, loadEnabledUserScenes } from "../../platform/host/user-scene";
import {
  DECIDED_WORK_NOTE,
  THREAD_REPAIR_NOTE,
  WorkClaimDeferred,
  closeAfterMoveOut,
  cutText,
  decidedWorkStatus,
  dueDateToDueAt,
  genericWorkContent,
  isDateOnly,
  isOlderWork,
  isSceneDisposition,
  normalizeMatterKey,
  optionalLine,
  sanitizeSceneFields,
  sceneOpenedReason,
  sceneWorkTitle,
} from "./claim-rules";
import {
  type GroupPick,
  type MergeMail,
  findGroupWork,
  findThreadWork,
  groupClaimPending,
  mergeEmailIntoWork,
  threadClaimPending,
} from "./merge";
import type { Actor, Fields } from "./model";
import { spaceTimeZone, syncWorkReminders } from "./reminders";
import {
  type Work,
  type WorkContentUpdate,
  attachEmail,
  createWork,
  detachEmail,
  discardEmptyWork,
  findWorkByEmail,
  findWorkByMatterKey,
  getWork,
  setWorkStatus,
  updateEmailExtraction,
  updateWorkContent,
  type WorkEmailLink,
} from "./store";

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

// ---- the claim --------------------------------------------------------------------------------

/** The mail as the claim reads it; the optional columns only where the gateway has them. */
export interface ClaimEmail extends MergeMail, ClaimMail {
  organization_id: string;
  team_id: string | null;
  subject?: string | null;
  sender_name?: string | null;
  sender_address?: string | null;
  body_text?: string | null;
  body_preview?: string | null;
  ai_summary?: string | null;
  state_reason?: string | null;
  ai_processed_at?: string | null;
  platform_notification?: unknown;
  ai_work?: unknown;
}

export interface ClaimScope {
  organizationId: string;
  teamId: string;
  spaceKind: "personal" | "team";
}

export type ClaimVia = "thread" | "matter_key" | "conversation" | "mailbox_thread";
export type SkipReason =
  | "email_missing"
  | "not_screened"
  | "not_personal"
  | "platform_notification"
  | "already_linked"
  | "scene_failed"
  | "scene_ignore"
  | "attach_no_work"
  | "lost_race"
  | "not_actionable"
  | "user_decided";

export interface ClaimResult {
  action: "created" | "merged" | "skipped";
  workId?: string | null;
  appId?: string | null;
  via?: ClaimVia;
  reason?: SkipReason;
  refreshed?: boolean;
}

export interface ClaimOptions {
  waitForThread?: boolean;
  finalAttempt?: boolean;
  manual?: boolean;
  /** A fixed list of scenes to choose from instead of the space's own. */
  scenes?: readonly SceneEntry[];
}

/** A mail moved out of its old work by a label change: how to release it there. */
export interface ClaimMove {
  release(): Promise<unknown>;
}

export const EMAIL_CLAIM_COLUMNS =
  "id,organization_id,team_id,subject,sender_name,sender_address,received_at,body_text,body_preview,ai_labels," +
  "action_type,ai_summary,handling_state,state_actor_type,state_reason,ai_processed_at,rfc_message_id,in_reply_to," +
  "reference_ids,thread_id";
// Older gateways lack some of these; each form drops what the one before may have missed.
const OPTIONAL_EMAIL_COLUMNS = [
  "platform_notification,ai_work,conversation_id,importance,ai_enforcement",
  "platform_notification,ai_work,conversation_id",
  "platform_notification,ai_work",
  "platform_notification",
  "",
];

const AI: Actor = { type: "ai" };
const SYSTEM: Actor = { type: "system" };
const ERROR_LOG_UNITS = 200;

const skip = (reason: SkipReason, more: Omit<ClaimResult, "action" | "reason"> = {}): ClaimResult => ({
  action: "skipped",
  reason,
  ...more,
});

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

async function readClaimEmail(emailId: string): Promise<ClaimEmail | null> {
  for (let form = 0; ; form++) {
    const extra = OPTIONAL_EMAIL_COLUMNS[form];
    const select = extra === "" ? EMAIL_CLAIM_COLUMNS : `${EMAIL_CLAIM_COLUMNS},${extra}`;
    try {
      const rows = await orviaDbFetch<ClaimEmail[] | undefined>("email_messages", {
        query: { select, "id.eq": emailId, ...NOT_DELETED, limit: 1 },
      });
      return Array.isArray(rows) ? (rows[0] ?? null) : null;
    } catch (error) {
      if (form === OPTIONAL_EMAIL_COLUMNS.length - 1 || !isSchemaMissingError(error)) throw error;
    }
  }
}

export async function prepareClaim(emailId: string): Promise<{ email: ClaimEmail; scope: ClaimScope } | { skip: ClaimResult }> {
  const email = await readClaimEmail(emailId);
  if (email === null) return { skip: skip("email_missing") };
  if (!email.ai_processed_at) return { skip: skip("not_screened") };
  if (!email.team_id) return { skip: skip("not_personal") };
  const teams = await orviaDbFetch<Array<{ space_kind?: unknown }> | undefined>("teams", {
    query: { select: "space_kind", "id.eq": email.team_id, "organization_id.eq": email.organization_id, limit: 1 },
  });
  const kind = Array.isArray(teams) ? teams[0]?.space_kind : undefined;
  if (kind !== "personal" && kind !== "team") return { skip: skip("not_personal") };
  const notice = await isPlatformNotification({
    flagged: email.platform_notification,
    senderAddress: email.sender_address,
    subject: email.subject,
  });
  if (notice) return { skip: skip("platform_notification") };
  return { email, scope: { organizationId: email.organization_id, teamId: email.team_id, spaceKind: kind } };
}

// What one claim reads at most once: the space's time zone and the organization's enabled apps.
class ClaimRun {
  private zone: Promise<string> | null = null;
  private enabled: Promise<string[]> | null = null;
  private userScenes: Promise<CompiledUserScene[]> | null = null;

  constructor(
    readonly email: ClaimEmail,
    readonly scope: ClaimScope,
    readonly options: ClaimOptions,
    readonly move?: ClaimMove,
  ) {}

  timeZone(): Promise<string> {
    this.zone ??= spaceTimeZone(this.scope.teamId);
    return this.zone;
  }

  enabledAppIds(): Promise<string[]> {
    this.enabled ??= readEnabledAppIds(this.scope.organizationId);
    return this.enabled;
  }

  /** The team id user scenes are enabled for: none in the personal space. */
  get sceneTeam(): string | null {
    return this.scope.spaceKind === "team" ? this.scope.teamId : null;
  }

  enabledUserScenes(): Promise<CompiledUserScene[]> {
    this.userScenes ??= loadEnabledUserScenes(this.scope.organizationId, this.sceneTeam);
    return this.userScenes;
  }

  async dueAt(date: unknown): Promise<string | null> {
    return isDateOnly(date) ? dueDateToDueAt(date, await this.timeZone()) : null;
  }
}

// The first enabled scene that takes the mail, tried in catalogue order whatever the order they
// are given in: a mail two apps would take goes to the one the catalogue lists first.
export function pickScene(
  scenes: readonly SceneEntry[],
  mail: { senderAddress: string; senderName: string; subject: string },
  enabledAppIds: readonly string[],
): SceneEntry | null {
  const candidates = scenes
    .filter((entry) => enabledAppIds.includes(entry.app.id))
    .map((entry, at) => ({ entry, at }))
    .sort((a, b) => catalogRank(a.entry.app.id) - catalogRank(b.entry.app.id) || a.at - b.at);
  for (const { entry } of candidates) {
    const match = entry.scene.claim?.match;
    if (typeof match !== "function") continue;
    try {
      if (match({ ...mail }) === true) return entry;
    } catch (error) {
      console.warn("[WORKS] 插件判断要不要这封时出错，按不要处理", entry.app.id, errorText(error));
    }
  }
  return null;
}

// The user scenes enabled for the space: in a team space those of the team, in the personal
// space those of the organization.
async function pickUserScene(run: ClaimRun, mail: { senderAddress: string; senderName: string; subject: string }) {
  return pickCustomScene(await run.enabledUserScenes(), mail);
}

async function pickOwnerIn(run: ClaimRun): Promise<SceneEntry | null> {
  const { email, options, scope } = run;
  const mail = { senderAddress: email.sender_address ?? "", senderName: email.sender_name ?? "", subject: email.subject ?? "" };
  if (options.scenes !== undefined) {
    return options.scenes.length === 0 ? null : pickScene(options.scenes, mail, await run.enabledAppIds());
  }
  if (scope.spaceKind === "team") return pickUserScene(run, mail);
  return pickScene(registeredScenes(), mail, await run.enabledAppIds()) ?? pickUserScene(run, mail);
}

export function pickOwner(email: ClaimEmail, scope: ClaimScope, options: ClaimOptions = {}): Promise<SceneEntry | null> {
  return pickOwnerIn(new ClaimRun(email, scope, options));
}

// The mail as a scene reads it.
function sceneMail(email: ClaimEmail, attachments: unknown) {
  return {
    id: email.id,
    teamId: email.team_id,
    subject: email.subject ?? "",
    senderName: email.sender_name ?? null,
    senderAddress: email.sender_address ?? null,
    receivedAt: email.received_at ?? null,
    bodyText: email.body_text ?? null,
    bodyPreview: email.body_preview ?? null,
    attachments,
    labels: Array.isArray(email.ai_labels) ? email.ai_labels.filter((label): label is string => typeof label === "string") : [],
    actionType: isActionType(email.action_type) ? email.action_type : null,
    summary: email.ai_summary ?? null,
  };
}

/** The scene's reading of the mail; on the final attempt a failure falls back to the scene's own rule. */
async function extractWith(run: ClaimRun, owner: SceneEntry, finalAttempt: boolean): Promise<SceneExtraction | null> {
  const { email, scope } = run;
  const context = createAppContext({
    app: owner.app,
    tenant: jobTenant({ organizationId: scope.organizationId, teamId: scope.teamId, teamType: scope.spaceKind }),
    lang: "zh",
  });
  const mail = sceneMail(email, await context.emails.attachmentTexts(email.id));
  try {
    return (await owner.scene.extract(mail, context)) ?? null;
  } catch (error) {
    if (!finalAttempt) throw error;
    console.warn("[WORKS] 插件读内容最后一次也失败，按规则处理", owner.app.id, email.id, cutText(errorText(error), ERROR_LOG_UNITS));
    return owner.scene.extractFallback?.(mail) ?? null;
  }
}

function checkedDisposition(owner: SceneEntry, extraction: SceneExtraction): SceneExtraction["disposition"] {
  const disposition: unknown = extraction.disposition;
  if (!isSceneDisposition(disposition)) throw new Error(`插件 ${owner.app.id} 返回的处理方式不对：${String(disposition)}`);
  return disposition;
}

type Created = { status: "created"; work: Work } | { status: "exists" } | { status: "lost"; workId: string };

interface NewWork {
  appId: string | null;
  matterKey: string | null;
  title: string;
  nextStep: string | null;
  dueAt: string | null;
  fields: Fields;
  suggestCloseReason: string | null;
  extractedAt: string | null;
}

async function createAndAttach(run: ClaimRun, input: NewWork): Promise<Created> {
  const { email, scope } = run;
  const team = scope.spaceKind === "team" ? await teamWorkExtras(email, scope, input.appId) : null;
  const made = await createWork({
    scope,
    appId: input.appId,
    matterKey: input.matterKey,
    title: input.title,
    nextStep: input.nextStep,
    dueAt: input.dueAt,
    fields: input.fields,
    suggestCloseReason: input.suggestCloseReason,
    owner: team === null ? undefined : { ownerProfileId: team.ownerProfileId, level: team.level, enforcement: team.enforcement },
    actor: AI,
  });
  if (made.status === "exists") return made;
  if (run.move) await run.move.release();
  const attached = await attachEmail(made.work, { id: email.id, fields: input.fields, extractedAt: input.extractedAt }, AI);
  if (attached.status === "owned_elsewhere") {
    await discardEmptyWork(made.work);
    return { status: "lost", workId: attached.workId };
  }
  const work = attached.status === "attached" ? attached.work : made.work;
  if (team !== null && team.ownerProfileId !== null) {
    await queueAssignNotice(work as AssignedWork, team.ownerProfileId);
    await queueAssignWebhooks(work as AssignedWork, team.assignment);
  }
  return { status: "created", work };
}

interface MergeRequest {
  fields?: Fields | null;
  extractedAt?: string | null;
  content?: WorkContentUpdate | null;
  via: ClaimVia;
  appId: string | null;
}

async function mergeInto(run: ClaimRun, work: Work, request: MergeRequest): Promise<ClaimResult> {
  if (run.move) await run.move.release();
  const merged = await mergeEmailIntoWork(work, run.email, {
    fields: request.fields,
    extractedAt: request.extractedAt,
    content: request.content,
    via: request.via,
    actor: AI,
  });
  if (merged.status === "owned_elsewhere") return skip("lost_race", { workId: merged.workId, appId: request.appId });
  return { action: "merged", workId: merged.work.id, appId: request.appId, via: request.via };
}

// The mail was set aside by the AI; a new work of a scene brings it back into view.
async function openForSceneWork(email: ClaimEmail, owner: SceneEntry): Promise<void> {
  if (email.state_actor_type !== "ai" || (email.handling_state !== "triaging" && email.handling_state !== "no_action")) return;
  await orviaDbFetch("email_messages", {
    query: { "id.eq": email.id, "handling_state.in": "triaging,no_action", "state_actor_type.eq": "ai" },
    init: {
      method: "PATCH",
      headers: { Prefer: "return=minimal" },
      body: JSON.stringify({
        handling_state: "open",
        state_actor_type: "system",
        state_changed_by: null,
        state_reason: sceneOpenedReason(owner.app.name.zh),
        state_changed_at: new Date().toISOString(),
      }),
    },
  });
}

async function claimBySceneIn(run: ClaimRun, owner: SceneEntry): Promise<ClaimResult> {
  const { email, scope } = run;
  const appId = owner.app.id;
  const extraction = await extractWith(run, owner, run.options.finalAttempt === true);
  if (extraction === null) return skip("scene_failed", { appId });
  const disposition = checkedDisposition(owner, extraction);
  if (disposition === "ignore") return skip("scene_ignore", { appId });

  const schema = owner.scene.fields;
  const fields = sanitizeSceneFields(extraction.fields, schema);
  const matterKey = normalizeMatterKey(owner.scene.matterKey(fields));
  const extractedAt = new Date().toISOString();

  // New content for a work of this app that is still open.
  const contentFor = async (work: Work): Promise<WorkContentUpdate | null> => {
    if (work.app_id !== appId || work.status !== "todo") return null;
    const merged = sanitizeSceneFields({ ...(work.fields ?? {}), ...withoutNulls(fields) }, schema);
    const shown = owner.scene.present(merged, "zh");
    return {
      title: sceneWorkTitle(shown.title, work.title),
      nextStep: optionalLine(shown.nextStep),
      suggestCloseReason: optionalLine(shown.suggestClose),
      dueAt: await run.dueAt(shown.dueDate),
      fields,
    };
  };
  const mergeWith = async (work: Work, via: ClaimVia) =>
    mergeInto(run, work, { fields, extractedAt, content: await contentFor(work), via, appId });

  const thread = await findThreadWork(email, scope, run.move ? appId : undefined);
  if (thread !== null && (thread.action === "merge" || disposition !== "create")) return mergeWith(thread.work, "thread");
  if (matterKey !== null) {
    const keyed = await findWorkByMatterKey(scope, appId, matterKey);
    if (keyed !== null) return mergeWith(keyed, "matter_key");
  }
  if (disposition !== "create") return skip("attach_no_work", { appId });

  const shown = owner.scene.present(fields, "zh");
  const created = await createAndAttach(run, {
    appId,
    matterKey,
    title: sceneWorkTitle(shown.title, email.subject),
    nextStep: optionalLine(shown.nextStep),
    dueAt: await run.dueAt(shown.dueDate),
    fields,
    suggestCloseReason: optionalLine(shown.suggestClose),
    extractedAt,
  });
  if (created.status === "exists") {
    const keyed = matterKey === null ? null : await findWorkByMatterKey(scope, appId, matterKey);
    if (keyed === null) throw new Error("事务键撞上已有工作，但没找到那一项");
    return mergeWith(keyed, "matter_key");
  }
  if (created.status === "lost") return skip("lost_race", { workId: created.workId, appId });

  const decided = decidedWorkStatus(email);
  if (decided !== null) await setWorkStatus(created.work, decided, SYSTEM, DECIDED_WORK_NOTE);
  else await openForSceneWork(email, owner);
  return { action: "created", workId: created.work.id, appId };
}

function withoutNulls(fields: Fields): Fields {
  return Object.fromEntries(Object.entries(fields).filter(([, value]) => value !== null && value !== undefined));
}

export function claimByScene(
  email: ClaimEmail,
  scope: ClaimScope,
  owner: SceneEntry,
  move: ClaimMove | undefined,
  options: ClaimOptions = {},
): Promise<ClaimResult> {
  return claimBySceneIn(new ClaimRun(email, scope, options, move), owner);
}

// The mail of a new generic work joins an older group work made at the same time; true when it did.
async function foldIntoOlder(run: ClaimRun, fresh: Work, group: GroupPick): Promise<boolean> {
  const { email } = run;
  const emptied = await detachEmail(fresh, email.id, AI, { reason: "group_race" });
  if (emptied === null) return false;
  let merged;
  try {
    merged = await mergeEmailIntoWork(group.work, email, { via: group.via, actor: AI });
  } catch (error) {
    await attachEmail(emptied, { id: email.id, fields: {}, extractedAt: null }, AI);
    throw error;
  }
  if (merged.status !== "merged") {
    await attachEmail(emptied, { id: email.id, fields: {}, extractedAt: null }, AI);
    return false;
  }
  if (closeAfterMoveOut(emptied)) {
    const closed = await setWorkStatus(emptied, "dismissed", AI, THREAD_REPAIR_NOTE);
    if (closed?.changed) await syncWorkReminders(closed.work as ReminderTarget, { scenes: run.options.scenes });
  }
  return true;
}

async function claimAsGenericIn(run: ClaimRun): Promise<ClaimResult> {
  const { email, scope } = run;
  const actionable = email.handling_state === "open";
  const thread = await findThreadWork(email, scope, run.move ? null : undefined);
  if (thread !== null && (thread.action === "merge" || !actionable)) {
    return mergeInto(run, thread.work, { via: "thread", appId: thread.work.app_id ?? null });
  }
  if (!actionable) return skip("not_actionable");
  const group = await findGroupWork(email, scope);
  if (group !== null) return mergeInto(run, group.work, { via: group.via, appId: null });

  const content = genericWorkContent(email.ai_work, email.subject);
  const created = await createAndAttach(run, {
    appId: null,
    matterKey: null,
    title: content.title,
    nextStep: content.nextStep,
    dueAt: await run.dueAt(content.dueDate),
    fields: {},
    suggestCloseReason: null,
    extractedAt: null,
  });
  if (created.status === "lost") return skip("lost_race", { workId: created.workId, appId: null });
  if (created.status === "exists") throw new Error("通用工作不该撞上事务键");

  // Two mails of one exchange claimed side by side can each have made a work: the later work
  // gives its mail to the earlier one.
  const older = await findGroupWork(email, scope);
  if (older !== null && isOlderWork(older.work, created.work) && (await foldIntoOlder(run, created.work, older))) {
    return { action: "merged", workId: older.work.id, appId: null, via: older.via };
  }
  return { action: "created", workId: created.work.id, appId: null };
}

export function claimAsGeneric(email: ClaimEmail, scope: ClaimScope, move?: ClaimMove): Promise<ClaimResult> {
  return claimAsGenericIn(new ClaimRun(email, scope, {}, move));
}

type ReminderTarget = Parameters<typeof syncWorkReminders>[0];

function extractedBefore(link: WorkEmailLink, screenedAt: string): boolean {
  const extracted = link.extracted_at ? Date.parse(link.extracted_at) : Number.NaN;
  const screened = Date.parse(screenedAt);
  return !(Number.isFinite(extracted) && Number.isFinite(screened) && extracted >= screened);
}

async function sceneOfWork(run: ClaimRun, appId: string): Promise<SceneEntry | null> {
  const given = run.options.scenes?.find((entry) => entry.app.id === appId);
  if (given !== undefined) return given;
  if (isUserSceneAppId(appId)) return getCompiledUserScene(run.scope.organizationId, appId, run.sceneTeam);
  return registeredScenes().find((entry) => entry.app.id === appId) ?? null;
}

/** Reads a linked mail again into its scene work after a new screening; the updated work, or null. */
async function refreshSceneEmail(run: ClaimRun, work: Work, link: WorkEmailLink): Promise<Work | null> {
  const { email, scope } = run;
  const appId = work.app_id;
  if (!appId || work.status !== "todo" || !email.ai_processed_at || !extractedBefore(link, email.ai_processed_at)) return null;
  const owner = await sceneOfWork(run, appId);
  if (owner === null || !(await isSceneEnabled(scope.organizationId, appId, run.sceneTeam))) return null;
  let extraction: SceneExtraction | null;
  try {
    extraction = await extractWith(run, owner, false);
  } catch (error) {
    if (run.options.finalAttempt === true) return null;
    throw error;
  }
  if (extraction === null || checkedDisposition(owner, extraction) === "ignore") return null;

  const schema = owner.scene.fields;
  const fields = sanitizeSceneFields(extraction.fields, schema);
  const merged = sanitizeSceneFields({ ...(work.fields ?? {}), ...withoutNulls(fields) }, schema);
  const shown = owner.scene.present(merged, "zh");
  let matterKey: string | null = null;
  if (!work.matter_key) {
    const key = normalizeMatterKey(owner.scene.matterKey(merged));
    const holder = key === null ? null : await findWorkByMatterKey(scope, appId, key);
    if (holder === null || holder.id === work.id) matterKey = key;
  }
  const update: WorkContentUpdate = {
    title: sceneWorkTitle(shown.title, work.title),
    nextStep: optionalLine(shown.nextStep),
    dueAt: await run.dueAt(shown.dueDate),
    fields,
    suggestCloseReason: optionalLine(shown.suggestClose),
  };
  const source = { emailId: email.id, actor: AI };
  let updated: Work;
  try {
    updated = await updateWorkContent(work, matterKey === null ? update : { ...update, matterKey }, source);
  } catch (error) {
    if (matterKey === null || !isUniqueViolation(error)) throw error;
    updated = await updateWorkContent(work, update, source);
  }
  await updateEmailExtraction(updated, email.id, { fields, extractedAt: new Date().toISOString() });
  return updated;
}

export async function claimEmailToWork(emailId: string, options: ClaimOptions = {}): Promise<ClaimResult> {
  const prepared = await prepareClaim(emailId);
  if ("skip" in prepared) return prepared.skip;
  const run = new ClaimRun(prepared.email, prepared.scope, options);
  const { email, scope } = run;

  const linked = await findWorkByEmail(email.id, scope);
  if (linked !== null) {
    const refreshed = await refreshSceneEmail(run, linked.work, linked.link);
    const work = refreshed ?? linked.work;
    await syncWorkReminders(work as ReminderTarget, { scenes: options.scenes });
    return skip("already_linked", { workId: work.id, appId: work.app_id ?? null, refreshed: refreshed !== null });
  }

  if (options.waitForThread && ((await threadClaimPending(email, scope)) || (await groupClaimPending(email, scope)))) {
    throw new WorkClaimDeferred();
  }

  const owner = await pickOwnerIn(run);
  let result = owner === null ? await claimAsGenericIn(run) : await claimBySceneIn(run, owner);
  if (owner !== null && result.action === "skipped") {
    const reason = result.reason;
    const generic =
      reason === "scene_failed" ||
      (reason === "scene_ignore" && isUserSceneAppId(owner.app.id)) ||
      (options.manual === true && (reason === "scene_ignore" || reason === "attach_no_work"));
    if (generic) result = await claimAsGenericIn(run);
  }

  if (result.action !== "skipped" && result.workId) {
    const work = await getWork(result.workId, scope);
    if (work !== null) await syncWorkReminders(work as ReminderTarget, { scenes: options.scenes });
  }
  return result;
}
