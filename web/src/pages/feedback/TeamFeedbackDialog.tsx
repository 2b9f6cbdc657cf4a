// The team feedback dialog of the inbox: a member tells the AI what it got wrong about one team
// mail. In "correction" mode the team feedback chat proposes a fix that the dialog shows as an
// editable plan and sends to the confirm; in "structure" mode the catalogue adjustment chat plans
// structure changes that are applied together with the mail's new labels. The dialog keeps the
// whole conversation (the back end keeps nothing between turns) and runs one request at a time:
// while busy every control is disabled and it cannot be closed. Texts of the AI and the gateway
// are shown as text.
import { useEffect, useMemo, useRef, useState } from "react";
import { page_json_request as request_json, replyError } from "../../bridge/jsonRequest";
import { useLanguage, useTexts } from "../../i18n/LanguageProvider";
import { build_plan_preview, type CatalogAdjustOperation, follow_merged_label_keys, type PlanBaseLabel } from "../labels/adjustPlan";
import { adjustTurnFrom, type ChatMessage, publish_adjust_plan, request_label_adjust_turn } from "../labels/adjustRequests";
import { catalogueFromJson } from "../labels/catalogue";
import { ModalFrame } from "../labels/ModalFrame";
import { PlanPreview } from "../labels/PlanPreview";
import {
  type CatalogueEntry,
  confirmBody,
  confirmGuard,
  correctionOpening,
  cutUnits,
  type FeedbackPlan,
  type Flow,
  flowsFrom,
  type IssueType,
  issueTypes,
  labelName,
  limits,
  mostLabels,
  planFrom,
  shadowingRule,
  toggleLabel,
} from "./teamFeedbackPlan";
import { teamFeedbackEn, teamFeedbackZh } from "./teamFeedbackTexts";

export interface TeamFeedbackMail {
  id: string;
  subject: string;
  labels: string[];
  workflow?: { flowName?: string | null } | null;
}

export interface TeamFeedbackDialogProps {
  mail: TeamFeedbackMail;
  catalogue: CatalogueEntry[];
  members: { id: string; name: string; assignable?: boolean }[];
  canManageTeam: boolean;
  onClose: () => void;
  onLabelsSaved: (emailId: string, labels: string[]) => void;
  onDone: (message: string) => void;
}

type Mode = "correction" | "structure";

const button =
  "rounded-md border border-slate-300 px-3 py-1.5 text-sm hover:bg-slate-50 disabled:cursor-not-allowed disabled:opacity-50";
const primary =
  "rounded-md bg-emerald-600 px-3 py-1.5 text-sm text-white hover:bg-emerald-700 disabled:cursor-not-allowed disabled:opacity-50";
const chip = (on: boolean) =>
  `rounded-full border px-2.5 py-0.5 text-xs disabled:opacity-50 ${on ? "border-emerald-600 bg-emerald-50 text-emerald-800" : "border-slate-300"}`;

