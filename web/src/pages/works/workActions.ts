// The requests and notices of acting on works, shared by the works page and the dashboard: one
// `PATCH /api/works/<id>` per work, the notice of a finished action, and Undo, which reopens.

import { page_json_request, replyError, type JsonReply } from "../../bridge/jsonRequest";
import { trimWhiteSpace } from "../../text";
import type { WorksTexts } from "./texts";
import type { WorkItem } from "./workTypes";

export type WorkAction = "done" | "confirm_close" | "dismiss" | "reopen";

export function sendWorkAction(id: string, action: WorkAction, note?: string): Promise<JsonReply> {
  const trimmed = note === undefined ? "" : trimWhiteSpace(note);
  return page_json_request(
    `/api/works/${encodeURIComponent(id)}`,
    "PATCH",
    trimmed === "" ? { action } : { action, note: trimmed },
  );
}

// The closing action a work asks for: confirming the suggested close, or plain done.
export function closeAction(work: Pick<WorkItem, "suggestClose">): WorkAction {
  return work.suggestClose === true ? "confirm_close" : "done";
}

export function closeLabel(work: Pick<WorkItem, "suggestClose" | "doneLabel">, texts: WorksTexts): string {
  if (work.suggestClose === true) return texts.actions.confirmClose;
  return typeof work.doneLabel === "string" && work.doneLabel !== "" ? work.doneLabel : texts.actions.done;
}

export function actionNotice(action: WorkAction, texts: WorksTexts): string {
  if (action === "dismiss") return texts.actions.dismissNotice;
  if (action === "reopen") return texts.actions.reopenNotice;
  return texts.actions.doneNotice;
}

// Done and dismiss can be undone; a reopen cannot.
export function undoable(action: WorkAction): boolean {
  return action !== "reopen";
}

// Reopens every id at once; answers the first error, or null when all went through.
export async function undoWorks(ids: string[], texts: WorksTexts): Promise<string | null> {
  const replies = await Promise.all(ids.map((id) => sendWorkAction(id, "reopen")));
  const failed = replies.find((reply) => !reply.ok);
  return failed ? replyError(failed, texts.actions.failed) : null;
}

interface Notify {
  (notice: { text: string; tone: "success" | "error" } | null): void;
}

// One action from a works screen: marks the work busy while it is sent and turns a failure into
// an error notice. True when it went through; the screen then updates itself and says so.
export async function runWorkAction(
  work: Pick<WorkItem, "id">,
  action: WorkAction,
  note: string | undefined,
  texts: WorksTexts,
  setBusy: (id: string | null) => void,
  notify: Notify,
): Promise<boolean> {
  setBusy(work.id);
  const reply = await sendWorkAction(work.id, action, note);
  setBusy(null);
  if (!reply.ok) notify({ text: replyError(reply, texts.actions.failed), tone: "error" });
  return reply.ok;
}

// Undo from a notice: reopens the works and says how it went; the screen reloads after.
export async function runUndo(ids: string[], texts: WorksTexts, notify: Notify): Promise<void> {
  notify(null);
  const failure = await undoWorks(ids, texts);
  notify(failure === null ? { text: texts.actions.undoneNotice, tone: "success" } : { text: failure, tone: "error" });
}
