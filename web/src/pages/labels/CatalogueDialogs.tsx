// The labels page's dialogs: unsaved changes, merge with its dry run, delete with its preview,
// and the reason of a correction.
import { useEffect, useRef, useState } from "react";
import { trimWhiteSpace } from "../../text";
import { deleteChoice, mergePreviewNumbers } from "./actions";
import { cutToScalars, type ManagedLabel, reasonLimit } from "./catalogue";
import { type Affected, mergeLabels, type MergeAnswer } from "./labelRequests";
import { DialogButton, LabelsDialog } from "./LabelsDialog";
import type { LabelsTexts } from "./texts";

export function UnsavedDialog({
  texts,
  onStay,
  onDiscard,
}: {
  texts: LabelsTexts;
  onStay: () => void;
  onDiscard: () => void;
}) {
  return (
    <LabelsDialog
      title={texts.unsavedConfirm}
      closeLabel={texts.close}
      onClose={onStay}
      footer={
        <>
          <DialogButton onClick={onStay}>{texts.stay}</DialogButton>
          <DialogButton tone="danger" onClick={onDiscard}>
            {texts.discard}
          </DialogButton>
        </>
      }
    >
      <p>{texts.unsavedConfirm}</p>
    </LabelsDialog>
  );
}

type Preview = { state: "loading" } | { state: "ready"; answer: MergeAnswer } | { state: "failed"; error: string };

export function MergeDialog({
  texts,
  source,
  targets,
  onMerged,
  onClose,
}: {
  texts: LabelsTexts;
  source: ManagedLabel;
  targets: ManagedLabel[];
  onMerged: (target: ManagedLabel) => void;
  onClose: () => void;
}) {
  const [targetKey, setTargetKey] = useState(targets[0]?.key ?? "");
  const [preview, setPreview] = useState<Preview>({ state: "loading" });
  const [merging, setMerging] = useState(false);
  const [error, setError] = useState("");
  const round = useRef(0);

  useEffect(() => {
    const mine = ++round.current;
    setPreview({ state: "loading" });
    void mergeLabels(source.key, targetKey, true, texts.loadFailed).then((outcome) => {
      if (round.current !== mine) return;
      setPreview(outcome.ok ? { state: "ready", answer: outcome.value } : { state: "failed", error: outcome.error });
    });
  }, [source.key, targetKey, texts.loadFailed]);

  const confirm = async () => {
    const target = targets.find((t) => t.key === targetKey);
    if (target === undefined) return;
    setMerging(true);
    setError("");
    const outcome = await mergeLabels(source.key, target.key, false, texts.loadFailed);
    setMerging(false);
    if (outcome.ok) onMerged(target);
    else setError(outcome.error);
  };

  const numbers = preview.state === "ready" ? mergePreviewNumbers(preview.answer.affected) : null;
  return (
    <LabelsDialog
      title={texts.mergeTitle}
      closeLabel={texts.close}
      onClose={onClose}
      busy={merging}
      footer={
        <>
          <DialogButton onClick={onClose} disabled={merging}>
            {texts.cancel}
          </DialogButton>
          <DialogButton tone="primary" onClick={() => void confirm()} disabled={merging || preview.state !== "ready"}>
            {texts.mergeConfirm}
          </DialogButton>
        </>
      }
    >
      <p className="font-medium text-slate-900">{source.name}</p>
      <p className="mt-1 text-slate-600">{texts.mergeBody}</p>
      <label className="mt-3 block">
        <span className="text-xs font-medium text-slate-600">{texts.mergeTarget}</span>
        <select
          value={targetKey}
          onChange={(event) => setTargetKey(event.target.value)}
          className="mt-1 block w-full rounded-lg border border-slate-300 px-2 py-1.5"
        >
          {targets.map((target) => (
            <option key={target.key} value={target.key}>
              {target.name}
            </option>
          ))}
        </select>
      </label>
      <div className="mt-3" data-testid="merge-preview">
        {preview.state === "loading" && <p className="text-slate-500">{texts.loading}</p>}
        {preview.state === "failed" && (
          <p role="alert" className="text-red-700">
            {preview.error}
          </p>
        )}
        {numbers !== null && <p>{texts.mergePreview(...numbers)}</p>}
        {preview.state === "ready" && preview.answer.visibilityWarning !== null && (
          <p className="mt-2 rounded-lg bg-amber-50 px-3 py-2 text-amber-800">{texts.mergeVisibilityWarning}</p>
        )}
      </div>
      {error !== "" && (
        <p role="alert" className="mt-3 text-red-700">
          {error}
        </p>
      )}
    </LabelsDialog>
  );
}

