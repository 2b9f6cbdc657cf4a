// The rule optimisation dialog's state: the rule discussion with the AI and its draft under
// review, and the structure discussion the same window switches to when the AI finds that the
// trouble lies in the catalogue. One reducer holds every step, so each is a tested transition;
// the dialog only sends requests and dispatches what they answered. The messages the dialog
// writes for the AI itself are Chinese whatever the page's language.
import type { CatalogAdjustOperation, PlanBaseLabel } from "./adjustPlan";
import type { PlanDraft } from "./adjustRequests";

export interface RuleChatMessage {
  role: "user" | "assistant";
  content: string;
  // Sent to the AI, never shown.
  hidden: boolean;
}

export interface EvidenceEmail {
  id: string;
  subject: string;
  senderName: string | null;
  senderAddress: string | null;
}

export interface RuleEvidence {
  id: string;
  effect: string;
  sourceLabelKeys: string[];
  targetLabelKeys: string[];
  instruction: string | null;
  email: EvidenceEmail | null;
}

export interface LabelRuleSuggestion {
  id: string;
  labelKey: string;
  currentDescription: string | null;
  proposedDescription: string | null;
  currentExamples: string | null;
  proposedExamples: string | null;
  reason: string | null;
  generationStatus: string | null;
  evidenceCount: number;
  evidence: RuleEvidence[];
}

// A label as the structure discussion's baseline holds it.
export interface BaselineLabel {
  key: string;
  name: string;
  description: string;
  parentKey: string | null;
  color: string;
}

export type RuleOptimizeMode = "rule" | "structure";

export interface RuleOptimizeState {
  mode: RuleOptimizeMode;
  ruleMessages: RuleChatMessage[];
  ruleReplies: string[];
  suggestion: LabelRuleSuggestion | null;
  editedDescription: string;
  editedExamples: string;
  review: boolean;
  input: string;
  sending: boolean;
  busy: boolean;
  error: string;
  structureNote: string;
  structureMessages: RuleChatMessage[];
  structureReplies: string[];
  plan: PlanDraft | null;
  baseline: BaselineLabel[];
  selection: string[];
}

export const ruleInputLimit = 500;
export const handOverLimit = 500;
export const evidencePieceUnits = 450;
export const evidencePieces = 3;

export const openingText =
  "请先研究当前分类规则和已有纠错素材。请用不超过 180 字简要说明核心发现，并且一次只问我一个最关键的问题。不要直接生成规则草稿。";
export const restartText =
  "分类结构已经按刚才确认的方案更新。请基于最新分类目录和已有纠错素材重新研究当前分类规则，先说明结构变化后的核心判断，再一次只问一个关键问题。";
export const structureRequestText = "请基于当前分类目录继续分析，先确认必要边界；确定后给出可勾选的结构调整方案。";
export const refreshFailedText = "结构方案已发布，但页面刷新失败。请关闭弹窗后刷新，勿重复发布。";

export const initialRuleOptimizeState: RuleOptimizeState = {
  mode: "rule",
  ruleMessages: [],
  ruleReplies: [],
  suggestion: null,
  editedDescription: "",
  editedExamples: "",
  review: false,
  input: "",
  sending: false,
  busy: false,
  error: "",
  structureNote: "",
  structureMessages: [],
  structureReplies: [],
  plan: null,
  baseline: [],
  selection: [],
};

// The texts of the page's language that go into the state itself.
export interface RuleStateTexts {
  restartBoundary: string;
  regenerate: string;
  rejected: string;
  rejectedBody: string;
}

