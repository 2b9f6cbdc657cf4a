import { ArrowRight, CircleCheck } from "lucide-react";
import { Link } from "react-router-dom";
import { useTexts } from "../../i18n/LanguageProvider";
import { filledPercent, type OnboardingProgress } from "./progress";
import { type SpaceKind, stepBanner, stepTitle } from "./steps";

interface WidgetProps {
  progress: OnboardingProgress;
  space: SpaceKind;
  path: string;
}

const onGuide = (path: string) => path === "/onboarding" || path.startsWith("/onboarding/");

// The side bar's card of the wide layout: how far the checklist is and what comes next.
export function OnboardingCard({ progress, space, path }: WidgetProps) {
  const t = useTexts().onboarding.guide;
  const here = onGuide(path);
  return (
    <Link
      to="/onboarding"
      aria-current={here ? "page" : undefined}
      className={`mx-2 mb-2 block rounded-lg border px-3 py-2 text-sm ${
        here ? "border-emerald-300 bg-emerald-50" : "border-slate-200 bg-white hover:bg-slate-100"
      }`}
    >
      <span className="flex items-center justify-between">
        <span className="font-medium text-slate-800">{t.title}</span>
        <span className="text-xs text-slate-500">
          {progress.done}/{progress.total}
        </span>
      </span>
      <span className="mt-1.5 block h-1.5 overflow-hidden rounded-full bg-slate-200" aria-hidden="true">
        <span
          className="block h-full rounded-full bg-emerald-500"
          style={{ width: `${filledPercent(progress.done, progress.total)}%` }}
        />
      </span>
      {progress.next !== null && (
        <span className="mt-1.5 block text-xs text-slate-600">{t.cardNext(stepTitle(t, space, progress.next))}</span>
      )}
    </Link>
  );
}

const ringRadius = 12;
const ringLength = 2 * Math.PI * ringRadius;

// The top bar's ring of the narrow layout.
export function OnboardingRing({ progress, path }: { progress: OnboardingProgress; path: string }) {
  const t = useTexts().onboarding.guide;
  const name = `${t.title} ${progress.done}/${progress.total}`;
  const filled = progress.total > 0 ? Math.min(1, progress.done / progress.total) : 0;
  return (
    <Link
      to="/onboarding"
      title={name}
      aria-label={name}
      aria-current={onGuide(path) ? "page" : undefined}
      className={`flex items-center gap-1.5 rounded-full px-2 py-1 text-xs ${onGuide(path) ? "bg-emerald-50 text-emerald-700" : "text-slate-600 hover:bg-slate-100"}`}
    >
      <svg viewBox="0 0 32 32" className="size-7 -rotate-90" aria-hidden="true">
        <circle cx="16" cy="16" r={ringRadius} fill="none" strokeWidth="4" className="stroke-slate-200" />
        <circle
          data-testid="onboarding-ring-fill"
          cx="16"
          cy="16"
          r={ringRadius}
          fill="none"
          strokeWidth="4"
          strokeLinecap="round"
          className="stroke-emerald-500"
          strokeDasharray={ringLength}
          strokeDashoffset={ringLength * (1 - filled)}
        />
      </svg>
      <span aria-hidden="true">
        {progress.done}/{progress.total}
      </span>
    </Link>
  );
}

// The step banner over the mailbox and integration pages of a personal space (narrow layout).
export function OnboardingBanner({ progress, space, path }: WidgetProps) {
  const texts = useTexts().onboarding;
  const t = texts.guide;
  const banner = stepBanner(t, texts.backToGuide, progress, space, path);
  if (banner === null) return null;
  const counted = `${t.title} ${progress.done}/${progress.total}`;
  if (banner.panel) {
    return (
      <section
        aria-label={t.mailboxConnectedTitle}
        className="m-3 rounded-xl border border-emerald-200 bg-emerald-50 p-4 text-sm"
      >
        <h2 className="flex items-center gap-1.5 font-semibold text-emerald-800">
          <CircleCheck className="size-4" aria-hidden="true" />
          {t.mailboxConnectedTitle}
        </h2>
        <p className="mt-1 text-xs text-emerald-700">{counted}</p>
        <p className="mt-1 text-slate-700">{t.mailboxConnectedText}</p>
        <Link
          to={banner.target}
          className="mt-3 inline-flex items-center gap-1 rounded-lg bg-emerald-600 px-3 py-1.5 text-white hover:bg-emerald-700"
        >
          {banner.label}
          <ArrowRight className="size-4" aria-hidden="true" />
        </Link>
      </section>
    );
  }
  return (
    <Link
      to={banner.target}
      aria-label={`${counted} · ${banner.label}`}
      className="flex items-center gap-2 border-b border-emerald-200 bg-emerald-50 px-4 py-2 text-sm text-emerald-800 hover:bg-emerald-100"
    >
      {/* The spaces between the pieces let the visible text read as the words of the link's
          name (the flex layout ignores them). */}
      <span className="font-medium">{t.title}</span>{" "}
      <span className="text-xs">
        {progress.done}/{progress.total}
      </span>{" "}
      <span className="ml-auto inline-flex items-center gap-1">
        {banner.label}
        <ArrowRight className="size-4" aria-hidden="true" />
      </span>
    </Link>
  );
}
