import { ArrowLeft, LoaderCircle } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Link } from "react-router-dom";
import { useTexts } from "../../i18n/LanguageProvider";
import { build_plan_preview, type PlanBaseLabel } from "./adjustPlan";
import { adjustTurnFrom, publish_adjust_plan, request_label_adjust_turn } from "./adjustRequests";
import { ChatBubble, ChatCloseButton, ChatComposer, ChatWorking } from "./ChatParts";
import { ModalFrame } from "./ModalFrame";
import { PlanPreview } from "./PlanPreview";
import { type JsonReply, replyError, request_json } from "./requestJson";
import {
  draftEdited,
  firstSuggestion,
  handOverMessages,
  initialRuleOptimizeState,
  type LabelRuleSuggestion,
  openingText,
  publishChoice,
  refreshFailedText,
  restartText,
  reviewable,
  reviewVisible,
  type RuleChatMessage,
  type RuleOptimizeAction,
  ruleInputLimit,
  ruleOptimizeReducer,
  ruleTurnFrom,
  structureBoxVisible,
  structureRequestText,
} from "./ruleOptimize";

const descriptionLimit = 500;
const examplesLimit = 2000;
const conflictStatus = 409;

export interface StructurePublished {
  refreshed: boolean;
  focusExists: boolean;
}

export interface RuleOptimizeDialogProps {
  labelKey: string;
  labelName: string;
  // The host's catalogue: names of evidence labels, the preview's ground and the baseline.
  labels: PlanBaseLabel[];
  onAccepted: () => void;
  // The host reloads its catalogue and selects the focus label, else the follow-up label.
  onStructurePublished: (
    applied: number,
    close: boolean,
    focusKey: string,
    followUpKey: string,
  ) => Promise<StructurePublished>;
  onClose: () => void;
}

