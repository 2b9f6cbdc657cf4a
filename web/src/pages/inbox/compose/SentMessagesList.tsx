import { RotateCcw } from "lucide-react";
import { useEffect, useState } from "react";
import { localeDateTime } from "../../../i18n/dates";
import { useLanguage } from "../../../i18n/LanguageProvider";
import { fetchSentHistory } from "./answers";
import { forwardNote, recipientsOf, type SentRecord, sentAttachmentsOf, sentRecordsOf } from "./records";
import type { ComposeTexts } from "./texts";

function senderName(texts: ComposeTexts, record: SentRecord): string {
  const sender = record.sender;
  return sender?.display_name?.trim() || sender?.email?.trim() || texts.removedMember;
}

function statusText(texts: ComposeTexts, status: string): string {
  if (status === "sent") return texts.statusSent;
  if (status === "failed") return texts.statusFailed;
  return texts.statusSending;
}

// The mail's sent messages (replies, replies to all and forwards by anyone in the space), read
// afresh when the mail is shown and whenever `reloadKey` changes (after every successful send).
// A failed read shows no list; a failed record offers "resend".
export function SentMessagesList({
  texts,
  emailId,
  reloadKey,
  canAct,
  onResend,
}: {
  texts: ComposeTexts;
  emailId: string;
  reloadKey: number;
  canAct: boolean;
  onResend: (record: SentRecord) => void;
}) {
  const { language } = useLanguage();
  const [records, setRecords] = useState<SentRecord[]>([]);

  useEffect(() => {
    let live = true;
    fetchSentHistory(emailId)
      .then((answer) => {
        if (live) setRecords(answer.ok && answer.kind === "json" ? sentRecordsOf(answer.body) : []);
      })
      .catch(() => {
        if (live) setRecords([]);
      });
    return () => {
      live = false;
    };
  }, [emailId, reloadKey]);

  if (records.length === 0) return null;
  const list = (value: unknown) =>
    recipientsOf(value)
      .map((r) => r.address)
      .join(texts.listJoin);
  return (
    <section data-testid="sent-messages" className="mt-6">
      <h3 className="flex items-baseline gap-2 text-sm font-medium text-slate-700">
        {texts.sentTitle}
        <span className="text-xs font-normal text-slate-400">{texts.sentTotal(records.length)}</span>
      </h3>
      <ol className="mt-2 space-y-3">
        {records.map((record) => {
          const forward = record.reply_mode === "forward";
          const lines: [string, string][] = [[forward ? texts.forwardedToLabel : texts.to, list(record.to_recipients)]];
          if (list(record.cc_recipients)) lines.push([texts.cc, list(record.cc_recipients)]);
          if (list(record.bcc_recipients)) lines.push([texts.bcc, list(record.bcc_recipients)]);
          const names = sentAttachmentsOf(record.attachments)
            .map((a) => a.filename)
            .filter((name) => name !== "");
          const note = forward ? forwardNote(record.body_text ?? "") : "";
          return (
            <li
              key={record.id}
              data-testid="sent-record"
              className="rounded-lg border border-slate-200 p-3 text-xs text-slate-600"
            >
              <div className="flex flex-wrap items-center gap-2">
                <span className="font-medium text-slate-800">{senderName(texts, record)}</span>
                <span>{texts.titles[record.reply_mode] ?? record.reply_mode}</span>
                <span
                  className={
                    record.status === "sent"
                      ? "text-emerald-700"
                      : record.status === "failed"
                        ? "text-red-600"
                        : "text-amber-700"
                  }
                >
                  {statusText(texts, record.status)}
                </span>
                <span className="text-slate-400">{localeDateTime(record.sent_at ?? record.created_at, language)}</span>
              </div>
              {lines.map(([label, value]) => (
                <p key={label} className="mt-1">
                  {texts.headerLine(label, value)}
                </p>
              ))}
              {forward ? (
                <>
                  <p className="mt-1 whitespace-pre-wrap text-slate-800">{note || texts.noNote}</p>
                  <p className="mt-1">{texts.attachmentLine(names)}</p>
                </>
              ) : (
                <p className="mt-1 whitespace-pre-wrap text-slate-800">{record.body_text}</p>
              )}
              {record.signature_text && (
                <div className="mt-2 border-t border-slate-100 pt-1">
                  <p className="text-slate-400">{texts.signatureIncluded}</p>
                  <p className="whitespace-pre-wrap">{record.signature_text}</p>
                </div>
              )}
              {record.status === "failed" && (
                <div className="mt-2 flex flex-wrap items-center gap-2 text-red-600">
                  <span>{texts.failedHint}</span>
                  {(!forward || canAct) && (
                    <button
                      type="button"
                      onClick={() => onResend(record)}
                      className="flex items-center gap-1 rounded border border-red-200 px-2 py-0.5 text-red-700 hover:bg-red-50"
                    >
                      <RotateCcw className="size-3" />
                      {texts.resend}
                    </button>
                  )}
                </div>
              )}
            </li>
          );
        })}
      </ol>
    </section>
  );
}
