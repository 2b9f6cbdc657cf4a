import { Maximize2, Minimize2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { showNotice } from "../../../bridge/notice";
import { AiDraftPanel } from "./AiDraftPanel";
import { errorOf, postReply, succeeded } from "./answers";
import { ComposerFrame } from "./ComposerFrame";
import { type Recipient, type ReplyInitial, recipientText } from "./records";
import { type EditorContent, RichEditor, type RichEditorHandle } from "./RichEditor";
import { SignatureStrip } from "./SignatureStrip";
import { FileChips, FilePicker } from "./FileChips";
import { replyAdditionRefusal } from "./sizes";
import type { ComposeTexts } from "./texts";

export type ReplyMode = "reply" | "reply_all";

export interface ReplyTarget {
  emailId: string;
  mailboxId: string;
  mailboxEmail: string;
  // The mail's Reply-To list when it has one, else its sender.
  replyTo: Recipient[];
}

export function replyUnsent(state: { text: string; cc: string; bcc: string; files: readonly unknown[] }): boolean {
  return state.text.trim() !== "" || state.cc.trim() !== "" || state.bcc.trim() !== "" || state.files.length > 0;
}

export function replyCanSend(state: { text: string; files: readonly unknown[]; busy: boolean }): boolean {
  return !state.busy && (state.text.trim() !== "" || state.files.length > 0);
}

export function replyToLine(texts: ComposeTexts, replyTo: Recipient[]): string {
  return replyTo.length === 0 ? texts.emptyList : replyTo.map(recipientText).join(texts.listJoin);
}

// The reply and reply-all composer. A refused or failed send keeps everything as it was.
export function ReplyComposer({
  texts,
  target,
  mode,
  initial,
  onClose,
  onSent,
  onUnsentChange,
  onRefusal = showNotice,
}: {
  texts: ComposeTexts;
  target: ReplyTarget;
  mode: ReplyMode;
  initial?: ReplyInitial | null;
  onClose: () => void;
  onSent: (mode: ReplyMode) => void;
  onUnsentChange?: (unsent: boolean) => void;
  onRefusal?: (text: string) => void;
}) {
  const [content, setContent] = useState<EditorContent>({ html: "", text: initial?.content ?? "" });
  const [cc, setCc] = useState(initial?.cc ?? "");
  const [bcc, setBcc] = useState(initial?.bcc ?? "");
  const [copyShown, setCopyShown] = useState(Boolean(initial?.cc || initial?.bcc));
  const [files, setFiles] = useState<File[]>([]);
  const [expanded, setExpanded] = useState(true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [signatureOn, setSignatureOn] = useState(true);
  const editor = useRef<RichEditorHandle>(null);

  const unsent = replyUnsent({ text: content.text, cc, bcc, files });
  const canSend = replyCanSend({ text: content.text, files, busy });
  useEffect(() => onUnsentChange?.(unsent), [unsent]);

  const addFiles = (added: File[]) => {
    const refusal = replyAdditionRefusal(files, added);
    if (refusal !== null) {
      onRefusal(
        refusal === "tooMany" ? texts.tooManyFiles : refusal === "tooLarge" ? texts.fileTooLarge : texts.totalTooLarge,
      );
      return;
    }
    setFiles([...files, ...added]);
  };

  const send = async () => {
    setBusy(true);
    setError("");
    const form = new FormData();
    form.append("mode", mode);
    form.append("content", content.text);
    form.append("html", content.html);
    form.append("cc", cc);
    form.append("bcc", bcc);
    form.append("signature", signatureOn ? "on" : "off");
    for (const file of files) form.append("attachments", file, file.name);
    try {
      const answer = await postReply(target.emailId, form);
      if (succeeded(answer)) {
        onSent(mode);
        return;
      }
      setError(errorOf(answer) || texts.replyFailed);
    } catch {
      setError(texts.replyFailed);
    } finally {
      setBusy(false);
    }
  };

  const header =
    texts.sentFrom(target.mailboxEmail) +
    (mode === "reply_all" ? texts.replyAllTail : texts.replyingTo(replyToLine(texts, target.replyTo)));
  const narrowRecipients = mode === "reply_all" ? texts.replyAllHint : replyToLine(texts, target.replyTo);

  return (
    <ComposerFrame
      texts={texts}
      title={texts.titles[mode]!}
      closeLabel={texts.closeReply}
      sendLabel={busy ? texts.sending : texts.sendReply}
      canSend={canSend}
      busy={busy}
      unsent={unsent}
      expanded={expanded}
      onSend={() => void send()}
      onClose={onClose}
      tools={
        <button
          type="button"
          aria-label={expanded ? texts.restore : texts.expand}
          title={expanded ? texts.restore : texts.expand}
          onClick={() => setExpanded(!expanded)}
          className="rounded p-1 text-slate-500 hover:bg-slate-100"
        >
          {expanded ? <Minimize2 className="size-4" /> : <Maximize2 className="size-4" />}
        </button>
      }
      footer={
        error !== "" && (
          <div
            role="alert"
            data-testid="composer-error"
            className="mb-2 rounded-lg bg-red-50 px-3 py-2 text-sm text-red-700"
          >
            <p className="whitespace-pre-line">{error}</p>
            <p>{texts.notSent}</p>
          </div>
        )
      }
    >
      <p className="hidden text-xs text-slate-500 sm:block">{header}</p>
      <p className="text-xs text-slate-500 sm:hidden">
        {texts.to} {narrowRecipients}
      </p>
      {mode === "reply_all" && <p className="mt-1 hidden text-xs text-slate-500 sm:block">{texts.replyAllHint}</p>}
      <button
        type="button"
        onClick={() => setCopyShown(!copyShown)}
        className="mt-2 text-xs text-emerald-700 hover:underline"
      >
        {copyShown ? texts.hideCopy : texts.showCopy}
      </button>
      {copyShown && (
        <div className="mt-2 space-y-2">
          {(
            [
              [texts.cc, cc, setCc],
              [texts.bcc, bcc, setBcc],
            ] as const
          ).map(([label, value, set]) => (
            <label key={label} className="flex items-center gap-2 text-sm">
              <span className="w-10 shrink-0 text-slate-500">{label}</span>
              <input
                value={value}
                aria-label={label}
                placeholder={texts.copyPlaceholder}
                onChange={(event) => set(event.target.value)}
                className="min-w-0 flex-1 rounded border border-slate-300 px-2 py-1 outline-none"
              />
            </label>
          ))}
        </div>
      )}
      <div className="mt-3">
        <RichEditor
          ref={editor}
          texts={texts}
          initialText={initial?.content ?? ""}
          expanded={expanded}
          onChange={setContent}
        />
      </div>
      <div className="mt-2">
        <AiDraftPanel
          texts={texts}
          emailId={target.emailId}
          mode={mode}
          body={content.text}
          onDraft={(draft) => editor.current?.setText(draft)}
        />
      </div>
      <div className="mt-3 flex flex-wrap items-center gap-2">
        <FilePicker label={texts.attach} testId="reply-files" onFiles={addFiles} />
        <span className="text-xs text-slate-400">{texts.limitsLine}</span>
      </div>
      <FileChips texts={texts} files={files} onChange={setFiles} />
      <SignatureStrip texts={texts} mailboxId={target.mailboxId} on={signatureOn} onToggle={setSignatureOn} />
    </ComposerFrame>
  );
}