// A chat with the AI about one label's rule, its draft for review, and the structure discussion
// the same window switches to when the AI finds that the catalogue's structure is the trouble.
export function RuleOptimizeDialog({
  labelKey,
  labelName,
  labels,
  onAccepted,
  onStructurePublished,
  onClose,
}: RuleOptimizeDialogProps) {
  const texts = useTexts().labels;
  const t = texts.rule;
  const [state, setState] = useState(initialRuleOptimizeState);
  // Handlers read the state as the last step left it, before React renders it.
  const live = useRef(state);
  const act = useCallback((action: RuleOptimizeAction) => {
    live.current = ruleOptimizeReducer(live.current, action);
    setState(live.current);
  }, []);
  const props = useRef({ labels, onAccepted, onStructurePublished, onClose, t });
  props.current = { labels, onAccepted, onStructurePublished, onClose, t };
  const opened = useRef(false);
  const body = useRef<HTMLDivElement>(null);

  const stateTexts = {
    restartBoundary: t.restartBoundary,
    regenerate: t.regenerate,
    rejected: t.rejected,
    rejectedBody: t.rejectedBody,
  };
  const failure = (reply: JsonReply) => (reply.status === 0 ? t.networkFailed : replyError(reply, t.failed));

  const listSuggestions = async (): Promise<LabelRuleSuggestion | null> => {
    const reply = await request_json(`/api/email-labels/rule-suggestions?labelKey=${encodeURIComponent(labelKey)}`);
    return reply.ok ? firstSuggestion(reply.data) : null;
  };

  const ruleTurn = async (given: string, history: RuleChatMessage[], hidden: boolean) => {
    const text = given.trim();
    if (text === "" || live.current.sending || live.current.busy) return;
    act({ type: "ruleSent", history, text, hidden });
    const reply = await request_json(`/api/email-labels/${encodeURIComponent(labelKey)}/optimize`, "POST", {
      messages: live.current.ruleMessages,
    });
    if (!reply.ok) {
      act({ type: "ruleFailed", history, text, hidden, error: failure(reply) });
      return;
    }
    const answer = ruleTurnFrom(reply.data);
    act({ type: "ruleAnswered", answer });
    if (answer.stale) return;
    const listed = await listSuggestions();
    act({ type: "ruleSettled", suggestion: listed ?? answer.suggestion, ready: answer.ready });
  };

  useEffect(() => {
    // Once per opened dialog, also when the effect runs twice in development.
    if (opened.current) return;
    opened.current = true;
    void (async () => {
      const first = await listSuggestions();
      if (first !== null && reviewable(first)) {
        act({ type: "openedOnDraft", suggestion: first, texts: stateTexts });
        return;
      }
      if (first !== null) act({ type: "current", suggestion: first });
      await ruleTurn(openingText, [], true);
    })();
    // The opening reads what it needs through refs and the key, which a dialog keeps.
  }, []);

  const decide = async (accept: boolean) => {
    const now = live.current;
    if (now.suggestion === null || now.busy || now.sending) return;
    act({ type: "decisionStarted" });
    const reply = await request_json(
      `/api/email-labels/rule-suggestions/${encodeURIComponent(now.suggestion.id)}`,
      "POST",
      accept
        ? { action: "accept", proposedDescription: now.editedDescription, proposedExamples: now.editedExamples }
        : { action: "reject" },
    );
    if (!reply.ok) {
      act({ type: "decisionFailed", error: failure(reply) });
      return;
    }
    if (accept) {
      act({ type: "accepted" });
      props.current.onAccepted();
      props.current.onClose();
      return;
    }
    act({ type: "rejected", texts: stateTexts });
  };

  const structureTurn = async (given: string, history: RuleChatMessage[], hidden = false) => {
    const text = given.trim();
    if (text === "" || live.current.sending || live.current.busy) return;
    act({ type: "structureSent", history, text, hidden, labels: props.current.labels });
    const reply = await request_label_adjust_turn(live.current.structureMessages, live.current.plan);
    const turn = reply.ok ? adjustTurnFrom(reply.data) : null;
    if (turn === null) {
      act({ type: "structureFailed", history, text, error: failure(reply) });
      return;
    }
    act({ type: "structureAnswered", ...turn });
  };

  const enterStructure = async () => {
    if (live.current.sending || live.current.busy) return;
    act({ type: "enterStructure" });
    // An earlier structure discussion resumes as it was.
    if (live.current.structureMessages.length > 0) return;
    await structureTurn(structureRequestText, handOverMessages(live.current, labelName), true);
  };

  const publish = async () => {
    const now = live.current;
    if (now.plan === null || now.selection.length === 0 || now.sending || now.busy) return;
    act({ type: "publishStarted" });
    const { operations, followUpKey } = publishChoice(now.plan, now.selection, labelKey);
    const outcome = await publish_adjust_plan(now.baseline, operations, "rule_optimize_structure", {
      networkFailed: t.networkFailed,
      publishFailed: t.publishFailed,
    });
    if (!outcome.ok) {
      const conflict = outcome.status === conflictStatus;
      // The catalogue moved under the plan: the host reloads, and the next structure turn takes
      // its baseline from the reloaded catalogue.
      if (conflict) await props.current.onStructurePublished(0, false, labelKey, labelKey);
      act({ type: "publishFailed", error: outcome.error, conflict });
      return;
    }
    act({ type: "published" });
    const result = await props.current.onStructurePublished(outcome.applied, true, labelKey, followUpKey);
    if (!result.refreshed) {
      act({ type: "publishSettled", error: refreshFailedText });
      return;
    }
    act({ type: "publishSettled", error: "" });
    if (!result.focusExists) {
      props.current.onClose();
      return;
    }
    act({ type: "restart" });
    await ruleTurn(restartText, [], true);
  };

  const send = (text: string) => {
    if (live.current.mode === "rule") void ruleTurn(text, live.current.ruleMessages, false);
    else void structureTurn(text, live.current.structureMessages);
  };

  useEffect(() => {
    const area = body.current;
    if (area && typeof area.scrollTo === "function") area.scrollTo({ top: area.scrollHeight, behavior: "smooth" });
  }, [state.ruleMessages, state.sending, state.plan, state.structureMessages, state.suggestion]);

  const preview = useMemo(() => {
    if (state.plan === null || state.plan.operations.length === 0) return null;
    const ground = state.baseline.length > 0 ? state.baseline : labels;
    return build_plan_preview(ground, state.plan.operations);
  }, [state.plan, state.baseline, labels]);

  const locked = state.sending || state.busy;
  const rule = state.mode === "rule";
  const messages = (rule ? state.ruleMessages : state.structureMessages).filter((m) => !m.hidden);
  const replies = rule ? state.ruleReplies : state.structureReplies;
  const suggestion = state.suggestion;
  const nameOf = (key: string) => labels.find((label) => label.key === key)?.name ?? key;
  const names = (keys: string[]) => (keys.length === 0 ? "—" : keys.map(nameOf).join(" / "));
  const subtitle = rule
    ? suggestion !== null && suggestion.evidenceCount > 0
      ? t.evidenceCount(suggestion.evidenceCount)
      : t.noEvidence
    : t.structureSubtitle;

  const bubble = (message: RuleChatMessage, index: number) => (
    <ChatBubble
      key={index}
      role={message.role}
      content={message.content}
      testId={message.role === "user" ? "rule-user" : "rule-assistant"}
    />
  );

  const structureBox = structureBoxVisible(state) && (
    <section data-testid="rule-structure-box" className="rounded-xl border border-amber-200 bg-amber-50 p-3 text-sm">
      <h3 className="font-medium text-amber-900">{t.structureHeading}</h3>
      <p className="mt-1 whitespace-pre-wrap text-amber-900">
        {state.structureNote || suggestion?.reason || t.conflict}
      </p>
      <button
        type="button"
        disabled={locked}
        onClick={() => void enterStructure()}
        className="mt-2 rounded-lg border border-amber-300 bg-white px-3 py-1.5 text-amber-900 hover:bg-amber-100 disabled:opacity-50"
      >
        {t.structureGo}
      </button>
    </section>
  );

  const conflict = suggestion?.generationStatus === "conflict";
  const reviewCard = suggestion !== null && reviewVisible(state) && (
    <section data-testid="rule-review" className="grid gap-3 rounded-xl border border-slate-200 p-3 text-sm">
      {conflict && <p className="text-amber-700">{t.conflict}</p>}
      {suggestion.reason ? <p className="whitespace-pre-wrap text-slate-700">{suggestion.reason}</p> : null}
      <div className="grid gap-3 md:grid-cols-2">
        <div className="rounded-lg bg-slate-50 p-3">
          <h4 className="text-xs font-medium text-slate-600">{t.currentRule}</h4>
          <p className="mt-1 whitespace-pre-wrap">{suggestion.currentDescription || "—"}</p>
          {suggestion.currentExamples ? (
            <pre className="mt-2 whitespace-pre-wrap font-mono text-xs text-slate-600">
              {suggestion.currentExamples}
            </pre>
          ) : null}
        </div>
        <div className="rounded-lg bg-emerald-50 p-3">
          <h4 className="text-xs font-medium text-slate-600">{t.proposedRule}</h4>
          <p className="mt-1 text-xs text-slate-500">{t.proposedHint}</p>
          <textarea
            aria-label={t.proposedRule}
            value={state.editedDescription}
            maxLength={descriptionLimit}
            rows={6}
            disabled={locked}
            onChange={(event) => act({ type: "edit", description: event.target.value })}
            className="mt-1 block w-full rounded-lg border border-slate-300 px-2 py-1.5 disabled:bg-slate-100"
          />
          <h4 className="mt-2 text-xs font-medium text-slate-600">{t.examples}</h4>
          <textarea
            aria-label={t.examples}
            value={state.editedExamples}
            maxLength={examplesLimit}
            rows={4}
            disabled={locked}
            onChange={(event) => act({ type: "edit", examples: event.target.value })}
            className="mt-1 block w-full rounded-lg border border-slate-300 px-2 py-1.5 font-mono text-xs disabled:bg-slate-100"
          />
        </div>
      </div>
      {suggestion.evidence.length > 0 && (
        <div>
          <h4 className="text-xs font-medium text-slate-600">{t.sources(suggestion.evidence.length)}</h4>
          <ul data-testid="rule-evidence" className="mt-1 grid max-h-48 gap-2 overflow-y-auto">
            {suggestion.evidence.map((item, index) => {
              const mail = item.email;
              const sender =
                mail === null
                  ? ""
                  : mail.senderName
                    ? `${mail.senderName}${mail.senderAddress ? ` · ${mail.senderAddress}` : ""}`
                    : (mail.senderAddress ?? "");
              return (
                <li key={item.id || index} className="rounded-lg border border-slate-200 px-2.5 py-2 text-xs">
                  {mail === null ? (
                    <span className="text-slate-500">{t.sourceDeleted}</span>
                  ) : (
                    <Link
                      to={`/inbox?email=${encodeURIComponent(mail.id)}`}
                      className="font-medium text-emerald-700 hover:underline"
                    >
                      {mail.subject || t.openInInbox}
                    </Link>
                  )}
                  <span className={`ml-2 ${item.effect === "include" ? "text-emerald-700" : "text-red-700"}`}>
                    {item.effect === "include" ? t.include : t.exclude}
                  </span>
                  {sender !== "" && <p className="text-slate-500">{sender}</p>}
                  <p className="text-slate-600">{t.previous(names(item.sourceLabelKeys))}</p>
                  <p className="text-slate-600">{t.corrected(names(item.targetLabelKeys))}</p>
                  {item.instruction ? <p className="text-slate-600">{t.userNote(item.instruction)}</p> : null}
                </li>
              );
            })}
          </ul>
        </div>
      )}
      <div className="flex flex-wrap items-center justify-end gap-2">
        <span className="mr-auto text-xs text-slate-500">{t.evidenceCount(suggestion.evidenceCount)}</span>
        <button
          type="button"
          disabled={locked}
          onClick={() => void decide(false)}
          className="rounded-lg border border-slate-300 px-3 py-1.5 hover:bg-slate-50 disabled:opacity-50"
        >
          {t.reject}
        </button>
        <button
          type="button"
          disabled={locked || conflict}
          onClick={() => void decide(true)}
          className="flex items-center gap-1.5 rounded-lg bg-emerald-600 px-3 py-1.5 font-medium text-white hover:bg-emerald-700 disabled:opacity-50"
        >
          {state.busy && <LoaderCircle className="size-4 animate-spin" />}
          {draftEdited(state) ? t.applyEdited : t.apply}
        </button>
      </div>
    </section>
  );

  const title = `${rule ? t.title : t.structureTitle} · ${labelName}`;
  return (
    <ModalFrame
      label={title}
      busy={locked}
      onClose={onClose}
      initialFocus="input"
      className="flex h-[min(48rem,100%)] w-full max-w-4xl flex-col rounded-2xl bg-white shadow-xl"
    >
      <header className="flex items-start gap-3 border-b border-slate-200 px-5 py-4">
        <div className="min-w-0 flex-1">
          <h2 className="text-base font-semibold text-slate-900">{title}</h2>
          <p className="mt-0.5 text-xs text-slate-500">{subtitle}</p>
        </div>
        {!rule && (
          <button
            type="button"
            disabled={locked}
            onClick={() => act({ type: "backToRule" })}
            className="flex items-center gap-1 rounded-lg border border-slate-300 px-2.5 py-1 text-xs hover:bg-slate-50 disabled:opacity-50"
          >
            <ArrowLeft className="size-3.5" />
            {t.back}
          </button>
        )}
        <ChatCloseButton label={t.close} disabled={locked} onClose={onClose} />
      </header>
      <div
        ref={body}
        data-testid="rule-body"
        className="grid min-h-0 flex-1 content-start gap-3 overflow-y-auto px-5 py-4"
      >
        {messages.map(bubble)}
        {state.sending && <ChatWorking text={t.studying} />}
        {rule && structureBox}
        {rule && reviewCard}
        {!rule && preview !== null && <PlanPreview texts={texts.adjust} preview={preview} notice={t.planNotice} />}
        {state.error !== "" && (
          <p role="alert" className="whitespace-pre-wrap text-sm text-red-700">
            {state.error}
          </p>
        )}
      </div>
      <footer className="grid gap-2 border-t border-slate-200 px-5 py-3">
        {replies.length > 0 && (
          <div className="flex flex-wrap gap-1.5">
            {replies.map((text) => (
              <button
                key={text}
                type="button"
                disabled={locked}
                onClick={() =>
                  void (rule
                    ? ruleTurn(text, live.current.ruleMessages, false)
                    : structureTurn(text, live.current.structureMessages))
                }
                className="rounded-full border border-slate-300 px-2.5 py-1 text-xs text-slate-700 hover:bg-slate-50 disabled:opacity-50"
              >
                {text}
              </button>
            ))}
          </div>
        )}
        <ChatComposer
          value={state.input}
          maxLength={ruleInputLimit}
          placeholder={rule ? t.placeholder : t.structurePlaceholder}
          sendLabel={t.send}
          disabled={locked}
          onChange={(text) => act({ type: "input", text })}
          onSend={send}
        />
        {!rule && state.plan !== null && (
          <div className="flex flex-wrap items-center justify-between gap-2">
            <p className="text-xs text-slate-500">{t.footnote}</p>
            <button
              type="button"
              disabled={locked || state.selection.length === 0}
              onClick={() => void publish()}
              className="flex items-center gap-1.5 rounded-lg bg-emerald-600 px-3 py-1.5 text-sm font-medium text-white hover:bg-emerald-700 disabled:opacity-50"
            >
              {state.busy && <LoaderCircle className="size-4 animate-spin" />}
              {state.busy ? t.publishing : t.publish(state.selection.length)}
            </button>
          </div>
        )}
      </footer>
    </ModalFrame>
  );
}
