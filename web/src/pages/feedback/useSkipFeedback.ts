// The skip offer of the works pages: after a work is dismissed, its first mail goes to the
// feedback dialog with the intent to skip mails like it. Shown only where the smart-inbox app is
// on and, in a team space, to its administrators (a member's skip rule would be refused).
import { useCallback, useState } from "react";
import { page_json_request, replyError } from "../../bridge/jsonRequest";
import { shellCanManageTeam, shellEnabledAppIds, type ShellData } from "../../frame/shellData";
import type { FeedbackIntent } from "./feedbackChat";

export interface FeedbackTarget {
  emailId: string;
  subject: string;
  intent: FeedbackIntent;
}

export function useSkipFeedback(
  shell: ShellData,
  personal: boolean,
  loadFailed: string,
  showError: (text: string | null) => void,
) {
  const [feedback, setFeedback] = useState<FeedbackTarget | null>(null);
  const offered = shellEnabledAppIds(shell).includes("smart-inbox") && (personal || shellCanManageTeam(shell));

  const offerSkip = useCallback(
    async (work: { id: string; title: string }) => {
      // Past the page cache: while the detail is not cached it answers a listed work at once with
      // a provisional detail that has no mails yet.
      const reply = await page_json_request(`/api/works/${encodeURIComponent(work.id)}?fresh=1`);
      const emails = Array.isArray(reply.data.emails) ? (reply.data.emails as { id?: unknown; subject?: unknown }[]) : [];
      const first = emails[0];
      if (!reply.ok || !first || typeof first.id !== "string") {
        showError(replyError(reply, loadFailed));
        return;
      }
      showError(null);
      setFeedback({
        emailId: first.id,
        subject: typeof first.subject === "string" ? first.subject : "",
        intent: { kind: "skip", title: work.title },
      });
    },
    [loadFailed, showError],
  );

  return { offered, feedback, offerSkip, closeFeedback: () => setFeedback(null) };
}
