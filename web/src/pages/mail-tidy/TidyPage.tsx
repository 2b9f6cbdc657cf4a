import { Loader2, RotateCw } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { page_json_request, replyError } from "../../bridge/jsonRequest";
import { requestConfirm } from "../../frame/confirm";
import { isPersonalShell, useShellData } from "../../frame/shellData";
import { useLanguage, useTexts } from "../../i18n/LanguageProvider";
import type { TidyStep } from "./texts";
import { TidyJobCard } from "./TidyJobCard";
import {
  type RemoteState,
  type TidyDays,
  type TidyForm,
  canStart,
  confirmMessage,
  estimateQuery,
  footerLines,
  groupingOpen,
  isActive,
  isBusy,
  isPolling,
  remoteCountQuery,
  startBody,
  tidyJobFrom,
  tidyStepOrder,
  toggleStep,
} from "./tidyModel";

export const tidyDismissedKey = "corvane.mail-tidy.dismissed";
export const tidyChangedEvent = "corvane:tidy-changed";
export const tidyPollMs = 2500;
export const tidyAskDelayMs = 300;

type Json = Record<string, unknown>;
type LoadStatus = "loading" | "forbidden" | "failed" | "ready";

function readDismissed(): string | null {
  try {
    return window.localStorage.getItem(tidyDismissedKey);
  } catch {
    return null;
  }
}

function writeDismissed(id: string | null): void {
  try {
    if (id === null) window.localStorage.removeItem(tidyDismissedKey);
    else window.localStorage.setItem(tidyDismissedKey, id);
  } catch {
    // A storage that refuses only forgets the closed card.
  }
}

interface Mailbox {
  id: string;
  email: string;
}

