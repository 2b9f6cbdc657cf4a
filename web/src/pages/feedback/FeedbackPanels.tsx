// The panels of the feedback chat below the conversation: the plan as the user edits it, the
// trial of the plan with its confirm button, and the done panel. Everything the AI or the gateway
// wrote (rules, descriptions, sentences, subjects, addresses, notices) is shown as text.
import { ArrowRight, LoaderCircle } from "lucide-react";
import { useState } from "react";
import { Link } from "react-router-dom";
import { useTexts } from "../../i18n/LanguageProvider";
import {
  characterDiff,
  descriptionChars,
  keptRewrites,
  mostLabels,
  ruleChars,
  type ChatView,
  type Proposal,
  type TrialResult,
  type TrialSide,
} from "./feedbackChat";
import type { FeedbackTexts } from "./texts";

const button =
  "rounded-md border border-slate-300 px-3 py-1.5 text-sm hover:bg-slate-50 disabled:cursor-not-allowed disabled:opacity-50";
const primary =
  "rounded-md bg-emerald-600 px-3 py-1.5 text-sm text-white hover:bg-emerald-700 disabled:cursor-not-allowed disabled:opacity-50";
const panel = "space-y-2 rounded-lg border border-slate-200 p-3 text-sm";

export function PlanPanel({
  proposal,
  view,
  texts: t,
  disabled,
  onChange,
}: {
  proposal: Proposal;
  view: ChatView;
  texts: FeedbackTexts;
  disabled: boolean;
  onChange: (next: Proposal) => void;
}) {
  const marks = useTexts().marks;
  if (proposal.issue === "handling") {
    const sentence = proposal.handling === "skip" ? t.plan.skip : t.plan.handle;
    const replaced = view.rules.filter((rule) => proposal.conflicts.includes(rule.id));
    return (
      <section className={panel} data-testid="feedback-plan">
        <p className="font-medium">{sentence}</p>
        <textarea
          aria-label={sentence}
          className="w-full rounded border border-slate-300 p-2"
          rows={3}
          maxLength={ruleChars}
          disabled={disabled}
          value={proposal.rule}
          onChange={(event) => onChange({ ...proposal, rule: event.target.value.slice(0, ruleChars) })}
        />
        {view.senderDomain !== "" && (
          <div className="flex flex-wrap gap-3">
            <label className="flex items-center gap-1">
              <input
                type="radio"
                name="feedback-scope"
                disabled={disabled}
                checked={proposal.scope === "domain"}
                onChange={() => onChange({ ...proposal, scope: "domain", senderDomain: view.senderDomain })}
              />
              {t.plan.onlyDomain(view.senderDomain)}
            </label>
            <label className="flex items-center gap-1">
              <input
                type="radio"
                name="feedback-scope"
                disabled={disabled}
                checked={proposal.scope === "any"}
                onChange={() => onChange({ ...proposal, scope: "any", senderDomain: "" })}
              />
              {t.plan.anySender}
            </label>
          </div>
        )}
        {replaced.length > 0 && (
          <div>
            <p className="text-slate-600">{t.plan.replaces}</p>
            <ul className="list-disc pl-5">
              {replaced.map((rule) => (
                <li key={rule.id}>
                  {rule.note}
                  {rule.senderDomain !== "" && <span className="text-slate-500">{marks.aside(rule.senderDomain)}</span>}
                </li>
              ))}
            </ul>
          </div>
        )}
      </section>
    );
  }
  if (proposal.noFit) {
    return (
      <section className={panel} data-testid="feedback-plan">
        <p>{t.plan.noFit}</p>
        <Link className="text-emerald-700 underline" to="/email-labels">
          {t.plan.goLabels}
        </Link>
      </section>
    );
  }
  const nameOf = (key: string) => view.labels.find((label) => label.key === key)?.name ?? key;
  const toggle = (key: string) => {
    if (proposal.labels.includes(key)) onChange({ ...proposal, labels: proposal.labels.filter((k) => k !== key) });
    else if (proposal.labels.length < mostLabels) onChange({ ...proposal, labels: [...proposal.labels, key] });
  };
  return (
    <section className={panel} data-testid="feedback-plan">
      <p>{t.plan.belongsIn(mostLabels)}</p>
      <div className="flex flex-wrap gap-1.5">
        {view.labels.map((label) => {
          const on = proposal.labels.includes(label.key);
          return (
            <button
              key={label.key}
              type="button"
              aria-pressed={on}
              disabled={disabled}
              onClick={() => toggle(label.key)}
              className={`rounded-full border px-2.5 py-0.5 text-xs ${
                on ? "border-emerald-600 bg-emerald-50 text-emerald-800" : "border-slate-300"
              }`}
            >
              {label.name}
            </button>
          );
        })}
      </div>
      {keptRewrites(proposal, view).map((rewrite) => (
        <div key={rewrite.labelKey} className="space-y-1" data-label={rewrite.labelKey}>
          <p className="font-medium">{t.plan.ruleFor(nameOf(rewrite.labelKey))}</p>
          <p data-testid="feedback-diff" className="whitespace-pre-wrap rounded bg-slate-50 p-2">
            {rewrite.original === "" && <span className="mr-1 text-slate-500">{t.plan.noRuleBefore}</span>}
            {characterDiff(rewrite.original, rewrite.description).map((part, i) =>
              part.kind === "same" ? (
                <span key={i}>{part.text}</span>
              ) : part.kind === "removed" ? (
                <del key={i} title={t.plan.before} className="bg-rose-50 text-rose-700">
                  {part.text}
                </del>
              ) : (
                <ins key={i} title={t.plan.after} className="bg-emerald-50 text-emerald-800 no-underline">
                  {part.text}
                </ins>
              ),
            )}
          </p>
          <label className="block text-xs text-slate-500">
            {t.plan.editHint(descriptionChars)}
            <textarea
              className="mt-1 w-full rounded border border-slate-300 p-2 text-sm text-slate-900"
              rows={3}
              maxLength={descriptionChars}
              disabled={disabled}
              value={rewrite.description}
              onChange={(event) =>
                onChange({
                  ...proposal,
                  rewrites: proposal.rewrites.map((r) =>
                    r.labelKey === rewrite.labelKey ? { ...r, description: event.target.value.slice(0, descriptionChars) } : r,
                  ),
                })
              }
            />
          </label>
        </div>
      ))}
    </section>
  );
}

