// Texts of the untagged bar: Chinese and English halves of one shape, reached as
// `texts.inbox.untaggedBar`. English counts of mails go through `countedEn`.
import { countedEn } from "../../../i18n/plural";
import type { UntaggedRunSummary } from "./run";

export const untaggedBarZh = {
  // The summary of a finished run: every part after the first only when its number is above 0.
  summary: (s: UntaggedRunSummary) =>
    [
      `补上 ${s.matched} 封${s.aiLabeled > 0 ? `（其中 AI 分析后打上 ${s.aiLabeled} 封）` : ""}`,
      s.unmatched > 0 ? `${s.unmatched} 封没有匹配的分类` : "",
      s.failed > 0 ? `${s.failed} 封 AI 分析失败，可以在邮件详情里重新分析` : "",
      s.pending > 0 ? `还有 ${s.pending} 封在分析，分析完会自动打上分类，稍后刷新查看` : "",
      s.skipped > 0 ? `跳过 ${s.skipped} 封（分类被人清空过）` : "",
    ]
      .filter((part) => part !== "")
      .join("，"),
  waiting: (x: number, n: number) => `已处理 ${x} 封，剩下 ${n} 封之前没分析成功，AI 正在分析，分析完会自动打上分类`,
  failed: "有一批没补成功，可以从中断处继续",
  // The idle line: lead, the number in bold, tail, then the note in grey.
  offerLead: "当前筛选下 ",
  offerTail: " 封邮件还没有分类，可以用现有分类批量补打",
  offerNote: "（已分析的只补分类，不改摘要、重要性和处理去向；没分析成功过的会先交给 AI 分析）",
  running: (d: number, t: number) => `正在补打 ${d} / ${t}`,
  analyzing: (x: number, n: number) => `AI 分析中 ${x} / ${n}`,
  continue: "继续",
  start: (n: number) => `批量补打 ${n} 封`,
  percent: (p: number) => `${p}%`,
};

export type UntaggedBarTexts = typeof untaggedBarZh;

export const untaggedBarEn: UntaggedBarTexts = {
  summary: (s) =>
    [
      `${s.matched} labeled${s.aiLabeled > 0 ? ` (${s.aiLabeled} after AI analysis)` : ""}`,
      s.unmatched > 0 ? `${s.unmatched} matched no label` : "",
      s.failed > 0 ? `${s.failed} failed AI analysis. You can reanalyze them in the email details` : "",
      s.pending > 0 ? `${s.pending} still analyzing and will be labeled when done. Refresh later` : "",
      s.skipped > 0 ? `${s.skipped} skipped (labels cleared by someone)` : "",
    ]
      .filter((part) => part !== "")
      .join(", "),
  waiting: (x, n) =>
    `${x} processed. AI is analyzing the other ${n} that were never analyzed and will label them when done`,
  failed: "A batch failed. You can continue from where it stopped",
  offerLead: "",
  offerTail: " emails in this filter have no label yet. Label them with your current labels",
  offerNote:
    " (analyzed emails only get labels; summary, importance and handling stay the same. Emails never analyzed are sent to AI first)",
  running: (d, t) => `Labeling ${d} / ${t}…`,
  analyzing: (x, n) => `AI analyzing ${x} / ${n}…`,
  continue: "Continue",
  start: (n) => `Label ${countedEn(n, "email", "emails")}`,
  percent: (p) => `${p}%`,
};
