import { Download, ExternalLink, Lock, Paperclip, ScanText } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import {
  type Attachment,
  attachmentUrl,
  failureText,
  listAttachments,
  retryVision,
  submitPassword,
  succeeded,
} from "../actionRequests";
import type { ActionTexts } from "../actionTexts";
import { attachmentLabels, attachmentPollMs, needsPassword, opensInline, sizeText, stateLine, visionRetryable } from "./attachments";

type Notify = (text: string, tone: "success" | "warning" | "error") => void;

// The mail's attachments with their reading and analysis state, read without cache and again
// every 15 seconds while this mail is open.
export function AttachmentsBlock({
  emailId,
  texts,
  notify,
}: {
  emailId: string;
  texts: ActionTexts;
  notify: Notify;
}) {
  const [rows, setRows] = useState<Attachment[] | null>(null);
  const [error, setError] = useState("");
  const sequence = useRef(0);
  const load = useCallback(async () => {
    const seq = ++sequence.current;
    const answer = await listAttachments(emailId);
    if (seq !== sequence.current) return;
    if (!succeeded(answer) || answer.body === null) {
      setError(failureText(answer, texts.attachmentsFailed));
      return;
    }
    setError("");
    setRows(Array.isArray(answer.body.attachments) ? answer.body.attachments : []);
  }, [emailId, texts]);
  useEffect(() => {
    setRows(null);
    setError("");
    void load();
    const timer = window.setInterval(() => void load(), attachmentPollMs);
    return () => {
      window.clearInterval(timer);
      sequence.current++;
    };
  }, [load]);

  if (rows !== null && rows.length === 0 && error === "") return null;
  return (
    <section id="mail-attachments" data-testid="attachments" className="mt-6" aria-label={texts.attachments}>
      <h3 className="flex items-center gap-1 text-sm font-medium text-slate-700">
        <Paperclip className="size-4" />
        {texts.attachments}
        {rows !== null && <span className="text-xs text-slate-400">{rows.length}</span>}
      </h3>
      {error !== "" && (
        <p role="alert" className="mt-2 text-sm text-rose-700">
          {error}
        </p>
      )}
      <ul className="mt-2 space-y-2">
        {(rows ?? []).map((row, index) => (
          <AttachmentRow
            key={row.id ?? `row-${index}`}
            emailId={emailId}
            row={row}
            texts={texts}
            notify={notify}
            reload={load}
          />
        ))}
      </ul>
    </section>
  );
}

function AttachmentRow({
  emailId,
  row,
  texts,
  notify,
  reload,
}: {
  emailId: string;
  row: Attachment;
  texts: ActionTexts;
  notify: Notify;
  reload: () => Promise<void>;
}) {
  const [busy, setBusy] = useState(false);
  const id = typeof row.id === "string" ? row.id : "";
  const labels = attachmentLabels(row);
  const inline = opensInline(row.content_type);
  const retryVisionNow = async () => {
    setBusy(true);
    const answer = await retryVision(emailId, id);
    setBusy(false);
    if (!succeeded(answer) || answer.body === null) {
      notify(failureText(answer, texts.visionFailed), "error");
      return;
    }
    notify(answer.body.message || texts.visionRetry, answer.body.queued === false ? "warning" : "success");
    await reload();
  };
  return (
    <li data-testid="attachment" className="rounded-lg border border-slate-200 px-3 py-2 text-sm">
      <div className="flex flex-wrap items-center gap-2">
        <span className="min-w-0 flex-1 truncate font-medium text-slate-800">{row.filename || "—"}</span>
        <span className="text-xs text-slate-400">{sizeText(row.size_bytes)}</span>
        {id !== "" && inline && (
          <a
            href={attachmentUrl(emailId, id, true)}
            target="_blank"
            rel="noreferrer"
            className="flex items-center gap-1 text-emerald-700 hover:underline"
          >
            <ExternalLink className="size-3.5" />
            {texts.open}
          </a>
        )}
        {id !== "" && (
          <a href={attachmentUrl(emailId, id, false)} download className="flex items-center gap-1 text-emerald-700 hover:underline">
            <Download className="size-3.5" />
            {texts.download}
          </a>
        )}
      </div>
      <p className="mt-1 text-xs text-slate-500" data-testid="attachment-state">
        {stateLine(texts, row).join(" · ")}
      </p>
      {row.analysis_summary && <p className="mt-1 text-slate-700">{row.analysis_summary}</p>}
      {labels.length > 0 && (
        <p className="mt-1 flex flex-wrap gap-1">
          {labels.map((label) => (
            <span key={label} className="rounded bg-slate-100 px-1.5 py-0.5 text-xs text-slate-600">
              {label}
            </span>
          ))}
        </p>
      )}
      {row.analysis_reason && row.analysis_status !== "completed" && (
        <p className="mt-1 text-xs text-slate-500">{row.analysis_reason}</p>
      )}
      {needsPassword(row) && (
        <PasswordForm emailId={emailId} attachmentId={id} texts={texts} notify={notify} reload={reload} />
      )}
      {visionRetryable(row) && (
        <button
          type="button"
          disabled={busy}
          onClick={() => void retryVisionNow()}
          className="mt-2 flex items-center gap-1 rounded border border-slate-200 px-2 py-1 text-xs hover:bg-slate-50 disabled:opacity-60"
        >
          <ScanText className="size-3.5" />
          {texts.visionRetry}
        </button>
      )}
    </li>
  );
}

