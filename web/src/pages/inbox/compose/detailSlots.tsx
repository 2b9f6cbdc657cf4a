import { useEffect } from "react";
import { useTexts } from "../../../i18n/LanguageProvider";
import { type DetailAnswer, useDetailCompose } from "./MailComposers";
import type { ComposeRequest } from "./switching";

// The composers in the inbox detail's two slots. The sent-messages slot is there for every mail
// shown, so it holds the composers themselves: one open at a time, with the switching questions,
// and the "resend" of its own list. The compose-dialog slot is mounted by the page while the
// toolbar asks for a composer; it hands the request over and gives the page its state back at
// once, so that every press of reply or forward reaches the composers, even one the user has
// just declined.

interface SlotRequest {
  emailId: string;
  request: ComposeRequest;
  answer: DetailAnswer | null;
}

const requests = new EventTarget();
const requestEvent = "compose-request";

function requestOf(mode: string): ComposeRequest {
  if (mode === "forward") return { kind: "forward" };
  return { kind: "reply", mode: mode === "reply_all" ? "reply_all" : "reply" };
}

export function ComposeRequestSlot({
  mode,
  emailId,
  detail,
  onClose,
}: {
  mode: string;
  emailId: string;
  detail: DetailAnswer | null;
  onClose: () => void;
}) {
  useEffect(() => {
    const handed: SlotRequest = { emailId, request: requestOf(mode), answer: detail };
    requests.dispatchEvent(new CustomEvent<SlotRequest>(requestEvent, { detail: handed }));
    onClose();
  }, [mode, emailId]);
  return null;
}

export function DetailComposeSlot({
  emailId,
  version,
  onSent,
}: {
  emailId: string;
  version: number;
  // After a send: the page reloads the list and the detail.
  onSent: () => void;
}) {
  const all = useTexts();
  const compose = useDetailCompose(all.compose, emailId, null, {
    bodyFailedText: all.compose.originalReadFailed,
    detailFailedText: all.inbox.detailFailed,
    version,
    onSent,
  });
  const { request } = compose;
  useEffect(() => {
    const listener = (event: Event) => {
      const handed = (event as CustomEvent<SlotRequest>).detail;
      if (handed.emailId === emailId) request(handed.request, handed.answer);
    };
    requests.addEventListener(requestEvent, listener);
    return () => requests.removeEventListener(requestEvent, listener);
  }, [emailId, request]);
  return <>{compose.element}</>;
}
