// The strip above the inbox list while the inbox is filtered to mail without labels: it offers to
// label that mail with the current catalogue, runs the pages, waits for the mails sent to AI
// analysis, shows what came of it and goes quiet again 8 seconds later.
import { LoaderCircle } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTexts } from "../../../i18n/LanguageProvider";
import { request_json } from "../../labels/requestJson";
import {
  type JsonRequest,
  run_untagged_relabel,
  type UntaggedPhase,
  type UntaggedRunHooks,
  type UntaggedRunProgress,
  untagged_done_count,
  untagged_start_progress,
  untagged_summary,
} from "./run";
import { systemClock, type UntaggedClock, untagged_wait } from "./untaggedWait";

export const idleAfterMs = 8_000;

export interface UntaggedBarProps {
  // The untagged mails of the view, as the list's label counts give them.
  total: number;
  // The inbox view's query text (the list request's query without its paging).
  inbox: string;
  // The host's refresh of its list.
  onDone: () => void;
  request?: JsonRequest;
  clock?: UntaggedClock;
}

export function UntaggedBar({ total, inbox, onDone, request = request_json, clock = systemClock }: UntaggedBarProps) {
  const texts = useTexts().inbox.untaggedBar;
  const [phase, setPhase] = useState<UntaggedPhase>("none");
  const [progress, setProgress] = useState<UntaggedRunProgress | null>(null);
  const [error, setError] = useState("");
  const host = useRef(onDone);
  host.current = onDone;
  const { wait, waiting, begin, reset } = untagged_wait(() => host.current(), request, clock);

  // A run outlives nothing: once the bar is gone (a new filter, another page), its answers land
  // nowhere.
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);

  const running = phase === "running";
  const failed = !running && progress?.failed === true;
  const done = phase === "done" && !waiting;

  useEffect(() => {
    if (!done) return;
    return clock.after(idleAfterMs, () => {
      setPhase("none");
      setProgress(null);
      reset();
    });
  }, [done, clock, reset]);

  const hooks: UntaggedRunHooks = {
    alive: () => shown.current,
    relabelFailed: "",
    setPhase,
    setProgress,
    setError,
    onDone: (final) => begin(final.waitIds),
    reload: () => host.current(),
  };
  const start = () => {
    reset();
    void run_untagged_relabel(request, hooks, untagged_start_progress(total), inbox);
  };
  const resume = () => {
    if (progress !== null) void run_untagged_relabel(request, hooks, progress, inbox);
  };

  if (!running && !failed && !done && !waiting && total === 0) return null;

  const runDone = progress?.done ?? 0;
  const runTotal = Math.max(progress?.total ?? 0, runDone);
  const waitTotal = wait?.total ?? 0;
  const runningText = texts.running(runDone, runTotal);
  const analyzingText = texts.analyzing(waitTotal - (wait?.pendingIds.length ?? 0), waitTotal);

  let line;
  if (done) {
    line = (
      <span className="text-emerald-700">
        {texts.summary(untagged_summary(progress ?? untagged_start_progress(0), wait))}
      </span>
    );
  } else if (waiting && progress !== null) {
    line = <span>{texts.waiting(Math.max(0, progress.done - waitTotal), waitTotal)}</span>;
  } else if (failed) {
    line = <span className="text-rose-700">{error || texts.failed}</span>;
  } else {
    line = (
      <span>
        {texts.offerLead}
        <strong>{running ? (progress?.total ?? total) : total}</strong>
        {texts.offerTail}
        <span className="text-slate-500">{texts.offerNote}</span>
      </span>
    );
  }

  const buttonStyle =
    "flex shrink-0 items-center gap-1 rounded border border-emerald-300 bg-white px-2 py-1 text-xs text-emerald-800 hover:bg-emerald-50 disabled:opacity-60";
  let button = null;
  if (running) {
    button = (
      <button type="button" className={buttonStyle} disabled>
        <LoaderCircle className="size-3.5 animate-spin" aria-hidden="true" />
        {runningText}
      </button>
    );
  } else if (waiting) {
    button = (
      <button type="button" className={buttonStyle} disabled>
        <LoaderCircle className="size-3.5 animate-spin" aria-hidden="true" />
        {analyzingText}
      </button>
    );
  } else if (failed) {
    button = (
      <button type="button" className={buttonStyle} onClick={resume}>
        {texts.continue}
      </button>
    );
  } else if (!done) {
    button = (
      <button type="button" className={buttonStyle} onClick={start}>
        {texts.start(total)}
      </button>
    );
  }

  let bar = null;
  if (progress !== null && (running || failed || waiting)) {
    const percent =
      runTotal === 0 ? 0 : Math.min(100, Math.round((untagged_done_count(progress, wait) / runTotal) * 100));
    bar = (
      <div className="flex items-center gap-2">
        <div
          role="progressbar"
          aria-label={waiting ? analyzingText : runningText}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={percent}
          className="h-1 flex-1 overflow-hidden rounded bg-emerald-100"
        >
          <div className="h-full bg-emerald-500" style={{ width: `${percent}%` }} />
        </div>
        <span className="text-xs text-slate-500">{texts.percent(percent)}</span>
      </div>
    );
  }

  return (
    <div
      data-testid="untagged-bar"
      aria-live="polite"
      className="flex flex-col gap-1 border-b border-emerald-100 bg-emerald-50/60 px-3 py-2 text-sm"
    >
      <div className="flex items-center gap-2">
        <p className="min-w-0 flex-1">{line}</p>
        {button}
      </div>
      {bar}
    </div>
  );
}
