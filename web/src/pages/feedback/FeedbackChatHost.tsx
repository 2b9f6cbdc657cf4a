// Opens the feedback chat from a notice. A notice outlives the widget that raised it (after a
// "no action" the detail moves on to the next mail), so the widget only asks for the dialog and
// the page that lists the mails holds it.
import { useEffect, useState } from "react";
import type { FeedbackIntent } from "./feedbackChat";
import { FeedbackChatDialog } from "./FeedbackChatDialog";

export interface FeedbackChatTarget {
  emailId: string;
  subject: string;
  intent: FeedbackIntent;
}

const openEvent = "feedback:open-chat";

export function openFeedbackChat(target: FeedbackChatTarget): void {
  window.dispatchEvent(new CustomEvent<FeedbackChatTarget>(openEvent, { detail: target }));
}

// The dialog of the page; `onChanged` reloads the page's list once a plan was applied.
export function FeedbackChatHost({ onChanged }: { onChanged: () => void }) {
  const [target, setTarget] = useState<FeedbackChatTarget | null>(null);
  useEffect(() => {
    const open = (event: Event) => {
      const detail = (event as CustomEvent<FeedbackChatTarget>).detail;
      if (detail && typeof detail.emailId === "string") setTarget(detail);
    };
    window.addEventListener(openEvent, open);
    return () => window.removeEventListener(openEvent, open);
  }, []);
  if (target === null) return null;
  return (
    <FeedbackChatDialog
      key={target.emailId}
      open
      emailId={target.emailId}
      subject={target.subject}
      intent={target.intent}
      onClose={() => setTarget(null)}
      onChanged={onChanged}
    />
  );
}
