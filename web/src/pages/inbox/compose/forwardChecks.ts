// What a forward checks before it sends, and the pieces of its attachment choice.

import { isChipAddress } from "./chips";
import { encodedEstimate, encodedLimitBytes, forwardMaxOriginalBytes, sizeText } from "./sizes";
import type { ComposeTexts } from "./texts";

export type BodyState =
  { state: "loading" } | { state: "failed"; error: string } | { state: "loaded"; text: string; html: boolean };

export interface OriginalAttachment {
  id: string;
  filename: string;
  size: number;
}

export function attachmentsOf(body: Record<string, unknown>): OriginalAttachment[] {
  const list = body.attachments;
  if (!Array.isArray(list)) return [];
  const out: OriginalAttachment[] = [];
  for (const entry of list) {
    if (typeof entry !== "object" || entry === null) continue;
    const { id, filename, size_bytes } = entry as Record<string, unknown>;
    if (typeof id !== "string") continue;
    out.push({
      id,
      filename: typeof filename === "string" ? filename : "",
      size: typeof size_bytes === "number" && size_bytes > 0 ? size_bytes : 0,
    });
  }
  return out;
}

export function forwardable(attachment: OriginalAttachment): boolean {
  return attachment.size <= forwardMaxOriginalBytes;
}

// The include flag of an original: the user's choice when there is one, else ticked (with a
// resend's values: only when it went along last time). One too large is never included.
export function isIncluded(
  attachment: OriginalAttachment,
  choices: Readonly<Record<string, boolean>>,
  resentIds: readonly string[] | null,
): boolean {
  if (!forwardable(attachment)) return false;
  const chosen = choices[attachment.id];
  if (chosen !== undefined) return chosen;
  return resentIds === null || resentIds.includes(attachment.id.toLowerCase());
}

export interface ForwardDraft {
  body: BodyState;
  to: string[];
  cc: string[];
  bcc: string[];
  includedBytes: number;
  uploadBytes: number;
}

// The first reason a forward cannot go yet, or null. The chips given here already hold what is
// still typed in the fields.
export function forwardBlock(texts: ComposeTexts, draft: ForwardDraft): string | null {
  if (draft.body.state === "loading") return texts.originalLoading;
  if (draft.body.state === "failed") return texts.originalFailed(draft.body.error);
  if (draft.to.length === 0) return texts.addRecipient;
  const invalid = [...draft.to, ...draft.cc, ...draft.bcc].filter((chip) => !isChipAddress(chip));
  if (invalid.length > 0) return texts.invalidAddresses(invalid.join(texts.listJoin));
  const total = draft.includedBytes + draft.uploadBytes;
  if (encodedEstimate(total) > encodedLimitBytes)
    return texts.sizeBlocked(sizeText(total), sizeText(encodedEstimate(total)));
  return null;
}

export function forwardUnsent(state: {
  chips: number;
  pending: string[];
  note: string;
  uploads: number;
  choiceChanged: boolean;
}): boolean {
  return (
    state.chips > 0 ||
    state.pending.some((text) => text.trim() !== "") ||
    state.note.trim() !== "" ||
    state.uploads > 0 ||
    state.choiceChanged
  );
}
