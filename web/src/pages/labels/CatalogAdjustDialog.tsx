import { LoaderCircle } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { useTexts } from "../../i18n/LanguageProvider";
import { build_plan_preview, type CatalogAdjustOperation, type PlanBaseLabel } from "./adjustPlan";
import {
  adjustTurnFrom,
  type ChatMessage,
  type PlanDraft,
  publish_adjust_plan,
  request_label_adjust_turn,
} from "./adjustRequests";
import { ChatBubble, ChatCloseButton, ChatComposer, ChatWorking } from "./ChatParts";
import { ModalFrame } from "./ModalFrame";
import { PlanPreview } from "./PlanPreview";
import { replyError } from "./requestJson";

export const adjustInputLimit = 500;

// The onboarding page's use of the dialog over its draft labels: the turns carry them, and the
// plan goes back to that page instead of to the server.
export interface AdjustApplyMode {
  suggestions: unknown[];
  subtitle: string;
  notice: string;
  applyLabel: (count: number) => string;
  onApply: (operations: CatalogAdjustOperation[]) => void;
}

export interface CatalogAdjustDialogProps {
  // The host's catalogue; sent as the baseline of a publish and the ground of the preview.
  labels: PlanBaseLabel[];
  // After a publish (close true) or after the catalogue changed under the plan (close false): the
  // host reloads its catalogue and answers whether that worked.
  onPublished?: (applied: number, close: boolean) => boolean | Promise<boolean>;
  onClose: () => void;
  applyMode?: AdjustApplyMode;
}

const conflictStatus = 409;

