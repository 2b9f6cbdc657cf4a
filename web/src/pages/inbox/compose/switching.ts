// Which composer a request opens while another may be open. Only one is open at a time; a
// composer that opens again starts afresh.

import type { ForwardInitial, ReplyInitial } from "./records";
import type { ComposeTexts } from "./texts";

export type ComposeRequest =
  | { kind: "reply"; mode: "reply" | "reply_all"; initial?: ReplyInitial | null }
  | { kind: "forward"; initial?: ForwardInitial | null };

// "open": replace whatever is open with the request; "ask": the same, once the user agrees to the
// question; "keep": leave the open composer as it is.
export type SwitchDecision = { action: "open" } | { action: "keep" } | { action: "ask"; question: string };

export function switchDecision(
  texts: ComposeTexts,
  current: ComposeRequest | null,
  unsent: boolean,
  request: ComposeRequest,
): SwitchDecision {
  if (current === null) return { action: "open" };
  if (request.kind === "forward") {
    if (current.kind === "forward") {
      if (!request.initial) return { action: "keep" };
      return unsent ? { action: "ask", question: texts.resendReplaces } : { action: "open" };
    }
    return unsent ? { action: "ask", question: texts.switchToForward } : { action: "open" };
  }
  if (current.kind === "forward") return unsent ? { action: "ask", question: texts.switchToReply } : { action: "open" };
  if (current.mode === request.mode && !request.initial) return { action: "keep" };
  return unsent ? { action: "ask", question: texts.discardUnsent } : { action: "open" };
}
