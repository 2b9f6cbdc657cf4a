import { ChevronDown } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { Link, useNavigate } from "react-router-dom";
import type { Language } from "../../../bridge/language";
import { showToast } from "../../../frame/toasts";
import { useLanguage, useTexts } from "../../../i18n/LanguageProvider";
import { openFeedbackChat } from "../../feedback/FeedbackChatHost";
import { feedbackTexts } from "../../feedback/texts";
import { batchState, createAutoRuleFor, listAutoRules, senderWaiting, setState } from "../actionRequests";
import type { DetailReply } from "../InboxDetail";
import type { HandlingCardProps } from "../slots";
import {
  type AutoRule,
  groupScopeOf,
  handleable,
  hasSenderRule,
  menuEntries,
  type PanelInput,
  type PanelItem,
  panelButtons,
  reasonText,
  type Run,
  runSenderRule,
  type Work,
} from "./rules";
import type { HandlingTexts } from "./texts";
import type { WorksTexts } from "../../works/texts";
import { useSpaceTimeZone } from "../../works/spaceZone";
import { due_time_text } from "../../works/workUtils";

export function panelInput(
  item: PanelItem,
  detail: DetailReply | null,
  canAct: boolean,
  canManageTeam: boolean,
  personal: boolean,
): PanelInput {
  return {
    item,
    run: (detail?.run as Run | null | undefined) ?? null,
    canAct,
    canManageTeam,
    isOwner: detail?.permissions?.isOwner === true,
    related: (detail?.relatedEmails ?? []) as PanelItem[],
    work: (detail?.work as Work | null | undefined) ?? null,
    personal,
  };
}

type Form = "no_action" | "done" | "close" | "sender" | null;

const button =
  "rounded border border-slate-200 bg-white px-2 py-1 text-xs text-slate-700 hover:bg-slate-50 disabled:opacity-50";
const primary = "rounded bg-emerald-600 px-2 py-1 text-xs font-medium text-white disabled:opacity-50";

