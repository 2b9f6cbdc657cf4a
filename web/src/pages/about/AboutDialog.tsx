import { Info, X } from "lucide-react";
import { useEffect, useState } from "react";
import { useTexts } from "../../i18n/LanguageProvider";
import { registerAboutOpener, openAboutDialog } from "./aboutOpener";
import { AutostartRow } from "./AutostartRow";
import { LogsRow } from "./LogsRow";
import { useUpdateStatus } from "../updates/useUpdateStatus";
import { UpdateRow } from "./UpdateRow";

// The About dialog, mounted once by the page frame. It follows the updater's status for as long as
// it is mounted (also while closed) and is shown only while open and once a status has arrived.
// Every opening shows fresh rows.
export function AboutDialog() {
  const texts = useTexts().about;
  const [open, setOpen] = useState(false);
  const [asked, setAsked] = useState(false);
  const status = useUpdateStatus();
  const [opening, setOpening] = useState(0);

  useEffect(
    () =>
      registerAboutOpener(() => {
        setAsked(false);
        setOpen(true);
        setOpening((count) => count + 1);
      }),
    [],
  );

  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") setOpen(false);
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [open]);

  if (!open || !status) return null;
  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-slate-900/40 p-4"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) setOpen(false);
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="about-title"
        className="relative w-full max-w-lg rounded-2xl bg-white p-6 shadow-xl"
      >
        <button
          type="button"
          aria-label={texts.close}
          onClick={() => setOpen(false)}
          className="absolute top-4 right-4 rounded-md p-1 text-slate-500 hover:bg-slate-100"
        >
          <X className="size-4" />
        </button>
        <div className="flex items-center gap-3">
          <img src="/favicon.svg" alt="" draggable={false} className="size-12" />
          <div>
            <h2 id="about-title" className="text-lg font-semibold text-slate-900">
              {texts.title}
            </h2>
            <span className="mt-1 inline-block rounded-full bg-slate-100 px-2 py-0.5 text-xs text-slate-600">
              {texts.version(status.current)}
            </span>
          </div>
        </div>
        <ul key={opening} className="mt-5 divide-y divide-slate-100 rounded-xl border border-slate-200">
          <UpdateRow status={status} asked={asked} setAsked={setAsked} />
          <AutostartRow />
          <LogsRow />
        </ul>
      </div>
    </div>
  );
}

// The account menu's item: the frame closes its menu through `onSelect`, then the dialog opens.
export function AboutMenuItem({ onSelect }: { onSelect: () => void }) {
  const texts = useTexts().about;
  return (
    <button
      type="button"
      role="menuitem"
      onClick={() => {
        onSelect();
        openAboutDialog();
      }}
      className="flex w-full items-center gap-2 rounded-md px-3 py-2 text-left text-sm text-slate-700 hover:bg-slate-100"
    >
      <Info className="size-4" />
      {texts.menu}
    </button>
  );
}
