// The page's actions on mail: they share one busy flag, show their results as notices, an error
// banner or the undo banner, and tell the page what to reload or take out of the list.
import { useCallback, useEffect, useRef, useState } from "react";
import { requestConfirm } from "../../frame/confirm";
import { showToast, type ToastKind } from "../../frame/toasts";
import {
  batchState,
  cancelRun,
  createAutoRule,
  deleteEmail,
  failureText,
  readAll,
  reassignRun,
  restoreEmail,
  setState,
  shareEmail,
  succeeded,
} from "./actionRequests";
import {
  type BatchAction,
  batchOutcome,
  batchSummary,
  deleteOutcome,
  noticeLifetimeMs,
  oneByOne,
  type Outcome,
  readAllOutcome,
  undoInChunks,
  undoLifetimeMs,
  undoOutcome,
  type UndoRecord,
  warningLifetimeMs,
} from "./actions";
import type { ActionResult, NoticeOffer } from "./slots";
import type { InboxTexts } from "./texts";

export interface ActionHost {
  texts: InboxTexts;
  setError: (text: string) => void;
  // Reload the list (and the open detail) now.
  reload: () => void;
  // Mails deleted: out of the list at once, counts lowered, reloads now, after 3 s and 10 s.
  removed: (ids: string[]) => void;
  // Mails restored: their removal records go, reloads as above.
  restored: (ids: string[]) => void;
  // Before an action takes the selected mail out of the view: remember its neighbours.
  rememberNext: () => void;
}

export function notify(text: string, tone: ToastKind | "warning", action?: { label: string; run: () => void }) {
  if (text === "") return;
  const lifetimeMs = tone === "warning" || action ? warningLifetimeMs : noticeLifetimeMs;
  showToast(text, tone, { lifetimeMs, ...(action ? { action } : {}) });
}

