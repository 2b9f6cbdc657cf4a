import { RefreshCw, Rocket } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { invokeCommand } from "../../bridge/shell";
import { useLanguage, useTexts } from "../../i18n/LanguageProvider";
import { pairHalf } from "../../text";
import { InstallButton } from "./InstallButton";
import { overlayChoice, requiredStatusLine, updateAction, type UpdateStatus } from "./updateStatus";
import { useUpdateStatus } from "./useUpdateStatus";

// Mounted by the signed-in frame beside every page: the required-version screen over everything,
// or the banner of a ready update, or nothing.
export function UpdateOverlay() {
  const status = useUpdateStatus();
  const choice = overlayChoice(status);
  if (status === null || choice === null) return null;
  return choice === "required" ? <RequiredUpdateScreen status={status} /> : <ReadyBanner status={status} />;
}

// Fixed at the top centre above the pages, below the required screen and the About dialog.
export function ReadyBanner({ status }: { status: UpdateStatus }) {
  const texts = useTexts().update;
  const [showNotes, setShowNotes] = useState(false);
  const notes = status.notes ?? "";
  return (
    <div
      role="status"
      className="fixed top-3 left-1/2 z-40 w-[36rem] max-w-[calc(100vw-2rem)] -translate-x-1/2 rounded-xl border border-emerald-200 bg-white p-4 shadow-lg"
    >
      <div className="flex items-start gap-3">
        <Rocket className="mt-0.5 size-4 shrink-0 text-emerald-600" />
        <div className="min-w-0 flex-1">
          <p className="text-sm font-medium text-slate-900">{texts.readyTitle(status.version ?? "")}</p>
          {notes !== "" && (
            <button
              type="button"
              aria-expanded={showNotes}
              onClick={() => setShowNotes((shown) => !shown)}
              className="mt-1 text-xs text-emerald-700 hover:underline"
            >
              {texts.notes}
            </button>
          )}
          {showNotes && notes !== "" && (
            <p className="mt-2 max-h-48 overflow-y-auto text-xs whitespace-pre-line text-slate-600">{notes}</p>
          )}
        </div>
      </div>
      <div className="mt-3 flex justify-end gap-2">
        <button
          type="button"
          onClick={() => invokeCommand("update_later").catch(() => {})}
          className="rounded-lg border border-slate-300 px-3 py-1.5 text-xs font-medium text-slate-700 hover:bg-slate-50"
        >
          {texts.later}
        </button>
        <InstallButton status={status} label={texts.restart} />
      </div>
    </div>
  );
}

// Covers the whole window while the server demands a newer version. It is an alert dialog that
// keeps the focus inside, so nothing behind it can be reached by mouse or keyboard.
export function RequiredUpdateScreen({ status }: { status: UpdateStatus }) {
  const { language } = useLanguage();
  const texts = useTexts().update;
  const card = useRef<HTMLDivElement>(null);
  useEffect(() => {
    card.current?.focus();
    const keepFocus = (event: FocusEvent) => {
      if (card.current && !card.current.contains(event.target as Node)) card.current.focus();
    };
    document.addEventListener("focusin", keepFocus);
    return () => document.removeEventListener("focusin", keepFocus);
  }, []);
  // Everything behind the screen is inert while it is there.
  useEffect(() => {
    const root = document.getElementById("root");
    const behind = root ? [...root.children].filter((child) => !child.contains(card.current)) : [];
    for (const element of behind) element.setAttribute("inert", "");
    return () => {
      for (const element of behind) element.removeAttribute("inert");
    };
  }, []);

  const line = requiredStatusLine(status);
  let lineText = null;
  if (line?.kind === "notConfigured") lineText = <p className="text-sm text-slate-600">{texts.notConfigured}</p>;
  else if (line?.kind === "checking") lineText = <p className="text-sm text-slate-600">{texts.checking}</p>;
  else if (line?.kind === "downloading")
    lineText = <p className="text-sm text-slate-600">{texts.downloading(line.version, line.percent)}</p>;
  else if (line?.kind === "failed") lineText = <p className="text-sm text-red-600">{texts.failed(pairHalf(line.error, language))}</p>;
  else if (line?.kind === "notFound") lineText = <p className="text-sm text-slate-600">{texts.notFound}</p>;

  const action = updateAction(status);
  let button = null;
  if (action?.kind === "install") button = <InstallButton status={status} label={texts.upgrade} />;
  else if (action?.kind === "retry")
    button = (
      <button
        type="button"
        disabled={action.busy}
        onClick={() => invokeCommand("update_check").catch(() => {})}
        className="flex items-center gap-1.5 rounded-lg border border-slate-300 px-3 py-1.5 text-xs font-medium text-slate-700 hover:bg-slate-50 disabled:text-slate-400"
      >
        <RefreshCw aria-hidden className={`size-3.5 ${action.busy ? "animate-spin" : ""}`} />
        {texts.retry}
      </button>
    );

  return (
    <div className="fixed inset-0 z-[100] flex items-center justify-center bg-slate-900/70 p-4">
      <div
        ref={card}
        tabIndex={-1}
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="required-update-title"
        aria-describedby="required-update-body"
        className="w-full max-w-md rounded-2xl bg-white p-6 shadow-xl outline-none"
      >
        <h2 id="required-update-title" className="text-lg font-semibold text-slate-900">
          {texts.requiredTitle(status.minVersion ?? "")}
        </h2>
        <p id="required-update-body" className="mt-2 text-sm text-slate-600">
          {texts.requiredBody(status.current)}
        </p>
        <div className="mt-4 space-y-3">
          {lineText}
          {button !== null && <div className="flex justify-end">{button}</div>}
        </div>
      </div>
    </div>
  );
}
