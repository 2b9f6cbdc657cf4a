// Places on the labels page that panels of the AI labelling and mail workflow areas fill. Each
// renders nothing until its panel is built; the page already hands them what they will need.
import type { Dispatch, SetStateAction } from "react";
import type { ManagedLabel } from "./catalogue";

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
export function LabelTestSlot(_props: LabelTestSlotProps) {
  return null;
}

// The AI catalogue adjustment, beside the catalogue list (callers who may act).
export function CatalogueAdjustSlot(_props: { labels: ManagedLabel[]; reload: () => void }) {
  return null;
}

// The AI rule optimisation of the selected label, in the editor.
export function RuleOptimizeSlot(_props: { label: ManagedLabel; labels: ManagedLabel[]; reload: () => void }) {
  return null;
}

// The AI workflow suggestion for an enabled label, in the right column (managers, team space).
export function WorkflowSuggestionSlot(_props: { label: ManagedLabel }) {
  return null;
}
