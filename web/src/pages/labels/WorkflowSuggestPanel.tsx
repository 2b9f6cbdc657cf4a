// The AI rule suggestion of the selected label, in its usage column: whether rules already take
// the label's mail, or the proposed rule with its estimate and reasons, a chat to refine it and
// the one-click create. Every text from the AI is shown as text.
import { Check, LoaderCircle, Sparkles } from "lucide-react";
import { type ReactNode, useEffect, useState } from "react";
import { useTexts } from "../../i18n/LanguageProvider";
import type { LabelsTexts } from "./texts";
import { WorkflowSuggestDialog } from "./WorkflowSuggestDialog";
import { CreateButton, SuggestionDetails } from "./WorkflowSuggestParts";
import type { SuggestEntry, SuggestStore } from "./workflowSuggest";

function Card({
  texts,
  entry,
  onRegenerate,
  onCreate,
  onAdjust,
}: {
  texts: LabelsTexts;
  entry: SuggestEntry;
  onRegenerate: () => void;
  onCreate: () => void;
  onAdjust: () => void;
}) {
  const coverage = entry.coverage;
  return (
    <div className="flex flex-col gap-2">
      <div className="flex items-center justify-between">
        <h3 className="flex items-center gap-1 text-sm font-semibold text-slate-700">
          <Sparkles className="size-4 text-emerald-600" />
          {texts.wfSuggestTitle}
        </h3>
        <button
          type="button"
          disabled={entry.busy || entry.creating}
          onClick={onRegenerate}
          className="text-xs text-emerald-700 hover:underline disabled:opacity-50"
        >
          {texts.wfSuggestRegenerate}
        </button>
      </div>
      {coverage !== null && coverage.disabled > 0 && (
        <p className="rounded-lg bg-amber-50 p-2 text-xs text-amber-800">{texts.wfSuggestAllDisabled}</p>
      )}
      {entry.suggestion !== null ? (
        <SuggestionDetails texts={texts} suggestion={entry.suggestion} estimate={entry.estimate} />
      ) : (
        <p className="text-sm text-slate-600">{texts.wfSuggestEmpty}</p>
      )}
      {entry.suggestion !== null && <CreateButton texts={texts} entry={entry} onCreate={onCreate} />}
      {entry.suggestion !== null && entry.createError !== "" && (
        <p data-testid="wf-suggest-create-error" className="text-xs text-rose-700">
          {entry.createError}
        </p>
      )}
      <button
        type="button"
        onClick={onAdjust}
        className={
          entry.suggestion === null
            ? "rounded-lg bg-emerald-600 px-3 py-1.5 text-sm font-medium text-white hover:bg-emerald-700"
            : "rounded-lg border border-slate-300 px-3 py-1.5 text-sm text-slate-700 hover:bg-slate-50"
        }
      >
        {texts.wfSuggestAdjust}
      </button>
      {entry.suggestion !== null && <p className="text-xs text-slate-500">{texts.wfSuggestNotice}</p>}
    </div>
  );
}

export interface WorkflowSuggestPanelProps {
  store: SuggestStore;
  labelKey: string | null;
  labelName: string;
  onCreated: () => void;
}

export function WorkflowSuggestPanel({ store, labelKey, labelName, onCreated }: WorkflowSuggestPanelProps) {
  const all = useTexts();
  const texts = all.labels;
  const [dialogOpen, setDialogOpen] = useState(false);
  const { firstAsk } = store;

  useEffect(() => {
    if (labelKey !== null) firstAsk(labelKey);
  }, [labelKey, firstAsk]);
  // A dialog belongs to one label.
  useEffect(() => setDialogOpen(false), [labelKey]);

  if (labelKey === null) return null;
  const entry = store.entries[labelKey];
  const create = () => store.create(labelKey, onCreated);

  let body: ReactNode;
  if (entry === undefined) {
    body = (
      <p className="flex items-center gap-2 text-sm text-slate-500">
        <LoaderCircle className="size-4 animate-spin" />
        {texts.wfSuggestChecking}
      </p>
    );
  } else if (entry.created !== null) {
    body = (
      <p className="flex items-center gap-2 text-sm text-emerald-700">
        <Check className="size-4" />
        {texts.wfSuggestCreated(entry.created.name)}
      </p>
    );
  } else if (entry.coverage === null) {
    body = (
      <p data-testid="wf-suggest-error" className="text-sm text-rose-700">
        {entry.error !== "" ? entry.error : texts.wfSuggestFailed}{" "}
        <button type="button" onClick={() => store.retry(labelKey)} className="text-emerald-700 underline">
          {texts.retry}
        </button>
      </p>
    );
  } else if (entry.coverage.workflows.length > 0) {
    if (entry.coverage.workflows.some((rule) => rule.via === "self")) return null;
    body = (
      <p className="text-sm text-slate-600">
        {texts.wfSuggestCoveredByParent(entry.parentName ?? "", entry.coverage.workflows.map((rule) => rule.name).join(all.marks.list))}
      </p>
    );
  } else {
    body = (
      <Card
        texts={texts}
        entry={entry}
        onRegenerate={() => store.regenerate(labelKey)}
        onCreate={() => void create()}
        onAdjust={() => setDialogOpen(true)}
      />
    );
  }

  return (
    <section data-testid="wf-suggest" className="rounded-xl border border-emerald-200 bg-emerald-50/30 p-4">
      {body}
      {dialogOpen && entry !== undefined && (
        <WorkflowSuggestDialog
          texts={texts}
          labelName={labelName}
          entry={entry}
          onSend={(text) => store.send(labelKey, text)}
          onCreate={async () => {
            if (await create()) setDialogOpen(false);
          }}
          onClose={() => setDialogOpen(false)}
        />
      )}
    </section>
  );
}
