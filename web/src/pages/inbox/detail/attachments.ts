// What the detail shows of one attachment and which of its actions apply, from the row the
// attachment list answers.
import type { Attachment } from "../actionRequests";
import type { ActionTexts } from "../actionTexts";
import type { InboxItem } from "../listState";

export const attachmentPollMs = 15_000;

const inlineTypes = new Set(["image/png", "image/gif", "image/jpeg", "image/webp", "application/pdf"]);
const visionPrefix = "AI 识别";
const visionSkipped = "AI 识别（已跳过）";
const visionPartial = "只读出一部分：AI 单次输出长度到了上限，后面的内容没有识别";

export function opensInline(contentType: string | null | undefined): boolean {
  return inlineTypes.has((contentType ?? "").split(";")[0]!.trim().toLowerCase());
}

export function needsPassword(row: Attachment): boolean {
  return row.password_required === true && typeof row.id === "string" && row.id !== "";
}

// The rows a vision retry takes back: read by the AI vision before, not queued now, and not
// already read completely (or as far as one answer can go). A run stopped by a limit always can.
export function visionRetryable(row: Attachment): boolean {
  const by = row.parsed_by;
  if (typeof by !== "string" || !by.startsWith(visionPrefix)) return false;
  if (typeof row.id !== "string" || row.id === "") return false;
  if (row.parser_status === "queued") return false;
  if (by === visionSkipped) return true;
  if (row.parser_status === "completed" && (row.parser_error == null || row.parser_error === visionPartial)) return false;
  return true;
}

export function attachmentLabels(row: Attachment): string[] {
  const labels = row.analysis_labels;
  if (!Array.isArray(labels)) return [];
  return labels
    .map((label) => (typeof label === "string" ? label : typeof label?.name === "string" ? label.name : ""))
    .filter((label) => label !== "");
}

// The state line: reading, then analysis, then the risk and the scan hint.
export function stateLine(texts: ActionTexts, row: Attachment): string[] {
  const parts: string[] = [];
  const extraction = row.extraction_status ?? "pending";
  const analysis = row.analysis_status ?? "pending";
  parts.push(texts.extraction[extraction] ?? extraction);
  if (analysis !== "skipped" || extraction !== "unsupported") parts.push(texts.analysis[analysis] ?? analysis);
  if (row.analysis_risk_level) parts.push(texts.risk[row.analysis_risk_level] ?? row.analysis_risk_level);
  if (row.scan_suspected === true) parts.push(texts.scanSuspected);
  return parts;
}

export function sizeText(bytes: number | null | undefined): string {
  if (typeof bytes !== "number" || !Number.isFinite(bytes) || bytes < 0) return "";
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

// The AI status block shows on a mail whose screening failed, or a triaging mail the AI has
// not given an action type yet.
export function showsAiStatus(item: InboxItem): boolean {
  if (item.processingStatus === "failed") return true;
  return item.handlingState === "triaging" && !item.ai?.actionType;
}

// The analyse request is refused while a screening is queued or running.
export function analysing(processingStatus: string | null | undefined): boolean {
  return processingStatus === "pending" || processingStatus === "processing";
}
