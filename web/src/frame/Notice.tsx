import { CircleAlert, X } from "lucide-react";
import { useEffect, useState } from "react";
import { noticeEvent } from "../bridge/notice";

// The latest "corvane:notice" text as a floating error message; the user can dismiss it, and an
// empty text shows nothing.
export function Notice({ dismissLabel }: { dismissLabel: string }) {
  const [text, setText] = useState("");
  useEffect(() => {
    const show = (event: Event) => {
      const detail = (event as CustomEvent<unknown>).detail;
      setText(typeof detail === "string" ? detail : "");
    };
    window.addEventListener(noticeEvent, show);
    return () => window.removeEventListener(noticeEvent, show);
  }, []);
  if (text === "") return null;
  return (
    <div
      role="alert"
      className="fixed bottom-5 left-1/2 z-40 flex max-w-[calc(100vw-2rem)] -translate-x-1/2 items-start gap-2 rounded-xl bg-red-600 px-4 py-3 text-sm text-white shadow-lg"
    >
      <CircleAlert className="mt-0.5 size-4 shrink-0" />
      <span className="min-w-0 break-words">{text}</span>
      <button
        type="button"
        aria-label={dismissLabel}
        onClick={() => setText("")}
        className="rounded p-0.5 hover:bg-red-700"
      >
        <X className="size-4" />
      </button>
    </div>
  );
}
