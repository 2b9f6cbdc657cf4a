import { ChevronDown, ChevronRight } from "lucide-react";
import { useEffect, useState } from "react";
import { showNotice } from "../../../bridge/notice";
import { localeDateTime } from "../../../i18n/dates";
import { useLanguage } from "../../../i18n/LanguageProvider";
import { AiDraftPanel } from "./AiDraftPanel";
import { errorOf, postForward, succeeded } from "./answers";
import { addChips } from "./chips";
import { ChipField, type ChipValue } from "./ChipField";
import { ComposerFrame } from "./ComposerFrame";
import {
  type BodyState,
  forwardable,
  forwardBlock,
  forwardUnsent,
  isIncluded,
  type OriginalAttachment,
} from "./forwardChecks";
import { type ForwardInitial, type Recipient, recipientText, recipientsOf } from "./records";
import { FileChips, FilePicker } from "./FileChips";
import { SignatureStrip } from "./SignatureStrip";
import { encodedEstimate, forwardAdditionRefusal, forwardMaxExtraFiles, noteMaxChars, sizeText } from "./sizes";
import type { ComposeTexts } from "./texts";

export interface ForwardTarget {
  emailId: string;
  mailboxId: string;
  mailboxEmail: string;
}

export interface ForwardOriginal {
  senderName: string;
  senderAddress: string;
  receivedAt: string | null;
  subject: string;
  to: Recipient[];
  cc: Recipient[];
  hasAttachments: boolean;
}

type Field = "to" | "cc" | "bcc";

function quotedBody(texts: ComposeTexts, body: BodyState): string {
  if (body.state === "loading") return texts.bodyLoading;
  if (body.state === "failed") return texts.bodyFailed(body.error);
  if (body.text.trim() !== "") return body.text;
  return body.html ? texts.bodyHtml : texts.bodyNone;
}

