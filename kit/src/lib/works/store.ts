// The works kit's reads and writes of `works`, `work_emails` and `work_events`. Every read is
// confined to one organization and team, every write to the work's own; every link, unlink,
// content change and status change leaves a timeline event. No locks: the gateway's unique keys
// (one link per mail; one work per scope, app and matter key) and conditional writes decide races.

import { isSchemaMissingError, isUniqueViolation, orviaDbFetch, orviaDbFetchIn } from "../orvia-db";
import {
  type Actor,
  type ChangeSource,
  type Fields,
  type WorkEventKind,
  type WorkStatus,
  appendFieldChanges,
  diffFields,
  isWorkEventKind,
  mergeFields,
  statusPatch,
} from "./model";

export const WORK_SELECT_BASE =
  "id,organization_id,team_id,app_id,matter_key,title,next_step,status,due_at,fields,field_changes," +
  "suggest_close,suggest_close_reason,email_count,last_email_at,user_touched_at,created_at,updated_at," +
  "closed_at,closed_by,close_note";
export const WORK_SELECT_TEAM = `${WORK_SELECT_BASE},owner_profile_id,level,enforcement`;
export const LINK_SELECT = "email_id,work_id,organization_id,team_id,fields,extracted_at,created_at";
/** Links read when a work's mail statistics are recounted. */
export const MAX_WORK_EMAILS = 1000;
/** Works read per id list. */
export const WORKS_BY_IDS_LIMIT = 500;

export interface Scope {
  organizationId: string;
  teamId: string | null;
}

export interface Work {
  id: string;
  organization_id: string;
  team_id: string | null;
  app_id: string | null;
  matter_key: string | null;
  title: string | null;
  next_step: string | null;
  status: WorkStatus;
  due_at: string | null;
  fields: Fields | null;
  field_changes: unknown;
  suggest_close: boolean | null;
  suggest_close_reason: string | null;
  email_count: number;
  last_email_at: string | null;
  user_touched_at: string | null;
  created_at?: string;
  updated_at?: string;
  closed_at: string | null;
  closed_by: string | null;
  close_note: string | null;
  owner_profile_id?: string | null;
  level?: string | null;
  enforcement?: string | null;
}

export interface WorkEmailLink {
  email_id: string;
  work_id: string;
  organization_id: string;
  team_id: string | null;
  fields: Fields | null;
  extracted_at: string | null;
  created_at?: string;
}

// The gateway may lack the owner columns; once a read or create finds them missing, the rest of
// this kit call leaves them out.
let ownerColumnsMissing = false;

/** For tests: a fresh engine's state, as every kit call starts with. */
export function resetStoreForTest(): void {
  ownerColumnsMissing = false;
}

const MINIMAL = { Prefer: "return=minimal" };
const REPRESENTATION = { Prefer: "return=representation" };

export function scopeQuery(scope: Scope): Record<string, string> {
  return scope.teamId === null
    ? { "organization_id.eq": scope.organizationId, "team_id.is": "null" }
    : { "organization_id.eq": scope.organizationId, "team_id.eq": scope.teamId };
}

function scopeOf(work: Pick<Work, "organization_id" | "team_id">): Scope {
  return { organizationId: work.organization_id, teamId: work.team_id ?? null };
}

export function rowsOf<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

function now(): string {
  return new Date().toISOString();
}

// A gateway without the owner columns refuses them as a missing column: in a read's select
// ("does not exist") or, in PostgREST's words, in a written row ("Could not find the … column").
function isMissingColumn(error: unknown): boolean {
  if (isSchemaMissingError(error)) return true;
  const code = (error as { code?: unknown } | null)?.code;
  return code === "PGRST204" || (error instanceof Error && /could not find the .* column/i.test(error.message));
}

/** A read of works with the owner columns while the gateway has them. */
async function readWorks(read: (select: string) => Promise<unknown>): Promise<Work[]> {
  if (!ownerColumnsMissing) {
    try {
      return rowsOf<Work>(await read(WORK_SELECT_TEAM));
    } catch (error) {
      if (!isMissingColumn(error)) throw error;
      ownerColumnsMissing = true;
    }
  }
  return rowsOf<Work>(await read(WORK_SELECT_BASE));
}

