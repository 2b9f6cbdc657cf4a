// Places on the labels page that panels of the AI labelling and mail workflow areas fill. Each
// renders nothing until its panel is built; the page already hands them what they will need.
import { WandSparkles } from "lucide-react";
import { type Dispatch, type SetStateAction, useState } from "react";
import { useTexts } from "../../i18n/LanguageProvider";
import { CatalogAdjustDialog } from "./CatalogAdjustDialog";
import type { ManagedLabel } from "./catalogue";
import { LabelTestDialog } from "./LabelTestDialog";
import { RuleOptimizeDialog, type RuleOptimizeDialogProps } from "./RuleOptimizeDialog";
import { WorkflowSuggestPanel } from "./WorkflowSuggestPanel";
import type { SuggestStore } from "./workflowSuggest";

// The label test the page keeps, so it outlives one run of the test dialog.
export interface LabelTestState {
  subject: string;
  body: string;
  running: boolean;
  error: string | null;
  hits: { key: string; name: string; reason: string }[] | null;
  note: string;
}

export const emptyLabelTest: LabelTestState = { subject: "", body: "", running: false, error: null, hits: null, note: "" };

export interface LabelTestSlotProps {
  open: boolean;
  state: LabelTestState;
  setState: Dispatch<SetStateAction<LabelTestState>>;
  labels: ManagedLabel[];
  onClose: () => void;
}

// The label test dialog.
export function LabelTestSlot({ open, state, setState, labels, onClose }: LabelTestSlotProps) {
  if (!open) return null;
  return <LabelTestDialog state={state} setState={setState} labels={labels} onClose={onClose} />;
}

export interface CatalogueAdjustSlotProps {
  // The catalogue in display order.
  labels: ManagedLabel[];
  disabled: boolean;
  // Reloads the catalogue; `close` after a publish (the page then shows its notice). False when
  // the reload failed.
  onPublished: (applied: number, close: boolean) => Promise<boolean>;
}

// The AI catalogue adjustment: its button in the catalogue list's header (callers who may act)
// and its dialog.
export function CatalogueAdjustSlot({ labels, disabled, onPublished }: CatalogueAdjustSlotProps) {
  const texts = useTexts().labels.adjust;
  const [open, setOpen] = useState(false);
  return (
    <>
      <button
        type="button"
        title={texts.subtitle}
        disabled={disabled}
        onClick={() => setOpen(true)}
        className="flex items-center gap-1 rounded-lg border border-slate-300 px-2.5 py-1 text-xs font-medium text-slate-700 hover:bg-slate-50 disabled:opacity-50"
      >
        <WandSparkles className="size-3.5" />
        {texts.open}
      </button>
      {open && (
        <CatalogAdjustDialog
          labels={labels}
          onPublished={async (applied, close) => {
            const refreshed = await onPublished(applied, close);
            if (refreshed && close) setOpen(false);
            return refreshed;
          }}
          onClose={() => setOpen(false)}
        />
      )}
    </>
  );
}

export interface RuleOptimizeSlotProps {
  // The saved label being edited.
  label: ManagedLabel;
  labels: ManagedLabel[];
  disabled: boolean;
  onAccepted: () => void;
  onStructurePublished: RuleOptimizeDialogProps["onStructurePublished"];
}

// The AI rule optimisation of the selected label: its button beside the editor's description
// heading (callers who may act) and its dialog.
export function RuleOptimizeSlot({ label, labels, disabled, onAccepted, onStructurePublished }: RuleOptimizeSlotProps) {
  const texts = useTexts().labels.rule;
  const [open, setOpen] = useState(false);
  return (
    <>
      <button
        type="button"
        title={texts.openHint}
        disabled={disabled}
        onClick={() => setOpen(true)}
        className="flex items-center gap-1 rounded-lg border border-slate-300 px-2 py-0.5 text-xs font-medium text-emerald-700 hover:bg-emerald-50 disabled:opacity-50"
      >
        <WandSparkles className="size-3.5" />
        {texts.open}
      </button>
      {open && (
        <RuleOptimizeDialog
          key={label.key}
          labelKey={label.key}
          labelName={label.name}
          labels={labels}
          onAccepted={onAccepted}
          onStructurePublished={async (...args) => {
            const outcome = await onStructurePublished(...args);
            if (outcome.refreshed && !outcome.focusExists) setOpen(false);
            return outcome;
          }}
          onClose={() => setOpen(false)}
        />
      )}
    </>
  );
}

export interface WorkflowSuggestionSlotProps {
  label: ManagedLabel;
  store: SuggestStore;
  // The catalogue reply's "ready": the panel asks nothing before it.
  ready: boolean;
  onCreated: () => void;
}

// The AI workflow suggestion for an enabled label, in the right column (managers, team space).
export function WorkflowSuggestionSlot({ label, store, ready, onCreated }: WorkflowSuggestionSlotProps) {
  return <WorkflowSuggestPanel store={store} labelKey={ready ? label.key : null} labelName={label.name} onCreated={onCreated} />;
}
