// What the composers read of a mail and of its sent records, and the values a "resend" of a
// record starts a composer with.

export interface Recipient {
  name: string;
  address: string;
}

// A recipient list as the back end stores it: a JSON array of {name, address}, or that array
// written as text. Anything else reads as no one.
export function recipientsOf(value: unknown): Recipient[] {
  let list = value;
  if (typeof list === "string") {
    try {
      list = JSON.parse(list);
    } catch {
      return [];
    }
  }
  if (!Array.isArray(list)) return [];
  const out: Recipient[] = [];
  for (const entry of list) {
    if (typeof entry !== "object" || entry === null) continue;
    const { name, address } = entry as { name?: unknown; address?: unknown };
    if (typeof address !== "string" || address.trim() === "") continue;
    out.push({ name: typeof name === "string" ? name.trim() : "", address: address.trim() });
  }
  return out;
}

// "Name <address>", or the address alone when there is no name.
export function recipientText(recipient: Recipient): string {
  return recipient.name ? `${recipient.name} <${recipient.address}>` : recipient.address;
}

export interface ReplyInitial {
  content: string;
  cc: string;
  bcc: string;
}

export interface ForwardInitial {
  to: string[];
  cc: string[];
  bcc: string[];
  note: string;
  attachmentIds: string[];
  uploadNames: string[];
}

export interface SentRecord {
  id: string;
  reply_mode: string;
  to_recipients: unknown;
  cc_recipients: unknown;
  bcc_recipients: unknown;
  body_text: string;
  body_html?: string | null;
  attachments: unknown;
  status: string;
  error_message?: string | null;
  sent_at?: string | null;
  created_at?: string | null;
  signature_text?: string | null;
  sender?: { id?: string; display_name?: string | null; email?: string | null } | null;
}

// The records of a history answer; entries without an id or a mode are left out.
export function sentRecordsOf(body: Record<string, unknown>): SentRecord[] {
  const replies = body.replies;
  if (!Array.isArray(replies)) return [];
  return replies.filter(
    (entry): entry is SentRecord =>
      typeof entry === "object" &&
      entry !== null &&
      typeof (entry as SentRecord).id === "string" &&
      typeof (entry as SentRecord).reply_mode === "string",
  );
}

export interface SentAttachment {
  filename: string;
  source: string | null;
  attachmentId: string | null;
}

export function sentAttachmentsOf(value: unknown): SentAttachment[] {
  if (!Array.isArray(value)) return [];
  const out: SentAttachment[] = [];
  for (const entry of value) {
    if (typeof entry !== "object" || entry === null) continue;
    const { filename, source, attachmentId } = entry as Record<string, unknown>;
    out.push({
      filename: typeof filename === "string" ? filename : "",
      source: typeof source === "string" ? source : null,
      attachmentId: typeof attachmentId === "string" ? attachmentId : null,
    });
  }
  return out;
}

const forwardSeparators = ["---------- 转发的邮件 ----------", "---------- Forwarded message ----------"];

// The note of a sent forward: its body text before the first line that is a forwarded-message
// separator, trimmed. A separator inside a line of the user's own text does not cut.
export function forwardNote(bodyText: string): string {
  const lines = bodyText.split(/\r?\n/);
  const at = lines.findIndex((line) => forwardSeparators.includes(line.trim()));
  return (at < 0 ? bodyText : lines.slice(0, at).join("\n")).trim();
}

function addresses(value: unknown): string[] {
  return recipientsOf(value).map((recipient) => recipient.address);
}

export function replyInitial(record: SentRecord): ReplyInitial {
  return {
    content: typeof record.body_text === "string" ? record.body_text : "",
    cc: addresses(record.cc_recipients).join(", "),
    bcc: addresses(record.bcc_recipients).join(", "),
  };
}

export function forwardInitial(record: SentRecord): ForwardInitial {
  const attachments = sentAttachmentsOf(record.attachments);
  return {
    to: addresses(record.to_recipients),
    cc: addresses(record.cc_recipients),
    bcc: addresses(record.bcc_recipients),
    note: forwardNote(typeof record.body_text === "string" ? record.body_text : ""),
    attachmentIds: attachments
      .filter((a) => a.source === "original" && a.attachmentId !== null)
      .map((a) => a.attachmentId!.toLowerCase()),
    uploadNames: attachments.filter((a) => a.source === "upload" && a.filename !== "").map((a) => a.filename),
  };
}
