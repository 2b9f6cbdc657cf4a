import { Link } from "react-router-dom";
import type { ManagedLabel } from "./catalogue";
import { WorkflowSuggestionSlot } from "./slots";
import type { SuggestStore } from "./workflowSuggest";
import type { LabelsTexts } from "./texts";

// The right column of a saved label: its numbers, what uses it and, for managers, the actions.
export function LabelSideColumn({
  texts,
  label,
  mails,
  workflows,
  teamSpace,
  canManage,
  ready,
  suggestions,
  onRuleCreated,
  busy,
  onDisable,
  onMerge,
  onDelete,
}: {
  texts: LabelsTexts;
  label: ManagedLabel;
  mails: number | null;
  workflows: number;
  teamSpace: boolean;
  canManage: boolean;
  // The catalogue reply's "ready".
  ready: boolean;
  suggestions: SuggestStore;
  onRuleCreated: () => void;
  busy: boolean;
  onDisable: () => void;
  onMerge: () => void;
  onDelete: () => void;
}) {
  const action =
    "w-full rounded-lg border border-slate-300 px-3 py-1.5 text-left text-sm text-slate-700 hover:bg-slate-50 disabled:opacity-50";
  return (
    <aside aria-label={texts.usageTitle} className="flex flex-col gap-4">
      <section className="rounded-xl border border-slate-200 p-4">
        <h3 className="text-sm font-semibold text-slate-700">{texts.usageTitle}</h3>
        <dl className="mt-2 grid grid-cols-2 gap-3">
          <div>
            <dt className="text-xs text-slate-500">{texts.statsEmails}</dt>
            <dd data-testid="label-mail-count" className="text-lg font-semibold">
              {mails ?? "—"}
            </dd>
          </div>
          {teamSpace && (
            <div>
              <dt className="text-xs text-slate-500">{texts.statsWorkflows}</dt>
              <dd className="text-lg font-semibold">{workflows}</dd>
            </div>
          )}
        </dl>
        {teamSpace && (
          <>
            <Link
              to={`/mail-workflow?labelKey=${encodeURIComponent(label.key)}`}
              className="mt-2 inline-block text-sm text-emerald-700 hover:underline"
            >
              {texts.viewWorkflows}
            </Link>
            <div className="mt-3 rounded-lg bg-slate-50 p-3 text-xs text-slate-600">
              <p className="font-medium text-slate-700">{texts.usageHintTitle}</p>
              <p className="mt-1">{texts.usageHintBody}</p>
            </div>
          </>
        )}
      </section>
      {teamSpace && canManage && label.enabled && (
        <WorkflowSuggestionSlot label={label} store={suggestions} ready={ready} onCreated={onRuleCreated} />
      )}
      {canManage && (
        <section className="flex flex-col gap-2 rounded-xl border border-slate-200 p-4">
          <h3 className="text-sm font-semibold text-slate-700">{texts.actionsTitle}</h3>
          {label.enabled && (
            <button type="button" className={action} disabled={busy} onClick={onDisable}>
              {texts.disable}
            </button>
          )}
          <button type="button" className={action} disabled={busy} onClick={onMerge}>
            {texts.merge}
          </button>
          <button type="button" className={`${action} text-red-700`} disabled={busy} onClick={onDelete}>
            {texts.delete}
          </button>
        </section>
      )}
    </aside>
  );
}
