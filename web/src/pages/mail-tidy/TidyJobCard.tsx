import { Loader2, X } from "lucide-react";
import { Link } from "react-router-dom";
import type { Language } from "../../bridge/language";
import { localeDateTime } from "../../i18n/dates";
import type { TidyTexts } from "./texts";
import {
  type TidyGroupProgress,
  type TidyJobView,
  groupingOpen,
  hasAiSteps,
  inboxAll,
  inboxLink,
  numberAt,
  progressLine,
  progressPercent,
  retryCount,
  tidyInRange,
} from "./tidyModel";

const linkClass = "text-sky-700 underline underline-offset-2 hover:text-sky-900";

function CountLink({ count, ids, label }: { count: number; ids: string[] | null; label: string }) {
  const to = ids === null ? inboxAll : inboxLink(ids);
  if (to === null) return <span>{count}</span>;
  return (
    <Link to={to} className={linkClass} aria-label={label} title={label}>
      {count}
    </Link>
  );
}

// "In range, changed, failed", each number opening the inbox on just those mails.
export function TidyResultLine({ job, texts }: { job: TidyJobView; texts: TidyTexts }) {
  const inRange = tidyInRange(job.counters);
  const changed = numberAt(job.counters, "changed");
  const failed = numberAt(job.counters, "failed");
  const words = texts.resultLine;
  return (
    <p className="text-sm text-slate-700" data-testid="tidy-result">
      {words.inRange}
      <CountLink count={inRange} ids={null} label={texts.inboxFilterProcessed(inRange)} />
      {words.changed}
      <CountLink count={changed} ids={job.changedIds} label={texts.inboxFilterChanged(changed)} />
      {words.failed}
      <CountLink count={failed} ids={job.failedIds} label={texts.inboxFilterFailed(failed)} />
      {words.end}
    </p>
  );
}

export function TidyGroupProgressBox({
  group,
  activeCard,
  texts,
}: {
  group: TidyGroupProgress;
  activeCard: boolean;
  texts: TidyTexts;
}) {
  const done = group.completed + group.failed + group.cancelled;
  const bar = group.total <= 0 ? 0 : Math.min(100, Math.round((done / group.total) * 100));
  const failedSettled = group.settled && group.failed > 0;
  const failedLink = inboxLink(group.failedIds);
  return (
    <div className="flex flex-col gap-1 rounded-md border border-slate-200 p-3" data-testid="tidy-group">
      <div className="flex items-center gap-2 text-sm font-medium">
        <span>{texts.groupTitle}</span>
        {!group.settled && (
          <span className="flex items-center gap-1 font-normal text-slate-500">
            <Loader2 aria-hidden className="size-3 animate-spin" />
            {texts.groupWorking}
          </span>
        )}
        {failedSettled && <span className="font-normal text-amber-700">{texts.groupDoneWithFailed}</span>}
      </div>
      <div className="h-1.5 overflow-hidden rounded bg-slate-100">
        <div className={`h-full ${failedSettled ? "bg-amber-500" : "bg-sky-500"}`} style={{ width: `${bar}%` }} />
      </div>
      <p className="text-xs text-slate-600">{texts.groupCounts(group.total, group.completed, group.pending, group.failed)}</p>
      {group.cancelled > 0 && <p className="text-xs text-slate-600">{texts.groupCancelled(group.cancelled)}</p>}
      {group.failed > 0 && failedLink !== null && (
        <Link to={failedLink} className={`text-xs ${linkClass}`}>
          {texts.groupViewFailed(group.failed)}
        </Link>
      )}
      {!group.refreshed && <p className="text-xs text-amber-700">{texts.groupStale}</p>}
      {!group.backgroundEnabled && !group.settled && <p className="text-xs text-amber-700">{texts.groupDisabled}</p>}
      {activeCard && !group.settled && <p className="text-xs text-slate-500">{texts.groupControlsNote}</p>}
    </div>
  );
}

export interface TidyCardActions {
  pause: () => void;
  resume: () => void;
  cancel: () => void;
  retry: () => void;
  close: () => void;
}

