// The gateway's named AI workflows. The kit itself calls none of them: its extractions reach
// the gateway through the host's "extract" (bill, trip and custom), the rest belong to other
// parts of the program; the names are kept in one place for all of them.

export const WORKFLOWS = Object.freeze({
  emailScreening: "tessaline-email-screening",
  labelSuggestion: "tessaline-label-suggestion",
  labelCatalogAdjust: "tessaline-label-catalog-adjust",
  labelRuleOptimize: "tessaline-label-rule-optimize",
  labelRelabel: "tessaline-label-relabel",
  labelClassify: "tessaline-label-classify",
  financeExtraction: "tessaline-finance-extraction",
  billExtraction: "tessaline-bill-extraction",
  tripExtraction: "tessaline-trip-extraction",
  customExtraction: "tessaline-custom-extraction",
  mailTriage: "tessaline-mail-triage",
  feedbackChat: "tessaline-feedback-chat",
  personalFeedbackChat: "tessaline-personal-feedback-chat",
  attachmentAnalysis: "tessaline-attachment-analysis",
  attachmentVision: "tessaline-attachment-vision",
  mailWorkflowSuggest: "tessaline-mail-workflow-suggest",
} as const);

export type WorkflowKey = keyof typeof WORKFLOWS;

// The life apps' own prompt builders have no use on the desktop.
export const NO_DIRECT_MODEL = "桌面端不直连模型";
