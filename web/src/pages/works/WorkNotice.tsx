import { CircleAlert, CircleCheck, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { toastLifetimeMs } from "../../frame/Toasts";
import { undoWindowMs } from "./worksList";
import type { WorkItem } from "./workTypes";

// The works screens' own notice: one at a time, replaced by the next. A done or dismiss notice
// carries Undo for the undo window; an error stays until dismissed, with Retry when the page
// can try again; other notices leave after the frame's usual toast lifetime.
export interface WorkNotice {
  text: string;
  tone: "success" | "warning" | "error";
  undoIds?: string[];
  retry?: boolean;
  // The work a dismiss notice is about. Beside Undo the notice offers to skip works like it
  // from now on, whenever the page knows that offer holds (the space's enabled apps can arrive
  // after the dismiss).
  skipFor?: WorkItem;
}

export function useWorkNotice(): [WorkNotice | null, (notice: WorkNotice | null) => void] {
  const [notice, setNotice] = useState<WorkNotice | null>(null);
  const timer = useRef<number | null>(null);
  const show = useCallback((next: WorkNotice | null) => {
    if (timer.current !== null) window.clearTimeout(timer.current);
    timer.current = null;
    setNotice(next);
    if (next === null || next.tone === "error") return;
    const lifetime = next.undoIds && next.undoIds.length > 0 ? undoWindowMs : toastLifetimeMs;
    timer.current = window.setTimeout(() => {
      timer.current = null;
      setNotice(null);
    }, lifetime);
  }, []);
  useEffect(() => () => {
    if (timer.current !== null) window.clearTimeout(timer.current);
  }, []);
  return [notice, show];
}

export function WorkNoticeToast({
  notice,
  labels,
  onUndo,
  onRetry,
  onDismiss,
  skipOffer,
}: {
  notice: WorkNotice | null;
  labels: { undo: string; retry: string; dismiss: string };
  onUndo: (ids: string[]) => void;
  onRetry?: () => void;
  onDismiss: () => void;
  // Absent while the skip feedback is not offered in this space.
  skipOffer?: { label: string; run: (work: WorkItem) => void };
}) {
  if (notice === null) return null;
  const tone =
    notice.tone === "error" ? "bg-red-600" : notice.tone === "warning" ? "bg-amber-600" : "bg-emerald-600";
  const button = "shrink-0 rounded px-1.5 font-medium underline hover:bg-black/10";
  return (
    <div
      role={notice.tone === "error" ? "alert" : "status"}
      className={`fixed bottom-5 left-1/2 z-40 flex max-w-[90vw] -translate-x-1/2 items-start gap-2 rounded-xl px-4 py-3 text-sm text-white shadow-lg ${tone}`}
    >
      {notice.tone === "success" ? (
        <CircleCheck className="mt-0.5 size-4 shrink-0" />
      ) : (
        <CircleAlert className="mt-0.5 size-4 shrink-0" />
      )}
      <span className="min-w-0 break-words">{notice.text}</span>
      {notice.undoIds && notice.undoIds.length > 0 && (
        <button type="button" className={button} onClick={() => onUndo(notice.undoIds!)}>
          {labels.undo}
        </button>
      )}
      {notice.skipFor && skipOffer && (
        <button type="button" className={button} onClick={() => skipOffer.run(notice.skipFor!)}>
          {skipOffer.label}
        </button>
      )}
      {notice.retry && onRetry && (
        <button type="button" className={button} onClick={onRetry}>
          {labels.retry}
        </button>
      )}
      <button type="button" aria-label={labels.dismiss} onClick={onDismiss} className="rounded p-0.5 hover:bg-black/10">
        <X className="size-4" />
      </button>
    </div>
  );
}