function PasswordForm({
  emailId,
  attachmentId,
  texts,
  notify,
  reload,
}: {
  emailId: string;
  attachmentId: string;
  texts: ActionTexts;
  notify: Notify;
  reload: () => Promise<void>;
}) {
  const [password, setPassword] = useState("");
  const [remember, setRemember] = useState(false);
  const [scope, setScope] = useState<"team" | "self">("self");
  const [keyword, setKeyword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const submit = async () => {
    setBusy(true);
    setError("");
    const answer = await submitPassword(emailId, {
      attachmentId,
      password,
      remember,
      rememberScope: scope,
      rememberKeyword: keyword,
    });
    setBusy(false);
    if (!succeeded(answer) || answer.body === null) {
      setError(failureText(answer, texts.unlockFailed));
      return;
    }
    setPassword("");
    notify(answer.body.remember === true ? texts.unlockedRemembered : texts.unlocked, "success");
    await reload();
  };
  return (
    <form
      data-testid="attachment-password"
      className="mt-2 space-y-2 rounded bg-amber-50 p-2"
      onSubmit={(event) => {
        event.preventDefault();
        if (password !== "" && !busy) void submit();
      }}
    >
      <p className="flex items-center gap-1 text-xs font-medium text-amber-800">
        <Lock className="size-3.5" />
        {texts.passwordNeeded}
      </p>
      <input
        type="password"
        aria-label={texts.password}
        placeholder={texts.password}
        value={password}
        autoComplete="off"
        onChange={(event) => setPassword(event.target.value)}
        className="w-full rounded border border-slate-300 px-2 py-1"
      />
      <label className="flex items-center gap-1 text-xs">
        <input type="checkbox" checked={remember} onChange={(event) => setRemember(event.target.checked)} />
        {texts.remember}
      </label>
      {remember && (
        <div className="space-y-1 pl-4 text-xs">
          <label className="mr-3 inline-flex items-center gap-1">
            <input type="radio" name={`scope-${attachmentId}`} checked={scope === "self"} onChange={() => setScope("self")} />
            {texts.rememberSelf}
          </label>
          <label className="inline-flex items-center gap-1">
            <input type="radio" name={`scope-${attachmentId}`} checked={scope === "team"} onChange={() => setScope("team")} />
            {texts.rememberTeam}
          </label>
          <input
            type="text"
            aria-label={texts.rememberKeyword}
            placeholder={texts.rememberKeyword}
            value={keyword}
            maxLength={100}
            onChange={(event) => setKeyword(event.target.value)}
            className="block w-full rounded border border-slate-300 px-2 py-1"
          />
        </div>
      )}
      {error !== "" && (
        <p role="alert" className="text-xs text-rose-700">
          {error}
        </p>
      )}
      <button
        type="submit"
        disabled={busy || password === ""}
        className="rounded bg-emerald-600 px-3 py-1 text-xs font-medium text-white disabled:opacity-60"
      >
        {busy ? texts.unlocking : texts.unlock}
      </button>
    </form>
  );
}
