// The personal feedback chat ("AI 判错了"): the user talks a wrong decision of the AI about one
// mail over, edits the proposed plan, tries it and applies it. The dialog keeps the whole
// conversation, the plan and the trial; the back end keeps nothing between requests. Answers that
// arrive after a newer trial, a new plan or the closing are dropped. Everything the AI or the
// gateway says is shown as text, never as markup.
import { UserRound } from "lucide-react";
import { useCallback, useContext, useEffect, useRef, useState } from "react";
import { requestRaw } from "../../bridge/jsonRequest";
import { ShellDataContext, shellUserName } from "../../frame/shellData";
import { useLanguage } from "../../i18n/LanguageProvider";
import { ChatCloseButton, ChatComposer, ChatWorking } from "../labels/ChatParts";
import { ModalFrame } from "../labels/ModalFrame";
import {
  LatestRequest,
  canConfirm,
  canTry,
  confirmBody,
  introMessages,
  issueOf,
  previewBody,
  proposalKey,
  readProposal,
  readTrial,
  readView,
  trialCurrent,
  type ChatMessage,
  type ChatView,
  type FeedbackIntent,
  type Proposal,
  type StoredTrial,
} from "./feedbackChat";
import { DonePanel, PlanPanel, TrialPanel } from "./FeedbackPanels";
import { feedbackTexts } from "./texts";

export type { FeedbackIntent } from "./feedbackChat";

export interface FeedbackChatDialogProps {
  open: boolean;
  emailId: string;
  subject: string;
  intent: FeedbackIntent;
  onClose: () => void;
  // Called after a plan was applied, so that the opener reloads its list.
  onChanged?: () => void;
}

const chatPath = "/api/works/feedback-chat";
// The chat route keeps each message's first 500 characters.
const messageChars = 500;

interface Reply {
  ok: boolean;
  data: Record<string, unknown>;
}

// A request that throws counts as failed with an empty reply; a body that is not JSON reads as {}.
async function post(path: string, body: unknown): Promise<Reply> {
  const reply = await requestRaw("POST", path, body);
  if (reply === null) return { ok: false, data: {} };
  return { ok: reply.status >= 200 && reply.status < 300, data: reply.body ?? {} };
}

const errorOf = (reply: Reply, fallback: string) =>
  typeof reply.data.error === "string" && reply.data.error !== "" ? reply.data.error : fallback;

const usable = (reply: Reply) => reply.ok && typeof reply.data.reply === "string";

const textsOf = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];

