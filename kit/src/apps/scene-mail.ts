// The mail as a built-in scene reads it, and the form its extraction workflow takes it in.
export interface SceneMail {
  id: string;
  teamId?: string | null;
  subject?: string | null;
  senderName?: string | null;
  senderAddress?: string | null;
  receivedAt?: string | null;
  bodyText?: string | null;
  bodyPreview?: string | null;
  attachments?: unknown;
}

export function extractionEmail(mail: SceneMail) {
  return {
    id: mail.id,
    team_id: mail.teamId ?? null,
    sender_name: mail.senderName ?? null,
    sender_address: mail.senderAddress ?? null,
    subject: mail.subject ?? null,
    received_at: mail.receivedAt ?? null,
    body_text: mail.bodyText ?? null,
    body_preview: mail.bodyPreview ?? null,
  };
}
