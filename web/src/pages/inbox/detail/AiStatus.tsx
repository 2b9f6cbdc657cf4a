import { Sparkles } from "lucide-react";
import { useEffect, useState } from "react";
import { analysisStatus, failureText, requestAnalysis, succeeded } from "../actionRequests";
import type { ActionTexts } from "../actionTexts";
import type { InboxItem } from "../listState";
import { analysing } from "./attachments";

type Notify = (text: string, tone: "success" | "warning" | "error") => void;

// The screening state of a mail without a usable AI result, and the request to analyse it again.
export function AiStatus({
  item,
  texts,
  canAct,
  notify,
  onChanged,
}: {
  item: InboxItem;
  texts: ActionTexts;
  canAct: boolean;
  notify: Notify;
  onChanged: () => void;
}) {
  const [status, setStatus] = useState<string | null>(item.processingStatus ?? null);
  const [aiError, setAiError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    let live = true;
    setStatus(item.processingStatus ?? null);
    setAiError(null);
    void analysisStatus(item.id).then((answer) => {
      if (!live || !succeeded(answer) || answer.body === null) return;
      setStatus(answer.body.processingStatus ?? null);
      setAiError(typeof answer.body.aiError === "string" && answer.body.aiError !== "" ? answer.body.aiError : null);
    });
    return () => {
      live = false;
    };
  }, [item.id, item.processingStatus]);

  const analyse = async () => {
    setBusy(true);
    const answer = await requestAnalysis(item.id);
    setBusy(false);
    if (!succeeded(answer)) {
      notify(failureText(answer, texts.analyseFailed), "error");
      return;
    }
    setStatus(answer.body?.status ?? "pending");
    setAiError(null);
    notify(texts.analyseQueued, "success");
    onChanged();
  };

  const failed = status === "failed";
  const waiting = analysing(status);
  return (
    <section
      data-testid="ai-status"
      aria-label={texts.aiStatus}
      className={`mt-4 rounded-lg px-3 py-2 text-sm ${failed ? "bg-rose-50 text-rose-800" : "bg-slate-50 text-slate-700"}`}
    >
      <p className="flex items-center gap-1 font-medium">
        <Sparkles className="size-4" />
        {failed ? texts.aiFailed : waiting ? texts.aiPending : texts.aiNoResult}
      </p>
      {aiError && <p className="mt-1 text-xs">{aiError}</p>}
      {canAct && !waiting && (
        <button
          type="button"
          disabled={busy}
          onClick={() => void analyse()}
          className="mt-2 rounded border border-current px-2 py-1 text-xs disabled:opacity-60"
        >
          {busy ? texts.analysing : texts.analyse}
        </button>
      )}
    </section>
  );
}