export function TidyPage() {
  const texts = useTexts().tidy;
  const { language } = useLanguage();
  const personal = isPersonalShell(useShellData());

  const [reply, setReply] = useState<Json | null>(null);
  const [loadStatus, setLoadStatus] = useState<LoadStatus>("loading");
  const [mailboxes, setMailboxes] = useState<Mailbox[]>([]);
  const [days, setDays] = useState<TidyDays>(30);
  const [selected, setSelected] = useState<string[]>([]);
  const [untaggedOnly, setUntaggedOnly] = useState(true);
  const [steps, setSteps] = useState<TidyStep[]>(["relabel"]);
  // The last estimate with the query it answers: a change of the form makes it another form's.
  const [estimate, setEstimate] = useState<{ query: string; data: Json | null } | null>(null);
  const [estimating, setEstimating] = useState(false);
  const [remote, setRemote] = useState<RemoteState>({ status: "idle", count: null });
  const [actionBusy, setActionBusy] = useState(false);
  const [actionError, setActionError] = useState("");
  const [dismissed, setDismissed] = useState<string | null>(readDismissed);

  const readyRef = useRef(false);
  const mounted = useRef(true);
  const estimateSeq = useRef(0);
  const remoteSeq = useRef(0);

  const load = useCallback(async () => {
    const answer = await page_json_request("/api/mail-tidy/current");
    if (!mounted.current) return;
    if (answer.status === 403) {
      setLoadStatus("forbidden");
      return;
    }
    if (!answer.ok) {
      if (!readyRef.current) setLoadStatus("failed");
      return;
    }
    setReply(answer.data);
    readyRef.current = true;
    setLoadStatus("ready");
  }, []);

  useEffect(() => {
    mounted.current = true;
    void load();
    void page_json_request("/api/mailboxes").then((answer) => {
      if (!mounted.current || !answer.ok || !Array.isArray(answer.data.mailboxes)) return;
      setMailboxes(
        (answer.data.mailboxes as Json[])
          .filter((row) => typeof row?.id === "string")
          .map((row) => ({ id: row.id as string, email: typeof row.email === "string" ? row.email : "" })),
      );
    });
    const changed = () => void load();
    window.addEventListener(tidyChangedEvent, changed);
    return () => {
      mounted.current = false;
      window.removeEventListener(tidyChangedEvent, changed);
    };
  }, [load]);

  const job = useMemo(() => tidyJobFrom(reply?.job), [reply]);
  const active = isActive(job);
  const grouping = groupingOpen(job);
  const busy = isBusy(job);
  const polling = isPolling(job);
  const sortingEnabled = reply?.sortingEnabled === true;
  const ready = loadStatus === "ready";

  useEffect(() => {
    if (!polling) return;
    const timer = window.setInterval(() => void load(), tidyPollMs);
    return () => window.clearInterval(timer);
  }, [polling, load]);

  useEffect(() => {
    if (!busy) return;
    setDismissed(null);
    writeDismissed(null);
  }, [busy]);

  const form: TidyForm = useMemo(() => ({ days, mailboxIds: selected, untaggedOnly, steps }), [days, selected, untaggedOnly, steps]);
  const estimateUrl = estimateQuery(form);
  const remoteUrl = remoteCountQuery(form);
  const asking = ready && !busy && sortingEnabled;

  useEffect(() => {
    const seq = ++estimateSeq.current;
    if (!asking || steps.length === 0) {
      setEstimate(null);
      setEstimating(false);
      return;
    }
    const timer = window.setTimeout(() => {
      setEstimating(true);
      void page_json_request(estimateUrl).then((answer) => {
        if (!mounted.current || seq !== estimateSeq.current) return;
        setEstimating(false);
        setEstimate({ query: estimateUrl, data: answer.ok ? answer.data : null });
      });
    }, tidyAskDelayMs);
    return () => window.clearTimeout(timer);
  }, [asking, steps.length, estimateUrl]);

  useEffect(() => {
    const seq = ++remoteSeq.current;
    if (!asking) {
      setRemote({ status: "idle", count: null });
      return;
    }
    const timer = window.setTimeout(() => {
      setRemote((before) => ({ status: "loading", count: before.count }));
      void page_json_request(remoteUrl).then((answer) => {
        if (!mounted.current || seq !== remoteSeq.current) return;
        setRemote(answer.ok ? { status: "idle", count: answer.data } : { status: "failed", count: null });
      });
    }, tidyAskDelayMs);
    return () => window.clearTimeout(timer);
  }, [asking, remoteUrl]);

  // Only the estimate of the form as it stands counts: from a change until its answer the page is
  // estimating, so a start right after ticking a step cannot go out with the counts (and without
  // the cost question) of the form before.
  const currentEstimate = estimate !== null && estimate.query === estimateUrl ? estimate.data : null;
  const estimatingNow = estimating || (asking && steps.length > 0 && (estimate === null || estimate.query !== estimateUrl));

  const runAction = useCallback(
    async (path: string, body?: Json) => {
      setActionBusy(true);
      setActionError("");
      const answer = await page_json_request(path, "POST", body);
      if (!mounted.current) return;
      if (!answer.ok) {
        setActionError(replyError(answer, texts.actionFailed));
      } else {
        if ("job" in answer.data) setReply((before) => ({ ...(before ?? {}), job: answer.data.job }));
        await load();
      }
      if (mounted.current) setActionBusy(false);
    },
    [load, texts.actionFailed],
  );

  const start = useCallback(async () => {
    const message = confirmMessage(currentEstimate, remote, steps, personal, texts);
    let confirmCost = false;
    if (message !== null) {
      const yes = await requestConfirm({ title: texts.confirmTitle, action: texts.confirmAction, message });
      if (!yes) return;
      confirmCost = true;
    }
    await runAction("/api/mail-tidy", startBody(form, confirmCost));
  }, [currentEstimate, remote, steps, personal, texts, runAction, form]);

  const closeFinished = useCallback(() => {
    if (job === null) return;
    setDismissed(job.id);
    writeDismissed(job.id);
  }, [job]);

  if (loadStatus === "loading") {
    return (
      <div className="flex items-center gap-2 p-6 text-sm text-slate-500">
        <Loader2 aria-hidden className="size-4 animate-spin" />
        {texts.loading}
      </div>
    );
  }
  if (loadStatus === "forbidden") return <p className="p-6 text-sm text-slate-600">{texts.forbidden}</p>;
  if (loadStatus === "failed" || reply === null) {
    return (
      <div role="alert" className="m-6 flex items-center justify-between rounded-md bg-rose-50 px-3 py-2 text-sm text-rose-700">
        <span>{texts.loadFailed}</span>
        <button
          type="button"
          onClick={() => {
            setLoadStatus("loading");
            void load();
          }}
          className="flex items-center gap-1"
        >
          <RotateCw aria-hidden className="size-4" />
          {texts.retry}
        </button>
      </div>
    );
  }
  if (!sortingEnabled) {
    return <p className="m-6 rounded-md bg-amber-50 px-3 py-2 text-sm text-amber-800">{texts.notEnabled}</p>;
  }

  const now = Date.now();
  const finishedShown = !active && job !== null && job.id !== dismissed;
  const lines = footerLines(
    { estimating: estimatingNow, estimate: currentEstimate, remote, steps, personal, active, grouping, language, now: new Date(now) },
    texts,
  );
  const startDisabled =
    busy || actionBusy || estimatingNow || currentEstimate === null || !canStart(currentEstimate, remote) || steps.length === 0;
  const cardActions = {
    pause: () => void runAction("/api/mail-tidy/pause"),
    resume: () => void runAction("/api/mail-tidy/resume"),
    cancel: () => void runAction("/api/mail-tidy/cancel"),
    retry: () => void runAction("/api/mail-tidy/retry-failed"),
    close: closeFinished,
  };
  const chip = (on: boolean) =>
    `rounded-full border px-3 py-1 text-sm ${on ? "border-sky-500 bg-sky-50 text-sky-800" : "border-slate-300 text-slate-700 hover:bg-slate-50"}`;

  return (
    <div className="flex max-w-3xl flex-col gap-4 p-6">
      <header className="flex flex-col gap-1">
        <h1 className="text-lg font-semibold">{texts.title}</h1>
        <p className="text-sm text-slate-500">{texts.intro}</p>
      </header>
      {actionError !== "" && (
        <p role="alert" className="rounded-md bg-rose-50 px-3 py-2 text-sm text-rose-700">
          {actionError}
        </p>
      )}
      {job !== null && active && (
        <TidyJobCard job={job} finished={false} texts={texts} language={language} now={now} actionBusy={actionBusy} actions={cardActions} />
      )}
      {job !== null && finishedShown && (
        <TidyJobCard job={job} finished texts={texts} language={language} now={now} actionBusy={actionBusy} actions={cardActions} />
      )}
      <form
        className={`flex flex-col gap-4 rounded-lg border border-slate-200 bg-white p-4 ${busy ? "pointer-events-none opacity-50" : ""}`}
        aria-disabled={busy}
        data-testid="tidy-form"
        inert={busy}
        onSubmit={(event) => {
          event.preventDefault();
          if (!startDisabled) void start();
        }}
      >
        <fieldset className="flex flex-col gap-2">
          <legend className="text-sm font-medium">{texts.rangeTitle}</legend>
          <div className="flex flex-wrap gap-2">
            {([30, 90, "all"] as TidyDays[]).map((value) => (
              <button key={String(value)} type="button" aria-pressed={days === value} className={chip(days === value)} onClick={() => setDays(value)}>
                {texts.days[String(value) as "30" | "90" | "all"]}
              </button>
            ))}
          </div>
          {/* The note explains the 30-day choice: beside another choice it would say the opposite of it. */}
          {days === 30 && <p className="text-xs text-slate-500">{texts.rangeNote}</p>}
        </fieldset>
        {mailboxes.length > 1 && (
          <fieldset className="flex flex-col gap-2">
            <legend className="text-sm font-medium">{texts.mailboxes}</legend>
            <div className="flex flex-wrap gap-2">
              <button type="button" aria-pressed={selected.length === 0} className={chip(selected.length === 0)} onClick={() => setSelected([])}>
                {texts.allMailboxes}
              </button>
              {mailboxes.map((mailbox) => {
                const on = selected.includes(mailbox.id);
                return (
                  <button
                    key={mailbox.id}
                    type="button"
                    aria-pressed={on}
                    className={chip(on)}
                    onClick={() => setSelected(on ? selected.filter((id) => id !== mailbox.id) : [...selected, mailbox.id])}
                  >
                    {mailbox.email || mailbox.id}
                  </button>
                );
              })}
            </div>
          </fieldset>
        )}
        <label className="flex items-center gap-2 text-sm">
          <input type="checkbox" checked={untaggedOnly} onChange={(event) => setUntaggedOnly(event.target.checked)} />
          {texts.untaggedOnly}
        </label>
        <fieldset className="flex flex-col gap-2">
          <legend className="text-sm font-medium">{texts.stepsTitle}</legend>
          {tidyStepOrder.map((step) => (
            <label key={step} className="flex items-start gap-2 text-sm">
              <input type="checkbox" className="mt-1" checked={steps.includes(step)} onChange={() => setSteps(toggleStep(steps, step))} />
              <span className="flex flex-col">
                <span>{texts.steps[step].title}</span>
                <span className="text-xs text-slate-500">{texts.steps[step].note}</span>
              </span>
            </label>
          ))}
        </fieldset>
        <div className="flex flex-col gap-1" data-testid="tidy-footer">
          {lines.map((line, index) => (
            <p key={index} className={`text-sm ${line.warning ? "text-amber-700" : "text-slate-600"}`}>
              {line.text}
            </p>
          ))}
        </div>
        <div>
          <button
            type="submit"
            disabled={startDisabled}
            className="rounded-md bg-sky-600 px-4 py-2 text-sm font-medium text-white hover:bg-sky-700 disabled:cursor-not-allowed disabled:opacity-50"
          >
            {actionBusy ? texts.starting : texts.start}
          </button>
        </div>
      </form>
    </div>
  );
}
