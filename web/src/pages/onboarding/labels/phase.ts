// The onboarding labels page's state and its one reducer: which phase shows, the page data, the
// rows under review and the relabelling's progress. Requests run outside; their outcomes arrive
// here as actions.
import type { DraftLabelRow } from "./drafts";
import type { OnboardingRelabelProgress } from "./relabel";

export type Phase = "loading" | "failed" | "intro" | "analyzing" | "review" | "saving" | "relabeling" | "done";

export interface OnboardingLabel {
  key: string;
  name: string;
  color: string;
}

export interface OnboardingLabelsData {
  synced: number;
  sample: number;
  sampleSubjects: string[];
  relabelTotal: number;
  sortingEnabled: boolean;
  labels: OnboardingLabel[];
}

export interface PageState {
  phase: Phase;
  data: OnboardingLabelsData | null;
  sample: number;
  rows: DraftLabelRow[];
  applied: number;
  requirements: string;
  mailboxConnected: boolean | null;
  progress: OnboardingRelabelProgress | null;
  error: string | null;
  adjustOpen: boolean;
}

export const requirementsLimit = 500;

export const initialPageState: PageState = {
  phase: "loading",
  data: null,
  sample: 0,
  rows: [],
  applied: 0,
  requirements: "",
  mailboxConnected: null,
  progress: null,
  error: null,
  adjustOpen: false,
};

export type PageAction =
  | { type: "load" }
  | { type: "loaded"; data: OnboardingLabelsData }
  | { type: "loadFailed"; error: string }
  | { type: "dataRefreshed"; data: OnboardingLabelsData }
  | { type: "mailbox"; connected: boolean }
  | { type: "requirements"; text: string }
  | { type: "generate" }
  | { type: "suggested"; sample: number; rows: DraftLabelRow[] }
  | { type: "suggestFailed"; error: string }
  | { type: "rows"; rows: DraftLabelRow[] }
  | { type: "adjust"; open: boolean }
  | { type: "planApplied"; rows: DraftLabelRow[]; applied: number }
  | { type: "error"; error: string | null }
  | { type: "save" }
  | { type: "saveFailed"; error: string }
  | { type: "relabel"; progress: OnboardingRelabelProgress }
  | { type: "relabelProgress"; progress: OnboardingRelabelProgress }
  | { type: "relabelFailed"; progress: OnboardingRelabelProgress; error: string }
  | { type: "done"; progress?: OnboardingRelabelProgress };

const number = (value: unknown) => (typeof value === "number" && Number.isFinite(value) && value > 0 ? value : 0);

// The page data as the page uses it; missing or odd fields read as empty.
export function onboarding_data_from(body: Record<string, unknown>): OnboardingLabelsData {
  const labels = Array.isArray(body.labels) ? body.labels : [];
  return {
    synced: number(body.synced),
    sample: number(body.sample),
    sampleSubjects: Array.isArray(body.sampleSubjects)
      ? body.sampleSubjects.filter((s): s is string => typeof s === "string" && s !== "")
      : [],
    relabelTotal: number(body.relabelTotal),
    sortingEnabled: body.sortingEnabled === true,
    labels: labels.flatMap((entry: unknown) => {
      if (typeof entry !== "object" || entry === null) return [];
      const label = entry as Record<string, unknown>;
      if (typeof label.key !== "string") return [];
      return [
        {
          key: label.key,
          name: typeof label.name === "string" ? label.name : "",
          color: typeof label.color === "string" ? label.color : "slate",
        },
      ];
    }),
  };
}

export function pageReducer(state: PageState, action: PageAction): PageState {
  switch (action.type) {
    case "load":
      return { ...state, phase: "loading", error: null };
    case "loaded":
      return {
        ...state,
        data: action.data,
        phase: action.data.labels.length > 0 ? "done" : "intro",
        error: null,
        progress: null,
      };
    case "loadFailed":
      return { ...state, phase: "failed", error: action.error };
    case "dataRefreshed":
      return { ...state, data: action.data };
    case "mailbox":
      return { ...state, mailboxConnected: action.connected };
    case "requirements":
      return { ...state, requirements: action.text.slice(0, requirementsLimit) };
    case "generate":
      return { ...state, phase: "analyzing", error: null };
    case "suggested":
      return { ...state, phase: "review", sample: action.sample, rows: action.rows, applied: 0, error: null };
    case "suggestFailed":
      return { ...state, phase: "intro", error: action.error };
    case "rows":
      return { ...state, rows: action.rows };
    case "adjust":
      return { ...state, adjustOpen: action.open && state.phase === "review" };
    case "planApplied":
      return { ...state, rows: action.rows, applied: action.applied, adjustOpen: false };
    case "error":
      return { ...state, error: action.error };
    case "save":
      return { ...state, phase: "saving", error: null, adjustOpen: false };
    case "saveFailed":
      return { ...state, phase: "review", error: action.error };
    case "relabel":
      return { ...state, phase: "relabeling", error: null, progress: action.progress };
    case "relabelProgress":
      return { ...state, progress: action.progress };
    case "relabelFailed":
      return { ...state, progress: action.progress, error: action.error };
    case "done":
      return { ...state, phase: "done", error: null, progress: action.progress ?? state.progress };
  }
}
