import { Loader2 } from "lucide-react";
import { type ReactNode, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { showNotice } from "../../../bridge/notice";
import { type ConfirmRequest, requestConfirm, settleConfirm } from "../../../frame/confirm";
import { useLeaveGuard } from "../../../frame/leaving";
import { errorOf, fetchAttachments, fetchBody, fetchMailDetail } from "./answers";
import { attachmentsOf, type BodyState, type OriginalAttachment } from "./forwardChecks";
import { ForwardComposer, type ForwardOriginal } from "./ForwardComposer";
import { forwardInitial, type Recipient, recipientsOf, replyInitial, type SentRecord } from "./records";
import { ReplyComposer } from "./ReplyComposer";
import { SentMessagesList } from "./SentMessagesList";
import { type ComposeRequest, switchDecision } from "./switching";
import type { ComposeTexts } from "./texts";

// What the composers need of the mail on screen, from the inbox's detail answer.
export interface ComposeMail {
  emailId: string;
  mailboxId: string;
  mailboxEmail: string;
  replyTo: Recipient[];
  original: ForwardOriginal;
  canAct: boolean;
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

// The detail answer as the page holds it; only the members read here matter.
export interface DetailAnswer {
  item?: object | null;
  email?: object | null;
  permissions?: { canAct?: boolean } | null;
}

export function composeMailOf(detail: DetailAnswer): ComposeMail | null {
  const item = (detail.item ?? {}) as Record<string, unknown>;
  const email = (detail.email ?? {}) as Record<string, unknown>;
  const emailId = text(item.id);
  if (emailId === "") return null;
  const senderName = text(email.sender_name) || text(item.senderName);
  const senderAddress = text(email.sender_address) || text(item.senderAddress);
  const replyList = recipientsOf(email.reply_to);
  const sender = senderAddress ? [{ name: senderName.trim(), address: senderAddress }] : [];
  const to = recipientsOf(email.to_recipients);
  return {
    emailId,
    mailboxId: text(item.mailboxId),
    mailboxEmail: text(item.mailboxEmail),
    replyTo: replyList.length > 0 ? replyList : sender,
    original: {
      senderName,
      senderAddress,
      receivedAt: text(email.received_at) || text(item.receivedAt) || null,
      subject: text(item.subject) || text(email.subject),
      to: to.length > 0 ? to : recipientsOf(email.recipients),
      cc: recipientsOf(email.cc_recipients),
      hasAttachments: item.hasAttachments === true,
    },
    canAct: detail.permissions?.canAct === true,
  };
}

// The request a "resend" of a sent record makes.
export function resendRequest(record: SentRecord): ComposeRequest {
  if (record.reply_mode === "forward") return { kind: "forward", initial: forwardInitial(record) };
  return {
    kind: "reply",
    mode: record.reply_mode === "reply_all" ? "reply_all" : "reply",
    initial: replyInitial(record),
  };
}

export interface OpenComposer {
  request: ComposeRequest;
  key: number;
}

// The one open composer of a view, with the switching questions.
export function useComposer(texts: ComposeTexts) {
  const [open, setOpen] = useState<OpenComposer | null>(null);
  const current = useRef<OpenComposer | null>(null);
  const unsent = useRef(false);
  const next = useRef(0);
  current.current = open;

  const request = useCallback(
    async (wanted: ComposeRequest) => {
      const decision = switchDecision(texts, current.current?.request ?? null, unsent.current, wanted);
      if (decision.action === "keep") return;
      if (decision.action === "ask" && !(await requestConfirm({ action: texts.confirm, title: decision.question })))
        return;
      unsent.current = false;
      setHolding(false);
      const opened = { request: wanted, key: ++next.current };
      current.current = opened;
      setOpen(opened);
    },
    [texts],
  );
  // The leave question on screen, if any: a reply sent while it is asked leaves nothing to lose.
  const leaveQuestion = useRef<ConfirmRequest | null>(null);
  const close = useCallback(() => {
    unsent.current = false;
    setHolding(false);
    current.current = null;
    setOpen(null);
    if (leaveQuestion.current !== null) settleConfirm(leaveQuestion.current, true);
  }, []);
  // Unsent content holds every way out of the page behind the same kind of question.
  const [holding, setHolding] = useState(false);
  useLeaveGuard(holding && open !== null, (leave, stay) => {
    const question: ConfirmRequest = { action: texts.confirm, title: texts.leaveUnsent };
    leaveQuestion.current = question;
    void requestConfirm(question).then((yes) => {
      if (leaveQuestion.current === question) leaveQuestion.current = null;
      if (yes) leave();
      else stay();
    });
  });
  const setUnsent = useCallback((value: boolean) => {
    unsent.current = value;
    setHolding(value);
  }, []);
  return { open, request, close, setUnsent };
}

// The original's text and attachment list for a forward, read when `active` turns true.
export function useForwardSource(emailId: string, active: boolean, bodyFailedText: string) {
  const [body, setBody] = useState<BodyState>({ state: "loading" });
  const [attachments, setAttachments] = useState<OriginalAttachment[] | null>(null);
  useEffect(() => {
    if (!active) return;
    let live = true;
    setBody({ state: "loading" });
    setAttachments(null);
    fetchBody(emailId)
      .then((answer) => {
        if (!live) return;
        const value = answer.body.body;
        if (answer.ok && typeof value === "string") {
          const html = answer.body.html;
          setBody({ state: "loaded", text: value, html: typeof html === "string" ? html !== "" : html === true });
        } else {
          setBody({ state: "failed", error: errorOf(answer) || bodyFailedText });
        }
      })
      .catch(() => live && setBody({ state: "failed", error: bodyFailedText }));
    fetchAttachments(emailId)
      .then((answer) => live && setAttachments(answer.ok ? attachmentsOf(answer.body) : []))
      .catch(() => live && setAttachments([]));
    return () => {
      live = false;
    };
  }, [emailId, active]);
  return { body, attachments };
}

// The open composer over a mail. `onSent` gets the success text to show.
export function ComposeDialog({
  texts,
  mail,
  open,
  body,
  attachments,
  onClose,
  onSent,
  onUnsentChange,
}: {
  texts: ComposeTexts;
  mail: ComposeMail;
  open: OpenComposer | null;
  body: BodyState;
  attachments: OriginalAttachment[] | null;
  onClose: () => void;
  onSent: (text: string) => void;
  onUnsentChange: (unsent: boolean) => void;
}) {
  if (open === null) return null;
  const { request } = open;
  if (request.kind === "reply") {
    return (
      <ReplyComposer
        key={open.key}
        texts={texts}
        target={mail}
        mode={request.mode}
        initial={request.initial}
        onClose={onClose}
        onSent={(mode) => onSent(mode === "reply_all" ? texts.repliedAll : texts.replySent)}
        onUnsentChange={onUnsentChange}
      />
    );
  }
  return (
    <ForwardComposer
      key={open.key}
      texts={texts}
      target={mail}
      original={mail.original}
      body={body}
      attachments={attachments}
      initial={request.initial}
      onClose={onClose}
      onSent={onSent}
      onUnsentChange={onUnsentChange}
    />
  );
}

// The inbox list's reply, reply-all and forward: the mail's detail is read first (a failure is
// shown and nothing opens, nor when the user may not act on the mail), then the composer opens
// without the detail pane. `onDone` gets the success text after a send, or null.
export function QuickCompose({
  texts,
  emailId,
  request,
  detailFailedText,
  bodyFailedText,
  onDone,
}: {
  texts: ComposeTexts;
  emailId: string;
  request: ComposeRequest;
  detailFailedText: string;
  bodyFailedText: string;
  onDone: (sentText: string | null) => void;
}) {
  const [mail, setMail] = useState<ComposeMail | null>(null);
  const done = useRef(onDone);
  done.current = onDone;
  const forwarding = request.kind === "forward";
  const source = useForwardSource(emailId, forwarding && mail !== null, bodyFailedText);

  useEffect(() => {
    let live = true;
    fetchMailDetail(emailId)
      .then((answer) => {
        if (!live) return;
        const found = answer.ok && answer.kind === "json" ? composeMailOf(answer.body as DetailAnswer) : null;
        if (found === null) {
          showNotice(errorOf(answer) || detailFailedText);
          done.current(null);
        } else if (!found.canAct) {
          done.current(null);
        } else {
          setMail(found);
        }
      })
      .catch(() => {
        if (!live) return;
        showNotice(detailFailedText);
        done.current(null);
      });
    return () => {
      live = false;
    };
  }, [emailId]);

  if (mail === null) {
    return (
      <div role="status" className="fixed inset-0 z-40 flex items-center justify-center bg-slate-900/20">
        <span className="flex items-center gap-2 rounded-lg bg-white px-4 py-2 text-sm text-slate-600 shadow">
          <Loader2 className="size-4 animate-spin" />
          {texts.loading}
        </span>
      </div>
    );
  }
  return (
    <ComposeDialog
      texts={texts}
      mail={mail}
      open={{ request, key: 1 }}
      body={source.body}
      attachments={source.attachments}
      onClose={() => onDone(null)}
      onSent={(text) => onDone(text)}
      onUnsentChange={() => {}}
    />
  );
}

export interface DetailCompose {
  // `answer`: the mail's detail answer when the caller has it at hand.
  request: (wanted: ComposeRequest, answer?: DetailAnswer | null) => void;
  reply: () => void;
  replyAll: () => void;
  forward: () => void;
  // The success line, the sent-messages list and the open composer, for the detail pane to place.
  element: ReactNode;
}

// The composers of one mail in the detail: the toolbar's buttons call `reply`, `replyAll` and
// `forward` (or `request`); the detail places `element`. The mail's detail answer is the one the
// detail already holds, or is read when a composer is asked for before it is there. The
// original's text and attachments are read when a forward opens.
export function useDetailCompose(
  texts: ComposeTexts,
  emailId: string,
  detail: DetailAnswer | null,
  options: { bodyFailedText: string; detailFailedText: string; version?: number; onSent?: () => void },
): DetailCompose {
  const composer = useComposer(texts);
  const [fetched, setFetched] = useState<{ emailId: string; mail: ComposeMail } | null>(null);
  const given = useMemo(() => (detail ? composeMailOf(detail) : null), [detail]);
  const mail = given?.emailId === emailId ? given : fetched?.emailId === emailId ? fetched.mail : null;
  const [reloadKey, setReloadKey] = useState(0);
  const [status, setStatus] = useState("");
  const forwarding = composer.open?.request.kind === "forward";
  const source = useForwardSource(emailId, forwarding && mail !== null, options.bodyFailedText);
  const latest = useRef({ mail, options });
  latest.current = { mail, options };

  useEffect(() => {
    setStatus("");
    composer.close();
  }, [emailId]);

  // Without the detail at hand, it is read here (the cache usually has it), so that the list
  // knows whether the user may act on the mail before any composer is asked for.
  const needsDetail = detail === null;
  useEffect(() => {
    if (!needsDetail || emailId === "") return;
    let live = true;
    fetchMailDetail(emailId)
      .then((answer) => {
        const found = answer.ok && answer.kind === "json" ? composeMailOf(answer.body as DetailAnswer) : null;
        if (live && found?.emailId === emailId)
          setFetched((now) => (now?.emailId === emailId ? now : { emailId, mail: found }));
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [emailId, needsDetail]);

  const request = useCallback(
    async (wanted: ComposeRequest, answerAtHand?: DetailAnswer | null) => {
      const handed = answerAtHand ? composeMailOf(answerAtHand) : null;
      if (handed?.emailId === emailId) {
        latest.current.mail = handed;
        setFetched({ emailId, mail: handed });
      } else if (latest.current.mail === null) {
        // Asked before the detail is there: read it, as the list's quick action does.
        const answer = await fetchMailDetail(emailId).catch(() => null);
        const found = answer?.ok && answer.kind === "json" ? composeMailOf(answer.body as DetailAnswer) : null;
        if (found === null) {
          showNotice(errorOf(answer) || latest.current.options.detailFailedText);
          return;
        }
        setFetched({ emailId, mail: found });
      }
      await composer.request(wanted);
    },
    [emailId, composer.request],
  );

  const element = (
    <>
      {status !== "" && (
        <p
          role="status"
          data-testid="compose-status"
          className="mt-3 rounded-lg bg-emerald-50 px-3 py-2 text-sm text-emerald-700"
        >
          {status}
        </p>
      )}
      <SentMessagesList
        texts={texts}
        emailId={emailId}
        reloadKey={reloadKey + (options.version ?? 0)}
        canAct={mail?.canAct ?? false}
        onResend={(record) => void request(resendRequest(record))}
      />
      {mail !== null && (
        <ComposeDialog
          texts={texts}
          mail={mail}
          open={composer.open}
          body={source.body}
          attachments={source.attachments}
          onClose={composer.close}
          onSent={(text) => {
            composer.close();
            setStatus(text);
            setReloadKey((key) => key + 1);
            latest.current.options.onSent?.();
          }}
          onUnsentChange={composer.setUnsent}
        />
      )}
    </>
  );
  const requestNow = useCallback(
    (wanted: ComposeRequest, answer?: DetailAnswer | null) => void request(wanted, answer),
    [request],
  );
  return {
    request: requestNow,
    reply: () => void request({ kind: "reply", mode: "reply" }),
    replyAll: () => void request({ kind: "reply", mode: "reply_all" }),
    forward: () => void request({ kind: "forward" }),
    element,
  };
}
