// The ids of the mails a mail answers, newest first, without its own.

import { normalizeMessageId } from "./mail-alert-replies";

export interface ThreadHeaders {
  rfc_message_id?: unknown;
  in_reply_to?: unknown;
  reference_ids?: unknown;
}

export function threadMessageIds(email: ThreadHeaders): string[] {
  const own = normalizeMessageId(email.rfc_message_id);
  const references = Array.isArray(email.reference_ids) ? [...(email.reference_ids as unknown[])].reverse() : [];
  const ids: string[] = [];
  for (const candidate of [email.in_reply_to, ...references]) {
    const id = normalizeMessageId(candidate);
    if (id !== null && id !== own && !ids.includes(id)) ids.push(id);
  }
  return ids;
}