// The mail's handling state, why it is there, and the actions that make sense for it.
export function HandlingPanel({
  item,
  detail,
  canAct,
  canManageTeam,
  personal,
  busy,
  onAction,
  onCancelRun,
  onChanged,
}: HandlingCardProps) {
  const allTexts = useTexts();
  const texts = allTexts.inbox.handling;
  const worksTexts = allTexts.works;
  const { language } = useLanguage();
  const navigate = useNavigate();
  const [form, setForm] = useState<Form>(null);
  const [text, setText] = useState("");
  const [warning, setWarning] = useState("");
  const [scope, setScope] = useState<"matter" | "email">("matter");
  const [menuOpen, setMenuOpen] = useState(false);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState("");
  const menuButton = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    setForm(null);
    setMenuOpen(false);
    setError("");
  }, [item.id]);
  if (!canAct) return null;

  const input = panelInput(item as PanelItem, detail, canAct, canManageTeam, personal);
  const buttons = panelButtons(input);
  const group = groupScopeOf(input);
  const run = input.run;
  const disabled = busy || running;

  const open = (next: Form) => {
    setText("");
    setWarning("");
    setScope("matter");
    setError("");
    setForm((current) => (current === next ? null : next));
  };
  // One request at a time: a second click while one runs sends nothing.
  const act = async (action: string, fields: Record<string, unknown> = {}) => {
    if (running || busy) return;
    setRunning(true);
    setError("");
    try {
      const offer = feedbackOffer(action);
      const result = await (offer ? onAction(action, fields, offer) : onAction(action, fields));
      if (result.ok) setForm(null);
      else setError(result.error ?? "");
    } finally {
      setRunning(false);
    }
  };
  // In the personal space, reopening a mail marked no action and confirming "no action" offer to
  // tell the AI that mails like this one should be handled that way from now on.
  const feedbackOffer = (action: string) => {
    if (!personal) return undefined;
    const kind = action === "no_action" ? "skip" : action === "reopen" && item.handlingState === "no_action" ? "handle" : null;
    if (kind === null) return undefined;
    const target = { emailId: item.id, subject: item.subject ?? "", intent: { kind } as const };
    return { label: feedbackTexts(language).offers[kind], run: () => openFeedbackChat(target) };
  };
  const scoped = (fields: Record<string, unknown>) => (group?.choice ? { ...fields, scope } : fields);
  const reasonField = () => (text.trim() ? { reason: text.trim() } : {});
  const unfinished = (item as PanelItem).workflow?.stages?.filter(
    (stage) => !["done", "completed", "skipped"].includes(stage.state ?? ""),
  );

  const state = item.displayState ?? item.handlingState ?? "";
  const reason = reasonText(texts, item.stateReason, personal);
  const doneSource = item.doneSource ? (texts.doneSources[item.doneSource] ?? item.doneSource) : "";
  // A manual close writes its reason in the done source's own words ("人工标为已完成"): the header
  // says it once.
  const sourceShown = doneSource !== "" && !reason.startsWith(doneSource) ? doneSource : "";
  const runNo = run?.alert_no ?? "";

  return (
    <section data-testid="handling-panel" aria-label={texts.label} className="mt-4 rounded-lg border border-slate-200 p-3 text-sm">
      <div className="flex flex-wrap items-center gap-2">
        <span data-testid="handling-state" className="rounded bg-slate-100 px-2 py-0.5 text-xs font-medium text-slate-700">
          {texts.states[state] ?? state}
        </span>
        {(reason || sourceShown) && (
          <span className="text-xs text-slate-500">{[reason, sourceShown].filter(Boolean).join(" · ")}</span>
        )}
      </div>
      {input.work && <WorkCard work={input.work} texts={texts} works={worksTexts} language={language} />}
      <div className="mt-2 flex flex-wrap items-center gap-2">
        {buttons.map((which) => {
          switch (which) {
            case "confirm_skip":
              return (
                <button key={which} type="button" className={primary} disabled={disabled} onClick={() => void act("no_action")}>
                  {texts.confirmSkip}
                </button>
              );
            case "needs_action":
              return (
                <button key={which} type="button" className={button} disabled={disabled} onClick={() => void act("reopen")}>
                  {texts.needsAction}
                </button>
              );
            case "done_form":
              return (
                <button key={which} type="button" className={button} disabled={disabled} aria-expanded={form === "done"} onClick={() => open("done")}>
                  {texts.markDone}
                </button>
              );
            case "no_action_form":
              return (
                <button key={which} type="button" className={button} disabled={disabled} aria-expanded={form === "no_action"} onClick={() => open("no_action")}>
                  {texts.noAction}
                </button>
              );
            case "reopen":
              return (
                <button key={which} type="button" className={button} disabled={disabled} onClick={() => void act("reopen")}>
                  {item.handlingState === "done" ? texts.reopen : texts.needsAction}
                </button>
              );
            case "close_form":
              return (
                <button key={which} type="button" className={button} disabled={disabled} aria-expanded={form === "close"} onClick={() => open("close")}>
                  {texts.closeRun(runNo)}
                </button>
              );
            case "reopen_run":
              return (
                <button key={which} type="button" className={button} disabled={disabled} onClick={() => void act("reopen")}>
                  {texts.reopenRun}
                </button>
              );
            case "more":
              return (
                <div key={which} className="relative">
                  <button
                    ref={menuButton}
                    type="button"
                    className={`${button} flex items-center gap-1`}
                    aria-haspopup="menu"
                    aria-expanded={menuOpen}
                    onClick={() => setMenuOpen((o) => !o)}
                  >
                    {texts.more}
                    <ChevronDown className="size-3.5" />
                  </button>
                  {menuOpen && (
                    <div
                      role="menu"
                      className="absolute left-0 z-30 mt-1 w-72 rounded-lg border border-slate-200 bg-white py-1 shadow-lg"
                      onKeyDown={(event) => {
                        if (event.key !== "Escape") return;
                        setMenuOpen(false);
                        menuButton.current?.focus();
                      }}
                    >
                      {menuEntries(input).map((entry) => (
                        <button
                          key={entry}
                          type="button"
                          role="menuitem"
                          autoFocus={entry === menuEntries(input)[0]}
                          className="block w-full px-3 py-1.5 text-left text-sm hover:bg-slate-50"
                          onClick={() => {
                            setMenuOpen(false);
                            if (entry === "label_rule")
                              navigate(`/mail-workflow?${new URLSearchParams({ labelKey: item.labels![0]!, new: "1" })}`);
                            else open("sender");
                          }}
                        >
                          {entry === "label_rule" ? texts.labelRule : texts.senderRule}
                        </button>
                      ))}
                    </div>
                  )}
                </div>
              );
            case "owner_note":
              return (
                <p key={which} className="text-xs text-slate-500">
                  {texts.ownerNote}
                </p>
              );
          }
        })}
      </div>
      {(form === "no_action" || form === "done") && (
        <div data-testid="handling-form" className="mt-3 space-y-2">
          <ScopeControl texts={texts} group={group} scope={scope} setScope={setScope} />
          <input
            type="text"
            aria-label={form === "done" ? texts.noteOptional : texts.reasonOptional}
            placeholder={form === "done" ? texts.noteOptional : texts.reasonOptional}
            value={text}
            onChange={(event) => setText(event.target.value)}
            className="w-full rounded border border-slate-300 px-2 py-1"
          />
          <button
            type="button"
            className={primary}
            disabled={disabled}
            onClick={() => void act(form, scoped(reasonField()))}
          >
            {form === "done" ? texts.confirmDone : texts.noAction}
          </button>
        </div>
      )}
      {form === "close" && (
        <div data-testid="close-form" className="mt-3 space-y-2">
          <textarea
            aria-label={texts.noteRequired}
            placeholder={texts.noteRequired}
            value={text}
            onChange={(event) => {
              setText(event.target.value);
              setWarning("");
            }}
            className="w-full rounded border border-slate-300 px-2 py-1"
          />
          <p className="text-xs text-slate-500">{texts.closeExplain}</p>
          {warning && (
            <p role="alert" className="text-xs text-amber-700">
              {warning}
            </p>
          )}
          <div className="flex gap-2">
            <button type="button" className={button} onClick={() => setForm(null)}>
              {texts.back}
            </button>
            <button
              type="button"
              className={button}
              disabled={disabled || text.trim() === "" || !run?.id}
              onClick={async () => {
                if (running) return;
                setRunning(true);
                const result = await onCancelRun(run!.id!, text.trim());
                setRunning(false);
                if (result.ok) setForm(null);
                else setError(result.error ?? "");
              }}
            >
              {texts.wontDo}
            </button>
            <button
              type="button"
              className={primary}
              disabled={disabled || text.trim() === ""}
              onClick={() => {
                if (warning === "" && unfinished && unfinished.length > 0) {
                  setWarning(
                    texts.unfinished(unfinished.length, unfinished.map((s) => s.label ?? "").join(texts.nameJoin)),
                  );
                  return;
                }
                void act("done", { reason: text.trim() });
              }}
            >
              {warning ? texts.closeAnyway : texts.confirmDone}
            </button>
          </div>
        </div>
      )}
      {form === "sender" && item.senderAddress && (
        <SenderRuleForm
          texts={texts}
          input={input}
          address={item.senderAddress}
          disabled={disabled}
          setRunning={setRunning}
          onDone={(notice, failure) => {
            setForm(null);
            if (failure) setError(failure);
            onChanged();
            if (notice) showToast(notice, failure ? "warning" : "success", { lifetimeMs: failure ? 10_000 : 6_000 });
          }}
        />
      )}
      {error && (
        <p role="alert" className="mt-2 text-xs text-rose-700">
          {error}
        </p>
      )}
    </section>
  );
}