// The active job (with its controls) or the finished one (results, retry, close).
export function TidyJobCard({
  job,
  finished,
  texts,
  language,
  now,
  actionBusy,
  actions,
}: {
  job: TidyJobView;
  finished: boolean;
  texts: TidyTexts;
  language: Language;
  now: number;
  actionBusy: boolean;
  actions: TidyCardActions;
}) {
  const grouping = groupingOpen(job);
  const counters = job.counters;
  const titles: Record<string, string> = {
    running: texts.running,
    paused: texts.paused,
    done: texts.done,
    cancelled: texts.cancelled,
  };
  const title = finished && grouping ? texts.groupWorkingTitle : (titles[job.state] ?? "");
  const showResults = finished || job.state === "done";
  const fetched = numberAt(counters, "fetched");
  const retry = retryCount(job);
  const detail = texts.detail(numberAt(counters, "unmatched"), numberAt(counters, "skippedManual"), numberAt(counters, "unavailable"));
  const button =
    "rounded-md border border-slate-300 px-3 py-1 text-sm hover:bg-slate-50 disabled:cursor-not-allowed disabled:opacity-50";
  return (
    <section className="flex flex-col gap-2 rounded-lg border border-slate-200 bg-white p-4" data-testid={finished ? "tidy-finished-card" : "tidy-active-card"}>
      <div className="flex items-start justify-between gap-2">
        {title !== "" && <h2 className="font-medium">{title}</h2>}
        {finished && !grouping && (
          <button type="button" aria-label={texts.close} title={texts.close} onClick={actions.close} className="rounded p-1 text-slate-500 hover:bg-slate-100">
            <X aria-hidden className="size-4" />
          </button>
        )}
      </div>
      {!finished && (
        <>
          <p className="text-sm text-slate-600">{texts.stepsLine(job.steps.map((step) => texts.steps[step].title).join(texts.listJoin))}</p>
          <div className="h-2 overflow-hidden rounded bg-slate-100" role="progressbar" aria-label={texts.progressLabel} aria-valuenow={progressPercent(job)} aria-valuemin={0} aria-valuemax={100}>
            <div className="h-full bg-sky-500" style={{ width: `${progressPercent(job)}%` }} />
          </div>
          <p className="text-sm text-slate-700" data-testid="tidy-progress">{progressLine(job, now, texts)}</p>
          {job.note !== null && <p className="text-sm text-amber-700">{job.note}</p>}
        </>
      )}
      {showResults && fetched > 0 && <p className="text-sm text-slate-700">{texts.fetchedLine(fetched, hasAiSteps(job.steps))}</p>}
      {showResults && numberAt(counters, "emails") + fetched > 0 && <TidyResultLine job={job} texts={texts} />}
      {typeof counters.retryProcessed === "number" && (
        <p className="text-sm text-slate-600">
          {texts.retryPrevious(numberAt(counters, "retryChanged"), numberAt(counters, "retryFailed"))}
        </p>
      )}
      {finished && job.finishedAt !== null && !grouping && (
        <p className="text-xs text-slate-500">{texts.finishedAt(localeDateTime(job.finishedAt, language))}</p>
      )}
      {detail !== "" && <p className="text-sm text-slate-600">{detail}</p>}
      {numberAt(counters, "fetchFailed") > 0 && <p className="text-sm text-amber-700">{texts.fetchFailedLine(numberAt(counters, "fetchFailed"))}</p>}
      {numberAt(counters, "queuedAnalysis") > 0 && <p className="text-sm text-slate-600">{texts.queuedAnalysis(numberAt(counters, "queuedAnalysis"))}</p>}
      {job.groupProgress !== null && <TidyGroupProgressBox group={job.groupProgress} activeCard={!finished} texts={texts} />}
      <div className="flex flex-wrap gap-2">
        {job.state === "running" && !finished && (
          <button type="button" disabled={actionBusy} onClick={actions.pause} className={button}>
            {texts.pause}
          </button>
        )}
        {job.state === "paused" && !finished && (
          <button type="button" disabled={actionBusy} onClick={actions.resume} className={button}>
            {texts.resume}
          </button>
        )}
        {!finished && (
          <button type="button" disabled={actionBusy} onClick={actions.cancel} className={button}>
            {texts.cancel}
          </button>
        )}
        {finished && !grouping && job.failedCount + (job.groupProgress?.failed ?? 0) > 0 && (
          <button type="button" disabled={actionBusy} onClick={actions.retry} className={button}>
            {texts.retryFailed(retry)}
          </button>
        )}
        {finished && job.state === "done" && (
          <Link to={inboxAll} className={`${button} ${actionBusy ? "pointer-events-none opacity-50" : ""}`}>
            {texts.goInbox}
          </Link>
        )}
      </div>
    </section>
  );
}
