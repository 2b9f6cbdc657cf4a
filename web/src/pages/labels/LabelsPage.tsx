import { ArrowLeft, FlaskConical, LoaderCircle, Sparkles } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Link, useSearchParams } from "react-router-dom";
import { useLeaveGuard } from "../../frame/leaving";
import { useShellData } from "../../frame/shellData";
import { useTexts } from "../../i18n/LanguageProvider";
import { LoadSequence } from "../inbox/refresh";
import { correctedLabels, movedCounts, startMerge } from "./actions";
import {
  type Catalogue,
  type Draft,
  draftBody,
  draftOf,
  draftProblem,
  hasChildren,
  isDirty,
  type ManagedLabel,
  newDraft,
  orderedEntries,
  orderedLabels,
} from "./catalogue";
import { CatalogueList } from "./CatalogueList";
import { DeleteDialog, MergeDialog, ReasonDialog, UnsavedDialog } from "./CatalogueDialogs";
import {
  type Affected,
  createLabel,
  deleteLabel,
  type LabelMail,
  loadCatalogue,
  loadCounts,
  loadLabelMails,
  loadWorkflowCounts,
  previewDelete,
  setMailLabels,
  tidyRunning,
  updateLabel,
} from "./labelRequests";
import { LabelEditor } from "./LabelEditor";
import { LabelMailsList, type MailsState } from "./LabelMailsList";
import { LabelSideColumn } from "./LabelSideColumn";
import { Notices, useNotices } from "./Notices";
import { OverrideTable } from "./overrides";
import { CatalogueAdjustSlot, emptyLabelTest, LabelTestSlot, type LabelTestState, RuleOptimizeSlot } from "./slots";
import { useWorkflowSuggestStore } from "./workflowSuggest";

export const tidyPollMs = 5000;

type Selection = { kind: "label"; key: string } | { kind: "new"; parentKey: string | null } | null;

type Load = { state: "loading" } | { state: "failed"; error: string } | { state: "ready" };

interface MergeState {
  source: ManagedLabel;
  targets: ManagedLabel[];
}

type DeleteState =
  | { phase: "previewing"; label: ManagedLabel }
  | { phase: "ready"; label: ManagedLabel; affected: Affected; deleting: boolean; error: string };

interface ReasonState {
  mail: LabelMail;
  from: ManagedLabel;
  to: ManagedLabel | null;
  saving: boolean;
  error: string;
}

