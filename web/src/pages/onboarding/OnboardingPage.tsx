import { ArrowRight, Check, LoaderCircle, Plus } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { Link } from "react-router-dom";
import { RetryNotice } from "../../frame/RetryNotice";
import { isPersonalShell, shellCanManageTeam, shellCanManageTenant, useShellData } from "../../frame/shellData";
import { useTexts } from "../../i18n/LanguageProvider";
import { request_json } from "../labels/requestJson";
import {
  filledPercent,
  onboardingProgressEvent,
  onboardingStatusEvent,
  type OnboardingStatus,
  progressFromStatus,
  refresh_onboarding,
  statusOf,
} from "./progress";
import { type SpaceKind, stepDetail, stepTitle } from "./steps";

type Load = { state: "loading" } | { state: "failed" } | { state: "ready"; status: OnboardingStatus };

// The setup guide ("/onboarding"): the active space's checklist, each step linking to where it
// is done. It loads the status once, then follows the status events; the frame's widgets follow
// the guide.
export function OnboardingPage() {
  const t = useTexts().onboarding.guide;
  const [load, setLoad] = useState<Load>({ state: "loading" });
  const [round, setRound] = useState(0);
  const retry = useCallback(() => setRound((n) => n + 1), []);

  useEffect(() => {
    let live = true;
    setLoad({ state: "loading" });
    void request_json("/api/onboarding/status").then((reply) => {
      if (!live) return;
      const status = reply.ok ? statusOf(reply.data.status) : null;
      setLoad(status === null ? { state: "failed" } : { state: "ready", status });
    });
    return () => {
      live = false;
    };
  }, [round]);

  return (
    <div className="mx-auto flex w-full max-w-3xl flex-col gap-4 p-6">
      {load.state === "loading" && (
        <p className="flex items-center gap-2 text-sm text-slate-600">
          <LoaderCircle className="size-4 animate-spin" aria-hidden="true" />
          {t.loading}
        </p>
      )}
      {load.state === "failed" && <RetryNotice message={t.loadFailed} onRetry={retry} />}
      {load.state === "ready" && <SetupGuide initial={load.status} />}
    </div>
  );
}

