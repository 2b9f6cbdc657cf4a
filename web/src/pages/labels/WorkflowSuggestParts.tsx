// What the suggestion card and its dialog both show: the proposal's details with its estimate,
// and the create button.
import { LoaderCircle } from "lucide-react";
import { useTexts } from "../../i18n/LanguageProvider";
import type { LabelsTexts } from "./texts";
import type { SuggestEntry, SuggestEstimate, WorkflowProposal } from "./workflowSuggest";

export function SuggestionDetails({
  texts,
  suggestion,
  estimate,
}: {
  texts: LabelsTexts;
  suggestion: WorkflowProposal;
  estimate: SuggestEstimate | null;
}) {
  const marks = useTexts().marks;
  return (
    <div data-testid="wf-suggest-details" className="flex flex-col gap-1 text-sm text-slate-700">
      <p className="font-semibold text-slate-900">{suggestion.name}</p>
      <p>
        <span className="text-slate-500">{texts.wfSuggestLabels}{marks.colon}</span>
        {suggestion.labelNames.join(marks.list)}
      </p>
      <p>
        <span className="text-slate-500">{texts.wfSuggestAssignee}{marks.colon}</span>
        {suggestion.assigneeName}
      </p>
      <p>
        <span className="text-slate-500">{texts.wfSuggestOrder}{marks.colon}</span>
        {suggestion.position === "first" ? texts.wfSuggestFirst : texts.wfSuggestLast}
      </p>
      {estimate !== null && (
        <div data-testid="wf-suggest-estimate" className="text-emerald-700">
          <p>{texts.wfSuggestEstimate(estimate.days, estimate.in)}</p>
          {estimate.lost.map((lost) => (
            <p key={lost.name} className="text-amber-700">
              {texts.wfSuggestLost(lost.count, lost.name)}
            </p>
          ))}
        </div>
      )}
      {(suggestion.assigneeReason !== "" || suggestion.reason !== "") && (
        <div className="mt-1 text-xs text-slate-600">
          {suggestion.assigneeReason !== "" && (
            <p>
              <span className="text-slate-500">{texts.wfSuggestAssigneeReason}{marks.colon}</span>
              {suggestion.assigneeReason}
            </p>
          )}
          {suggestion.reason !== "" && (
            <p>
              <span className="text-slate-500">{texts.wfSuggestReason}{marks.colon}</span>
              {suggestion.reason}
            </p>
          )}
        </div>
      )}
    </div>
  );
}

export function CreateButton({ texts, entry, onCreate }: { texts: LabelsTexts; entry: SuggestEntry; onCreate: () => void }) {
  return (
    <button
      type="button"
      disabled={entry.busy || entry.creating}
      onClick={onCreate}
      className="flex items-center justify-center gap-1 rounded-lg bg-emerald-600 px-3 py-1.5 text-sm font-medium text-white hover:bg-emerald-700 disabled:opacity-50"
    >
      {entry.creating && <LoaderCircle className="size-4 animate-spin" />}
      {entry.creating ? texts.wfSuggestCreating : texts.wfSuggestApply}
    </button>
  );
}

