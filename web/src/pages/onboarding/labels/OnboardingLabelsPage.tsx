import { ArrowLeft, LoaderCircle } from "lucide-react";
import { useCallback, useEffect, useReducer, useRef, useState } from "react";
import { Link } from "react-router-dom";
import { isPersonalShell, useShellData } from "../../../frame/shellData";
import { useLanguage, useTexts } from "../../../i18n/LanguageProvider";
import { type JsonReply, replyError, request_json } from "../../labels/requestJson";
import { CatalogAdjustDialog } from "../../labels/CatalogAdjustDialog";
import { refresh_onboarding } from "../progress";
import { AnalyzingView } from "./AnalyzingView";
import {
  apply_plan_to_drafts,
  chosen_draft_groups,
  chosen_draft_rows,
  draft_rows_to_catalogue,
  type DraftLabelRow,
  has_duplicate_names,
  suggestion_to_draft_row,
} from "./drafts";
import {
  initialPageState,
  onboarding_data_from,
  type PageAction,
  type PageState,
  pageReducer,
  requirementsLimit,
} from "./phase";
import {
  first_request_failed,
  relabel_page_from,
  type RelabelHooks,
  type RelabelOutcome,
  retry_failed_offsets,
  run_relabelling,
} from "./relabel";
import { LabelChips, RelabelView } from "./RelabelView";
import { ReviewList } from "./ReviewList";
import { syncingTexts } from "./texts";

const waitForMailMs = 10_000;

const dataPath = "/api/onboarding/labels";

// The labels the catalogue names at the top level, by trimmed, lower-cased name.
function topLevelKeys(reply: JsonReply): Map<string, string> {
  const keys = new Map<string, string>();
  const labels = reply.ok && Array.isArray(reply.data.labels) ? (reply.data.labels as unknown[]) : [];
  for (const entry of labels) {
    if (typeof entry !== "object" || entry === null) continue;
    const label = entry as { key?: unknown; name?: unknown; parentKey?: unknown };
    if (typeof label.key !== "string" || typeof label.name !== "string") continue;
    if (typeof label.parentKey === "string" && label.parentKey !== "") continue;
    const name = label.name.trim().toLowerCase();
    if (!keys.has(name)) keys.set(name, label.key);
  }
  return keys;
}

function labelBody(row: DraftLabelRow, parentKey?: string) {
  return {
    name: row.name.trim(),
    description: row.description.trim(),
    color: row.color,
    examples: row.examples.slice(0, 3).join("\n"),
    ...(parentKey === undefined ? {} : { parentKey }),
  };
}

