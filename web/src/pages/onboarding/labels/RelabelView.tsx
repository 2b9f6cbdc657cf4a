import { LoaderCircle } from "lucide-react";
import { useId } from "react";
import { useTexts } from "../../../i18n/LanguageProvider";
import { isLabelColor } from "../../labels/catalogue";
import { colorDot } from "../../labels/colors";
import type { OnboardingLabel } from "./phase";
import type { OnboardingRelabelProgress } from "./relabel";

const dot = (color: string) => colorDot[isLabelColor(color) ? color : "slate"];

// The sorting of past mail: how far it got, the per-label counts, and once a batch failed the
// choice of retrying or leaving it for later.
export function RelabelView({
  progress,
  labels,
  error,
  busy,
  onRetry,
  onSkip,
}: {
  progress: OnboardingRelabelProgress;
  labels: OnboardingLabel[];
  error: string | null;
  busy: boolean;
  onRetry: () => void;
  onSkip: () => void;
}) {
  const texts = useTexts().onboarding;
  const failed = progress.failed.length > 0;
  const share = progress.total > 0 ? Math.min(100, (progress.done / progress.total) * 100) : 0;
  const showFailure = failed && !busy;
  const title = useId();
  return (
    <section className="rounded-xl border border-slate-200 bg-white p-6">
      <h2 id={title} className="flex items-center gap-2 text-base font-semibold text-slate-900">
        {!failed && <LoaderCircle className="h-4 w-4 animate-spin text-violet-600" aria-hidden />}
        {texts.relabelTitle}
      </h2>
      <p className="mt-3 text-sm tabular-nums text-slate-600">
        {progress.done}/{progress.total}
      </p>
      <div
        role="progressbar"
        aria-labelledby={title}
        aria-valuemin={0}
        aria-valuemax={progress.total}
        aria-valuenow={progress.done}
        className="mt-2 h-2 overflow-hidden rounded-full bg-slate-100"
      >
        <div className={`h-full rounded-full ${failed ? "bg-amber-500" : "bg-violet-500"}`} style={{ width: `${share}%` }} />
      </div>
      {showFailure ? (
        <div className="mt-4 flex flex-wrap items-center gap-3">
          <p role="alert" className="flex-1 text-sm text-rose-600">
            {error}
          </p>
          <button type="button" className="rounded-md px-3 py-1.5 text-sm text-slate-600 hover:bg-slate-100" onClick={onSkip}>
            {texts.skip}
          </button>
          <button
            type="button"
            className="rounded-md bg-violet-600 px-3 py-1.5 text-sm font-medium text-white hover:bg-violet-700"
            onClick={onRetry}
          >
            {texts.retry}
          </button>
        </div>
      ) : (
        <p className="mt-4 text-xs text-slate-500">{texts.relabelNote}</p>
      )}
      <ul className="mt-4 flex flex-col gap-1.5" aria-label={texts.relabelTitle}>
        {labels.map((label) => (
          <li key={label.key} className="flex items-center gap-2 text-sm text-slate-700">
            <span className={`h-2 w-2 shrink-0 rounded-full ${dot(label.color)}`} aria-hidden />
            <span className="flex-1 truncate">{label.name}</span>
            <span className="tabular-nums text-slate-500">{progress.counts[label.key] ?? 0}</span>
          </li>
        ))}
      </ul>
    </section>
  );
}

export function LabelChips({ labels }: { labels: OnboardingLabel[] }) {
  return (
    <ul className="mt-4 flex flex-wrap gap-2">
      {labels.map((label) => (
        <li key={label.key} className="inline-flex items-center gap-1.5 rounded-full bg-slate-100 px-3 py-1 text-sm text-slate-700">
          <span className={`h-2 w-2 rounded-full ${dot(label.color)}`} aria-hidden />
          {label.name}
        </li>
      ))}
    </ul>
  );
}
