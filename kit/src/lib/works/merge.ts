// Which work a new mail joins along its relations, and the join itself. The thread is the mails
// it answers or references (by message id); the group is its peers of one conversation, else of
// one mailbox thread. A related mail still queued for its own claim makes this one wait, so the
// earlier mail founds the work and the later one joins it.

import { threadMessageIds } from "../mail-alert-triage";
import { normalizeMessageId, messageIdVariants } from "../mail-alert-replies";
import { NOT_DELETED } from "../email-deletion";
import { orviaDbFetch, orviaDbFetchIn } from "../orvia-db";
import {
  MERGED_INTO_DISMISSED_REASON,
  MERGED_INTO_TODO_REASON,
  type ThreadPick,
  mergedEmailState,
  pickGroupWork,
  pickThreadWork,
} from "./claim-rules";
import type { Actor, Fields } from "./model";
import {
  type Scope,
  type Work,
  type WorkContentUpdate,
  attachEmail,
  getWorksByIds,
  rowsOf,
  scopeQuery,
  updateWorkContent,
} from "./store";

/** The mail columns the merge reads. */
export interface MergeMail {
  id: string;
  rfc_message_id?: unknown;
  in_reply_to?: unknown;
  reference_ids?: unknown;
  conversation_id?: unknown;
  thread_id?: unknown;
  received_at?: unknown;
  handling_state?: unknown;
  state_actor_type?: unknown;
}

export type GroupVia = "conversation" | "mailbox_thread";
export interface GroupPick {
  work: Work;
  via: GroupVia;
}

const REFERENCE_VALUES_PER_REQUEST = 40;
const LINK_IDS_PER_REQUEST = 100;
const PARALLEL_READS = 4;
const MOST_ROWS = 500;
const MOST_PEERS = 200;

/** The mails this one answers or references, found by their message ids in the scope. */
export async function referencedEmailIds(email: MergeMail, scope: Scope): Promise<string[]> {
  // A comma would split the id inside the gateway's list filter.
  const ids = threadMessageIds(email).filter((id) => !id.includes(","));
  if (ids.length === 0) return [];
  const rows = await orviaDbFetchIn<{ id: string; rfc_message_id?: unknown }>("email_messages", "rfc_message_id", messageIdVariants(ids), {
    query: { select: "id,rfc_message_id", ...scopeQuery(scope), limit: MOST_ROWS },
    chunkSize: REFERENCE_VALUES_PER_REQUEST,
    concurrency: PARALLEL_READS,
  });
  const found: string[] = [];
  for (const row of rows) {
    if (row.id === email.id || normalizeMessageId(row.rfc_message_id) === null || found.includes(row.id)) continue;
    found.push(row.id);
  }
  return found;
}

interface Peer {
  id: string;
  received_at?: unknown;
}

async function peersBy(email: MergeMail, scope: Scope, column: "conversation_id" | "thread_id"): Promise<Peer[]> {
  const raw = email[column];
  const value = typeof raw === "string" ? raw.trim() : "";
  if (value === "" || value.includes(",")) return [];
  const rows = rowsOf<Peer>(
    await orviaDbFetch("email_messages", {
      query: {
        select: "id,received_at",
        ...scopeQuery(scope),
        [`${column}.eq`]: value,
        "id.neq": email.id,
        ...NOT_DELETED,
        limit: MOST_PEERS,
      },
    }),
  );
  return rows.filter((row) => row.id !== email.id);
}

function readableMs(value: unknown): number | null {
  const ms = typeof value === "string" ? Date.parse(value) : Number.NaN;
  return Number.isFinite(ms) ? ms : null;
}

/** Whether a peer came before the mail: by time, then by id; a peer without a readable time never did. */
export function isEarlierPeer(peer: Peer, email: MergeMail): boolean {
  const peerMs = readableMs(peer.received_at);
  if (peerMs === null) return false;
  const ownMs = readableMs(email.received_at);
  if (ownMs === null) return true;
  return peerMs !== ownMs ? peerMs < ownMs : peer.id < email.id;
}

export async function threadLinks(emailIds: readonly string[], scope: Scope): Promise<Array<{ email_id: string; work_id: string }>> {
  return orviaDbFetchIn("work_emails", "email_id", emailIds, {
    query: { select: "email_id,work_id", ...scopeQuery(scope), limit: MOST_ROWS },
    chunkSize: LINK_IDS_PER_REQUEST,
    concurrency: PARALLEL_READS,
  });
}