// A chat with the AI about the catalogue's structure, the catalogue as the plan would leave it,
// and the publish of the plan.
export function CatalogAdjustDialog({ labels, onPublished, onClose, applyMode }: CatalogAdjustDialogProps) {
  const texts = useTexts().labels.adjust;
  const [messages, setMessages] = useState<ChatMessage[]>([]);
  const [input, setInput] = useState("");
  const [sending, setSending] = useState(false);
  const [publishing, setPublishing] = useState(false);
  const [error, setError] = useState("");
  const [draft, setDraft] = useState<PlanDraft | null>(null);
  const [selection, setSelection] = useState<Set<string>>(new Set());
  const [replies, setReplies] = useState<string[]>([]);
  const conversation = useRef<HTMLDivElement>(null);

  // What a handler must see at once, before React has rendered the last change.
  const now = useRef({ messages, draft, selection, busy: false, labels });
  now.current.messages = messages;
  now.current.draft = draft;
  now.current.selection = selection;
  now.current.labels = labels;

  const busy = sending || publishing;
  const subtitle = applyMode?.subtitle ?? texts.subtitle;
  const notice = applyMode?.notice ?? texts.planNotice;
  const footnote = applyMode?.notice ?? texts.footnote;
  const quickReplies = replies.length > 0 ? replies : texts.quickReplies;

  const dropDraft = () => {
    now.current.draft = null;
    now.current.selection = new Set();
    setDraft(null);
    setSelection(new Set());
  };

  const send = async (given: string) => {
    const text = given.trim();
    if (text === "" || now.current.busy) return;
    now.current.busy = true;
    const before = now.current.messages;
    const next: ChatMessage[] = [...before, { role: "user", content: text }];
    setMessages(next);
    setInput("");
    setSending(true);
    setError("");
    const reply = await request_label_adjust_turn(next, now.current.draft, undefined, applyMode?.suggestions);
    now.current.busy = false;
    setSending(false);
    const turn = reply.ok ? adjustTurnFrom(reply.data) : null;
    if (turn === null) {
      setMessages(before);
      setInput(given);
      setError(reply.status === 0 ? texts.networkFailed : replyError(reply, texts.turnFailed));
      return;
    }
    setMessages([...next, { role: "assistant", content: turn.reply }]);
    setReplies(turn.replies);
    if (turn.ready && turn.operations.length > 0) {
      const plan = { operations: turn.operations };
      const ids = new Set(turn.operations.map((op) => op.id));
      now.current.draft = plan;
      now.current.selection = ids;
      setDraft(plan);
      setSelection(ids);
    } else {
      dropDraft();
    }
  };

  const publish = async () => {
    const plan = now.current.draft;
    const chosen = now.current.selection;
    if (plan === null || chosen.size === 0 || now.current.busy) return;
    const operations = plan.operations.filter((op) => chosen.has(op.id));
    if (applyMode) {
      applyMode.onApply(operations);
      return;
    }
    now.current.busy = true;
    setPublishing(true);
    setError("");
    const outcome = await publish_adjust_plan(now.current.labels, operations, "ai_adjust", texts);
    if (!outcome.ok) {
      setError(outcome.error);
      // The catalogue moved under the plan: every later publish of it would be refused the same
      // way, so the host reloads and the next turn starts from the catalogue as it is now.
      if (outcome.status === conflictStatus) {
        dropDraft();
        await onPublished?.(0, false);
      }
      now.current.busy = false;
      setPublishing(false);
      return;
    }
    dropDraft();
    const refreshed = onPublished ? await onPublished(outcome.applied, true) : true;
    if (!refreshed) setError(texts.refreshFailed);
    now.current.busy = false;
    setPublishing(false);
  };

  useEffect(() => {
    const area = conversation.current;
    if (area && typeof area.scrollTo === "function") area.scrollTo({ top: area.scrollHeight, behavior: "smooth" });
  }, [messages, draft, sending]);

  const preview = useMemo(
    () => (draft === null ? null : build_plan_preview(labels, draft.operations)),
    [labels, draft],
  );

  const bubble = (message: ChatMessage, index: number) => (
    <ChatBubble
      key={index}
      role={message.role}
      content={message.content}
      testId={message.role === "user" ? "adjust-user" : "adjust-assistant"}
    />
  );

  return (
    <ModalFrame
      label={texts.title}
      busy={busy}
      onClose={onClose}
      initialFocus="input"
      className="flex h-[min(44rem,100%)] w-full max-w-3xl flex-col rounded-2xl bg-white shadow-xl"
    >
      <header className="flex items-start gap-3 border-b border-slate-200 px-5 py-4">
        <div className="min-w-0 flex-1">
          <h2 className="text-base font-semibold text-slate-900">{texts.title}</h2>
          <p className="mt-0.5 text-xs text-slate-500">{subtitle}</p>
        </div>
        <ChatCloseButton label={texts.close} disabled={busy} onClose={onClose} />
      </header>
      <div
        ref={conversation}
        data-testid="adjust-conversation"
        className="grid min-h-0 flex-1 content-start gap-3 overflow-y-auto px-5 py-4"
      >
        {messages.length === 0 ? bubble({ role: "assistant", content: subtitle }, -1) : messages.map(bubble)}
        {sending && <ChatWorking text={texts.sending} />}
        {preview !== null && <PlanPreview texts={texts} preview={preview} notice={notice} />}
        {error !== "" && (
          <p role="alert" className="text-sm text-red-700">
            {error}
          </p>
        )}
      </div>
      <footer className="grid gap-2 border-t border-slate-200 px-5 py-3">
        <div className="flex flex-wrap gap-1.5">
          {quickReplies.map((text) => (
            <button
              key={text}
              type="button"
              disabled={busy}
              onClick={() => void send(text)}
              className="rounded-full border border-slate-300 px-2.5 py-1 text-xs text-slate-700 hover:bg-slate-50 disabled:opacity-50"
            >
              {text}
            </button>
          ))}
        </div>
        <ChatComposer
          value={input}
          maxLength={adjustInputLimit}
          placeholder={texts.placeholder}
          sendLabel={texts.send}
          disabled={busy}
          onChange={setInput}
          onSend={(text) => void send(text)}
        />
        <div className="flex flex-wrap items-center justify-between gap-2">
          <p className="text-xs text-slate-500">{footnote}</p>
          {draft !== null && (
            <button
              type="button"
              disabled={busy || selection.size === 0}
              onClick={() => void publish()}
              className="flex items-center gap-1.5 rounded-lg bg-emerald-600 px-3 py-1.5 text-sm font-medium text-white hover:bg-emerald-700 disabled:opacity-50"
            >
              {publishing && <LoaderCircle className="size-4 animate-spin" />}
              {publishing
                ? texts.publishing
                : applyMode
                  ? applyMode.applyLabel(selection.size)
                  : texts.publish(selection.size)}
            </button>
          )}
        </div>
      </footer>
    </ModalFrame>
  );
}
