// The bookkeeping of the inbox's actions, kept apart from the page so it can be tested alone:
// ticking with its limit and shift ranges, the AI's no-action suggestions, the undo record and
// its chunks, and the summaries shown after a batch.
import type { Answer } from "./inboxRequests";
import type { ActionTexts } from "./actionTexts";
import type { BatchReply } from "./actionRequests";
import type { InboxItem } from "./listState";

export const selectionLimit = 100;
export const undoChunk = 100;
export const undoLifetimeMs = 10_000;
export const noticeLifetimeMs = 6_000;
export const warningLifetimeMs = 10_000;

export interface Selection {
  ids: string[];
  // The row clicked last, where a shift-click's range starts.
  anchor: string | null;
}

export const emptySelection: Selection = { ids: [], anchor: null };

export interface Ticked {
  selection: Selection;
  // True when the tick asked for more than the limit allows; the selection then stops at it.
  limited: boolean;
}

// Ticks or unticks `id`; with `range` (a shift-click) ticks every row between the anchor and
// `id` in `order` (the visible rows). Never holds more than `selectionLimit` ids.
export function toggleTick(selection: Selection, id: string, order: string[], range: boolean): Ticked {
  const ticked = new Set(selection.ids);
  const from = selection.anchor === null ? -1 : order.indexOf(selection.anchor);
  const to = order.indexOf(id);
  let wanted: string[];
  if (range && from >= 0 && to >= 0) {
    const [low, high] = from <= to ? [from, to] : [to, from];
    wanted = order.slice(low, high + 1).filter((each) => !ticked.has(each));
  } else if (ticked.has(id)) {
    return { selection: { ids: selection.ids.filter((each) => each !== id), anchor: id }, limited: false };
  } else {
    wanted = [id];
  }
  const room = Math.max(0, selectionLimit - selection.ids.length);
  const added = wanted.slice(0, room);
  return {
    selection: { ids: [...selection.ids, ...added], anchor: id },
    limited: added.length < wanted.length,
  };
}

// "Select all": the first hundred visible mails.
export function selectAll(order: string[]): Ticked {
  const ids = order.slice(0, selectionLimit);
  return { selection: { ids, anchor: ids.at(-1) ?? null }, limited: order.length > selectionLimit };
}

export function withoutIds(selection: Selection, gone: Iterable<string>): Selection {
  const drop = new Set(gone);
  const ids = selection.ids.filter((id) => !drop.has(id));
  return { ids, anchor: selection.anchor !== null && drop.has(selection.anchor) ? null : selection.anchor };
}

// A mail the AI proposes to leave alone: no workflow of either kind, still triaging, an FYI or
// noise mail of medium or low importance.
export function suggestsNoAction(item: InboxItem): boolean {
  return (
    !item.workflow &&
    !item.mailWorkflow &&
    item.handlingState === "triaging" &&
    (item.ai?.actionType === "fyi" || item.ai?.actionType === "noise") &&
    (item.importance === "medium" || item.importance === "low")
  );
}

export function chunks<T>(list: T[], size = undoChunk): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < list.length; i += size) out.push(list.slice(i, i + size));
  return out;
}

export type UndoKind = "no_action" | "done" | "delete";

export interface UndoRecord {
  kind: UndoKind;
  ids: string[];
  message: string;
  // A second action besides Undo (the feedback chat's offer after a "no action").
  offer?: { label: string; run: () => void };
}

export type Tone = "success" | "warning" | "error";

// What one finished action shows: an error (banner), a notice (floating) or an undo banner.
export type Outcome =
  | { show: "error"; text: string }
  | { show: "notice"; text: string; tone: Tone }
  | { show: "undo"; undo: UndoRecord };

const firstError = (reply: BatchReply): string =>
  reply.results?.find((result) => typeof result.error === "string" && result.error !== "")?.error ?? "";

// "{verb} {n}" with ", {failed} failed ({error})" when some failed; a warning when any failed.
export function batchSummary(texts: ActionTexts, verb: string, reply: BatchReply): Outcome {
  const done = reply.succeeded ?? 0;
  const failed = reply.failed ?? 0;
  let text = texts.summary(texts.verbs[verb] ?? verb, done);
  if (failed > 0) text += texts.summaryFailed(failed, firstError(reply) || texts.actionFailed);
  return { show: "notice", text, tone: failed > 0 ? "warning" : "success" };
}

export type BatchAction = "done" | "no_action" | "triage" | "reopen";