export async function getWork(id: string, scope: Scope): Promise<Work | null> {
  const rows = await readWorks((select) =>
    orviaDbFetch("works", { query: { select, ...scopeQuery(scope), "id.eq": id, limit: 1 } }),
  );
  return rows[0] ?? null;
}

export async function getWorksByIds(ids: string[], scope: Scope): Promise<Work[]> {
  if (ids.length === 0) return [];
  return readWorks((select) =>
    orviaDbFetchIn("works", "id", ids, { query: { select, ...scopeQuery(scope), limit: WORKS_BY_IDS_LIMIT } }),
  );
}

export async function findWorkByEmail(emailId: string, scope: Scope): Promise<{ work: Work; link: WorkEmailLink } | null> {
  const links = rowsOf<WorkEmailLink>(
    await orviaDbFetch("work_emails", { query: { select: LINK_SELECT, "email_id.eq": emailId, ...scopeQuery(scope), limit: 1 } }),
  );
  const link = links[0];
  if (link === undefined) return null;
  const work = await getWork(link.work_id, scope);
  return work === null ? null : { work, link };
}

export async function findWorkByMatterKey(scope: Scope, appId: string, matterKey: string): Promise<Work | null> {
  const rows = await readWorks((select) =>
    orviaDbFetch("works", {
      query: { select, ...scopeQuery(scope), "app_id.eq": appId, "matter_key.eq": matterKey, limit: 1 },
    }),
  );
  return rows[0] ?? null;
}

export async function addWorkEvent(
  work: Pick<Work, "id" | "organization_id" | "team_id">,
  kind: WorkEventKind,
  detail: Record<string, unknown>,
  actor: Actor,
): Promise<void> {
  if (!isWorkEventKind(kind)) throw new Error(`工作时间线事件种类不对：${String(kind)}`);
  await orviaDbFetch("work_events", {
    init: {
      method: "POST",
      headers: MINIMAL,
      body: JSON.stringify([
        {
          work_id: work.id,
          organization_id: work.organization_id,
          team_id: work.team_id,
          kind,
          detail,
          actor_type: actor.type,
          actor_id: actor.profileId ?? null,
        },
      ]),
    },
  });
}

export interface CreateWorkInput {
  scope: Scope;
  appId: string | null;
  matterKey?: string | null;
  title: string | null;
  nextStep?: string | null;
  dueAt?: string | null;
  fields?: Fields | null;
  suggestCloseReason?: string | null;
  /** The owner columns of a team space's work. */
  owner?: { ownerProfileId: string | null; level?: string | null; enforcement?: string | null };
  actor: Actor;
}

export type CreateWorkResult = { status: "created"; work: Work } | { status: "exists" };

export async function createWork(input: CreateWorkInput): Promise<CreateWorkResult> {
  const reason = input.suggestCloseReason ?? null;
  const base: Record<string, unknown> = {
    organization_id: input.scope.organizationId,
    team_id: input.scope.teamId,
    app_id: input.appId,
    matter_key: input.appId ? (input.matterKey ?? null) : null,
    title: input.title,
    next_step: input.nextStep ?? null,
    due_at: input.dueAt ?? null,
    fields: input.fields ?? {},
    suggest_close: reason !== null && reason !== "",
    suggest_close_reason: reason,
  };
  const post = (row: Record<string, unknown>) =>
    orviaDbFetch("works", { init: { method: "POST", headers: REPRESENTATION, body: JSON.stringify([row]) } });
  let reply: unknown;
  try {
    if (input.owner !== undefined && !ownerColumnsMissing) {
      const withOwner = {
        ...base,
        owner_profile_id: input.owner.ownerProfileId,
        level: input.owner.level ?? null,
        enforcement: input.owner.enforcement ?? null,
      };
      try {
        reply = await post(withOwner);
      } catch (error) {
        if (!isMissingColumn(error)) throw error;
        ownerColumnsMissing = true;
        reply = await post(base);
      }
    } else {
      reply = await post(base);
    }
  } catch (error) {
    if (input.appId && input.matterKey && isUniqueViolation(error)) return { status: "exists" };
    throw error;
  }
  const work = rowsOf<Work>(reply)[0];
  if (work === undefined) throw new Error("建工作没有返回结果");
  await addWorkEvent(work, "created", { appId: input.appId, matterKey: work.matter_key ?? null }, input.actor);
  return { status: "created", work };
}