function sideText(side: TrialSide, t: FeedbackTexts): string {
  if (typeof side.becomesWork === "boolean") return side.becomesWork ? t.trial.becomesWork : t.trial.notWork;
  const names = (side.labels ?? []).map((label) => label.name);
  return names.length > 0 ? names.join(t.listSep) : t.trial.noLabel;
}

export function TrialPanel({
  proposal,
  result,
  current,
  trialing,
  confirming,
  confirmable,
  texts: t,
  onTry,
  onConfirm,
}: {
  proposal: Proposal;
  result: TrialResult | null;
  current: boolean;
  trialing: boolean;
  confirming: boolean;
  confirmable: boolean;
  texts: FeedbackTexts;
  onTry: () => void;
  onConfirm: () => void;
}) {
  const [compare, setCompare] = useState(false);
  return (
    <section className={panel} data-testid="feedback-trial">
      {trialing ? (
        <p className="flex items-center gap-1 text-slate-600">
          <LoaderCircle className="size-4 animate-spin" />
          {t.trial.trying}
        </p>
      ) : (
        result && (
          // An outdated result is set apart by its frame, not by fading: faded text is hard to read.
          <div
            className={current ? "" : "rounded border border-dashed border-slate-300 bg-slate-50 p-2"}
            data-testid="feedback-trial-result"
            data-current={current}
          >
            <p>{result.conclusion.sentence}</p>
            {result.sameKind.sentence !== "" && <p className="text-slate-600">{result.sameKind.sentence}</p>}
            {result.samples.length > 0 && (
              <button type="button" className="text-xs text-emerald-700 underline" onClick={() => setCompare(!compare)}>
                {compare ? t.trial.hide : t.trial.compare}
              </button>
            )}
            {compare && (
              <ul className="mt-1 space-y-1.5">
                {result.samples.map((sample) => (
                  <li key={sample.emailId} className="rounded bg-slate-50 p-2 text-xs" data-email={sample.emailId}>
                    <p>
                      {sample.current && <strong className="mr-1">{t.trial.thisMail}</strong>}
                      <span>{sample.subject}</span> <span className="text-slate-500">{sample.senderAddress}</span>
                    </p>
                    {sample.failed || !sample.before || !sample.after ? (
                      <p className="text-rose-700">{t.trial.failed}</p>
                    ) : (
                      <p className="flex flex-wrap items-center gap-1">
                        <span>{t.trial.now(sideText(sample.before, t))}</span>
                        <ArrowRight className="size-3" />
                        <span className={sample.changed ? "font-medium text-amber-700" : ""}>
                          {t.trial.after(sideText(sample.after, t))}
                        </span>
                      </p>
                    )}
                  </li>
                ))}
              </ul>
            )}
          </div>
        )
      )}
      {!trialing && (!result || !current) && (
        <div className="flex flex-wrap items-center gap-2">
          {result && <p className="text-amber-700">{t.trial.stale}</p>}
          <button type="button" className={button} disabled={confirming} onClick={onTry}>
            {t.trial.again}
          </button>
        </div>
      )}
      {proposal.issue === "handling" && proposal.handling === "skip" && (
        <p className="text-amber-700">{t.trial.skipWarning}</p>
      )}
      <button type="button" className={primary} disabled={!confirmable} onClick={onConfirm}>
        {confirming ? t.trial.applying : t.trial.apply}
      </button>
    </section>
  );
}

export function DonePanel({
  issue,
  notices,
  texts: t,
  onOk,
}: {
  issue: "handling" | "label";
  notices: string[];
  texts: FeedbackTexts;
  onOk: () => void;
}) {
  return (
    <section className="space-y-2 rounded-lg border border-emerald-300 bg-emerald-50 p-3 text-sm" data-testid="feedback-done">
      <p className="font-semibold">{t.done.title}</p>
      {notices.length > 0 && (
        <ul className="list-disc pl-5">
          {notices.map((notice, i) => (
            <li key={i}>{notice}</li>
          ))}
        </ul>
      )}
      <p>
        {issue === "handling" ? t.done.guidance : t.done.labels}{" "}
        <Link className="text-emerald-700 underline" to={issue === "handling" ? "/ai-guidance" : "/email-labels"}>
          {issue === "handling" ? t.done.goGuidance : t.done.goLabels}
        </Link>
      </p>
      <button type="button" className={primary} onClick={onOk}>
        {t.done.ok}
      </button>
    </section>
  );
}
