import { X } from "lucide-react";
import { type ReactNode, useEffect, useRef } from "react";
import { createPortal } from "react-dom";
import { requestConfirm } from "../../../frame/confirm";
import type { ComposeTexts } from "./texts";

export function isApplePlatform(nav: { platform?: string; userAgent?: string } = navigator): boolean {
  return /Mac|iPhone|iPad|iPod/i.test(nav.platform || nav.userAgent || "");
}

export function sendHint(texts: ComposeTexts, apple: boolean): string {
  return apple ? texts.hintApple : texts.hintOther;
}

// Asks before unsent content is dropped; true when there is nothing to lose or the user agreed.
export async function confirmDiscard(texts: ComposeTexts, message: string, unsent: boolean): Promise<boolean> {
  if (!unsent) return true;
  return requestConfirm({ action: texts.confirm, title: message });
}

// A confirmation dialog or a menu takes Escape for itself.
function overlayOpen(): boolean {
  return document.querySelector("[role=alertdialog], [role=menu]") !== null;
}

// The modal both composers sit in: it locks the page's scrolling while open, closes on Escape and
// on a click outside (asking first when something unsent would be lost), sends on Ctrl+Enter or
// ⌘+Enter, and on narrow screens shows a top bar with cancel, the title and send.
export function ComposerFrame({
  texts,
  title,
  closeLabel,
  sendLabel,
  canSend,
  busy,
  unsent,
  expanded,
  onSend,
  onClose,
  tools,
  footer,
  children,
}: {
  texts: ComposeTexts;
  title: string;
  closeLabel: string;
  sendLabel: string;
  canSend: boolean;
  busy: boolean;
  unsent: boolean;
  expanded: boolean;
  onSend: () => void;
  onClose: () => void;
  tools?: ReactNode;
  footer?: ReactNode;
  children: ReactNode;
}) {
  const latest = useRef({ canSend, busy, unsent, onSend, onClose });
  latest.current = { canSend, busy, unsent, onSend, onClose };
  const asking = useRef(false);

  // While a send is on its way the composer closes by itself once it has gone, or stays with
  // the error: closing it then would ask about dropping content that is being sent.
  const tryClose = async () => {
    if (asking.current || latest.current.busy) return;
    asking.current = true;
    try {
      if (await confirmDiscard(texts, texts.discardUnsent, latest.current.unsent)) latest.current.onClose();
    } finally {
      asking.current = false;
    }
  };
  const trySend = () => {
    if (latest.current.canSend && !latest.current.busy) latest.current.onSend();
  };

  useEffect(() => {
    const before = document.body.style.overflow;
    document.body.style.overflow = "hidden";
    return () => {
      document.body.style.overflow = before;
    };
  }, []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || overlayOpen()) return;
      if (event.key === "Escape") {
        event.preventDefault();
        void tryClose();
      } else if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
        event.preventDefault();
        trySend();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const sendButton = (extra: string, testId: string) => (
    <button
      type="button"
      data-testid={testId}
      disabled={!canSend || busy}
      onClick={trySend}
      className={`rounded-lg bg-emerald-600 px-3 py-1.5 text-sm font-medium text-white hover:bg-emerald-700 disabled:opacity-50 ${extra}`}
    >
      {sendLabel}
    </button>
  );

  // Held from the top on wide windows: the AI request row, the cc fields and attachments make the
  // composer taller, and a centred one would move the editor and buttons under the pointer.
  return createPortal(
    <div
      data-testid="composer-backdrop"
      className="fixed inset-0 z-40 flex items-stretch justify-center bg-slate-900/40 sm:items-start sm:p-4 sm:pt-[8vh]"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) void tryClose();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label={title}
        className={`flex max-h-full w-full flex-col bg-white shadow-xl sm:max-h-[88vh] sm:rounded-2xl ${expanded ? "sm:max-w-5xl" : "sm:max-w-2xl"}`}
      >
        <div
          data-testid="composer-topbar"
          className="flex items-center gap-2 border-b border-slate-200 px-3 py-2 sm:hidden"
        >
          <button type="button" onClick={() => void tryClose()} className="text-sm text-slate-600">
            {texts.cancel}
          </button>
          <h2 className="flex-1 text-center text-base font-semibold">{title}</h2>
          {sendButton("", "composer-send-top")}
        </div>
        <div className="hidden items-center gap-2 border-b border-slate-200 px-5 py-3 sm:flex">
          <h2 className="flex-1 text-base font-semibold text-slate-900">{title}</h2>
          {tools}
          <button
            type="button"
            aria-label={closeLabel}
            title={closeLabel}
            onClick={() => void tryClose()}
            className="rounded p-1 text-slate-500 hover:bg-slate-100"
          >
            <X className="size-4" />
          </button>
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4">{children}</div>
        <div className="border-t border-slate-200 px-5 py-3">
          {footer}
          <div className="flex items-center gap-3">
            <span className="flex-1 text-xs text-slate-400">{sendHint(texts, isApplePlatform())}</span>
            <button
              type="button"
              onClick={() => void tryClose()}
              className="hidden rounded-lg border border-slate-300 px-3 py-1.5 text-sm text-slate-700 hover:bg-slate-50 sm:block"
            >
              {texts.cancel}
            </button>
            {sendButton("hidden sm:block", "composer-send")}
          </div>
        </div>
      </div>
    </div>,
    document.body,
  );
}