// The labels page: the catalogue as a two-level list, the editor of the selected label with its
// mails, and a right column with the label's numbers and actions. `overrides` is the page's
// memory of its own writes (injectable so tests can drive its clock).
export function LabelsPage({ overrides: givenOverrides }: { overrides?: OverrideTable } = {}) {
  const texts = useTexts().labels;
  const shell = useShellData();
  const teamSpace = shell.activeTeamType !== "personal";
  const [searchParams] = useSearchParams();
  const keyParam = searchParams.get("key");

  const overrides = useRef(givenOverrides ?? new OverrideTable());
  const loads = useRef(new LoadSequence());
  const mailRounds = useRef(new LoadSequence());
  const firstLoad = useRef(true);

  const [load, setLoad] = useState<Load>({ state: "loading" });
  const [catalogue, setCatalogue] = useState<Catalogue | null>(null);
  const [counts, setCounts] = useState<Record<string, number> | null>(null);
  const [workflowCounts, setWorkflowCounts] = useState<Record<string, number>>({});
  const [selection, setSelection] = useState<Selection>(null);
  const [draft, setDraft] = useState<Draft | null>(null);
  const [base, setBase] = useState<Draft | null>(null);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState("");
  const [detailOpen, setDetailOpen] = useState(false);
  const [mails, setMails] = useState<MailsState>({ state: "loading" });
  // Raised to read the selected label's mails again although the selection stayed.
  const [mailsRound, setMailsRound] = useState(0);
  const [pending, setPending] = useState<(() => void) | null>(null);
  // What a way out that waits for the question runs when the user keeps the edits.
  const staying = useRef<(() => void) | null>(null);
  const [merge, setMerge] = useState<MergeState | null>(null);
  const [deletion, setDeletion] = useState<DeleteState | null>(null);
  const [reason, setReason] = useState<ReasonState | null>(null);
  const [writing, setWriting] = useState(false);
  const [tidyBusy, setTidyBusy] = useState(false);
  const [testOpen, setTestOpen] = useState(false);
  const [labelTest, setLabelTest] = useState<LabelTestState>(emptyLabelTest);
  const [notices, notify, dismiss] = useNotices();
  const suggestions = useWorkflowSuggestStore(texts);

  const dirty = draft !== null && base !== null && isDirty(draft, base);
  const current = useRef({ selection, draft, base, dirty, catalogue });
  current.current = { selection, draft, base, dirty, catalogue };

  const labels = useMemo(() => catalogue?.labels ?? [], [catalogue]);
  const selectedKey = selection?.kind === "label" ? selection.key : null;
  const selectedLabel = labels.find((label) => label.key === selectedKey) ?? null;

  const show = useCallback((label: ManagedLabel | null, profileId: string) => {
    setSelection(label === null ? null : { kind: "label", key: label.key });
    const form = label === null ? null : draftOf(label, profileId);
    setBase(form);
    setDraft(form);
    setSaveError("");
  }, []);

  // Lays a fresh listing (corrected by the page's own recent writes) under the selection.
  const takeCatalogue = useCallback(
    (answer: Catalogue) => {
      const corrected = { ...answer, labels: overrides.current.apply(answer.labels) };
      setCatalogue(corrected);
      setLoad({ state: "ready" });
      const profileId = corrected.currentProfileId;
      const byKey = (key: string | null) => corrected.labels.find((label) => label.key === key) ?? null;
      const first = orderedLabels(corrected.labels)[0] ?? null;
      if (firstLoad.current) {
        firstLoad.current = false;
        const asked = byKey(keyParam);
        show(asked ?? first, profileId);
        if (asked !== null) setDetailOpen(true);
        return;
      }
      const now = current.current;
      if (now.selection?.kind !== "label") return;
      const still = byKey(now.selection.key);
      if (still === null) {
        show(first, profileId);
        return;
      }
      const form = draftOf(still, profileId);
      setBase(form);
      if (!now.dirty) setDraft(form);
    },
    [keyParam, show],
  );

  // Resolves with the catalogue as laid out, or null when it could not be read.
  const reload = useCallback((): Promise<Catalogue | null> => {
    const mine = loads.current.next();
    const live = () => loads.current.isCurrent(mine);
    const laid = loadCatalogue(texts.loadFailed).then((outcome) => {
      if (!outcome.ok) {
        if (!live()) return null;
        if (current.current.catalogue === null) setLoad({ state: "failed", error: outcome.error });
        else notify(outcome.error, "error");
        return null;
      }
      if (live()) takeCatalogue(outcome.value);
      return { ...outcome.value, labels: overrides.current.apply(outcome.value.labels) };
    });
    void loadCounts(texts.loadFailed).then((outcome) => {
      if (live() && outcome.ok) setCounts(outcome.value);
    });
    void loadWorkflowCounts().then((value) => {
      if (live()) setWorkflowCounts(value);
    });
    return laid;
  }, [notify, takeCatalogue, texts.loadFailed]);

  useEffect(() => {
    reload();
    const onChanged = () => reload();
    window.addEventListener("corvane:labels-changed", onChanged);
    return () => window.removeEventListener("corvane:labels-changed", onChanged);
    // One subscription for the page's life; `reload` reads what changes through refs.
  }, []);

  // Unsaved edits: closing the window asks the browser to confirm; every other way out asks the
  // same question as choosing another label.
  useLeaveGuard(dirty, (leave, stay) => {
    setPending(() => leave);
    staying.current = stay;
  });

  const canManage = catalogue?.canManage === true;
  useEffect(() => {
    if (!canManage) return;
    let stopped = false;
    const poll = () =>
      void tidyRunning().then((running) => {
        if (!stopped) setTidyBusy(running);
      });
    poll();
    const timer = window.setInterval(poll, tidyPollMs);
    return () => {
      stopped = true;
      window.clearInterval(timer);
    };
  }, [canManage]);

  // The failure text is read when a read fails, not a reason to read: a language switch that read
  // the selected label's mails again, and not the catalogue's counts, showed "6 in last 30 days"
  // beside a count of 5.
  const mailsFailed = useRef(texts.loadFailed);
  mailsFailed.current = texts.loadFailed;
  useEffect(() => {
    if (selectedKey === null) return;
    const mine = mailRounds.current.next();
    setMails({ state: "loading" });
    void loadLabelMails(selectedKey, mailsFailed.current).then((outcome) => {
      if (!mailRounds.current.isCurrent(mine)) return;
      setMails(outcome.ok ? { state: "ready", ...outcome.value } : { state: "failed", error: outcome.error });
    });
  }, [selectedKey, mailsRound]);

  // Runs `action` at once, or after the user agreed to drop unsaved edits.
  const guarded = (action: () => void) => {
    if (current.current.dirty) {
      staying.current = null;
      setPending(() => action);
    } else action();
  };

  const selectLabel = (key: string) =>
    guarded(() => {
      const label = current.current.catalogue?.labels.find((l) => l.key === key) ?? null;
      show(label, current.current.catalogue?.currentProfileId ?? "");
      setDetailOpen(true);
    });

  const atLimit = catalogue !== null && labels.length >= catalogue.limits.total;
  const startNew = (parentKey: string | null) => {
    if (catalogue === null) return;
    if (atLimit) {
      notify(texts.atLimit(catalogue.limits.total), "error");
      return;
    }
    guarded(() => {
      const form = newDraft(catalogue.currentProfileId, parentKey);
      setSelection({ kind: "new", parentKey });
      setBase(form);
      setDraft(form);
      setSaveError("");
      setDetailOpen(true);
    });
  };

  const goBack = () =>
    guarded(() => {
      setDetailOpen(false);
      const now = current.current;
      if (now.selection?.kind === "new") show(orderedLabels(labels)[0] ?? null, catalogue?.currentProfileId ?? "");
      else setDraft(now.base);
    });

  // Keeps a label the page just wrote (or took away) in its list until the listing knows it.
  const remember = (key: string, label: ManagedLabel | null) => {
    overrides.current.record(key, label);
    setCatalogue((before) => (before === null ? before : { ...before, labels: overrides.current.apply(before.labels) }));
  };

  const save = async () => {
    if (catalogue === null || draft === null || selection === null) return;
    setSaving(true);
    setSaveError("");
    const body = draftBody(draft, catalogue.members);
    const outcome =
      selection.kind === "new"
        ? await createLabel(body, texts.widget.saveFailed)
        : await updateLabel(selection.key, body, texts.widget.saveFailed);
    setSaving(false);
    if (!outcome.ok) {
      setSaveError(outcome.error);
      return;
    }
    const label = outcome.value;
    remember(label.key, label);
    notify(selection.kind === "new" ? texts.created(label.name) : texts.saved(label.name));
    show(label, catalogue.currentProfileId);
    reload();
  };

  const disable = async (label: ManagedLabel) => {
    setWriting(true);
    const outcome = await updateLabel(label.key, { enabled: false }, texts.widget.saveFailed);
    setWriting(false);
    if (!outcome.ok) {
      notify(outcome.error, "error");
      return false;
    }
    remember(label.key, outcome.value);
    notify(texts.disabledNotice(outcome.value.name));
    const form = draftOf(outcome.value, catalogue?.currentProfileId ?? "");
    setBase(form);
    setDraft((before) => (current.current.dirty && before !== null ? { ...before, enabled: false } : form));
    reload();
    return true;
  };

  const openMerge = (source: ManagedLabel) => {
    const start = startMerge(labels, source.key);
    if (start.kind === "refused") notify(texts[start.reason], "error");
    else setMerge({ source, targets: start.targets });
  };

  const merged = (source: ManagedLabel, target: ManagedLabel) => {
    setMerge(null);
    remember(source.key, null);
    notify(texts.merged(source.name, target.name));
    show(target, catalogue?.currentProfileId ?? "");
    reload();
  };

  const openDelete = async (label: ManagedLabel) => {
    setDeletion({ phase: "previewing", label });
    const outcome = await previewDelete(label.key, texts.widget.saveFailed);
    if (!outcome.ok) {
      setDeletion(null);
      notify(outcome.error, "error");
      return;
    }
    setDeletion({ phase: "ready", label, affected: outcome.value, deleting: false, error: "" });
  };

  const confirmDelete = async () => {
    if (deletion?.phase !== "ready") return;
    const { label } = deletion;
    setDeletion({ ...deletion, deleting: true, error: "" });
    const outcome = await deleteLabel(label.key, texts.widget.saveFailed);
    if (!outcome.ok) {
      setDeletion({ ...deletion, deleting: false, error: outcome.error });
      return;
    }
    setDeletion(null);
    remember(label.key, null);
    notify(texts.deleted(label.name));
    const rest = orderedLabels(labels.filter((l) => l.key !== label.key));
    show(rest[0] ?? null, catalogue?.currentProfileId ?? "");
    reload();
  };

  const confirmCorrection = async (text: string) => {
    if (reason === null) return;
    const { mail, from, to } = reason;
    setReason({ ...reason, saving: true, error: "" });
    const next = correctedLabels(mail.labels, from.key, to?.key ?? null);
    const outcome = await setMailLabels(mail.id, next, text, texts.widget.saveFailed);
    if (!outcome.ok) {
      setReason({ ...reason, saving: false, error: outcome.error });
      return;
    }
    setReason(null);
    setMails((before) =>
      before.state === "ready"
        ? { ...before, emails: before.emails.filter((m) => m.id !== mail.id), total: Math.max(0, before.total - 1) }
        : before,
    );
    const joined = to !== null && !mail.labels.includes(to.key) ? to.key : null;
    setCounts((before) => (before === null ? before : movedCounts(before, from.key, joined)));
    notify(to === null ? texts.removed : texts.corrected(to.name));
  };

  // After an AI restructuring (or when the catalogue changed under its plan): the selection goes to
  // the reloaded label with the same key, else to the first label, with a fresh editor and mails.
  const restructured = async (applied: number, close: boolean) => {
    const fresh = await reload();
    if (fresh === null) return false;
    const now = current.current.selection;
    const same = now?.kind === "label" ? fresh.labels.find((label) => label.key === now.key) : undefined;
    show(same ?? orderedLabels(fresh.labels)[0] ?? null, fresh.currentProfileId);
    setMailsRound((round) => round + 1);
    if (close) notify(texts.adjust.published(applied));
    return true;
  };

  // After an accepted rule: the notice, and the editor reset to the reloaded label.
  const ruleAccepted = async () => {
    notify(texts.rule.accepted);
    const now = current.current.selection;
    const fresh = await reload();
    if (fresh === null) return;
    const same = now?.kind === "label" ? fresh.labels.find((label) => label.key === now.key) : undefined;
    show(same ?? null, fresh.currentProfileId);
  };

  // After the rule dialog published a structure plan (or found the catalogue moved under it): the
  // focus label, else the follow-up label, else the first, with a fresh editor and mails.
  const ruleStructurePublished = async (applied: number, close: boolean, focusKey: string, followUpKey: string) => {
    const fresh = await reload();
    if (fresh === null) return { refreshed: false, focusExists: false };
    const byKey = (key: string) => fresh.labels.find((label) => label.key === key);
    show(byKey(focusKey) ?? byKey(followUpKey) ?? orderedLabels(fresh.labels)[0] ?? null, fresh.currentProfileId);
    setMailsRound((round) => round + 1);
    if (close) notify(texts.adjust.published(applied));
    return { refreshed: true, focusExists: byKey(focusKey) !== undefined };
  };

  const entries = orderedEntries(labels, selection?.kind === "new" ? selection.parentKey : undefined);
  const problem = draft !== null && catalogue !== null ? draftProblem(draft, catalogue.members, catalogue.limits.name) : null;
  const ordered = orderedLabels(labels);

  const toolbar = (
    <header className="flex flex-wrap items-center gap-2 border-b border-slate-200 px-4 py-3">
      <h1 className="mr-auto text-base font-semibold">{texts.title}</h1>
      {canManage &&
        (tidyBusy ? (
          <span aria-disabled="true" className="rounded-lg border border-slate-200 px-3 py-1.5 text-sm text-slate-400">
            <Sparkles className="mr-1 inline size-4" />
            {texts.tidy}
          </span>
        ) : (
          <Link
            to="/mail-tidy"
            className="rounded-lg border border-slate-300 px-3 py-1.5 text-sm text-slate-700 hover:bg-slate-50"
          >
            <Sparkles className="mr-1 inline size-4" />
            {texts.tidy}
          </Link>
        ))}
      <button
        type="button"
        disabled={labels.length === 0}
        onClick={() => {
          setLabelTest(emptyLabelTest);
          setTestOpen(true);
        }}
        className="rounded-lg border border-slate-300 px-3 py-1.5 text-sm text-slate-700 hover:bg-slate-50 disabled:opacity-50"
      >
        <FlaskConical className="mr-1 inline size-4" />
        {texts.test}
      </button>
    </header>
  );

  let body;
  if (load.state === "loading") {
    body = (
      <p className="flex items-center gap-2 p-6 text-sm text-slate-500">
        <LoaderCircle className="size-4 animate-spin" />
        {texts.loading}
      </p>
    );
  } else if (load.state === "failed" || catalogue === null) {
    body = (
      <div className="flex flex-col items-start gap-2 p-6 text-sm">
        <p role="alert" className="text-red-700">
          {load.state === "failed" ? load.error : texts.loadFailed}
        </p>
        <button
          type="button"
          onClick={() => {
            setLoad({ state: "loading" });
            reload();
          }}
          className="rounded-lg border border-slate-300 px-3 py-1.5 hover:bg-slate-50"
        >
          {texts.retry}
        </button>
      </div>
    );
  } else if (labels.length === 0 && selection?.kind !== "new") {
    body = (
      <div className="flex flex-col items-center gap-3 p-10 text-center text-sm">
        <h2 className="text-base font-semibold">{texts.emptyTitle}</h2>
        {catalogue.canManage ? (
          <div className="flex gap-2">
            <button
              type="button"
              onClick={() => startNew(null)}
              className="rounded-lg bg-emerald-600 px-3 py-1.5 font-medium text-white hover:bg-emerald-700"
            >
              {texts.emptyCreate}
            </button>
            <Link to="/onboarding/labels" className="rounded-lg border border-slate-300 px-3 py-1.5 hover:bg-slate-50">
              {texts.emptyOnboarding}
            </Link>
          </div>
        ) : (
          <p className="text-slate-600">{texts.emptyReadOnly}</p>
        )}
      </div>
    );
  } else {
    body = (
      <div className="flex min-h-0 flex-1">
        <div
          className={`${detailOpen ? "hidden" : "flex"} w-full flex-col border-r border-slate-200 lg:flex lg:w-72 lg:shrink-0`}
        >
          <CatalogueList
            texts={texts}
            entries={entries}
            selectedKey={selectedKey}
            creating={selection?.kind === "new"}
            counts={counts}
            canManage={catalogue.canManage}
            atLimit={atLimit}
            onSelect={selectLabel}
            onCreate={startNew}
            tools={
              catalogue.canAct && (
                <CatalogueAdjustSlot
                  labels={ordered}
                  disabled={!catalogue.ready || dirty}
                  onPublished={restructured}
                />
              )
            }
          />
        </div>
        <div className={`${detailOpen ? "flex" : "hidden"} min-w-0 flex-1 overflow-y-auto lg:flex`}>
          {draft !== null && (
            <div className="grid w-full content-start gap-6 p-5 xl:grid-cols-[minmax(0,1fr)_18rem]">
              <div className="min-w-0">
                <button
                  type="button"
                  onClick={goBack}
                  className="mb-3 flex items-center gap-1 text-sm text-emerald-700 hover:underline lg:hidden"
                >
                  <ArrowLeft className="size-4" />
                  {texts.back}
                </button>
                <p className="text-xs font-medium uppercase tracking-wide text-slate-500">{texts.cardCaption}</p>
                <h2 className="mb-4 text-lg font-semibold">
                  {selection?.kind === "new" ? texts.newDraftName : (selectedLabel?.name ?? "")}
                </h2>
                <LabelEditor
                  key={selection?.kind === "new" ? "__new__" : (selectedKey ?? "")}
                  texts={texts}
                  catalogue={catalogue}
                  ownKey={selectedKey}
                  draft={draft}
                  onChange={setDraft}
                  locked={selectedKey !== null && hasChildren(labels, selectedKey)}
                  problem={problem}
                  dirty={dirty}
                  saving={saving}
                  saveError={saveError}
                  onSave={() => void save()}
                  descriptionTool={
                    selectedLabel !== null &&
                    catalogue.canAct && (
                      <RuleOptimizeSlot
                        label={selectedLabel}
                        labels={ordered}
                        disabled={!catalogue.ready || dirty}
                        onAccepted={() => void ruleAccepted()}
                        onStructurePublished={ruleStructurePublished}
                      />
                    )
                  }
                />
                {selectedLabel !== null && (
                  <>
                    <LabelMailsList
                      texts={texts}
                      label={selectedLabel}
                      mails={mails}
                      targets={ordered}
                      canAct={catalogue.canAct}
                      onCorrect={(mail, to) => setReason({ mail, from: selectedLabel, to, saving: false, error: "" })}
                    />
                  </>
                )}
              </div>
              {selectedLabel !== null && (
                <LabelSideColumn
                  texts={texts}
                  label={selectedLabel}
                  mails={counts === null ? null : (counts[selectedLabel.key] ?? 0)}
                  workflows={workflowCounts[selectedLabel.key] ?? 0}
                  teamSpace={teamSpace}
                  canManage={catalogue.canManage}
                  ready={catalogue.ready}
                  suggestions={suggestions}
                  onRuleCreated={() => void reload()}
                  busy={writing}
                  onDisable={() => void disable(selectedLabel)}
                  onMerge={() => openMerge(selectedLabel)}
                  onDelete={() => void openDelete(selectedLabel)}
                />
              )}
            </div>
          )}
        </div>
      </div>
    );
  }

  return (
    <div className="flex h-full flex-col">
      {toolbar}
      <Notices notices={notices} dismiss={dismiss} closeLabel={texts.close} />
      {body}
      {pending !== null && (
        <UnsavedDialog
          texts={texts}
          onStay={() => {
            setPending(null);
            const stay = staying.current;
            staying.current = null;
            stay?.();
          }}
          onDiscard={() => {
            const action = pending;
            setPending(null);
            action();
          }}
        />
      )}
      {merge !== null && (
        <MergeDialog
          texts={texts}
          source={merge.source}
          targets={merge.targets}
          onMerged={(target) => merged(merge.source, target)}
          onClose={() => setMerge(null)}
        />
      )}
      {deletion?.phase === "ready" && (
        <DeleteDialog
          texts={texts}
          label={deletion.label}
          affected={deletion.affected}
          workflows={workflowCounts[deletion.label.key] ?? 0}
          labelCount={labels.length}
          deleting={deletion.deleting}
          error={deletion.error}
          onArchive={() => {
            const label = deletion.label;
            void disable(label).then((done) => {
              if (done) setDeletion(null);
            });
          }}
          onMergeInstead={() => {
            const label = deletion.label;
            setDeletion(null);
            openMerge(label);
          }}
          onDelete={() => void confirmDelete()}
          onClose={() => setDeletion(null)}
        />
      )}
      {reason !== null && (
        <ReasonDialog
          texts={texts}
          from={reason.from.name}
          to={reason.to?.name ?? texts.removeFrom}
          saving={reason.saving}
          error={reason.error}
          onConfirm={(text) => void confirmCorrection(text)}
          onClose={() => setReason(null)}
        />
      )}
      <LabelTestSlot
        open={testOpen}
        state={labelTest}
        setState={setLabelTest}
        labels={ordered}
        onClose={() => setTestOpen(false)}
      />
    </div>
  );
}