// A work's state in the words the works page uses for it.
function workStateText(status: string, works: WorksTexts): string {
  if (status === "todo") return works.side.todo;
  if (status === "done") return works.closed.done;
  if (status === "dismissed") return works.closed.dismissed;
  return "";
}

function WorkCard({ work, texts, works, language }: { work: Work; texts: HandlingTexts; works: WorksTexts; language: Language }) {
  const state = work.status ? workStateText(work.status, works) : "";
  const due = due_time_text(work.dueAt, language, useSpaceTimeZone());
  return (
    <div data-testid="work-card" className="mt-2 rounded bg-slate-50 px-2 py-1.5 text-xs text-slate-700">
      <span className="text-slate-400">{texts.work} </span>
      {work.id ? (
        <Link className="font-medium text-emerald-700 hover:underline" to={`/works?work=${encodeURIComponent(work.id)}`}>
          {work.title || "—"}
        </Link>
      ) : (
        <span className="font-medium">{work.title || "—"}</span>
      )}
      {state && <span className="ml-2">{state}</span>}
      {due && <span className="ml-2 rounded bg-amber-50 px-1 text-amber-700">{texts.due(due)}</span>}
      {work.suggestClose && work.suggestCloseReason && <p className="mt-1 text-slate-500">{work.suggestCloseReason}</p>}
    </div>
  );
}