/**
 * Deletes a work made by a lost race, only while no mail is linked to it. Another claimer posts
 * its link before it recounts the statistics, so `email_count` alone could still read 0 for a
 * work that claim has just joined: the links are read right before the delete, and the
 * gateway's refusal to delete a work that is still referred to counts as kept.
 */
export async function discardEmptyWork(work: Pick<Work, "id" | "organization_id" | "team_id">): Promise<"discarded" | "kept"> {
  const links = rowsOf(
    await orviaDbFetch("work_emails", {
      query: { select: "email_id", "work_id.eq": work.id, ...scopeQuery(scopeOf(work)), limit: 1 },
    }),
  );
  if (links.length > 0) return "kept";
  try {
    await orviaDbFetch("works", {
      query: { "id.eq": work.id, ...scopeQuery(scopeOf(work)), "email_count.eq": 0 },
      init: { method: "DELETE", headers: MINIMAL },
    });
  } catch (error) {
    if (isReferenceRefusal(error)) return "kept";
    throw error;
  }
  return "discarded";
}

function isReferenceRefusal(error: unknown): boolean {
  const message = error instanceof Error ? error.message : String(error);
  const code = (error as { code?: unknown } | null)?.code;
  return code === "23503" || /23503|foreign key/i.test(message);
}

function latestTime(values: unknown[]): string | null {
  let best: string | null = null;
  let bestMs = -Infinity;
  for (const value of values) {
    if (typeof value !== "string") continue;
    const ms = Date.parse(value);
    if (Number.isNaN(ms) || ms <= bestMs) continue;
    best = value;
    bestMs = ms;
  }
  return best;
}

/** Recounts `email_count` and `last_email_at` from the links; the work as it was when no row comes back. */
async function recountEmails<W extends Work>(work: W): Promise<W> {
  const scope = scopeQuery(scopeOf(work));
  const links = rowsOf<{ email_id: string }>(
    await orviaDbFetch("work_emails", { query: { select: "email_id", "work_id.eq": work.id, ...scope, limit: MAX_WORK_EMAILS } }),
  );
  const ids = links.map((link) => link.email_id);
  const mails = rowsOf<{ received_at?: unknown }>(
    await orviaDbFetchIn("email_messages", "id", ids, {
      query: { select: "id,received_at", "organization_id.eq": work.organization_id },
    }),
  );
  const rows = rowsOf<W>(
    await orviaDbFetch("works", {
      query: { "id.eq": work.id, ...scope },
      init: {
        method: "PATCH",
        headers: REPRESENTATION,
        body: JSON.stringify({
          email_count: links.length,
          last_email_at: latestTime(mails.map((mail) => mail.received_at)),
          updated_at: now(),
        }),
      },
    }),
  );
  return rows[0] ?? work;
}

export interface EmailToAttach {
  id: string;
  fields?: Fields | null;
  extractedAt?: string | null;
}

export type AttachResult =
  | { status: "attached"; work: Work }
  | { status: "already_here" }
  | { status: "owned_elsewhere"; workId: string };

export async function attachEmail(work: Work, email: EmailToAttach, actor: Actor, detail: Record<string, unknown> = {}): Promise<AttachResult> {
  try {
    await orviaDbFetch("work_emails", {
      init: {
        method: "POST",
        headers: MINIMAL,
        body: JSON.stringify([
          {
            email_id: email.id,
            work_id: work.id,
            organization_id: work.organization_id,
            team_id: work.team_id,
            fields: email.fields ?? {},
            extracted_at: email.extractedAt ?? null,
          },
        ]),
      },
    });
  } catch (error) {
    if (!isUniqueViolation(error)) throw error;
    const owner = rowsOf<{ work_id: string }>(
      await orviaDbFetch("work_emails", {
        query: { select: "work_id", "email_id.eq": email.id, ...scopeQuery(scopeOf(work)), limit: 1 },
      }),
    )[0];
    if (owner === undefined) throw error;
    if (owner.work_id === work.id) return { status: "already_here" };
    return { status: "owned_elsewhere", workId: owner.work_id };
  }
  const updated = await recountEmails(work);
  await addWorkEvent(updated, "email_added", { emailId: email.id, ...detail }, actor);
  return { status: "attached", work: updated };
}

