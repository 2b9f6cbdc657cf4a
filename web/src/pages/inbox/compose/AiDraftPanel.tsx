import { Sparkles } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { errorOf, postDraft } from "./answers";
import { instructionMaxChars } from "./sizes";
import type { ComposeTexts } from "./texts";

type Outcome = { kind: "updated"; note: string } | { kind: "failed"; text: string } | { kind: "cancelled" };

// The AI draft line both composers share. A run asks for a draft of the mail's answer (or a
// revision of the body); its draft replaces the body. One run at a time; cancelling, and closing
// the composer (which unmounts the panel), abort the request.
export function AiDraftPanel({
  texts,
  emailId,
  mode,
  body,
  onDraft,
}: {
  texts: ComposeTexts;
  emailId: string;
  mode: "reply" | "reply_all" | "forward";
  body: string;
  onDraft: (draft: string) => void;
}) {
  const [open, setOpen] = useState(false);
  const [instruction, setInstruction] = useState("");
  const [running, setRunning] = useState(false);
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  const controller = useRef<AbortController | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const blank = body.trim() === "";

  useEffect(() => () => controller.current?.abort(), []);
  useEffect(() => {
    if (open) input.current?.focus();
  }, [open]);

  const run = async (asked: string) => {
    if (controller.current !== null) return;
    if (!blank && asked.trim() === "") return;
    const current = new AbortController();
    controller.current = current;
    setRunning(true);
    setOutcome(null);
    try {
      const answer = await postDraft(emailId, { mode, draft: body, instruction: asked }, current.signal);
      if (current.signal.aborted) return;
      const draft = answer.body.draft;
      if (answer.ok && typeof draft === "string" && draft.trim() !== "") {
        onDraft(draft);
        setInstruction("");
        const note = answer.body.note;
        setOutcome({ kind: "updated", note: typeof note === "string" ? note : "" });
      } else {
        setOutcome({ kind: "failed", text: errorOf(answer) || texts.aiFailed });
      }
    } catch {
      if (!current.signal.aborted) setOutcome({ kind: "failed", text: texts.aiFailed });
    } finally {
      if (controller.current === current) {
        controller.current = null;
        setRunning(false);
      }
    }
  };

  const cancel = () => {
    const current = controller.current;
    if (current === null) return;
    controller.current = null;
    current.abort();
    setRunning(false);
    setOutcome({ kind: "cancelled" });
  };

  const close = () => {
    cancel();
    setOpen(false);
  };

  if (!open) {
    return (
      <button
        type="button"
        title={texts.aiTooltip}
        onClick={() => setOpen(true)}
        className="flex items-center gap-1 rounded-lg border border-violet-200 px-2 py-1 text-xs text-violet-700 hover:bg-violet-50"
      >
        <Sparkles className="size-3.5" />
        {texts.aiButton}
      </button>
    );
  }
  return (
    <div
      data-testid="ai-draft-panel"
      className="space-y-2 rounded-lg border border-violet-200 bg-violet-50/50 p-2 text-sm"
    >
      <div className="flex items-center gap-2">
        <Sparkles className="size-4 shrink-0 text-violet-600" />
        <input
          ref={input}
          value={instruction}
          maxLength={instructionMaxChars}
          aria-label={texts.aiButton}
          placeholder={blank ? texts.aiPlaceholderBlank : texts.aiPlaceholderRevise}
          onChange={(event) => setInstruction(event.target.value.slice(0, instructionMaxChars))}
          onKeyDown={(event) => {
            if (event.key === "Escape") {
              // The panel takes this Escape; the composer around it stays open.
              event.preventDefault();
              event.stopPropagation();
              close();
            } else if (event.key === "Enter" && !event.ctrlKey && !event.metaKey) {
              event.preventDefault();
              void run(instruction);
            }
          }}
          className="min-w-0 flex-1 rounded border border-slate-300 bg-white px-2 py-1 outline-none"
        />
        {running ? (
          <>
            <span className="text-xs text-violet-700">{texts.aiWriting}</span>
            <button
              type="button"
              onClick={cancel}
              className="rounded border border-slate-300 bg-white px-2 py-1 text-xs"
            >
              {texts.aiCancel}
            </button>
          </>
        ) : (
          <button
            type="button"
            onClick={() => void run(instruction)}
            className="rounded bg-violet-600 px-2 py-1 text-xs font-medium text-white hover:bg-violet-700"
          >
            {blank ? texts.aiDraft : texts.aiRevise}
          </button>
        )}
      </div>
      {running && (
        <div role="progressbar" aria-label={texts.aiWriting} className="h-1 animate-pulse rounded bg-violet-400" />
      )}
      {!blank && !running && (
        <div className="flex flex-wrap gap-1">
          {texts.aiExamples.map((example) => (
            <button
              key={example}
              type="button"
              onClick={() => void run(example)}
              className="rounded-full border border-violet-200 bg-white px-2 py-0.5 text-xs text-violet-700 hover:bg-violet-100"
            >
              {example}
            </button>
          ))}
        </div>
      )}
      {outcome?.kind === "updated" && (
        <p role="status" className="text-xs text-emerald-700">
          {texts.aiUpdated}
          {outcome.note !== "" && <span className="ml-1 text-slate-600">{outcome.note}</span>}
        </p>
      )}
      {outcome?.kind === "failed" && (
        <p role="alert" className="text-xs text-red-600">
          {outcome.text}
        </p>
      )}
      {outcome?.kind === "cancelled" && (
        <p role="status" className="text-xs text-slate-600">
          {texts.aiCancelled}
        </p>
      )}
    </div>
  );
}