export function TeamFeedbackDialog({ mail, catalogue, members, canManageTeam, onClose, onLabelsSaved, onDone }: TeamFeedbackDialogProps) {
  const { language } = useLanguage();
  const t = language === "en" ? teamFeedbackEn : teamFeedbackZh;
  const adjustTexts = useTexts().labels.adjust;
  const opening = (m: Mode) =>
    m === "correction" ? correctionOpening(t, mail.labels, mail.workflow?.flowName, catalogue) : t.structureOpening;

  const [mode, setMode] = useState<Mode>("correction");
  const [messages, setMessages] = useState<ChatMessage[]>(() => [{ role: "assistant", content: opening("correction") }]);
  const [input, setInput] = useState("");
  const [thinking, setThinking] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [quickReplies, setQuickReplies] = useState<string[]>([]);
  const [flows, setFlows] = useState<Flow[]>([]);
  const [plan, setPlan] = useState<FeedbackPlan | null>(null);
  const [structure, setStructure] = useState<{ operations: CatalogAdjustOperation[] } | null>(null);
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const [baseline, setBaseline] = useState<(PlanBaseLabel & { selfVisible?: boolean })[] | null>(null);
  const [targets, setTargets] = useState<string[]>(mail.labels);
  const busy = thinking || saving;
  const end = useRef<HTMLDivElement>(null);

  useEffect(() => {
    end.current?.scrollIntoView?.({ block: "end" });
  }, [messages, plan, thinking]);

  const switchMode = (next: Mode) => {
    if (busy || next === mode) return;
    setMode(next);
    setMessages([{ role: "assistant", content: opening(next) }]);
    setPlan(null);
    setQuickReplies([]);
    setStructure(null);
    setChosen(new Set());
    setBaseline(null);
    setInput("");
    setError(null);
    setTargets(mail.labels);
  };

  const send = async (given: string) => {
    const typed = given.trim();
    if (typed === "" || busy) return;
    const before = messages;
    const sent: ChatMessage[] = [{ role: "assistant", content: opening(mode) }, ...before.slice(1), { role: "user", content: typed }];
    setError(null);
    setInput("");
    setMessages(sent);
    setThinking(true);
    const restore = (text: string) => {
      setMessages(before);
      setInput(typed);
      setError(text);
    };
    try {
      if (mode === "correction") {
        const reply = await request_json("/api/ai-guidance/feedback-chat", "POST", { emailId: mail.id, messages: sent });
        const text = typeof reply.data.reply === "string" ? reply.data.reply : "";
        if (!reply.ok || text === "") return restore(replyError(reply, t.turnFailed));
        setMessages([...sent, { role: "assistant", content: text }]);
        setQuickReplies(Array.isArray(reply.data.replies) ? reply.data.replies.filter((r): r is string => typeof r === "string") : []);
        const given = flowsFrom(reply.data.flows);
        if (given !== null) setFlows(given);
        const proposed = planFrom(reply.data.proposal);
        if (proposed !== null) setPlan(proposed);
        return;
      }
      const reply = await request_label_adjust_turn(sent, structure, mail.id);
      const turn = reply.ok ? adjustTurnFrom(reply.data) : null;
      if (turn === null) return restore(reply.status === 0 ? t.networkFailed : replyError(reply, t.turnFailed));
      let base = baseline;
      if (base === null) {
        const read = await request_json("/api/email-labels?manage=1&fresh=1");
        const catalogueRead = read.ok ? catalogueFromJson(read.data) : null;
        if (catalogueRead === null) return restore(t.catalogueFailed);
        base = catalogueRead.labels;
        setBaseline(base);
      }
      setMessages([...sent, { role: "assistant", content: turn.reply }]);
      setQuickReplies(turn.replies);
      if (turn.ready && turn.operations.length > 0) {
        const all = new Set(turn.operations.map((op) => op.id));
        setStructure({ operations: turn.operations });
        setChosen(all);
        setTargets([...follow_merged_label_keys(mail.labels, turn.operations, all)].slice(0, mostLabels));
      } else {
        setStructure(null);
        setChosen(new Set());
      }
    } finally {
      setThinking(false);
    }
  };

  const confirm = async () => {
    if (plan === null || busy) return;
    const guard = confirmGuard(plan, canManageTeam, t);
    if (guard !== null) return setError(guard);
    setError(null);
    setSaving(true);
    try {
      const reply = await request_json("/api/ai-guidance/feedback-chat/confirm", "POST", confirmBody(mail.id, plan, canManageTeam));
      const labels = reply.data.labels;
      if (Array.isArray(labels)) onLabelsSaved(mail.id, labels.filter((k): k is string => typeof k === "string"));
      const message = typeof reply.data.message === "string" ? reply.data.message : "";
      if (!reply.ok || message === "") return setError(replyError(reply, t.saveFailed));
      if (reply.data.partial === true) {
        setMessages((now) => [...now, { role: "assistant", content: message }]);
        return setError(message);
      }
      onDone(message);
    } finally {
      setSaving(false);
    }
  };

  const applyStructure = async () => {
    if (structure === null || busy || chosen.size === 0 || targets.length > mostLabels) return;
    setSaving(true);
    try {
      const operations = structure.operations.filter((op) => chosen.has(op.id));
      const lastUser = [...messages].reverse().find((m) => m.role === "user")?.content ?? "";
      const outcome = await publish_adjust_plan(baseline ?? [], operations, "feedback_chat", {
        networkFailed: t.networkFailed,
        publishFailed: t.structureApplyFailed,
      }, { emailId: mail.id, targetLabels: targets.map((k) => k.replace(/^temp:/, "")), instruction: lastUser });
      if (!outcome.ok) return setError(outcome.error);
      setStructure(null);
      onLabelsSaved(mail.id, outcome.labels ?? []);
      onDone(t.structureDone(outcome.applied));
    } finally {
      setSaving(false);
    }
  };

  const onlyOpening = messages.length === 1;
  const last = messages[messages.length - 1];
  const newLabelIncomplete = plan?.newLabel != null && (plan.newLabel.name.trim() === "" || plan.newLabel.description.trim() === "");
  let row: { text: string; action: () => void; testId: string; disabled?: boolean }[] = [];
  if (plan !== null && mode === "correction") {
    row = [
      { text: t.apply, action: () => void confirm(), testId: "team-feedback-apply", disabled: newLabelIncomplete },
      { text: t.refine, action: () => void send(t.refine), testId: "team-feedback-refine" },
    ];
  } else if (quickReplies.length > 0) {
    row = quickReplies.map((r, i) => ({ text: r, action: () => void send(r), testId: `team-feedback-quick-${i}` }));
  } else if (onlyOpening && mode === "correction") {
    row = t.starters.map((s, i) => ({ text: s, action: () => void send(s), testId: `team-feedback-starter-${i}` }));
  } else if (mode === "correction" && last?.role === "assistant") {
    row = [{ text: t.draftChange, action: () => void send(t.draftChange), testId: "team-feedback-draft" }];
  }

  const targetChips = useMemo(() => {
    const chips = (baseline ?? []).filter((l) => l.selfVisible !== false).map((l) => ({ key: l.key, name: l.name }));
    for (const op of structure?.operations ?? [])
      if (op.type === "create" && chosen.has(op.id) && typeof op.tempId === "string") chips.push({ key: `temp:${op.tempId}`, name: op.name ?? op.tempId });
    return chips;
  }, [baseline, structure, chosen]);

  return (
    <ModalFrame label={t.title} busy={busy} onClose={onClose} lockScroll className="flex max-h-[90vh] w-[40rem] flex-col rounded-xl bg-white shadow-xl">
      <div className="flex items-start justify-between gap-3 border-b border-slate-200 px-4 py-3">
        <div className="min-w-0">
          <h2 className="text-base font-semibold">{t.title}</h2>
          <p className="truncate text-xs text-slate-500">{mail.subject}</p>
        </div>
        <button type="button" className={button} disabled={busy} onClick={onClose} aria-label={t.close}>
          ×
        </button>
      </div>
      <div className="flex gap-2 px-4 pt-3">
        {(["correction", "structure"] as Mode[]).map((m) => (
          <button key={m} type="button" className={chip(mode === m)} disabled={busy} onClick={() => switchMode(m)} data-testid={`team-feedback-mode-${m}`}>
            {m === "correction" ? t.modeCorrection : t.modeStructure}
          </button>
        ))}
      </div>
      <div className="flex-1 space-y-2 overflow-y-auto px-4 py-3" data-testid="team-feedback-conversation">
        {messages.map((m, i) => (
          <div key={i} className={m.role === "user" ? "flex justify-end" : "flex justify-start"}>
            <p
              className={`max-w-[80%] whitespace-pre-wrap rounded-lg px-3 py-2 text-sm ${m.role === "user" ? "bg-emerald-50" : "bg-slate-100"}`}
              data-testid={`team-feedback-message-${m.role}`}
            >
              {m.content}
            </p>
          </div>
        ))}
        {thinking && <p className="text-sm text-slate-500">{t.thinking}</p>}
        {plan !== null && mode === "correction" && (
          <PlanEditor plan={plan} setPlan={setPlan} flows={flows} catalogue={catalogue} members={members} canManageTeam={canManageTeam} busy={busy} />
        )}
        {structure !== null && mode === "structure" && baseline !== null && (
          <div className="space-y-2">
            <PlanPreview texts={adjustTexts} preview={build_plan_preview(baseline, structure.operations.filter((op) => chosen.has(op.id)))} notice={t.structureNotice} />
            <p className="text-xs text-slate-600">{t.targetsUpTo(mostLabels)}</p>
            <div className="flex flex-wrap gap-1.5">
              {targetChips.map((c) => (
                <button key={c.key} type="button" className={chip(targets.includes(c.key))} disabled={busy} onClick={() => setTargets((now) => toggleLabel(now, c.key))} data-testid={`team-feedback-target-${c.key}`}>
                  {c.name}
                </button>
              ))}
            </div>
            <button type="button" className={primary} disabled={busy || chosen.size === 0 || targets.length > mostLabels} onClick={() => void applyStructure()} data-testid="team-feedback-apply-structure">
              {t.confirmStructure(chosen.size)}
            </button>
          </div>
        )}
        <div ref={end} />
      </div>
      {error !== null && (
        <p className="px-4 pb-2 text-sm text-rose-700" role="alert" data-testid="team-feedback-error">
          {error}
        </p>
      )}
      <div className="border-t border-slate-200 px-4 py-3">
        {row.length > 0 && (
          <div className="mb-2 flex flex-wrap gap-2" data-testid="team-feedback-buttons">
            {row.map((b) => (
              <button key={b.testId} type="button" className={b.testId === "team-feedback-apply" ? primary : button} disabled={busy || b.disabled === true} onClick={b.action} data-testid={b.testId}>
                {b.text}
              </button>
            ))}
          </div>
        )}
        <form
          className="flex gap-2"
          onSubmit={(event) => {
            event.preventDefault();
            void send(input);
          }}
        >
          <input
            className="flex-1 rounded-md border border-slate-300 px-3 py-1.5 text-sm"
            value={input}
            placeholder={t.placeholder}
            disabled={busy}
            onChange={(event) => setInput(event.target.value)}
            data-testid="team-feedback-input"
          />
          <button type="submit" className={primary} disabled={busy || input.trim() === ""} data-testid="team-feedback-send">
            {t.send}
          </button>
        </form>
      </div>
    </ModalFrame>
  );
}