function ScopeControl({
  texts,
  group,
  scope,
  setScope,
}: {
  texts: HandlingTexts;
  group: ReturnType<typeof groupScopeOf>;
  scope: "matter" | "email";
  setScope: (scope: "matter" | "email") => void;
}) {
  if (group === null) return null;
  if (!group.choice) return <p className="text-xs text-slate-500">{texts.noChoice(group.count)}</p>;
  const whole = group.kind === "conversation" ? texts.wholeConversation(group.count) : texts.wholeMatter(group.count);
  return (
    <fieldset data-testid="scope-control" className="space-y-1 text-xs">
      <legend className="font-medium text-slate-700">{texts.scope}</legend>
      <label className="mr-3 inline-flex items-center gap-1">
        <input type="radio" name="handling-scope" checked={scope === "matter"} onChange={() => setScope("matter")} />
        {whole}
      </label>
      <label className="inline-flex items-center gap-1">
        <input type="radio" name="handling-scope" checked={scope === "email"} onChange={() => setScope("email")} />
        {texts.thisOnly}
      </label>
      <p className="text-slate-500">{texts.hints[group.kind]![scope]}</p>
    </fieldset>
  );
}

function SenderRuleForm({
  texts,
  input,
  address,
  disabled,
  setRunning,
  onDone,
}: {
  texts: HandlingTexts;
  input: PanelInput;
  address: string;
  disabled: boolean;
  setRunning: (running: boolean) => void;
  onDone: (notice: string, failure: string) => void;
}) {
  const [counts, setCounts] = useState<{ count: number; skipped: number } | null>(null);
  const [exists, setExists] = useState(false);
  const [readError, setReadError] = useState("");
  const [waiting, setWaiting] = useState(true);
  const [working, setWorking] = useState(false);
  const [error, setError] = useState("");
  useEffect(() => {
    let live = true;
    void Promise.all([senderWaiting(address), listAutoRules()]).then(([count, rules]) => {
      if (!live) return;
      if (count.status >= 200 && count.status <= 299 && count.body) {
        setCounts({ count: count.body.count ?? 0, skipped: count.body.skipped ?? 0 });
      } else {
        setCounts({ count: 0, skipped: 0 });
        setReadError(texts.countFailed);
      }
      if (rules.status >= 200 && rules.status <= 299) setExists(hasSenderRule((rules.body?.rules ?? []) as AutoRule[], address));
    });
    return () => {
      live = false;
    };
  }, [address, texts]);
  const item = input.item;
  const mine = handleable(item.handlingState);
  const flow = item.mailWorkflow;
  const withRun = !!flow && flow.runType === "assignment" && flow.status === "pending";
  const nothingLeft = !mine && (counts?.count ?? 0) === 0;
  const submit = async () => {
    setWorking(true);
    setRunning(true);
    setError("");
    const result = await runSenderRule(
      texts,
      {
        createRule: () => createAutoRuleFor(item.id),
        markThis: mine ? () => setState(item.id, "no_action") : null,
        confirmWaiting:
          waiting && (counts?.count ?? 0) > 0 ? () => batchState({ action: "confirm_sender", senderAddress: address }) : null,
      },
      withRun,
    );
    setWorking(false);
    setRunning(false);
    if (!result.ok) {
      setError(result.error);
      return;
    }
    onDone(result.notice, result.error);
  };
  return (
    <div data-testid="sender-rule-form" className="mt-3 space-y-2 text-xs">
      {counts === null ? (
        <p className="text-slate-500">{texts.counting}</p>
      ) : (
        <>
          <p>{exists ? texts.ruleExisting(address) : texts.ruleNew(address)}</p>
          <p className="text-slate-500">{texts.ruleOff}</p>
          <p className="font-medium">{texts.received}</p>
          {mine && <p>{withRun ? texts.thisMailRun(flow?.assignee ?? "", flow?.name ?? "") : texts.thisMail}</p>}
          {counts.count > 0 && (
            <label className="flex items-center gap-1">
              <input type="checkbox" checked={waiting} onChange={(event) => setWaiting(event.target.checked)} />
              {texts.waiting(counts.count)}
            </label>
          )}
          {counts.skipped > 0 && <p className="text-slate-500">{texts.skipped(counts.skipped)}</p>}
          {readError && <p className="text-amber-700">{readError}</p>}
        </>
      )}
      {error && (
        <p role="alert" className="text-rose-700">
          {error}
        </p>
      )}
      <button
        type="button"
        className={primary}
        disabled={disabled || working || counts === null || (exists && nothingLeft)}
        onClick={() => void submit()}
      >
        {working ? texts.working : exists ? texts.handleExisting : texts.createRule}
      </button>
    </div>
  );
}
