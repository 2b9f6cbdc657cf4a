import { useEffect, useState } from "react";
import { useTexts } from "../../../i18n/LanguageProvider";
import { listReplies, type SentReply, succeeded } from "../actionRequests";
import type { SentRepliesProps } from "../slots";

// The replies and forwards sent from this mail; a failed read shows as none.
export function SentReplies({ emailId, version }: SentRepliesProps) {
  const texts = useTexts().inbox.actions;
  const [replies, setReplies] = useState<SentReply[]>([]);
  useEffect(() => {
    let live = true;
    setReplies([]);
    void listReplies(emailId).then((answer) => {
      if (live && succeeded(answer) && Array.isArray(answer.body?.replies)) setReplies(answer.body.replies);
    });
    return () => {
      live = false;
    };
  }, [emailId, version]);
  if (replies.length === 0) return null;
  return (
    <section data-testid="sent-replies" className="mt-6">
      <h3 className="text-sm font-medium text-slate-700">{texts.replies}</h3>
      <ul className="mt-2 space-y-2 text-sm">
        {replies.map((reply, index) => (
          <li key={reply.id ?? index} className="rounded border border-slate-100 px-3 py-2">
            <p className="text-xs text-slate-500">
              {reply.sender?.display_name || reply.sender?.email || ""} · {reply.sent_at ?? reply.created_at ?? ""}
            </p>
            <p className="mt-1 line-clamp-3 whitespace-pre-wrap text-slate-700">{reply.body_text ?? ""}</p>
          </li>
        ))}
      </ul>
    </section>
  );
}
