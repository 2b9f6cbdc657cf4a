import { LoaderCircle } from "lucide-react";
import { useEffect, useState } from "react";
import { useTexts } from "../../../i18n/LanguageProvider";
import { analyzing_percent, analyzing_step } from "./drafts";

const longWaitSeconds = 45;
const subjectCycleMs = 1200;

// While the single suggestion request runs: progress by the time waited, the step that time
// stands for, and the sample's subjects one after another so the wait shows what is being read.
export function AnalyzingView({ sample, subjects }: { sample: number; subjects: string[] }) {
  const texts = useTexts().onboarding;
  const [seconds, setSeconds] = useState(0);
  const [subject, setSubject] = useState(0);

  useEffect(() => {
    const start = Date.now();
    const timer = setInterval(() => setSeconds(Math.floor((Date.now() - start) / 1000)), 1000);
    return () => clearInterval(timer);
  }, []);

  useEffect(() => {
    if (subjects.length < 2) return;
    const timer = setInterval(() => setSubject((i) => (i + 1) % subjects.length), subjectCycleMs);
    return () => clearInterval(timer);
  }, [subjects.length]);

  const percent = analyzing_percent(seconds);
  const step = { read: texts.stepRead, group: texts.stepGroup, describe: texts.stepDescribe }[analyzing_step(seconds)];
  const long = seconds >= longWaitSeconds;

  return (
    <section className="rounded-xl border border-slate-200 bg-white p-6" aria-live="polite">
      <h2 className="flex items-center gap-2 text-base font-semibold text-slate-900">
        <LoaderCircle className="h-4 w-4 animate-spin text-violet-600" aria-hidden />
        {texts.analyzingTitle(sample)}
      </h2>
      <div
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
        aria-valuetext={`${percent}% · ${step}`}
        aria-label={`${percent}% · ${step}`}
        className="mt-4 h-2 overflow-hidden rounded-full bg-slate-100"
      >
        <div className="h-full rounded-full bg-violet-500 transition-all" style={{ width: `${percent}%` }} />
      </div>
      <p className="mt-2 flex justify-between text-sm text-slate-600">
        <span>{step}…</span>
        <span>{percent}%</span>
      </p>
      {subjects.length > 0 && (
        <p className="mt-3 truncate text-sm text-slate-500">
          {texts.reading}
          <span className="text-slate-700">{subjects[subject % subjects.length]}</span>
        </p>
      )}
      <p className={`mt-3 text-xs ${long ? "text-amber-600" : "text-slate-400"}`}>
        {long ? texts.waitedLong(seconds) : texts.waited(seconds)}
      </p>
    </section>
  );
}