function SetupGuide({ initial }: { initial: OnboardingStatus }) {
  const t = useTexts().onboarding.guide;
  const shell = useShellData();
  const space: SpaceKind = isPersonalShell(shell) ? "personal" : "team";
  const manager = shellCanManageTeam(shell) || shellCanManageTenant(shell);
  const [status, setStatus] = useState(initial);

  useEffect(() => {
    const follow = (event: Event) => {
      const next = statusOf((event as CustomEvent<unknown>).detail);
      if (next !== null) setStatus(next);
    };
    window.addEventListener(onboardingStatusEvent, follow);
    void refresh_onboarding();
    return () => window.removeEventListener(onboardingStatusEvent, follow);
  }, []);

  // The frame's widgets take the guide's own reading, so they move with it and need no poll.
  useEffect(() => {
    window.dispatchEvent(new CustomEvent(onboardingProgressEvent, { detail: progressFromStatus(status) }));
  }, [status]);

  const required = status.steps.filter((step) => !step.optional);
  const optional = status.steps.filter((step) => step.optional);
  const current = required.find((step) => !step.done) ?? null;
  const title = (key: string) => stepTitle(t, space, key);
  const detail = (key: string) => stepDetail(t, space, key, status.facts);

  return (
    <>
      <header className="flex flex-col gap-2">
        <div className="flex items-center gap-3">
          <h1 className="text-xl font-semibold text-slate-900">{t.title}</h1>
          <span className="rounded-full bg-emerald-50 px-2.5 py-0.5 text-sm font-medium text-emerald-700">
            {status.requiredDone}/{status.requiredTotal}
          </span>
        </div>
        <div className="h-2 overflow-hidden rounded-full bg-slate-200" aria-hidden="true">
          <div
            className="h-full rounded-full bg-emerald-500"
            style={{ width: `${filledPercent(status.requiredDone, status.requiredTotal)}%` }}
          />
        </div>
      </header>

      <ol className="flex flex-col gap-2">
        {required.map((step, index) => {
          const isCurrent = step === current;
          const text = detail(step.key);
          return (
            <li key={step.key}>
              <Link
                to={step.href}
                aria-current={isCurrent ? "step" : undefined}
                className={`flex items-center gap-3 rounded-xl border p-4 ${
                  isCurrent ? "border-emerald-300 bg-emerald-50" : "border-slate-200 bg-white hover:bg-slate-50"
                }`}
              >
                <span
                  className={`flex size-7 shrink-0 items-center justify-center rounded-full text-sm font-medium ${
                    step.done
                      ? "bg-emerald-600 text-white"
                      : isCurrent
                        ? "bg-emerald-100 text-emerald-800"
                        : "bg-slate-100 text-slate-600"
                  }`}
                >
                  {step.done ? <Check className="size-4" aria-label={t.state.done} /> : index + 1}
                </span>
                <span className="min-w-0 flex-1">
                  <span className="block font-medium text-slate-900">{title(step.key)}</span>
                  {text !== null && <span className="block text-sm text-slate-600">{text}</span>}
                </span>
                <span
                  className={`text-sm ${step.done ? "text-emerald-700" : isCurrent ? "font-medium text-emerald-700" : "text-slate-500"}`}
                >
                  {step.done ? t.state.done : isCurrent ? t.state.next : t.state.todo}
                </span>
                {!step.done && <ArrowRight className="size-4 text-slate-400" aria-hidden="true" />}
              </Link>
            </li>
          );
        })}
      </ol>

      {status.complete ? (
        <section
          aria-label={space === "team" ? t.teamCompleteTitle : t.personalCompleteTitle}
          className="rounded-xl border border-emerald-200 bg-emerald-50 p-5"
        >
          <h2 className="text-lg font-semibold text-emerald-900">
            {space === "team" ? t.teamCompleteTitle : t.personalCompleteTitle}
          </h2>
          <p className="mt-1 text-sm text-emerald-800">
            {space === "team"
              ? manager
                ? t.teamCompleteManagerText
                : t.teamCompleteMemberText
              : t.personalCompleteText}
          </p>
          <Link
            to="/dashboard"
            className="mt-3 inline-flex items-center gap-1 rounded-lg bg-emerald-600 px-3 py-1.5 text-sm text-white hover:bg-emerald-700"
          >
            {space === "team" ? t.teamCompleteLink : t.personalCompleteLink}
            <ArrowRight className="size-4" aria-hidden="true" />
          </Link>
        </section>
      ) : (
        current !== null && (
          <Link
            to={current.href}
            className="inline-flex items-center gap-1 self-start rounded-lg bg-emerald-600 px-4 py-2 text-sm font-medium text-white hover:bg-emerald-700"
          >
            {t.continueTo(title(current.key))}
            <ArrowRight className="size-4" aria-hidden="true" />
          </Link>
        )
      )}

      {optional.length > 0 && (
        <section aria-label={t.optionalTitle} className="flex flex-col gap-2">
          <h2 className="mt-2 font-semibold text-slate-900">{t.optionalTitle}</h2>
          <p className="text-sm text-slate-600">{t.optionalText}</p>
          <div className="grid grid-cols-1 gap-2 sm:grid-cols-2">
            {optional.map((step) => {
              const text = detail(step.key);
              return (
                <Link
                  key={step.key}
                  to={step.href}
                  className="flex items-start gap-3 rounded-xl border border-slate-200 bg-white p-4 hover:bg-slate-50"
                >
                  <span
                    className={`rounded-full p-1 ${step.done ? "bg-emerald-600 text-white" : "bg-slate-100 text-slate-600"}`}
                  >
                    {step.done ? (
                      <Check className="size-4" aria-label={t.state.done} />
                    ) : (
                      <Plus className="size-4" aria-hidden="true" />
                    )}
                  </span>
                  <span className="min-w-0">
                    <span className="block font-medium text-slate-900">{title(step.key)}</span>
                    {text !== null && <span className="block text-sm text-slate-600">{text}</span>}
                  </span>
                </Link>
              );
            })}
          </div>
        </section>
      )}
    </>
  );
}
