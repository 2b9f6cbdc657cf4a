// The requests of the inbox's actions and of the detail pane. Every one answers an `Answer`: a
// failed connection reads as status 0 with no body, so callers show their own failure text.
import { type Answer, readJson } from "./inboxRequests";

const path = (id: string) => `/api/emails/${encodeURIComponent(id)}`;

export async function send<T>(method: string, url: string, body?: unknown): Promise<Answer<T>> {
  try {
    const init: RequestInit = { method };
    if (body !== undefined) {
      init.headers = { "Content-Type": "application/json" };
      init.body = JSON.stringify(body);
    }
    return await readJson<T>(await fetch(url, init));
  } catch {
    return { status: 0, body: null };
  }
}

export const succeeded = (answer: Answer<unknown>) => answer.status >= 200 && answer.status <= 299;

// The error text of a failed answer, else the caller's own.
export function failureText(answer: Answer<unknown>, fallback: string): string {
  const error = answer.body?.error;
  return typeof error === "string" && error !== "" ? error : fallback;
}

export interface BatchResult {
  emailId: string;
  error?: string | null;
  unchanged?: boolean;
}

export interface BatchReply {
  succeeded?: number;
  failed?: number;
  results?: BatchResult[];
  undoIds?: string[];
  notice?: string | null;
  more?: boolean;
}

export type BatchBody =
  | { ids: string[]; action: "done" | "no_action" | "triage" | "reopen" | "undo_no_action" }
  | { ids: string[]; action: "assign"; ownerProfileId: string }
  | { action: "confirm_sender"; senderAddress: string };

export const batchState = (body: BatchBody) => send<BatchReply>("POST", "/api/emails/batch-state", body);

export const setState = (id: string, action: string, fields: Record<string, unknown> = {}) =>
  send<{ notice?: string | null }>("POST", `${path(id)}/state`, { action, ...fields });

export const deleteEmail = (id: string) => send<{ notice?: string | null }>("DELETE", path(id));

export const restoreEmail = (id: string) => send<{ notice?: string | null }>("POST", `${path(id)}/restore`);

export const readAll = (mailboxId: string) =>
  send<{ marked?: number }>("POST", "/api/inbox/read-all", mailboxId ? { mailboxId } : {});

export interface SenderRow {
  senderAddress: string;
  senderName?: string | null;
  count: number;
  hasRule?: boolean;
  samples?: { subject?: string | null }[] | string[];
}

export interface SendersReply {
  total?: number;
  senderCount?: number;
  capped?: boolean;
  senders?: SenderRow[];
}

export const suggestedSenders = (params: string) =>
  send<SendersReply>("GET", `/api/inbox/suggested-senders${params ? `?${params}` : ""}`);

export const createAutoRule = (senderAddress: string) =>
  send<{ existed?: boolean }>("POST", "/api/alerts/auto-rules", { senderAddress });

// The sender rule of the handling panel names the mail; the back end takes its sender.
export const createAutoRuleFor = (emailId: string) =>
  send<{ existed?: boolean }>("POST", "/api/alerts/auto-rules", { emailId });

export const listAutoRules = () => send<{ rules?: unknown[]; canManageTeam?: boolean }>("GET", "/api/alerts/auto-rules");

// How many of this sender's mails wait in triage (and how many would be left alone).
export const senderWaiting = (senderAddress: string) =>
  send<{ count?: number; skipped?: number; total?: number }>(
    "GET",
    `/api/emails/batch-state?${new URLSearchParams({ senderAddress })}`,
  );

export const reassignRun = (workflowId: string, runId: string, assigneeProfileId: string) =>
  send<{ taskFailed?: boolean; closed?: boolean }>(
    "POST",
    `/api/mail-workflows/${encodeURIComponent(workflowId)}/reassign`,
    { runId, assigneeProfileId, renotify: true },
  );

export const cancelRun = (alertId: string, note: string) =>
  send<{ taskFailed?: boolean; closed?: boolean }>("PATCH", "/api/alerts", {
    alertId,
    action: "setStatus",
    status: "cancelled",
    note,
  });

export const shareEmail = (id: string) =>
  send<{ shareId?: string; url?: string }>("POST", `${path(id)}/share`, { expiresInDays: 7 });

export const readBody = (id: string) => send<{ body?: string; html?: string | null }>("POST", `${path(id)}/body`);

export const listReplies = (id: string) => send<{ replies?: SentReply[] }>("GET", `${path(id)}/reply`);

// One sent reply or forward of the mail, as the history keeps it (snake case, as stored).
export interface SentReply {
  id?: string | null;
  reply_mode?: string | null;
  to_recipients?: unknown;
  body_text?: string | null;
  status?: string | null;
  error_message?: string | null;
  sent_at?: string | null;
  created_at?: string | null;
  sender?: { display_name?: string | null; email?: string | null } | null;
}

export async function listAttachments(id: string): Promise<Answer<{ attachments?: Attachment[] }>> {
  try {
    return await readJson(await fetch(`${path(id)}/attachments`, { cache: "no-store" }));
  } catch {
    return { status: 0, body: null };
  }
}

export interface Attachment {
  id: string | null;
  filename?: string | null;
  content_type?: string | null;
  size_bytes?: number | null;
  extraction_status?: string | null;
  analysis_status?: string | null;
  analysis_summary?: string | null;
  analysis_labels?: unknown;
  analysis_risk_level?: string | null;
  analysis_reason?: string | null;
  password_required?: boolean | null;
  scan_suspected?: boolean | null;
  parsed_by?: string | null;
  parser_status?: string | null;
  parser_error?: string | null;
  parser_id?: string | null;
}

export interface PasswordForm {
  attachmentId: string;
  password: string;
  remember: boolean;
  rememberScope: "team" | "self";
  rememberKeyword: string;
}

export const submitPassword = (id: string, form: PasswordForm) =>
  send<{ queued?: boolean; remember?: boolean }>("POST", `${path(id)}/attachments`, {
    attachmentId: form.attachmentId,
    password: form.password,
    remember: form.remember,
    rememberScope: form.rememberScope,
    ...(form.rememberKeyword.trim() ? { rememberKeyword: form.rememberKeyword.trim() } : {}),
  });

export const retryVision = (id: string, attachmentId: string) =>
  send<{ success?: boolean; queued?: boolean; message?: string }>(
    "POST",
    `${path(id)}/attachments/${encodeURIComponent(attachmentId)}/vision`,
  );

export const attachmentUrl = (id: string, attachmentId: string, inline: boolean) =>
  `${path(id)}/attachments/${encodeURIComponent(attachmentId)}${inline ? "?inline=1" : ""}`;

export const analysisStatus = (id: string) =>
  send<{ processingStatus?: string | null; handlingState?: string | null; aiError?: string | null }>(
    "GET",
    `${path(id)}/analyze`,
  );

export const requestAnalysis = (id: string) =>
  send<{ success?: boolean; status?: string; previousStatus?: string | null }>("POST", `${path(id)}/analyze`);
