import { type ReactNode, useEffect, useState } from "react";
import { useLanguage, useTexts } from "../../../i18n/LanguageProvider";
import { ModalFrame } from "../../labels/ModalFrame";
import { errorOf, guidanceRequest } from "../rules";
import {
  type AiValues,
  type ReportDraft,
  type ReportKind,
  reportBody,
  reportKinds,
  reportLabelMax,
  reportNoteMax,
  reportProblem,
} from "./reportChecks";
import { reportEn, reportZh } from "./texts";

export interface ReportTarget {
  emailId: string;
  kind: ReportKind | null;
  ai: AiValues;
  // Whether "finance_amount" is offered: the finance plug-in is on, or the mail has finance entries.
  finance: boolean;
  labels: { key: string; name: string }[];
}

const actionCodes = ["reply_required", "action_required", "fyi", "noise"];
const importanceCodes = ["urgent", "high", "medium", "low"];

// The dialog in which a user reports that the AI judged a mail wrongly. Subjects, labels and notes
// are shown as text only.
export function WrongJudgementDialog({ target, onClose }: { target: ReportTarget; onClose: () => void }) {
  const { language } = useLanguage();
  const texts = language === "en" ? reportEn : reportZh;
  const all = useTexts();
  const guidance = all.guidance;
  const [draft, setDraft] = useState<ReportDraft>({
    kind: target.kind,
    actionType: "",
    importance: "",
    labels: [],
    amount: "",
    currency: "",
    note: "",
  });
  const [listing, setListing] = useState(true);
  const [error, setError] = useState("");
  const [sending, setSending] = useState(false);

  useEffect(() => {
    let live = true;
    // Earlier reports would be listed here; whatever the answer, the form stays usable.
    void guidanceRequest(guidance, "GET", `/api/ai-guidance/suggestions?status=all&emailId=${encodeURIComponent(target.emailId)}`).then(
      () => {
        if (live) setListing(false);
      },
    );
    return () => {
      live = false;
    };
  }, [guidance, target.emailId]);

  const set = (patch: Partial<ReportDraft>) => setDraft((current) => ({ ...current, ...patch }));
  const kinds = reportKinds.filter((kind) => kind !== "finance_amount" || target.finance);
  const aiValue = (): string => {
    if (draft.kind === "action_type") return guidance.actionWords[target.ai.actionType] ?? (target.ai.actionType || texts.notJudged);
    if (draft.kind === "importance") return guidance.importanceWords[target.ai.importance] ?? (target.ai.importance || texts.notJudged);
    if (draft.kind === "labels") {
      const names = target.ai.labels.map((key) => target.labels.find((l) => l.key === key)?.name ?? key);
      return names.length === 0 ? texts.noLabels : names.join(all.marks.list);
    }
    return "";
  };

  const send = async () => {
    const problem = reportProblem(draft, target.ai, language === "en" ? "en" : "zh");
    if (problem !== null) {
      setError(problem);
      return;
    }
    setSending(true);
    const reply = await guidanceRequest(guidance, "POST", "/api/ai-guidance/suggestions", reportBody(target.emailId, draft));
    setSending(false);
    if (!reply.ok) {
      setError(errorOf(reply, texts.sendFailed));
      return;
    }
    onClose();
  };

  let answer: ReactNode = null;
  if (draft.kind === "action_type" || draft.kind === "importance") {
    const codes = draft.kind === "action_type" ? actionCodes : importanceCodes;
    const chosen = draft.kind === "action_type" ? draft.actionType : draft.importance;
    const ai = draft.kind === "action_type" ? target.ai.actionType : target.ai.importance;
    const words = draft.kind === "action_type" ? guidance.actionWords : guidance.importanceWords;
    answer = (
      <div role="radiogroup" aria-label={texts.whatRight} className="flex flex-wrap gap-2">
        {codes.map((code) => (
          <label key={code} className="flex items-center gap-1 text-sm">
            <input
              type="radio"
              name="expected"
              checked={chosen === code}
              onChange={() => set(draft.kind === "action_type" ? { actionType: code } : { importance: code })}
            />
            {words[code]}
            {code === ai && <span className="text-xs text-slate-400">{draft.kind === "action_type" ? texts.aiPickAction : texts.aiPickImportance}</span>}
          </label>
        ))}
      </div>
    );
  } else if (draft.kind === "labels") {
    answer = (
      <div>
        <p className="text-xs text-slate-500">{texts.pickLabels(reportLabelMax, draft.labels.length)}</p>
        <div className="flex flex-wrap gap-2">
          {target.labels.map((label) => {
            const on = draft.labels.includes(label.key);
            return (
              <button
                key={label.key}
                type="button"
                aria-pressed={on}
                disabled={!on && draft.labels.length >= reportLabelMax}
                className={`rounded-full border px-2 py-0.5 text-xs ${on ? "border-slate-900 bg-slate-900 text-white" : "border-slate-300"}`}
                onClick={() => set({ labels: on ? draft.labels.filter((k) => k !== label.key) : [...draft.labels, label.key] })}
              >
                {label.name}
              </button>
            );
          })}
        </div>
      </div>
    );
  } else if (draft.kind === "finance_amount") {
    answer = (
      <div className="grid grid-cols-2 gap-2">
        <label className="text-sm">
          {texts.amount}
          <input className="mt-1 w-full rounded border px-2 py-1" value={draft.amount} placeholder={texts.amountPlaceholder} onChange={(e) => set({ amount: e.target.value })} />
        </label>
        <label className="text-sm">
          {texts.currency}
          <input className="mt-1 w-full rounded border px-2 py-1" value={draft.currency} placeholder={texts.currencyPlaceholder} onChange={(e) => set({ currency: e.target.value })} />
        </label>
      </div>
    );
  }

  return (
    // The frame holds it from the top: choosing a kind adds the answer's controls below it.
    <ModalFrame label={texts.title} busy={sending} onClose={onClose} className="w-full max-w-lg space-y-3 rounded-2xl bg-white p-5 shadow-xl">
      <h2 className="text-base font-semibold text-slate-900">{texts.title}</h2>
      <p className="text-xs text-slate-500">{texts.intro}</p>
      {listing && <p className="text-xs text-slate-400">{texts.listing}</p>}
      <fieldset>
        <legend className="text-sm font-medium">{texts.whatWrong}</legend>
        {kinds.map((kind) => (
          <label key={kind} className="flex items-start gap-2 text-sm">
            <input type="radio" name="kind" checked={draft.kind === kind} onChange={() => set({ kind })} />
            <span>
              {texts.kinds[kind][0]}
              <span className="block text-xs text-slate-400">{texts.kinds[kind][1]}</span>
            </span>
          </label>
        ))}
      </fieldset>
      {draft.kind !== null && draft.kind !== "other" && (
        <div className="space-y-1">
          <p className="text-sm font-medium">{texts.whatRight}</p>
          {draft.kind !== "finance_amount" && <p className="text-xs text-slate-500">{texts.aiSaid(aiValue())}</p>}
          {answer}
        </div>
      )}
      <label className="block text-sm">
        {texts.note(draft.kind === "other")}
        <textarea
          className="mt-1 w-full rounded border px-2 py-1"
          rows={3}
          maxLength={reportNoteMax}
          value={draft.note}
          placeholder={texts.notePlaceholder}
          onChange={(e) => set({ note: e.target.value.slice(0, reportNoteMax) })}
        />
      </label>
      {error !== "" && (
        <p role="alert" className="text-sm text-rose-700">
          {error}
        </p>
      )}
      <div className="flex justify-end gap-2">
        <button type="button" className="rounded-lg px-3 py-1.5 text-sm" disabled={sending} onClick={onClose}>
          {texts.close}
        </button>
        <button type="button" className="rounded-lg bg-slate-900 px-3 py-1.5 text-sm text-white disabled:opacity-50" disabled={sending} onClick={() => void send()}>
          {sending ? texts.sending : texts.send}
        </button>
      </div>
    </ModalFrame>
  );
}

// The small open hook: `open(target)` shows the dialog, `dialog` is what to render.
export function useWrongJudgementDialog(): { open: (target: ReportTarget) => void; dialog: ReactNode } {
  const [target, setTarget] = useState<ReportTarget | null>(null);
  return {
    open: setTarget,
    dialog: target === null ? null : <WrongJudgementDialog target={target} onClose={() => setTarget(null)} />,
  };
}
