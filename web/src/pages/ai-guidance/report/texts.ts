// The wrong-judgement report's texts, Chinese and English halves of one shape.
import type { ReportKind } from "./reportChecks";

export const reportZh = {
  title: "反馈 AI 判错",
  kinds: {
    action_type: ["要不要处理判错了", "例如 AI 说“仅知会”，其实要回信或要付款"],
    importance: ["重要性判错了", "例如 AI 说“普通”，其实很紧急"],
    labels: ["分类判错了", "邮件归错了类"],
    finance_amount: ["金额读错了", "资金信息里的金额或币种不对"],
    other: ["其它", "写在备注里"],
  } as Record<ReportKind, [string, string]>,
  intro:
    "你的反馈会按类型处理：分类错误进入分类规则优化，重要性或处理错误进入「AI 智能优化」，规则错误只调整指派规则。不同类型的规则不会混写。",
  whatWrong: "哪里判错了",
  whatRight: "正确应是什么",
  listing: "正在看这封邮件有没有人反馈过…",
  aiSaid: (value: string) => `AI 判的是：${value}`,
  notJudged: "还没判",
  noLabels: "未分类",
  aiPickAction: "（AI 判的）",
  aiPickImportance: "AI 判的",
  pickLabels: (n: number, count: number) => `点选正确的分类，最多 ${n} 个（已选 ${count} 个）`,
  amount: "正确的金额",
  currency: "币种（选填）",
  amountPlaceholder: "例如 12,800.00",
  currencyPlaceholder: "人民币、美元、USD",
  notePlaceholder: "为什么这样判才对？例如：这个发件人每月寄的对账单都要核对后付款",
  note: (required: boolean) => `备注${required ? "（必填）" : "（选填）"}`,
  send: "提交给管理员",
  sending: "提交中…",
  sendFailed: "提交失败，请稍后再试",
  close: "关闭",
  financeTitle: "资金信息",
  wrongAmount: "金额读错了？",
};

export type ReportTexts = typeof reportZh;

export const reportEn: ReportTexts = {
  title: "Report a wrong judgment",
  kinds: {
    action_type: ["Wrong on whether to act", "e.g. AI said “FYI” but it needs a reply or payment"],
    importance: ["Wrong importance", "e.g. AI said “Normal” but it's urgent"],
    labels: ["Wrong labels", "The email was filed under the wrong label"],
    finance_amount: ["Wrong amount", "The amount or currency in the finance info is wrong"],
    other: ["Something else", "Explain in the note"],
  },
  intro:
    "Feedback is routed by type: classification errors go to category rule optimization, importance or handling errors go to AI Optimization, and rule errors only adjust assignment rules. Rules from different areas are never mixed.",
  whatWrong: "What was wrong",
  whatRight: "What's correct",
  listing: "Checking whether anyone has reported this email…",
  aiSaid: (value) => `AI said: ${value}`,
  notJudged: "not judged yet",
  noLabels: "no labels",
  aiPickAction: " (AI's pick)",
  aiPickImportance: "AI's pick",
  pickLabels: (n, count) => `Pick the correct labels, up to ${n} (${count} selected)`,
  amount: "Correct amount",
  currency: "Currency (optional)",
  amountPlaceholder: "e.g. 12,800.00",
  currencyPlaceholder: "CNY, USD",
  notePlaceholder: "Why is this correct? e.g. This sender's monthly statements must be checked before paying",
  note: (required) => `Note ${required ? "(required)" : "(optional)"}`,
  send: "Send to managers",
  sending: "Submitting…",
  sendFailed: "Could not submit. Please try again later.",
  close: "Close",
  financeTitle: "Finance",
  wrongAmount: "Wrong amount?",
};