function linkQuery(work: Work, emailId: string): Record<string, string> {
  return { "email_id.eq": emailId, "work_id.eq": work.id, ...scopeQuery(scopeOf(work)) };
}

export async function detachEmail(work: Work, emailId: string, actor: Actor, detail: Record<string, unknown> = {}): Promise<Work | null> {
  const links = rowsOf(await orviaDbFetch("work_emails", { query: { select: "email_id", ...linkQuery(work, emailId), limit: 1 } }));
  if (links.length === 0) return null;
  await orviaDbFetch("work_emails", { query: linkQuery(work, emailId), init: { method: "DELETE", headers: MINIMAL } });
  const updated = await recountEmails(work);
  await addWorkEvent(updated, "email_removed", { emailId, ...detail }, actor);
  return updated;
}

export async function updateEmailExtraction(
  work: Work,
  emailId: string,
  extraction: { fields: Fields | null; extractedAt: string | null },
): Promise<void> {
  await orviaDbFetch("work_emails", {
    query: linkQuery(work, emailId),
    init: {
      method: "PATCH",
      headers: MINIMAL,
      body: JSON.stringify({ fields: extraction.fields, extracted_at: extraction.extractedAt }),
    },
  });
}

/** A change of a work's content; a named key (even with null) writes, an absent one does not. */
export interface WorkContentUpdate {
  title?: string | null;
  nextStep?: string | null;
  dueAt?: string | null;
  fields?: Fields | null;
  suggestCloseReason?: string | null;
  matterKey?: string | null;
}

export interface ContentSource {
  emailId?: string | null;
  actor: Actor;
}

export async function updateWorkContent(work: Work, update: WorkContentUpdate, source: ContentSource): Promise<Work> {
  const at = now();
  const changeSource: ChangeSource = { emailId: source.emailId ?? null, at };
  const changes = update.fields ? diffFields(work.fields ?? {}, update.fields, changeSource) : [];
  const patch: Record<string, unknown> = { updated_at: at };
  if ("title" in update) patch.title = update.title ?? null;
  if ("nextStep" in update) patch.next_step = update.nextStep ?? null;
  if ("dueAt" in update) patch.due_at = update.dueAt ?? null;
  if (update.fields) patch.fields = mergeFields(work.fields ?? {}, update.fields);
  if (changes.length > 0) patch.field_changes = appendFieldChanges(work.field_changes, changes);
  if ("suggestCloseReason" in update) {
    const reason = update.suggestCloseReason ?? null;
    patch.suggest_close = reason !== null && reason !== "";
    patch.suggest_close_reason = reason;
  }
  if (update.matterKey && work.app_id && !work.matter_key) patch.matter_key = update.matterKey;
  const rows = rowsOf<Work>(
    await orviaDbFetch("works", {
      query: { "id.eq": work.id, ...scopeQuery(scopeOf(work)) },
      init: { method: "PATCH", headers: REPRESENTATION, body: JSON.stringify(patch) },
    }),
  );
  const updated = rows[0];
  if (updated === undefined) throw new Error("工作不存在，没能更新");
  if (changes.length > 0) {
    await addWorkEvent(
      updated,
      "fields_changed",
      { emailId: source.emailId ?? null, changes: changes.map(({ field, from, to }) => ({ field, from, to })) },
      source.actor,
    );
  }
  return updated;
}

/** The work and whether it changed, or null when it changed meanwhile (its status was not the one read). */
export async function setWorkStatus(
  work: Work,
  next: WorkStatus,
  actor: Actor,
  note?: string | null,
): Promise<{ work: Work; changed: boolean } | null> {
  const change = statusPatch(work.status, next, actor, now(), note);
  if (change === null) return { work, changed: false };
  const rows = rowsOf<Work>(
    await orviaDbFetch("works", {
      query: { "id.eq": work.id, ...scopeQuery(scopeOf(work)), "status.eq": work.status },
      init: { method: "PATCH", headers: REPRESENTATION, body: JSON.stringify(change.patch) },
    }),
  );
  const updated = rows[0];
  if (updated === undefined) return null;
  await addWorkEvent(updated, change.eventKind, { from: work.status, to: next, note: note ?? null }, actor);
  return { work: updated, changed: true };
}