// What a batch state request's answer shows. Moves ("triage", "reopen") and any result with a
// failure or without undo ids end in a summary.
export function batchOutcome(
  texts: ActionTexts,
  action: BatchAction,
  answer: Answer<BatchReply>,
  moved: boolean,
  ids: string[] = [],
): Outcome {
  const reply = answer.body;
  if (answer.status < 200 || answer.status > 299 || reply === null) {
    return { show: "error", text: errorOf(answer, texts.batchFailed) };
  }
  const done = reply.succeeded ?? 0;
  const failed = reply.failed ?? 0;
  const undoIds = reply.undoIds ?? [];
  if (action === "no_action" && undoIds.length > 0 && failed === 0) {
    return {
      show: "undo",
      undo: { kind: "no_action", ids: undoIds, message: reply.notice || texts.confirmedMany(undoIds.length) },
    };
  }
  if (action === "done" && done > 0) {
    // Without undo ids the mails that did not fail (and were not already done) are reopened.
    const failedIds = new Set((reply.results ?? []).filter((r) => r.error || r.unchanged).map((r) => r.emailId));
    const back = undoIds.length > 0 ? undoIds : ids.filter((id) => !failedIds.has(id));
    return {
      show: "undo",
      undo: { kind: "done", ids: back, message: reply.notice || batchSummaryText(texts, "done", reply) },
    };
  }
  if (reply.notice && failed === 0) return { show: "notice", text: reply.notice, tone: "success" };
  return batchSummary(texts, moved ? "moved" : action, reply);
}

function batchSummaryText(texts: ActionTexts, verb: string, reply: BatchReply): string {
  const outcome = batchSummary(texts, verb, reply);
  return outcome.show === "notice" ? outcome.text : "";
}

export function errorOf(answer: Answer<unknown>, fallback: string): string {
  const error = answer.body?.error;
  return typeof error === "string" && error !== "" ? error : fallback;
}

export interface SerialResult {
  done: string[];
  failed: { id: string; error: string }[];
}

// Runs `step` for each id one after another, never two at once.
export async function oneByOne(
  ids: string[],
  step: (id: string) => Promise<Answer<unknown>>,
): Promise<SerialResult> {
  const result: SerialResult = { done: [], failed: [] };
  for (const id of ids) {
    const answer = await step(id);
    if (answer.status >= 200 && answer.status <= 299) result.done.push(id);
    else result.failed.push({ id, error: errorOf(answer, "") });
  }
  return result;
}

// The outcome of deleting mails one by one.
export function deleteOutcome(texts: ActionTexts, result: SerialResult): Outcome {
  if (result.done.length === 0) {
    return { show: "error", text: result.failed.find((f) => f.error)?.error || texts.deleteFailed };
  }
  if (result.failed.length > 0) {
    return batchSummary(texts, "deleted", {
      succeeded: result.done.length,
      failed: result.failed.length,
      results: result.failed.map((f) => ({ emailId: f.id, error: f.error })),
    });
  }
  return { show: "undo", undo: { kind: "delete", ids: result.done, message: texts.deletedMany(result.done.length) } };
}

export interface UndoProgress {
  succeeded: number;
  failed: number;
  error: string;
  // The ids whose chunk was answered; the rest were never sent.
  reached: number;
}

// Undoes a no-action or done record in chunks of a hundred, sent in turn; the first chunk that
// fails ends the undo, so the user learns how far it got.
export async function undoInChunks(
  record: UndoRecord,
  sendChunk: (ids: string[], action: "undo_no_action" | "reopen") => Promise<Answer<BatchReply>>,
): Promise<UndoProgress> {
  const action = record.kind === "no_action" ? "undo_no_action" : "reopen";
  const progress: UndoProgress = { succeeded: 0, failed: 0, error: "", reached: 0 };
  for (const chunk of chunks(record.ids)) {
    const answer = await sendChunk(chunk, action);
    progress.reached += chunk.length;
    const reply = answer.body;
    if (answer.status < 200 || answer.status > 299 || reply === null) {
      progress.failed += chunk.length;
      progress.error = errorOf(answer, "");
      break;
    }
    progress.succeeded += reply.succeeded ?? 0;
    progress.failed += reply.failed ?? 0;
    if (!progress.error) progress.error = firstError(reply);
  }
  return progress;
}

// What an undo shows: the error when nothing came back, else the "undone" summary.
export function undoOutcome(texts: ActionTexts, record: UndoRecord, progress: UndoProgress): Outcome {
  if (progress.succeeded === 0) {
    const fallback = record.kind === "delete" ? texts.undoDeleteFailed : texts.undoFailed;
    return { show: "error", text: record.kind === "delete" ? fallback : progress.error || fallback };
  }
  const unsent = record.ids.length - progress.reached;
  return batchSummary(texts, "undone", {
    succeeded: progress.succeeded,
    failed: progress.failed + unsent,
    results: progress.error ? [{ emailId: "", error: progress.error }] : [],
  });
}

export function readAllOutcome(texts: ActionTexts, answer: Answer<{ marked?: number }>): Outcome {
  if (answer.status < 200 || answer.status > 299 || answer.body === null) {
    return { show: "error", text: errorOf(answer, texts.readAllFailed) };
  }
  const marked = answer.body.marked ?? 0;
  return { show: "notice", text: marked > 0 ? texts.markedRead(marked) : texts.nothingUnread, tone: "success" };
}

// The reassign target list: members marked assignable.
export function assignableMembers<T extends { assignable?: boolean }>(members: T[] | undefined): T[] {
  return (members ?? []).filter((member) => member.assignable === true);
}