export type RuleOptimizeAction =
  | { type: "input"; text: string }
  | { type: "edit"; description?: string; examples?: string }
  // The opening found a draft ready for review: nothing is sent.
  | { type: "openedOnDraft"; suggestion: LabelRuleSuggestion; texts: RuleStateTexts }
  | { type: "current"; suggestion: LabelRuleSuggestion }
  | { type: "ruleSent"; history: RuleChatMessage[]; text: string; hidden: boolean }
  | { type: "ruleFailed"; history: RuleChatMessage[]; text: string; hidden: boolean; error: string }
  | { type: "ruleAnswered"; answer: RuleTurnAnswer }
  | { type: "ruleSettled"; suggestion: LabelRuleSuggestion | null; ready: boolean }
  | { type: "decisionStarted" }
  | { type: "decisionFailed"; error: string }
  | { type: "accepted" }
  | { type: "rejected"; texts: RuleStateTexts }
  | { type: "enterStructure" }
  | { type: "backToRule" }
  | { type: "structureSent"; history: RuleChatMessage[]; text: string; hidden: boolean; labels: PlanBaseLabel[] }
  | { type: "structureFailed"; history: RuleChatMessage[]; text: string; error: string }
  | {
      type: "structureAnswered";
      reply: string;
      replies: string[];
      ready: boolean;
      operations: CatalogAdjustOperation[];
    }
  | { type: "publishStarted" }
  // `conflict`: the catalogue moved under the plan; the host reloads and the next structure turn
  // takes a new baseline.
  | { type: "publishFailed"; error: string; conflict: boolean }
  | { type: "published" }
  | { type: "publishSettled"; error: string }
  | { type: "restart" };

// A rule turn's answer as the dialog reads it; missing or mistyped keys read as empty.
export interface RuleTurnAnswer {
  reply: string;
  replies: string[];
  ready: boolean;
  structureIssue: boolean;
  structureNote: string;
  suggestion: LabelRuleSuggestion | null;
  stale: boolean;
}

const textOf = (value: unknown): string => (typeof value === "string" ? value : "");
const textOrNull = (value: unknown): string | null => (typeof value === "string" ? value : null);
const record = (value: unknown): Record<string, unknown> | null =>
  typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
const texts = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : [];

function evidenceFrom(value: unknown): RuleEvidence | null {
  const item = record(value);
  if (item === null) return null;
  const mail = record(item.email);
  return {
    id: textOf(item.id),
    effect: textOf(item.effect),
    sourceLabelKeys: texts(item.sourceLabelKeys),
    targetLabelKeys: texts(item.targetLabelKeys),
    instruction: textOrNull(item.instruction),
    email:
      mail === null
        ? null
        : {
            id: textOf(mail.id),
            subject: textOf(mail.subject),
            senderName: textOrNull(mail.senderName),
            senderAddress: textOrNull(mail.senderAddress),
          },
  };
}

// A suggestion of the routes' form, or null when the value has no text id.
export function suggestionFrom(value: unknown): LabelRuleSuggestion | null {
  const item = record(value);
  if (item === null || typeof item.id !== "string") return null;
  const count = item.evidenceCount;
  return {
    id: item.id,
    labelKey: textOf(item.labelKey),
    currentDescription: textOrNull(item.currentDescription),
    proposedDescription: textOrNull(item.proposedDescription),
    currentExamples: textOrNull(item.currentExamples),
    proposedExamples: textOrNull(item.proposedExamples),
    reason: textOrNull(item.reason),
    generationStatus: textOrNull(item.generationStatus),
    evidenceCount: typeof count === "number" && Number.isFinite(count) && count > 0 ? count : 0,
    evidence: Array.isArray(item.evidence)
      ? item.evidence.map(evidenceFrom).filter((e): e is RuleEvidence => e !== null)
      : [],
  };
}

// The first suggestion of a listing's data, or null.
export function firstSuggestion(data: Record<string, unknown>): LabelRuleSuggestion | null {
  return Array.isArray(data.suggestions) ? suggestionFrom(data.suggestions[0]) : null;
}

export function ruleTurnFrom(data: Record<string, unknown>): RuleTurnAnswer {
  return {
    reply: textOf(data.reply),
    replies: texts(data.replies),
    ready: data.ready === true,
    structureIssue: data.structureIssue === true,
    structureNote: textOf(data.structureNote),
    suggestion: suggestionFrom(data.suggestion),
    stale: data.stale === true,
  };
}