async function linkedWorks(emailIds: readonly string[], scope: Scope): Promise<Work[]> {
  if (emailIds.length === 0) return [];
  const workIds = [...new Set((await threadLinks(emailIds, scope)).map((link) => link.work_id))];
  return getWorksByIds(workIds, scope);
}

/** The thread's pick; `only` keeps the works of one app (null: generic works). */
export async function findThreadWork(email: MergeMail, scope: Scope, only?: string | null): Promise<ThreadPick<Work> | null> {
  const referenced = await referencedEmailIds(email, scope);
  if (referenced.length === 0) return null;
  let works = await linkedWorks(referenced, scope);
  if (only !== undefined) works = works.filter((work) => (work.app_id ?? null) === only);
  return pickThreadWork(works);
}

export async function findGroupWork(email: MergeMail, scope: Scope): Promise<GroupPick | null> {
  const columns: Array<["conversation_id" | "thread_id", GroupVia]> = [
    ["conversation_id", "conversation"],
    ["thread_id", "mailbox_thread"],
  ];
  for (const [column, via] of columns) {
    const peers = await peersBy(email, scope, column);
    const work = pickGroupWork(await linkedWorks(peers.map((peer) => peer.id), scope));
    if (work !== null) return { work, via };
  }
  return null;
}

// Whether one of these mails has no work yet and still a claim queued or running.
async function claimPendingFor(emailIds: readonly string[], scope: Scope): Promise<boolean> {
  if (emailIds.length === 0) return false;
  const linked = new Set((await threadLinks(emailIds, scope)).map((link) => link.email_id));
  const waiting = emailIds.filter((id) => !linked.has(id));
  for (let at = 0; at < waiting.length; at += LINK_IDS_PER_REQUEST) {
    const rows = rowsOf(
      await orviaDbFetch("worker_jobs", {
        query: {
          select: "id",
          "job_type.eq": "work_claim",
          "status.in": "queued,running",
          "organization_id.eq": scope.organizationId,
          "email_message_id.in": waiting.slice(at, at + LINK_IDS_PER_REQUEST).join(","),
          limit: 1,
        },
      }),
    );
    if (rows.length > 0) return true;
  }
  return false;
}

export async function threadClaimPending(email: MergeMail, scope: Scope): Promise<boolean> {
  return claimPendingFor(await referencedEmailIds(email, scope), scope);
}

export async function groupClaimPending(email: MergeMail, scope: Scope): Promise<boolean> {
  const earlier = new Set<string>();
  for (const column of ["conversation_id", "thread_id"] as const) {
    for (const peer of await peersBy(email, scope, column)) if (isEarlierPeer(peer, email)) earlier.add(peer.id);
  }
  return claimPendingFor([...earlier], scope);
}

export interface MergeInput {
  fields?: Fields | null;
  extractedAt?: string | null;
  content?: WorkContentUpdate | null;
  via: string;
  actor: Actor;
}

export type MergeResult = { status: "merged"; work: Work } | { status: "owned_elsewhere"; workId: string };

export async function mergeEmailIntoWork(work: Work, email: MergeMail, input: MergeInput): Promise<MergeResult> {
  const attached = await attachEmail(work, { id: email.id, fields: input.fields ?? {}, extractedAt: input.extractedAt ?? null }, input.actor, {
    via: input.via,
  });
  if (attached.status === "owned_elsewhere") return attached;
  let merged = attached.status === "attached" ? attached.work : work;
  if (input.content && merged.status === "todo") {
    merged = await updateWorkContent(merged, input.content, { emailId: email.id, actor: input.actor });
  }
  const next = mergedEmailState(merged.status, email);
  if (next !== null) {
    const actorType = typeof email.state_actor_type === "string" && email.state_actor_type !== "" ? email.state_actor_type : null;
    await orviaDbFetch("email_messages", {
      query: {
        "id.eq": email.id,
        "handling_state.eq": String(email.handling_state),
        ...(actorType === null ? { "state_actor_type.is": "null" } : { "state_actor_type.eq": actorType }),
      },
      init: {
        method: "PATCH",
        headers: { Prefer: "return=minimal" },
        body: JSON.stringify({
          handling_state: next,
          state_actor_type: "system",
          state_changed_by: null,
          state_reason: next === "open" ? MERGED_INTO_TODO_REASON : MERGED_INTO_DISMISSED_REASON,
          state_changed_at: new Date().toISOString(),
        }),
      },
    });
  }
  return { status: "merged", work: merged };
}