// The forward composer: address chips, a note above the quoted original, the original's
// attachments to include and extra files. Local checks block the send with their reason; a
// refused or failed send keeps everything.
export function ForwardComposer({
  texts,
  target,
  original,
  body,
  attachments,
  initial,
  onClose,
  onSent,
  onUnsentChange,
  onRefusal = showNotice,
}: {
  texts: ComposeTexts;
  target: ForwardTarget;
  original: ForwardOriginal;
  body: BodyState;
  // null while the list is still being read.
  attachments: OriginalAttachment[] | null;
  initial?: ForwardInitial | null;
  onClose: () => void;
  onSent: (text: string) => void;
  onUnsentChange?: (unsent: boolean) => void;
  onRefusal?: (text: string) => void;
}) {
  const { language } = useLanguage();
  const [fields, setFields] = useState<Record<Field, ChipValue>>({
    to: { chips: initial?.to ?? [], pending: "" },
    cc: { chips: initial?.cc ?? [], pending: "" },
    bcc: { chips: initial?.bcc ?? [], pending: "" },
  });
  const [copyShown, setCopyShown] = useState(Boolean(initial && (initial.cc.length > 0 || initial.bcc.length > 0)));
  const [note, setNote] = useState(initial?.note ?? "");
  const [choices, setChoices] = useState<Record<string, boolean>>({});
  const [uploads, setUploads] = useState<File[]>([]);
  const [quoteOpen, setQuoteOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [signatureOn, setSignatureOn] = useState(true);
  const [problem, setProblem] = useState<{ text: string; failed: boolean } | null>(null);

  const resentIds = initial ? initial.attachmentIds : null;
  const listed = attachments ?? [];
  const included = listed.filter((a) => isIncluded(a, choices, resentIds));
  const includedBytes = included.reduce((sum, a) => sum + a.size, 0);
  const uploadBytes = uploads.reduce((sum, file) => sum + file.size, 0);
  const total = includedBytes + uploadBytes;

  const unsent = forwardUnsent({
    chips: fields.to.chips.length + fields.cc.chips.length + fields.bcc.chips.length,
    pending: [fields.to.pending, fields.cc.pending, fields.bcc.pending],
    note,
    uploads: uploads.length,
    choiceChanged: Object.keys(choices).length > 0,
  });
  useEffect(() => onUnsentChange?.(unsent), [unsent]);

  const setField = (field: Field, value: ChipValue) => setFields((all) => ({ ...all, [field]: value }));

  const addUploads = (added: File[]) => {
    const refusal = forwardAdditionRefusal(uploads, added);
    if (refusal !== null) {
      onRefusal(refusal === "tooMany" ? texts.extraTooMany(forwardMaxExtraFiles) : texts.fileTooLarge);
      return;
    }
    setUploads([...uploads, ...added]);
  };

  const send = async () => {
    const to = addChips(fields.to.chips, fields.to.pending);
    const cc = addChips(fields.cc.chips, fields.cc.pending);
    const bcc = addChips(fields.bcc.chips, fields.bcc.pending);
    setFields({ to: { chips: to, pending: "" }, cc: { chips: cc, pending: "" }, bcc: { chips: bcc, pending: "" } });
    const blocked = forwardBlock(texts, { body, to, cc, bcc, includedBytes, uploadBytes });
    if (blocked !== null) {
      setProblem({ text: blocked, failed: false });
      return;
    }
    setBusy(true);
    setProblem(null);
    const form = new FormData();
    form.append("to", to.join(", "));
    form.append("cc", cc.join(", "));
    form.append("bcc", bcc.join(", "));
    form.append("content", note);
    form.append("signature", signatureOn ? "on" : "off");
    for (const attachment of listed)
      if (!included.includes(attachment)) form.append("excludeAttachmentIds", attachment.id);
    for (const file of uploads) form.append("attachments", file, file.name);
    try {
      const answer = await postForward(target.emailId, form);
      if (answer.kind === "invalid") {
        setProblem({ text: texts.badResponse(answer.status), failed: true });
      } else if (!succeeded(answer)) {
        setProblem({ text: errorOf(answer) || texts.forwardFailedStatus(answer.status), failed: true });
      } else {
        const { summary, attachmentCount } = answer.body;
        const went = [...recipientsOf(answer.body.to), ...recipientsOf(answer.body.cc)].map((r) => r.address);
        onSent(
          typeof summary === "string" && summary !== ""
            ? texts.forwardedSummary({
                summary,
                addresses: went.length > 0 ? went : [...to, ...cc],
                bccCount: recipientsOf(answer.body.bcc).length,
                attachmentCount: typeof attachmentCount === "number" ? attachmentCount : 0,
              })
            : texts.forwardedTo([...to, ...cc].join(texts.listJoin)),
        );
        return;
      }
    } catch {
      setProblem({ text: texts.forwardFailedPlain, failed: true });
    } finally {
      setBusy(false);
    }
  };

  const headerLines: [string, string][] = [
    [texts.from, original.senderName ? `${original.senderName} <${original.senderAddress}>` : original.senderAddress],
    [texts.date, localeDateTime(original.receivedAt, language)],
    [texts.subject, original.subject],
    [texts.to, original.to.map(recipientText).join(texts.listJoin)],
  ];
  if (original.cc.length > 0) headerLines.push([texts.cc, original.cc.map(recipientText).join(texts.listJoin)]);

  return (
    <ComposerFrame
      texts={texts}
      title={texts.forward}
      closeLabel={texts.closeForward}
      sendLabel={busy ? texts.forwarding : texts.forward}
      canSend={!busy}
      busy={busy}
      unsent={unsent}
      expanded={false}
      onSend={() => void send()}
      onClose={onClose}
      footer={
        problem !== null && (
          <div
            role="alert"
            data-testid="composer-error"
            className="mb-2 rounded-lg bg-red-50 px-3 py-2 text-sm text-red-700"
          >
            <p className="whitespace-pre-line">{problem.text}</p>
            {problem.failed && <p>{texts.notSent}</p>}
          </div>
        )
      }
    >
      <p className="text-xs text-slate-500">{texts.forwardHeader(target.mailboxEmail)}</p>
      <div className="mt-3 space-y-2">
        <ChipField
          texts={texts}
          label={texts.to}
          placeholder={texts.toPlaceholder}
          value={fields.to}
          onChange={(value) => setField("to", value)}
        />
        {copyShown ? (
          <>
            <ChipField
              texts={texts}
              label={texts.cc}
              placeholder={texts.optional}
              value={fields.cc}
              onChange={(value) => setField("cc", value)}
            />
            <ChipField
              texts={texts}
              label={texts.bcc}
              placeholder={texts.bccPlaceholder}
              value={fields.bcc}
              onChange={(value) => setField("bcc", value)}
            />
          </>
        ) : (
          <button type="button" onClick={() => setCopyShown(true)} className="text-xs text-emerald-700 hover:underline">
            {texts.showCopy}
          </button>
        )}
      </div>
      <textarea
        value={note}
        maxLength={noteMaxChars}
        aria-label={texts.notePlaceholder}
        placeholder={texts.notePlaceholder}
        onChange={(event) => setNote(event.target.value.slice(0, noteMaxChars))}
        className="mt-3 min-h-28 w-full rounded-lg border border-slate-300 p-3 text-sm outline-none"
      />
      <div className="mt-2">
        <AiDraftPanel texts={texts} emailId={target.emailId} mode="forward" body={note} onDraft={setNote} />
      </div>
      <SignatureStrip texts={texts} mailboxId={target.mailboxId} on={signatureOn} onToggle={setSignatureOn} />
      <section className="mt-3 rounded-lg border border-slate-200">
        <button
          type="button"
          aria-expanded={quoteOpen}
          onClick={() => setQuoteOpen(!quoteOpen)}
          className="flex w-full items-center gap-1 px-3 py-2 text-left text-xs text-slate-600"
        >
          {quoteOpen ? <ChevronDown className="size-3.5" /> : <ChevronRight className="size-3.5" />}
          {texts.original(original.subject || texts.noSubject)}
        </button>
        {quoteOpen && (
          <div data-testid="quoted-original" className="border-t border-slate-200 px-3 py-2 text-xs text-slate-600">
            <p>{texts.separator}</p>
            {headerLines.map(([label, value]) => (
              <p key={label}>{texts.headerLine(label, value)}</p>
            ))}
            <p className="mt-2 whitespace-pre-wrap">{quotedBody(texts, body)}</p>
          </div>
        )}
      </section>
      <section data-testid="forward-attachments" className="mt-3 text-sm">
        <div className="flex flex-wrap items-center gap-2">
          <span className="font-medium text-slate-700">{texts.attachments}</span>
          <span className="text-xs text-slate-500" title={total > 0 ? texts.encodedTooltip : undefined}>
            {total > 0 ? texts.totalLine(sizeText(total), sizeText(encodedEstimate(total))) : texts.noAttachments}
          </span>
        </div>
        {attachments === null && original.hasAttachments && (
          <p className="mt-1 text-xs text-slate-500">{texts.attachmentsLoading}</p>
        )}
        {initial && listed.length > 0 && <p className="mt-1 text-xs text-slate-500">{texts.resentTicked}</p>}
        {listed.length > 0 && (
          <ul className="mt-1 space-y-1">
            {listed.map((attachment) => (
              <li key={attachment.id}>
                <label className="flex items-center gap-2 text-xs">
                  <input
                    type="checkbox"
                    checked={isIncluded(attachment, choices, resentIds)}
                    disabled={!forwardable(attachment)}
                    onChange={(event) => setChoices({ ...choices, [attachment.id]: event.target.checked })}
                  />
                  <span>{attachment.filename}</span>
                  <span className="text-slate-400">{sizeText(attachment.size)}</span>
                  {!forwardable(attachment) && <span className="text-amber-700">{texts.tooLargeToForward}</span>}
                </label>
              </li>
            ))}
          </ul>
        )}
        {initial && initial.uploadNames.length > 0 && (
          <p className="mt-1 text-xs text-amber-700">{texts.reuploadHint(initial.uploadNames.join(texts.listJoin))}</p>
        )}
        <div className="mt-2">
          <FilePicker label={texts.addMore} testId="forward-files" onFiles={addUploads} />
        </div>
        <FileChips texts={texts} files={uploads} onChange={setUploads} />
      </section>
    </ComposerFrame>
  );
}