export function FeedbackChatDialog({ open, emailId, subject, intent, onClose, onChanged }: FeedbackChatDialogProps) {
  const { language } = useLanguage();
  const t = feedbackTexts(language);
  const shell = useContext(ShellDataContext);
  const userName = shell ? shellUserName(shell) : null;
  const [messages, setMessages] = useState<ChatMessage[]>([]);
  const [replies, setReplies] = useState<string[]>([]);
  const [view, setView] = useState<ChatView | null>(null);
  const [proposal, setProposal] = useState<Proposal | null>(null);
  const [trial, setTrial] = useState<StoredTrial | null>(null);
  const [loading, setLoading] = useState(true);
  const [sending, setSending] = useState(false);
  const [trialing, setTrialing] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [error, setError] = useState("");
  const [done, setDone] = useState<{ issue: "handling" | "label"; notices: string[] } | null>(null);
  const [input, setInput] = useState("");
  // Trials count by request number; chat turns and the confirm only while the dialog is open.
  const trials = useRef(new LatestRequest());
  const chats = useRef(new LatestRequest());
  const listEnd = useRef<HTMLDivElement>(null);
  const busy = sending || confirming;

  const dropPlan = useCallback(() => {
    trials.current.drop();
    setProposal(null);
    setTrial(null);
    setTrialing(false);
  }, []);

  const runTrial = useCallback(
    async (plan: Proposal, mailView: ChatView) => {
      const requests = trials.current;
      const number = requests.next();
      setTrialing(true);
      setError("");
      const key = proposalKey(plan);
      const reply = await post(`${chatPath}/preview`, previewBody(emailId, plan, mailView));
      if (!requests.counts(number)) return;
      setTrialing(false);
      if (reply.ok) {
        setTrial({ key, result: readTrial(reply.data) });
        return;
      }
      setError(errorOf(reply, t.fallback));
      if (reply.data.code === "rules_changed") dropPlan();
    },
    [emailId, t.fallback, dropPlan],
  );

  // A turn's answer: the reply joins the conversation; a proposal replaces the plan (dropping any
  // trial still on its way) and is tried at once when it can be.
  const applyTurn = useCallback(
    (sent: ChatMessage[], data: Record<string, unknown>) => {
      setMessages([...sent, { role: "assistant", content: data.reply as string }]);
      setReplies(textsOf(data.replies));
      const mailView = readView(data);
      setView(mailView);
      const next = readProposal(data.proposal);
      if (!next) return;
      dropPlan();
      setProposal(next);
      if (canTry(next, mailView)) void runTrial(next, mailView);
    },
    [dropPlan, runTrial],
  );

  // Opening: the intro shows at once and goes with the first request.
  useEffect(() => {
    if (!open) return;
    const requests = new LatestRequest();
    chats.current = requests;
    trials.current = new LatestRequest();
    const intro = introMessages(intent, t);
    setMessages(intro);
    setReplies([]);
    setView(null);
    setProposal(null);
    setTrial(null);
    setDone(null);
    setError("");
    setLoading(true);
    const number = requests.next();
    void post(chatPath, { emailId, messages: intro, issue: issueOf(intent) }).then((reply) => {
      if (!requests.counts(number)) return;
      setLoading(false);
      if (usable(reply)) {
        applyTurn(intro, reply.data);
        return;
      }
      setMessages([intro[0]]);
      setReplies([intro[1].content]);
      setError(errorOf(reply, t.fallback));
    });
    return () => {
      requests.close();
      trials.current.close();
    };
    // One conversation per opening; a change of language does not restart it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, emailId]);

  useEffect(() => {
    listEnd.current?.scrollIntoView?.({ block: "end" });
  }, [messages, sending, proposal?.issue, trial, done, error]);

  const close = useCallback(() => {
    if (busy) return;
    chats.current.close();
    trials.current.close();
    onClose();
  }, [busy, onClose]);

  const send = async (raw: string) => {
    const text = raw.trim();
    if (text === "" || sending || confirming || loading) return;
    const before = messages;
    const sent: ChatMessage[] = [...before, { role: "user", content: text }];
    setMessages(sent);
    setReplies([]);
    setSending(true);
    setError("");
    const requests = chats.current;
    const number = requests.next();
    const reply = await post(chatPath, { emailId, messages: sent, issue: issueOf(intent) });
    if (!requests.counts(number)) return;
    setSending(false);
    if (usable(reply)) {
      applyTurn(sent, reply.data);
      setInput("");
      return;
    }
    setMessages(before);
    setError(errorOf(reply, t.fallback));
  };

  const confirm = async () => {
    if (!proposal || !view || confirming) return;
    setConfirming(true);
    setError("");
    const requests = chats.current;
    const number = requests.next();
    const reply = await post(`${chatPath}/confirm`, confirmBody(emailId, proposal, view));
    if (!requests.counts(number)) return;
    setConfirming(false);
    if (reply.ok) {
      setDone({ issue: proposal.issue, notices: textsOf(reply.data.notices) });
      onChanged?.();
      return;
    }
    setError(errorOf(reply, t.fallback));
    if (reply.data.code === "rules_changed") dropPlan();
  };

  if (!open) return null;
  const current = trialCurrent(proposal, trial);
  const confirmable = canConfirm({ proposal, view, trial, busy, trialing });
  const blocked = busy || loading;

  return (
    <ModalFrame label={t.title} busy={busy} onClose={close} lockScroll className="flex max-h-[90vh] w-[40rem] flex-col rounded-xl bg-white shadow-xl">
      <div className="flex items-start justify-between gap-3 border-b border-slate-200 px-4 py-3">
        <div className="min-w-0">
          <h2 className="text-base font-semibold">{t.title}</h2>
          <p className="truncate text-xs text-slate-500">{subject}</p>
        </div>
        <ChatCloseButton label={t.close} disabled={busy} onClose={close} />
      </div>
      <div className="min-h-0 flex-1 space-y-3 overflow-y-auto px-4 py-3" data-testid="feedback-chat">
        {messages.map((message, i) => (
          <div key={i} className={`flex items-end gap-2 ${message.role === "user" ? "justify-end" : "justify-start"}`}>
            <p
              data-role={message.role}
              className={`max-w-[80%] whitespace-pre-wrap break-words rounded-lg px-3 py-2 text-sm ${
                message.role === "user" ? "bg-emerald-600 text-white" : "bg-slate-100 text-slate-800"
              }`}
            >
              {message.content}
            </p>
            {message.role === "user" && (
              <span className="flex size-7 shrink-0 items-center justify-center rounded-full bg-slate-200 text-slate-600" title={userName ?? undefined}>
                <UserRound className="size-4" />
              </span>
            )}
          </div>
        ))}
        {(sending || loading) && <ChatWorking text={t.input.thinking} />}
        {proposal && view && !done && (
          <PlanPanel proposal={proposal} view={view} texts={t} disabled={confirming} onChange={setProposal} />
        )}
        {proposal && view && !done && canTry(proposal, view) && (
          <TrialPanel
            proposal={proposal}
            result={trial?.result ?? null}
            current={current}
            trialing={trialing}
            confirming={confirming}
            confirmable={confirmable}
            texts={t}
            onTry={() => void runTrial(proposal, view)}
            onConfirm={() => void confirm()}
          />
        )}
        {done && <DonePanel issue={done.issue} notices={done.notices} texts={t} onOk={close} />}
        {error !== "" && (
          <p role="alert" className="rounded bg-rose-50 p-2 text-sm text-rose-700">
            {error}
          </p>
        )}
        <div ref={listEnd} />
      </div>
      {!done && (
        <div className="space-y-2 border-t border-slate-200 px-4 py-3">
          {replies.length > 0 && (
            <div className="flex flex-wrap gap-1.5">
              {replies.map((reply) => (
                <button
                  key={reply}
                  type="button"
                  className="rounded-full border border-slate-300 px-2.5 py-0.5 text-xs hover:bg-slate-50 disabled:opacity-50"
                  disabled={blocked}
                  onClick={() => void send(reply)}
                >
                  {reply}
                </button>
              ))}
            </div>
          )}
          <ChatComposer
            value={input}
            maxLength={messageChars}
            placeholder={t.input.placeholder}
            sendLabel={t.input.send}
            disabled={blocked}
            onChange={setInput}
            onSend={(text) => void send(text)}
          />
        </div>
      )}
    </ModalFrame>
  );
}