function PlanEditor({
  plan,
  setPlan,
  flows,
  catalogue,
  members,
  canManageTeam,
  busy,
}: {
  plan: FeedbackPlan;
  setPlan: (plan: FeedbackPlan) => void;
  flows: Flow[];
  catalogue: CatalogueEntry[];
  members: { id: string; name: string; assignable?: boolean }[];
  canManageTeam: boolean;
  busy: boolean;
}) {
  const { language } = useLanguage();
  const t = language === "en" ? teamFeedbackEn : teamFeedbackZh;
  const change = (fields: Partial<FeedbackPlan>) => setPlan({ ...plan, ...fields });
  const type = plan.issueType;
  const covers = (strand: IssueType) => type === strand || type === "mixed";
  const assignable = members.filter((m) => m.assignable !== false);
  const shadow = plan.workflow.mode === "add" ? shadowingRule(flows, plan.workflow.ruleId, plan.labels) : null;
  const field = "w-full rounded-md border border-slate-300 px-2 py-1 text-sm";
  return (
    <section className="space-y-3 rounded-lg border border-slate-200 p-3" data-testid="team-feedback-plan">
      <h3 className="text-sm font-semibold">{t.planHeading}</h3>
      <div>
        <p className="text-xs text-slate-600">{t.fixes}</p>
        <div className="mt-1 flex flex-wrap gap-1.5">
          {issueTypes.map((it) => (
            <button key={it} type="button" className={chip(type === it)} disabled={busy} onClick={() => change({ issueType: it })} data-testid={`team-feedback-type-${it}`}>
              {t.types[it]}
            </button>
          ))}
        </div>
        <p className="mt-1 text-xs text-slate-500">{t.destinations[type]}</p>
      </div>
      {covers("classification") && (
        <div>
          <p className="text-xs text-slate-600">{t.labelsUpTo(mostLabels)}</p>
          <div className="mt-1 flex flex-wrap gap-1.5">
            {catalogue.map((l) => (
              <button key={l.key} type="button" className={chip(plan.labels.includes(l.key))} disabled={busy} onClick={() => change({ labels: toggleLabel(plan.labels, l.key) })} data-testid={`team-feedback-chip-${l.key}`}>
                {l.name}
              </button>
            ))}
          </div>
          {plan.newLabel !== null ? (
            <div className="mt-2 space-y-1">
              <p className="text-xs font-medium">{t.newLabel}</p>
              <input className={field} placeholder={t.newLabelName} value={plan.newLabel.name} disabled={busy}
                onChange={(e) => change({ newLabel: { ...plan.newLabel!, name: cutUnits(e.target.value, limits.labelName) } })} data-testid="team-feedback-new-name" />
              <input className={field} placeholder={t.newLabelDescription} value={plan.newLabel.description} disabled={busy}
                onChange={(e) => change({ newLabel: { ...plan.newLabel!, description: cutUnits(e.target.value, limits.labelDescription) } })} data-testid="team-feedback-new-description" />
              <button type="button" className="text-xs text-slate-600 underline" disabled={busy} onClick={() => change({ newLabel: null })}>
                {t.dropNewLabel}
              </button>
            </div>
          ) : (
            <button type="button" className="mt-2 text-xs text-emerald-700 underline" disabled={busy} onClick={() => change({ newLabel: { name: "", description: "" } })} data-testid="team-feedback-create-label">
              {t.createNewLabel}
            </button>
          )}
        </div>
      )}
      {covers("workflow") && (
        <div className="space-y-1">
          <p className="text-xs text-slate-600">{t.ruleHeading}</p>
          {!canManageTeam && <p className="text-xs text-amber-700">{t.ruleMemberNote}</p>}
          <label className="flex items-center gap-2 text-sm">
            <input type="radio" checked={plan.workflow.mode === "keep"} disabled={busy} onChange={() => change({ workflow: { mode: "keep" } })} data-testid="team-feedback-rule-keep" />
            {t.keepRule}
          </label>
          {flows.filter((f) => f.labelKeys.length > 0).map((f) => (
            <label key={f.id} className="flex items-center gap-2 text-sm">
              <input type="radio" checked={plan.workflow.mode === "add" && plan.workflow.ruleId === f.id} disabled={busy || !canManageTeam}
                onChange={() => change({ workflow: { mode: "add", ruleId: f.id } })} data-testid={`team-feedback-rule-add-${f.id}`} />
              {t.addToRule(f.name, f.labelKeys.map((k) => labelName(k, catalogue)))}
            </label>
          ))}
          {canManageTeam && (
            <label className="flex items-center gap-2 text-sm">
              <input type="radio" checked={plan.workflow.mode === "create"} disabled={busy || assignable.length === 0}
                onChange={() => change({ workflow: { mode: "create", name: plan.newLabel?.name ?? "", assigneeProfileId: "" } })} data-testid="team-feedback-rule-create" />
              {t.createRule}
            </label>
          )}
          {plan.workflow.mode === "create" && canManageTeam && (
            <div className="flex gap-2">
              <input className={field} placeholder={t.ruleName} value={plan.workflow.name} disabled={busy}
                onChange={(e) => change({ workflow: { ...(plan.workflow as { mode: "create"; name: string; assigneeProfileId: string }), name: cutUnits(e.target.value, limits.ruleName) } })} data-testid="team-feedback-rule-name" />
              <select className={field} value={plan.workflow.assigneeProfileId} disabled={busy}
                onChange={(e) => change({ workflow: { ...(plan.workflow as { mode: "create"; name: string; assigneeProfileId: string }), assigneeProfileId: e.target.value } })} data-testid="team-feedback-rule-owner">
                <option value="">{t.chooseOwner}</option>
                {assignable.map((m) => (
                  <option key={m.id} value={m.id}>{m.name}</option>
                ))}
              </select>
            </div>
          )}
          {shadow !== null && <p className="text-xs text-amber-700" data-testid="team-feedback-shadow">{t.shadow(shadow.name, shadow.anyLabel)}</p>}
        </div>
      )}
      {covers("classification") && (
        <Instruction label={t.classificationField(limits.instruction)} value={plan.classificationInstruction} busy={busy} testId="team-feedback-classification"
          onChange={(v) => change({ classificationInstruction: v })} />
      )}
      {covers("importance_action") && (
        <Instruction label={t.importanceField(limits.instruction)} value={plan.importanceActionInstruction} busy={busy} testId="team-feedback-importance"
          onChange={(v) => change({ importanceActionInstruction: v })} />
      )}
      {covers("workflow") && (
        <Instruction label={t.workflowField(limits.instruction)} value={plan.workflowInstruction} busy={busy} testId="team-feedback-workflow"
          onChange={(v) => change({ workflowInstruction: v })} />
      )}
    </section>
  );
}

function Instruction({ label, value, busy, testId, onChange }: { label: string; value: string; busy: boolean; testId: string; onChange: (value: string) => void }) {
  return (
    <label className="block text-xs text-slate-600">
      {label}
      <textarea className="mt-1 w-full rounded-md border border-slate-300 px-2 py-1 text-sm" rows={2} value={value} disabled={busy}
        onChange={(e) => onChange(cutUnits(e.target.value, limits.instruction))} data-testid={testId} />
    </label>
  );
}
