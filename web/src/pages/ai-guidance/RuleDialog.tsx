import { useState } from "react";
import { useTexts } from "../../i18n/LanguageProvider";
import { ModalFrame } from "../labels/ModalFrame";
import { counter, type CounterTone, errorOf, type GuidanceOverview, guidanceRequest, type RuleEntry } from "./rules";

export interface RuleDialogTarget {
  // The line being edited; null for a new rule.
  entry: RuleEntry | null;
}

const toneClass: Record<CounterTone, string> = {
  plain: "text-slate-400",
  amber: "text-amber-600",
  red: "text-rose-600",
};

// The dialog that writes one rule: sender domain, subject, handling, importance and the one
// sentence. A failed save keeps it open with the back end's text and everything typed.
export function RuleDialog({
  target,
  published,
  overview,
  onClose,
  onSaved,
}: {
  target: RuleDialogTarget;
  published: boolean;
  overview: GuidanceOverview;
  onClose: () => void;
  onSaved: (editedKey: string | null, message: string) => void;
}) {
  const texts = useTexts().guidance;
  const dialog = texts.dialog;
  const example = target.entry?.example;
  const [domain, setDomain] = useState(example?.sender_domain ?? "");
  const [subject, setSubject] = useState(example?.subject ?? "");
  const [action, setAction] = useState(example?.expected.action_type ?? "");
  const [importance, setImportance] = useState(example?.expected.importance ?? "");
  const [note, setNote] = useState(example?.expected.note ?? "");
  const [error, setError] = useState("");
  const [saving, setSaving] = useState(false);
  const isNew = target.entry === null;
  const subjectCount = counter(subject, overview.limits.exampleSubject ?? 0);
  const noteCount = counter(note, overview.limits.exampleNote ?? 0);

  const save = async () => {
    if (note.trim() === "") {
      setError(dialog.noteMissing);
      return;
    }
    const sent: Record<string, string> = { sender_domain: domain, subject, note };
    if (action !== "") sent.action_type = action;
    if (importance !== "") sent.importance = importance;
    const body = isNew
      ? { action: "create", example: sent }
      : { action: "update", key: target.entry!.key, example: sent };
    setSaving(true);
    const reply = await guidanceRequest(texts, "POST", "/api/ai-guidance/items", body);
    setSaving(false);
    if (!reply.ok) {
      setError(errorOf(reply, dialog.saveFailed));
      return;
    }
    onSaved(target.entry?.key ?? null, isNew ? texts.savedNew : published ? texts.savedPublished : texts.savedDraft);
  };

  const title = isNew ? dialog.titleNew : published ? dialog.titlePublished : dialog.titleDraft;
  const field = "mt-1 w-full rounded-lg border border-slate-300 px-2 py-1.5 text-sm";
  return (
    // The frame holds it from the top: a refusal shown under the fields makes it taller.
    <ModalFrame label={title} busy={saving} onClose={onClose} className="w-full max-w-lg space-y-3 rounded-2xl bg-white p-5 shadow-xl">
      <h2 className="text-base font-semibold text-slate-900">{title}</h2>
      <p className="text-xs text-slate-500">{published ? dialog.hintPublished : dialog.hintDraft}</p>
      <label className="block text-sm">
        {dialog.domain}
        <input className={field} value={domain} placeholder={dialog.domainPlaceholder} onChange={(e) => setDomain(e.target.value)} />
      </label>
      <label className="block text-sm">
        {dialog.subject}
        <input className={field} value={subject} placeholder={dialog.subjectPlaceholder} onChange={(e) => setSubject(e.target.value)} />
        <span data-testid="subject-counter" className={`text-xs ${toneClass[subjectCount.tone]}`}>
          {subjectCount.text}
        </span>
      </label>
      <div className="grid grid-cols-2 gap-3">
        <label className="block text-sm">
          {dialog.action}
          <select className={field} value={action} onChange={(e) => setAction(e.target.value)}>
            <option value="">{dialog.none}</option>
            {["reply_required", "action_required", "fyi", "noise"].map((code) => (
              <option key={code} value={code}>
                {texts.actionWords[code] ?? overview.actionTypes.find((o) => o.value === code)?.label ?? code}
              </option>
            ))}
          </select>
        </label>
        <label className="block text-sm">
          {dialog.importance}
          <select className={field} value={importance} onChange={(e) => setImportance(e.target.value)}>
            <option value="">{dialog.none}</option>
            {["urgent", "high", "medium", "low"].map((code) => (
              <option key={code} value={code}>
                {texts.importanceWords[code] ?? overview.importances.find((o) => o.value === code)?.label ?? code}
              </option>
            ))}
          </select>
        </label>
      </div>
      <label className="block text-sm">
        {dialog.note}
        <textarea className={field} rows={3} value={note} placeholder={dialog.notePlaceholder} onChange={(e) => setNote(e.target.value)} />
        <span data-testid="note-counter" className={`text-xs ${toneClass[noteCount.tone]}`}>
          {noteCount.text}
        </span>
      </label>
      {error !== "" && (
        <p role="alert" className="text-sm text-rose-700">
          {error}
        </p>
      )}
      <div className="flex justify-end gap-2">
        <button type="button" className="rounded-lg px-3 py-1.5 text-sm" disabled={saving} onClick={onClose}>
          {dialog.cancel}
        </button>
        <button
          type="button"
          className="rounded-lg bg-slate-900 px-3 py-1.5 text-sm text-white disabled:opacity-50"
          disabled={saving}
          onClick={() => void save()}
        >
          {isNew ? dialog.saveNew : published ? dialog.savePublished : dialog.saveDraft}
        </button>
      </div>
    </ModalFrame>
  );
}
