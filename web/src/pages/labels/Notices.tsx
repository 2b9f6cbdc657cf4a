import { CircleAlert, CircleCheck, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";

export const noticeLifetimeMs = 5000;

export interface PageNotice {
  id: number;
  kind: "success" | "error";
  text: string;
}

// The page's notices of success or failure: each goes after five seconds or when dismissed.
export function useNotices(): [PageNotice[], (text: string, kind?: PageNotice["kind"]) => void, (id: number) => void] {
  const [notices, setNotices] = useState<PageNotice[]>([]);
  const next = useRef(0);
  const timers = useRef(new Set<number>());
  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending) window.clearTimeout(timer);
    };
  }, []);
  const dismiss = useCallback((id: number) => setNotices((list) => list.filter((n) => n.id !== id)), []);
  const show = useCallback(
    (text: string, kind: PageNotice["kind"] = "success") => {
      const id = next.current++;
      setNotices((list) => [...list.slice(-2), { id, kind, text }]);
      const timer = window.setTimeout(() => {
        timers.current.delete(timer);
        dismiss(id);
      }, noticeLifetimeMs);
      timers.current.add(timer);
    },
    [dismiss],
  );
  return [notices, show, dismiss];
}

export function Notices({
  notices,
  dismiss,
  closeLabel,
}: {
  notices: PageNotice[];
  dismiss: (id: number) => void;
  closeLabel: string;
}) {
  if (notices.length === 0) return null;
  return (
    <div className="flex flex-col gap-2 px-4 pt-3">
      {notices.map((notice) => (
        <div
          key={notice.id}
          role={notice.kind === "error" ? "alert" : "status"}
          className={`flex items-start gap-2 rounded-lg px-3 py-2 text-sm ${
            notice.kind === "error" ? "bg-red-50 text-red-800" : "bg-emerald-50 text-emerald-800"
          }`}
        >
          {notice.kind === "error" ? (
            <CircleAlert className="mt-0.5 size-4 shrink-0" />
          ) : (
            <CircleCheck className="mt-0.5 size-4 shrink-0" />
          )}
          <span className="flex-1">{notice.text}</span>
          <button type="button" aria-label={closeLabel} onClick={() => dismiss(notice.id)} className="rounded p-0.5">
            <X className="size-3.5" />
          </button>
        </div>
      ))}
    </div>
  );
}
