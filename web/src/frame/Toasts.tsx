import { CircleAlert, CircleCheck, X } from "lucide-react";
import { useEffect, useState } from "react";
import { type Toast, toastEvent } from "./toasts";

export const toastLifetimeMs = 4000;

interface Shown extends Toast {
  key: number;
}

// The toasts of `showToast`, newest last, each gone after its lifetime (four seconds unless it
// says otherwise), when dismissed, or once its action ran.
export function Toasts({ dismissLabel }: { dismissLabel: string }) {
  const [shown, setShown] = useState<Shown[]>([]);
  useEffect(() => {
    let next = 0;
    const timers = new Set<number>();
    const add = (event: Event) => {
      const detail = (event as CustomEvent<Toast>).detail;
      if (typeof detail?.text !== "string" || detail.text === "") return;
      const key = next++;
      // A toast may ask that at most `limit` toasts show once it is added (four unless it says).
      const keep = Math.max(0, (detail.limit ?? 4) - 1);
      setShown((list) => [...list.slice(Math.max(0, list.length - keep)), { ...detail, key }]);
      const timer = window.setTimeout(() => {
        timers.delete(timer);
        setShown((list) => list.filter((t) => t.key !== key));
      }, detail.lifetimeMs ?? toastLifetimeMs);
      timers.add(timer);
    };
    window.addEventListener(toastEvent, add);
    return () => {
      window.removeEventListener(toastEvent, add);
      for (const timer of timers) window.clearTimeout(timer);
    };
  }, []);
  if (shown.length === 0) return null;
  return (
    // At the foot of the window, above the error notice's place: at the top they covered the
    // buttons every page keeps in its top-right corner.
    <div className="fixed bottom-20 left-1/2 z-50 flex w-80 max-w-[calc(100vw-2rem)] -translate-x-1/2 flex-col gap-2">
      {shown.map((toast) => (
        <div
          key={toast.key}
          role={toast.kind === "error" ? "alert" : "status"}
          className={`flex items-start gap-2 rounded-xl px-4 py-3 text-sm text-white shadow-lg ${
            toast.kind === "error" ? "bg-red-600" : toast.kind === "warning" ? "bg-amber-600" : "bg-emerald-600"
          }`}
        >
          {toast.kind !== "success" ? (
            <CircleAlert className="mt-0.5 size-4 shrink-0" />
          ) : (
            <CircleCheck className="mt-0.5 size-4 shrink-0" />
          )}
          <span className="min-w-0 flex-1 break-words">{toast.text}</span>
          {toast.action && (
            <button
              type="button"
              onClick={() => {
                setShown((list) => list.filter((t) => t.key !== toast.key));
                toast.action!.run();
              }}
              className="shrink-0 rounded px-1.5 font-medium underline hover:bg-black/10"
            >
              {toast.action.label}
            </button>
          )}
          <button
            type="button"
            aria-label={dismissLabel}
            onClick={() => setShown((list) => list.filter((t) => t.key !== toast.key))}
            className="rounded p-0.5 hover:bg-black/10"
          >
            <X className="size-4" />
          </button>
        </div>
      ))}
    </div>
  );
}