export const reviewable = (suggestion: LabelRuleSuggestion | null): boolean =>
  suggestion !== null && (suggestion.generationStatus === "ready" || suggestion.generationStatus === "conflict");

export const reviewVisible = (state: RuleOptimizeState): boolean =>
  state.mode === "rule" && state.review && reviewable(state.suggestion);

export const structureBoxVisible = (state: RuleOptimizeState): boolean =>
  state.mode === "rule" && (state.structureNote !== "" || state.suggestion?.generationStatus === "conflict");

// Whether an editor holds another text than the AI proposed.
export const draftEdited = (state: RuleOptimizeState): boolean =>
  state.suggestion !== null &&
  (state.editedDescription !== (state.suggestion.proposedDescription ?? "") ||
    state.editedExamples !== (state.suggestion.proposedExamples ?? ""));

const withCurrent = (state: RuleOptimizeState, suggestion: LabelRuleSuggestion): RuleOptimizeState => ({
  ...state,
  suggestion,
  editedDescription: suggestion.proposedDescription ?? "",
  editedExamples: suggestion.proposedExamples ?? "",
});

const message = (role: RuleChatMessage["role"], content: string, hidden: boolean): RuleChatMessage => ({
  role,
  content,
  hidden,
});

export function baselineOf(labels: PlanBaseLabel[]): BaselineLabel[] {
  return labels.map((label) => ({
    key: label.key,
    name: label.name,
    description: label.description ?? "",
    parentKey: label.parentKey ?? null,
    color: label.color ?? "slate",
  }));
}

export function ruleOptimizeReducer(state: RuleOptimizeState, action: RuleOptimizeAction): RuleOptimizeState {
  switch (action.type) {
    case "input":
      return { ...state, input: action.text.slice(0, ruleInputLimit) };
    case "edit":
      return {
        ...state,
        editedDescription: action.description ?? state.editedDescription,
        editedExamples: action.examples ?? state.editedExamples,
      };
    case "openedOnDraft":
      return {
        ...withCurrent(state, action.suggestion),
        review: true,
        ruleReplies:
          action.suggestion.generationStatus === "conflict" ? [action.texts.restartBoundary] : state.ruleReplies,
      };
    case "current":
      return withCurrent(state, action.suggestion);
    case "ruleSent":
      return {
        ...state,
        ruleMessages: [...action.history, message("user", action.text, action.hidden)],
        review: false,
        input: "",
        sending: true,
        error: "",
      };
    case "ruleFailed":
      return {
        ...state,
        sending: false,
        ruleMessages: action.history,
        input: action.hidden ? "" : action.text,
        error: action.error,
      };
    case "ruleAnswered": {
      const { answer } = action;
      const next: RuleOptimizeState = {
        ...state,
        ruleMessages: [...state.ruleMessages, message("assistant", answer.reply, false)],
        ruleReplies: answer.replies,
        structureNote: answer.structureIssue ? answer.structureNote : "",
      };
      if (!answer.stale) return next;
      return { ...next, suggestion: null, ruleReplies: [], review: false, sending: false };
    }
    case "ruleSettled": {
      const next = action.suggestion === null ? state : withCurrent(state, action.suggestion);
      return { ...next, review: action.ready && reviewable(action.suggestion), sending: false };
    }
    case "decisionStarted":
    case "publishStarted":
      return { ...state, busy: true, error: "" };
    case "decisionFailed":
      return { ...state, busy: false, error: action.error };
    case "accepted":
      return { ...state, busy: false };
    case "rejected": {
      const description = state.suggestion?.proposedDescription ?? "";
      const { texts: t } = action;
      return {
        ...state,
        busy: false,
        suggestion: null,
        review: false,
        ruleReplies: [t.regenerate, t.restartBoundary],
        ruleMessages: [
          ...state.ruleMessages,
          message("assistant", `${t.rejected}: ${description}`, true),
          message("assistant", `${t.rejected}\n${t.rejectedBody}`, false),
        ],
      };
    }
    case "enterStructure":
      return { ...state, mode: "structure", input: "", error: "" };
    case "backToRule":
      return { ...state, mode: "rule", input: "", error: "" };
    case "structureSent":
      return {
        ...state,
        structureMessages: [...action.history, message("user", action.text, action.hidden)],
        structureReplies: [],
        input: "",
        sending: true,
        error: "",
        baseline: state.baseline.length === 0 ? baselineOf(action.labels) : state.baseline,
      };
    case "structureFailed":
      return { ...state, sending: false, structureMessages: action.history, input: action.text, error: action.error };
    case "structureAnswered": {
      const planned = action.ready && action.operations.length > 0;
      return {
        ...state,
        sending: false,
        structureMessages: [...state.structureMessages, message("assistant", action.reply, false)],
        structureReplies: action.replies,
        plan: planned ? { operations: action.operations } : null,
        selection: planned ? action.operations.map((op) => op.id) : [],
      };
    }
    case "publishFailed":
      return action.conflict
        ? { ...state, busy: false, error: action.error, baseline: [], plan: null, selection: [] }
        : { ...state, busy: false, error: action.error };
    case "published":
      return { ...state, plan: null, selection: [] };
    case "publishSettled":
      return { ...state, busy: false, error: action.error };
    case "restart":
      return {
        ...state,
        mode: "rule",
        structureNote: "",
        structureMessages: [],
        structureReplies: [],
        baseline: [],
        suggestion: null,
        review: false,
        ruleMessages: [],
        ruleReplies: [],
        editedDescription: "",
        editedExamples: "",
      };
  }
}