export function useInboxActions(host: ActionHost) {
  const [busy, setBusy] = useState(false);
  const [undo, setUndo] = useState<UndoRecord | null>(null);
  const hostRef = useRef(host);
  hostRef.current = host;
  const running = useRef(false);

  // The undo banner lasts ten seconds.
  useEffect(() => {
    if (undo === null) return;
    const timer = window.setTimeout(() => setUndo(null), undoLifetimeMs);
    return () => window.clearTimeout(timer);
  }, [undo]);

  const show = useCallback((outcome: Outcome) => {
    const { setError } = hostRef.current;
    if (outcome.show === "error") setError(outcome.text);
    else if (outcome.show === "notice") notify(outcome.text, outcome.tone);
    else setUndo(outcome.undo);
  }, []);

  // One action at a time: a second one while the first runs is dropped.
  const exclusive = useCallback(async <T>(work: () => Promise<T>): Promise<T | undefined> => {
    if (running.current) return undefined;
    running.current = true;
    setBusy(true);
    try {
      return await work();
    } finally {
      running.current = false;
      setBusy(false);
    }
  }, []);

  const single = useCallback(
    async (id: string, action: string, fields: Record<string, unknown> = {}, offer?: NoticeOffer): Promise<ActionResult> =>
      (await exclusive(async () => {
        const { texts, setError, reload, rememberNext } = hostRef.current;
        const t = texts.actions;
        const answer = await setState(id, action, fields);
        if (!succeeded(answer)) {
          const error = failureText(answer, t.actionFailed);
          setError(error);
          return { ok: false, error, body: answer.body };
        }
        const notice = (answer.body?.notice as string | undefined) || "";
        if (action === "no_action") {
          setUndo({ kind: "no_action", ids: [id], message: notice || t.confirmedOne, ...(offer ? { offer } : {}) });
        } else {
          notify(notice || t.updated, "success", offer);
        }
        if (action === "done" || action === "no_action" || action === "triage") rememberNext();
        reload();
        return { ok: true, body: answer.body };
      })) ?? { ok: false },
    [exclusive],
  );

  const batch = useCallback(
    async (ids: string[], action: BatchAction, moved = false): Promise<boolean> =>
      (await exclusive(async () => {
        const { texts, reload, rememberNext } = hostRef.current;
        const answer = await batchState({ ids, action });
        const outcome = batchOutcome(texts.actions, action, answer, moved, ids);
        show(outcome);
        if (outcome.show === "error") return false;
        rememberNext();
        reload();
        return true;
      })) ?? false,
    [exclusive, show],
  );

  const reassign = useCallback(
    async (ids: string[], ownerProfileId: string): Promise<boolean> =>
      (await exclusive(async () => {
        const { texts, setError, reload } = hostRef.current;
        const answer = await batchState({ ids, action: "assign", ownerProfileId });
        if (!succeeded(answer) || answer.body === null) {
          setError(failureText(answer, texts.actions.reassignFailed));
          return false;
        }
        show(batchSummary(texts.actions, "reassigned", answer.body));
        reload();
        return true;
      })) ?? false,
    [exclusive, show],
  );

  // Deletes in turn, one request per mail, never two at once.
  const remove = useCallback(
    async (ids: string[]): Promise<string[]> =>
      (await exclusive(async () => {
        const { texts, removed } = hostRef.current;
        const result = await oneByOne(ids, deleteEmail);
        show(deleteOutcome(texts.actions, result));
        if (result.done.length > 0) removed(result.done);
        return result.done;
      })) ?? [],
    [exclusive, show],
  );

  const askDelete = useCallback(
    async (ids: string[]): Promise<string[]> => {
      const t = hostRef.current.texts.actions;
      if (ids.length > 1 && !(await requestConfirm({ action: t.delete, message: t.deleteMany(ids.length), danger: true })))
        return [];
      return remove(ids);
    },
    [remove],
  );

  // The detail's delete: asks first, shows the answer's notice.
  const deleteOne = useCallback(
    async (id: string): Promise<boolean> => {
      const t = hostRef.current.texts.actions;
      if (!(await requestConfirm({ action: t.delete, title: t.deleteOne, message: t.deleteOneMessage, danger: true })))
        return false;
      return (
        (await exclusive(async () => {
          const { setError, removed } = hostRef.current;
          const answer = await deleteEmail(id);
          if (!succeeded(answer)) {
            setError(failureText(answer, t.detailDeleteFailed));
            return false;
          }
          notify((answer.body?.notice as string | undefined) || t.detailDeleted, "success");
          removed([id]);
          return true;
        })) ?? false
      );
    },
    [exclusive],
  );

  const undoNow = useCallback(
    async () =>
      exclusive(async () => {
        const record = undo;
        if (record === null) return;
        setUndo(null);
        const { texts, reload, restored } = hostRef.current;
        if (record.kind === "delete") {
          const result = await oneByOne(record.ids, restoreEmail);
          show(
            undoOutcome(texts.actions, record, {
              succeeded: result.done.length,
              failed: result.failed.length,
              error: result.failed.find((f) => f.error)?.error ?? "",
              reached: record.ids.length,
            }),
          );
          if (result.done.length > 0) restored(result.done);
          return;
        }
        const progress = await undoInChunks(record, (ids, action) => batchState({ ids, action }));
        show(undoOutcome(texts.actions, record, progress));
        reload();
      }),
    [exclusive, show, undo],
  );

  const markAllRead = useCallback(
    async (mailboxId: string) =>
      exclusive(async () => {
        const { texts, reload } = hostRef.current;
        const outcome = readAllOutcome(texts.actions, await readAll(mailboxId));
        show(outcome);
        if (outcome.show !== "error") reload();
      }),
    [exclusive, show],
  );

  const confirmSender = useCallback(
    async (senderAddress: string): Promise<boolean> =>
      (await exclusive(async () => {
        const { texts, setError, reload } = hostRef.current;
        const answer = await batchState({ action: "confirm_sender", senderAddress });
        if (!succeeded(answer) || answer.body === null) {
          setError(failureText(answer, texts.actions.confirmSenderFailed));
          return false;
        }
        show(batchSummary(texts.actions, "no_action", answer.body));
        reload();
        return true;
      })) ?? false,
    [exclusive, show],
  );

  const senderRule = useCallback(
    async (senderAddress: string): Promise<boolean> =>
      (await exclusive(async () => {
        const { texts, setError } = hostRef.current;
        const answer = await createAutoRule(senderAddress);
        if (!succeeded(answer)) {
          setError(failureText(answer, texts.actions.ruleFailed));
          return false;
        }
        notify(answer.body?.existed === true ? texts.actions.ruleExisted : texts.actions.ruleCreated, "success");
        return true;
      })) ?? false,
    [exclusive],
  );

  // Run actions of the workflow card and the handling card.
  const runReply = useCallback(
    (answer: Awaited<ReturnType<typeof reassignRun>>, fallback: string): ActionResult => {
      const { texts, setError, reload, rememberNext } = hostRef.current;
      if (!succeeded(answer)) {
        const error = failureText(answer, fallback);
        setError(error);
        return { ok: false, error, body: answer.body };
      }
      if (answer.body?.taskFailed === true) notify(texts.actions.taskFailed, "warning");
      else if (answer.body?.closed === true) {
        rememberNext();
        notify(texts.actions.workflowClosed, "success");
      } else notify(texts.actions.updated, "success");
      reload();
      return { ok: true, body: answer.body };
    },
    [],
  );

  const reassignOne = useCallback(
    async (workflowId: string, runId: string, assignee: string): Promise<ActionResult> =>
      (await exclusive(async () =>
        runReply(await reassignRun(workflowId, runId, assignee), hostRef.current.texts.actions.actionFailed),
      )) ?? { ok: false },
    [exclusive, runReply],
  );

  const cancelOne = useCallback(
    async (alertId: string, note: string): Promise<ActionResult> =>
      (await exclusive(async () =>
        runReply(await cancelRun(alertId, note), hostRef.current.texts.actions.actionFailed),
      )) ?? { ok: false },
    [exclusive, runReply],
  );

  const share = useCallback(
    async (id: string) =>
      exclusive(async () => {
        const { texts, setError } = hostRef.current;
        const answer = await shareEmail(id);
        const url = answer.body?.url;
        if (!succeeded(answer) || typeof url !== "string" || url === "") {
          setError(failureText(answer, texts.actions.shareFailed));
          return;
        }
        try {
          await navigator.clipboard.writeText(url);
          notify(texts.actions.shareCopied, "success");
        } catch {
          setError(texts.actions.copyFailed);
        }
      }),
    [exclusive],
  );

  return {
    busy,
    undo,
    dismissUndo: () => setUndo(null),
    single,
    batch,
    reassign,
    askDelete,
    deleteOne,
    undoNow,
    markAllRead,
    confirmSender,
    senderRule,
    reassignOne,
    cancelOne,
    share,
  };
}
