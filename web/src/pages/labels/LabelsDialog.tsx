import { X } from "lucide-react";
import type { ReactNode } from "react";
import { ModalFrame } from "./ModalFrame";

// A modal window of the labels page: a title, a close button, the content and a row of buttons.
// Escape and a click beside it close it unless `busy`; focus starts in its first field.
export function LabelsDialog({
  title,
  closeLabel,
  onClose,
  busy = false,
  children,
  footer,
}: {
  title: string;
  closeLabel: string;
  onClose: () => void;
  busy?: boolean;
  children: ReactNode;
  footer: ReactNode;
}) {
  return (
    <ModalFrame
      label={title}
      busy={busy}
      onClose={onClose}
      initialFocus="textarea:not([disabled]), input:not([disabled]), select:not([disabled])"
      className="flex max-h-full w-full max-w-lg flex-col rounded-2xl bg-white p-5 shadow-xl"
    >
      <div className="flex items-start justify-between gap-3">
        <h2 className="text-base font-semibold text-slate-900">{title}</h2>
        <button
          type="button"
          aria-label={closeLabel}
          onClick={onClose}
          className="rounded p-1 text-slate-500 hover:bg-slate-100"
        >
          <X className="size-4" />
        </button>
      </div>
      <div className="mt-3 min-h-0 overflow-y-auto text-sm text-slate-700">{children}</div>
      <div className="mt-5 flex flex-wrap justify-end gap-2">{footer}</div>
    </ModalFrame>
  );
}

export function DialogButton({
  onClick,
  disabled = false,
  tone = "plain",
  children,
}: {
  onClick: () => void;
  disabled?: boolean;
  tone?: "plain" | "primary" | "danger";
  children: ReactNode;
}) {
  const paint =
    tone === "primary"
      ? "bg-emerald-600 text-white hover:bg-emerald-700"
      : tone === "danger"
        ? "bg-red-600 text-white hover:bg-red-700"
        : "border border-slate-300 text-slate-700 hover:bg-slate-50";
  return (
    <button
      type="button"
      disabled={disabled}
      onClick={onClick}
      className={`rounded-lg px-3 py-1.5 text-sm font-medium disabled:opacity-50 ${paint}`}
    >
      {children}
    </button>
  );
}