const cut = (text: string, units: number) => text.slice(0, units);

// The hidden messages that hand the rule discussion's findings over to the structure discussion.
export function handOverMessages(state: RuleOptimizeState, labelName: string): RuleChatMessage[] {
  const finding = state.structureNote || state.suggestion?.reason || "需要检查分类边界与目录关系";
  const out = [
    message("assistant", cut(`来自规则优化的判断：当前关注「${labelName}」；${finding}`, handOverLimit), true),
  ];
  const visible = state.ruleMessages.filter((m) => !m.hidden);
  if (visible.length > 0) {
    const recent = visible
      .slice(-4)
      .map((m) => `${m.role === "user" ? "用户" : "AI"}：${m.content}`)
      .join("；");
    out.push(message("assistant", cut(`此前规则讨论：${recent}`, handOverLimit), true));
  }
  const evidence = (state.suggestion?.evidence ?? [])
    .map((item) => {
      const subject = item.email !== null && item.email.subject !== "" ? item.email.subject : "来源邮件已删除";
      const note = item.instruction ? `（${item.instruction}）` : "";
      return `${item.effect === "include" ? "应进入" : "不应进入"}「${labelName}」：${subject}${note}`;
    })
    .join("；");
  for (let piece = 0; piece < evidencePieces; piece++) {
    const part = evidence.slice(piece * evidencePieceUnits, (piece + 1) * evidencePieceUnits);
    if (part !== "") out.push(message("assistant", cut(`来源纠错素材：${part}`, handOverLimit), true));
  }
  return out;
}

// The selected operations of the plan in plan order, and the label the host should show after a
// publish: the target of the first merge that takes the dialog's label away, else that label.
export function publishChoice(
  plan: PlanDraft,
  selection: string[],
  labelKey: string,
): { operations: CatalogAdjustOperation[]; followUpKey: string } {
  const operations = plan.operations.filter((op) => selection.includes(op.id));
  const merge = operations.find((op) => op.type === "merge" && op.sourceKey === labelKey);
  return { operations, followUpKey: typeof merge?.targetKey === "string" ? merge.targetKey : labelKey };
}