export function DeleteDialog({
  texts,
  label,
  affected,
  workflows,
  labelCount,
  deleting,
  error,
  onArchive,
  onMergeInstead,
  onDelete,
  onClose,
}: {
  texts: LabelsTexts;
  label: ManagedLabel;
  affected: Affected;
  workflows: number;
  labelCount: number;
  deleting: boolean;
  error: string;
  onArchive: () => void;
  onMergeInstead: () => void;
  onDelete: () => void;
  onClose: () => void;
}) {
  const choice = deleteChoice(label, affected, workflows, labelCount);
  return (
    <LabelsDialog
      title={texts.deleteTitle}
      closeLabel={texts.close}
      onClose={onClose}
      busy={deleting}
      footer={
        <>
          <DialogButton onClick={onClose} disabled={deleting}>
            {texts.cancel}
          </DialogButton>
          {choice.canMergeInstead && <DialogButton onClick={onMergeInstead}>{texts.deleteMergeInstead}</DialogButton>}
          {choice.canArchive && (
            <DialogButton tone="primary" onClick={onArchive} disabled={deleting}>
              {texts.deleteArchive}
            </DialogButton>
          )}
          {!choice.inUse && (
            <DialogButton tone="danger" onClick={onDelete} disabled={deleting}>
              {texts.deleteConfirm}
            </DialogButton>
          )}
        </>
      }
    >
      <p className="font-medium text-slate-900">{label.name}</p>
      {choice.inUse ? (
        <>
          <p className="mt-1">{texts.deleteUsed}</p>
          <dl className="mt-2 flex gap-6 text-slate-600">
            <div>
              <dt className="text-xs">{texts.statsEmails}</dt>
              <dd className="text-base font-semibold text-slate-900">{affected.emails}</dd>
            </div>
            <div>
              <dt className="text-xs">{texts.statsWorkflows}</dt>
              <dd className="text-base font-semibold text-slate-900">{workflows}</dd>
            </div>
          </dl>
        </>
      ) : (
        <p className="mt-1">{texts.deleteUnused}</p>
      )}
      {error !== "" && (
        <p role="alert" className="mt-3 text-red-700">
          {error}
        </p>
      )}
    </LabelsDialog>
  );
}

export function ReasonDialog({
  texts,
  from,
  to,
  saving,
  error,
  onConfirm,
  onClose,
}: {
  texts: LabelsTexts;
  from: string;
  to: string;
  saving: boolean;
  error: string;
  onConfirm: (reason: string) => void;
  onClose: () => void;
}) {
  const [reason, setReason] = useState("");
  const blank = trimWhiteSpace(reason) === "";
  return (
    <LabelsDialog
      title={texts.correctionReasonTitle}
      closeLabel={texts.close}
      onClose={onClose}
      busy={saving}
      footer={
        <>
          <DialogButton onClick={onClose} disabled={saving}>
            {texts.cancel}
          </DialogButton>
          <DialogButton tone="primary" onClick={() => onConfirm(trimWhiteSpace(reason))} disabled={saving || blank}>
            {texts.correctionReasonConfirm}
          </DialogButton>
        </>
      }
    >
      <p className="text-slate-600">{texts.correctionReasonChange(from, to)}</p>
      <label className="mt-3 block">
        <span className="text-xs font-medium text-slate-600">{texts.correctionReasonLabel}</span>
        <textarea
          value={reason}
          rows={3}
          placeholder={texts.correctionReasonPlaceholder}
          onChange={(event) => setReason(cutToScalars(event.target.value, reasonLimit))}
          className="mt-1 block w-full rounded-lg border border-slate-300 px-2 py-1.5"
        />
      </label>
      <p className="mt-1 text-xs text-slate-500">{texts.correctionReasonHint}</p>
      {error !== "" && (
        <p role="alert" className="mt-3 text-red-700">
          {error}
        </p>
      )}
    </LabelsDialog>
  );
}
