import { X } from "lucide-react";
import { useEffect, useState } from "react";
import { useTexts } from "../i18n/LanguageProvider";
import { ModalFrame } from "../pages/labels/ModalFrame";
import { answerConfirm, type ConfirmRequest, onConfirmRequest } from "./confirm";

// The frame's one confirmation dialog, answering `requestConfirm`.
export function ConfirmDialog() {
  const texts = useTexts().shell.confirm;
  const [request, setRequest] = useState<ConfirmRequest | null>(null);
  useEffect(() => onConfirmRequest(setRequest), []);
  if (request === null) return null;
  const title = request.title ?? texts.title(request.action);
  // Focus starts on cancel: Enter on a question about deleting must not be the deletion.
  return (
    <ModalFrame
      label={title}
      busy={request.busy === true}
      onClose={() => answerConfirm(false)}
      initialFocus="[data-confirm-cancel]"
      role="alertdialog"
      raised
      className="w-full max-w-md rounded-2xl bg-white p-5 shadow-xl"
    >
      <div className="flex items-start justify-between gap-3">
        <h2 className="text-base font-semibold text-slate-900">{title}</h2>
        <button
          type="button"
          aria-label={texts.close}
          onClick={() => answerConfirm(false)}
          className="rounded p-1 text-slate-500 hover:bg-slate-100"
        >
          <X className="size-4" />
        </button>
      </div>
      {request.subject !== undefined && <p className="mt-2 text-sm font-medium text-slate-800">“{request.subject}”</p>}
      {request.message !== undefined && <div className="mt-2 text-sm text-slate-600">{request.message}</div>}
      <div className="mt-5 flex justify-end gap-2">
        <button
          type="button"
          data-confirm-cancel
          onClick={() => answerConfirm(false)}
          className="rounded-lg border border-slate-300 px-3 py-1.5 text-sm text-slate-700 hover:bg-slate-50"
        >
          {texts.cancel}
        </button>
        <button
          type="button"
          disabled={request.busy === true}
          onClick={() => answerConfirm(true)}
          className={`rounded-lg px-3 py-1.5 text-sm font-medium text-white disabled:opacity-60 ${
            request.danger === true ? "bg-red-600 hover:bg-red-700" : "bg-emerald-600 hover:bg-emerald-700"
          }`}
        >
          {request.action}
        </button>
      </div>
    </ModalFrame>
  );
}