// The setup guide's step that gets a team its first label catalogue from the AI, creates the
// chosen labels and sorts the team's recent mail into them.
export function OnboardingLabelsPage() {
  const texts = useTexts().onboarding;
  const { language } = useLanguage();
  const shell = useShellData();
  const [state, dispatch] = useReducer(pageReducer, initialPageState);
  const [relabelBusy, setRelabelBusy] = useState(false);
  const shown = useRef(true);
  const current = useRef<PageState>(state);
  current.current = state;
  const alive = useCallback(() => shown.current, []);

  const manager = shell.canManageTenant === true || shell.canManageTeam === true;
  const personal = isPersonalShell(shell);

  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);

  const open = useCallback(async () => {
    dispatch({ type: "load" });
    const reply = await request_json(dataPath);
    if (!alive()) return;
    if (reply.ok) dispatch({ type: "loaded", data: onboarding_data_from(reply.data) });
    else dispatch({ type: "loadFailed", error: replyError(reply, texts.loadFailed) });
  }, [alive, texts]);

  useEffect(() => {
    void open();
    // The opening runs once per visit; a language switch only changes the texts.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Waiting for the first mail: ask once whether a mailbox is connected, then read the page data
  // again every 10 seconds until mail has arrived.
  const waiting = state.phase === "intro" && state.data?.sortingEnabled === true && state.data.synced === 0;
  useEffect(() => {
    if (!waiting) return;
    if (current.current.mailboxConnected === null) {
      void request_json("/api/onboarding/status").then((reply) => {
        if (!alive()) return;
        const status = reply.data.status as { facts?: { mailboxes?: unknown } } | undefined;
        const mailboxes = reply.ok ? status?.facts?.mailboxes : 0;
        dispatch({ type: "mailbox", connected: typeof mailboxes === "number" && mailboxes > 0 });
      });
    }
    const timer = setInterval(() => {
      void request_json(dataPath).then((reply) => {
        if (alive() && reply.ok) dispatch({ type: "dataRefreshed", data: onboarding_data_from(reply.data) });
      });
    }, waitForMailMs);
    return () => clearInterval(timer);
  }, [waiting, alive]);

  const generate = async () => {
    const { requirements } = current.current;
    dispatch({ type: "generate" });
    const reply = await request_json("/api/onboarding/labels/suggest", "POST", { requirements });
    if (!alive()) return;
    if (!reply.ok) {
      dispatch({ type: "suggestFailed", error: replyError(reply, texts.suggestFailed) });
      return;
    }
    const suggestions = Array.isArray(reply.data.suggestions) ? (reply.data.suggestions as unknown[]) : [];
    const sample = typeof reply.data.sample === "number" ? reply.data.sample : 0;
    dispatch({
      type: "suggested",
      sample,
      rows: suggestions.map((s, i) => suggestion_to_draft_row(s, `s${i}`, texts.readOnlyNote)),
    });
  };

  const hooks: RelabelHooks = {
    post: async (offset) => {
      const reply = await request_json("/api/onboarding/labels/relabel", "POST", { offset });
      return reply.ok ? { ok: true, page: relabel_page_from(reply.data) } : { ok: false, error: replyError(reply, "") };
    },
    alive,
    show: (progress) => dispatch({ type: "relabelProgress", progress }),
  };

  const settle = (outcome: RelabelOutcome) => {
    if (outcome.kind === "left") return;
    setRelabelBusy(false);
    if (outcome.kind === "done") dispatch({ type: "done", progress: outcome.progress });
    else dispatch({ type: "relabelFailed", progress: outcome.progress, error: outcome.error || texts.relabelFailed });
  };

  const relabel = async () => {
    const total = current.current.data?.relabelTotal ?? 0;
    dispatch({ type: "relabel", progress: { total, done: 0, counts: {}, failed: [] } });
    setRelabelBusy(true);
    settle(await run_relabelling(total, hooks));
  };

  const retryRelabel = async () => {
    const progress = current.current.progress;
    if (!progress || first_request_failed(progress)) {
      await relabel();
      return;
    }
    dispatch({ type: "error", error: null });
    dispatch({ type: "relabelProgress", progress: { ...progress, failed: [] } });
    setRelabelBusy(true);
    settle(await retry_failed_offsets(progress, hooks));
  };

  const save = async () => {
    const rows = current.current.rows;
    if (has_duplicate_names(chosen_draft_rows(rows))) {
      dispatch({ type: "error", error: texts.duplicateNames });
      return;
    }
    dispatch({ type: "save" });
    const fail = (reply: JsonReply | null, row: DraftLabelRow) => {
      const fallback = texts.createFailed(row.name.trim());
      dispatch({ type: "saveFailed", error: reply && reply.status !== 0 ? replyError(reply, fallback) : fallback });
    };
    const groups = chosen_draft_groups(rows);
    for (const { row } of groups) {
      const reply = await request_json("/api/email-labels", "POST", labelBody(row));
      if (!alive()) return;
      if (!reply.ok && reply.status !== 409) return fail(reply, row);
    }
    const keys = topLevelKeys(await request_json("/api/email-labels?manage=1"));
    if (!alive()) return;
    for (const { row, children } of groups) {
      if (children.length === 0) continue;
      const parentKey = keys.get(row.name.trim().toLowerCase());
      if (parentKey === undefined) return fail(null, row);
      for (const child of children) {
        const reply = await request_json("/api/email-labels", "POST", labelBody(child, parentKey));
        if (!alive()) return;
        if (!reply.ok) return fail(reply, child);
      }
    }
    const reread = await request_json(dataPath);
    if (!alive()) return;
    if (reread.ok) dispatch({ type: "dataRefreshed", data: onboarding_data_from(reread.data) });
    void refresh_onboarding();
    await relabel();
  };

  const back = manager ? { to: "/onboarding", text: texts.backToGuide } : { to: "/email-labels", text: texts.backToLabels };

  return (
    <div className="mx-auto flex w-full max-w-3xl flex-col gap-4 p-6">
      <Link to={back.to} className="inline-flex items-center gap-1 self-start text-sm text-slate-500 hover:text-slate-800">
        <ArrowLeft className="h-4 w-4" aria-hidden />
        {back.text}
      </Link>
      <header>
        <h1 className="text-xl font-semibold text-slate-900">{texts.title}</h1>
        <p className="mt-1 text-sm text-slate-500">{texts.subtitle}</p>
      </header>
      <PhaseView
        state={state}
        language={language}
        personal={personal}
        manager={manager}
        relabelBusy={relabelBusy}
        onOpen={() => void open()}
        onRequirements={(text) => dispatch({ type: "requirements", text })}
        onGenerate={() => void generate()}
        onRows={(rows) => dispatch({ type: "rows", rows })}
        onConfirm={() => void save()}
        onRetryRelabel={() => void retryRelabel()}
        onSkipRelabel={() => dispatch({ type: "done" })}
        onRelabel={() => void relabel()}
        onAdjust={() => dispatch({ type: "adjust", open: true })}
      />
      {state.adjustOpen && <AdjustDialog rows={state.rows} dispatch={dispatch} />}
    </div>
  );
}

// The adjustment chat over the draft rows: the plan it settles on changes the rows here and is
// never sent to the server; only confirming creates labels.
function AdjustDialog({ rows, dispatch }: { rows: DraftLabelRow[]; dispatch: (action: PageAction) => void }) {
  const texts = useTexts().onboarding;
  const catalogue = draft_rows_to_catalogue(rows);
  return (
    <CatalogAdjustDialog
      labels={catalogue}
      onClose={() => dispatch({ type: "adjust", open: false })}
      applyMode={{
        suggestions: catalogue,
        subtitle: texts.adjustSubtitle,
        notice: texts.adjustNotice,
        applyLabel: texts.adjustApply,
        onApply: (operations) => dispatch({ type: "planApplied", ...apply_plan_to_drafts(rows, operations) }),
      }}
    />
  );
}

interface PhaseViewProps {
  state: PageState;
  language: "zh" | "en";
  personal: boolean;
  manager: boolean;
  relabelBusy: boolean;
  onOpen: () => void;
  onRequirements: (text: string) => void;
  onGenerate: () => void;
  onRows: (rows: DraftLabelRow[]) => void;
  onConfirm: () => void;
  onRetryRelabel: () => void;
  onSkipRelabel: () => void;
  onRelabel: () => void;
  onAdjust: () => void;
}

const card = "rounded-xl border border-slate-200 bg-white p-6";
const primary =
  "inline-flex items-center gap-2 rounded-lg bg-violet-600 px-4 py-2 text-sm font-medium text-white hover:bg-violet-700 disabled:opacity-50";
const link = "text-sm font-medium text-violet-700 hover:underline";

function PhaseView(props: PhaseViewProps) {
  const texts = useTexts().onboarding;
  const { state } = props;
  const data = state.data;
  switch (state.phase) {
    case "loading":
      return (
        <p className="flex items-center gap-2 text-sm text-slate-500" role="status">
          <LoaderCircle className="h-4 w-4 animate-spin" aria-hidden />
          {texts.loading}
        </p>
      );
    case "failed":
      return (
        <div className={card}>
          <p role="alert" className="text-sm text-rose-600">
            {state.error}
          </p>
          <button type="button" className={`${primary} mt-4`} onClick={props.onOpen}>
            {texts.retry}
          </button>
        </div>
      );
    case "intro":
      return data ? <IntroView {...props} /> : null;
    case "analyzing":
      return <AnalyzingView sample={data?.sample ?? 0} subjects={data?.sampleSubjects ?? []} />;
    case "review":
    case "saving":
      return (
        <ReviewList
          rows={state.rows}
          sample={state.sample}
          applied={state.applied}
          saving={state.phase === "saving"}
          error={state.error}
          onAdjust={props.onAdjust}
          onRows={props.onRows}
          onConfirm={props.onConfirm}
        />
      );
    case "relabeling":
      return state.progress ? (
        <RelabelView
          progress={state.progress}
          labels={data?.labels ?? []}
          error={state.error}
          busy={props.relabelBusy}
          onRetry={props.onRetryRelabel}
          onSkip={props.onSkipRelabel}
        />
      ) : null;
    case "done":
      return <DoneView {...props} />;
  }
}

function IntroView({ state, language, personal, onRequirements, onGenerate }: PhaseViewProps) {
  const texts = useTexts().onboarding;
  const data = state.data!;
  if (!data.sortingEnabled)
    return (
      <div className={card}>
        <h2 className="text-base font-semibold text-slate-900">{texts.appOffTitle}</h2>
        <p className="mt-2 text-sm text-slate-600">{texts.appOffText}</p>
        <Link to="/apps?app=smart-inbox" className={`${link} mt-4 inline-block`}>
          {texts.appOffLink}
        </Link>
      </div>
    );
  if (data.synced === 0) {
    if (state.mailboxConnected === null) return null;
    if (state.mailboxConnected) {
      const syncing = syncingTexts[language];
      return (
        <div className={card}>
          <h2 className="flex items-center gap-2 text-base font-semibold text-slate-900">
            <LoaderCircle className="h-4 w-4 animate-spin text-violet-600" aria-hidden />
            {syncing.title}
          </h2>
          <p className="mt-2 text-sm text-slate-600">{syncing.text}</p>
        </div>
      );
    }
    return (
      <div className={card}>
        <h2 className="text-base font-semibold text-slate-900">{texts.noMailTitle}</h2>
        <p className="mt-2 text-sm text-slate-600">{texts.noMailText}</p>
        <Link to={personal ? "/mailboxes" : "/teams?tab=mailboxes"} className={`${link} mt-4 inline-block`}>
          {texts.connectMailbox}
        </Link>
      </div>
    );
  }
  return (
    <div className={card}>
      <h2 className="text-base font-semibold text-slate-900">{texts.introTitle(data.synced)}</h2>
      <p className="mt-2 text-sm text-slate-600">{texts.introText(data.sample)}</p>
      <label className="mt-4 block text-sm font-medium text-slate-700" htmlFor="onboarding-requirements">
        {texts.requirementsLabel}
      </label>
      <textarea
        id="onboarding-requirements"
        className="mt-1 w-full resize-none rounded-lg border border-slate-200 px-3 py-2 text-sm focus:border-violet-400 focus:outline-none"
        rows={3}
        maxLength={requirementsLimit}
        value={state.requirements}
        placeholder={texts.requirementsPlaceholder}
        onChange={(event) => onRequirements(event.target.value)}
      />
      <p className="text-right text-xs tabular-nums text-slate-400">
        {state.requirements.length}/{requirementsLimit}
      </p>
      {state.error && (
        <p role="alert" className="mt-2 text-sm text-rose-600">
          {state.error}
        </p>
      )}
      <button type="button" className={`${primary} mt-4`} onClick={onGenerate}>
        {state.error ? texts.retry : texts.suggest}
      </button>
    </div>
  );
}

function DoneView({ state, personal, manager, onRelabel }: PhaseViewProps) {
  const texts = useTexts().onboarding;
  const data = state.data;
  const labels = data?.labels ?? [];
  const sorted = state.progress !== null && state.progress.done > 0;
  return (
    <div className={card}>
      <h2 className="text-base font-semibold text-slate-900">{texts.doneTitle}</h2>
      <p className="mt-2 text-sm text-slate-600">
        {sorted ? texts.doneSorted(labels.length, state.progress!.done) : texts.doneExisting(labels.length)}
      </p>
      <LabelChips labels={labels} />
      <div className="mt-6 flex flex-wrap items-center gap-4">
        {manager && !personal && (
          <Link to="/teams?tab=members" className={link}>
            {texts.inviteMembers}
          </Link>
        )}
        {manager && (
          <Link to="/onboarding" className={link}>
            {texts.backToGuide}
          </Link>
        )}
        <Link to="/email-labels" className={link}>
          {texts.adjustLink}
        </Link>
      </div>
      {data?.sortingEnabled === true && data.relabelTotal > 0 && labels.length > 0 && (
        <button type="button" className={`${primary} mt-6`} onClick={onRelabel}>
          {texts.relabelAgain}
        </button>
      )}
    </div>
  );
}
