// The wrong-judgement report's texts and its checks before sending. Pure.
export type ReportKind = "action_type" | "importance" | "labels" | "finance_amount" | "other";

export const reportKinds: ReportKind[] = ["action_type", "importance", "labels", "finance_amount", "other"];
export const reportLabelMax = 5;
export const reportNoteMax = 500;

export interface ReportDraft {
  kind: ReportKind | null;
  actionType: string;
  importance: string;
  labels: string[];
  amount: string;
  currency: string;
  note: string;
}

export interface AiValues {
  actionType: string;
  importance: string;
  labels: string[];
}

const sameSet = (a: string[], b: string[]) => a.length === b.length && a.every((x) => b.includes(x));

// The first refusal of the draft, in the order of the kinds; none when it may be sent.
export function reportProblem(draft: ReportDraft, ai: AiValues, lang: "zh" | "en"): string | null {
  const t = lang === "en" ? reportChecksEn : reportChecksZh;
  switch (draft.kind) {
    case null:
      return t.noKind;
    case "action_type":
      if (draft.actionType === "") return t.noAction;
      return draft.actionType === ai.actionType ? t.sameAsAi : null;
    case "importance":
      if (draft.importance === "") return t.noImportance;
      return draft.importance === ai.importance ? t.sameAsAi : null;
    case "labels":
      if (draft.labels.length === 0) return t.noLabels;
      return sameSet(draft.labels, ai.labels) ? t.sameLabels : null;
    case "finance_amount":
      return draft.amount.trim() === "" ? t.noAmount : null;
    case "other":
      return draft.note.trim() === "" ? t.noNote : null;
  }
}

// The body of the report's POST.
export function reportBody(emailId: string, draft: ReportDraft): Record<string, unknown> {
  const expected: Record<string, unknown> = {};
  if (draft.kind === "action_type") expected.action_type = draft.actionType;
  if (draft.kind === "importance") expected.importance = draft.importance;
  if (draft.kind === "labels") expected.labels = draft.labels;
  if (draft.kind === "finance_amount") {
    expected.amount = draft.amount.trim();
    if (draft.currency.trim() !== "") expected.currency = draft.currency.trim();
  }
  const body: Record<string, unknown> = { emailId, kind: draft.kind, expected };
  const note = draft.note.trim();
  if (note !== "") body.note = note;
  return body;
}

export const reportChecksZh = {
  noKind: "请先选哪里判错了",
  noAction: "请选正确的“要不要处理”",
  sameAsAi: "和 AI 判的一样，请选正确的那一项",
  noImportance: "请选正确的重要性",
  noLabels: "请至少选一个正确的分类",
  sameLabels: "和 AI 判的分类一样，请改成正确的分类",
  noAmount: "请填写正确的金额",
  noNote: "请在备注里写一下哪里判错了",
};
export const reportChecksEn: typeof reportChecksZh = {
  noKind: "Choose what was judged wrong first",
  noAction: "Choose the correct handling",
  sameAsAi: "That is what AI said. Choose the correct one",
  noImportance: "Choose the correct importance",
  noLabels: "Choose at least one correct label",
  sameLabels: "Those are AI's labels. Change them to the correct ones",
  noAmount: "Enter the correct amount",
  noNote: "Explain in the note what was judged wrong",
};
