import { useEffect, useState } from "react";
import { onboardingProgressEvent, type OnboardingProgress, progressOf, refresh_onboarding } from "./progress";

export const onboardingPollMs = 15_000;

const sameProgress = (a: OnboardingProgress | null, b: OnboardingProgress | null) =>
  a === b || (a !== null && b !== null && a.done === b.done && a.total === b.total && a.next === b.next);

// The progress the frame's widgets show. It starts from the shell's value and starts over when
// the shell brings a different one (asking the back end at once when that differs from what it
// showed); every progress event replaces it (null hides the widgets).
// While there is something to show and `autoRefresh` holds, it asks again every 15 s, on window
// focus and when the document becomes visible; with nothing to show it asks nothing, so a
// finished checklist costs no requests.
export function use_onboarding_progress(
  initial: OnboardingProgress | null,
  autoRefresh: boolean,
): OnboardingProgress | null {
  const [state, setState] = useState<{
    initial: OnboardingProgress | null;
    progress: OnboardingProgress | null;
    // Raised when a new shell value differs from what the widgets showed.
    checks: number;
  }>({ initial, progress: initial, checks: 0 });
  let current = state;
  if (!sameProgress(state.initial, initial)) {
    const differs = !sameProgress(state.progress, initial);
    current = { initial, progress: initial, checks: state.checks + (differs ? 1 : 0) };
    setState(current);
  }
  // A shell read again may be the local copy of an older answer, from before the widgets last
  // read the checklist: a value that differs from what they show is checked at once, so no page
  // shows a step again that another page has already seen done.
  useEffect(() => {
    if (current.checks > 0) void refresh_onboarding();
  }, [current.checks]);

  useEffect(() => {
    const follow = (event: Event) => {
      const progress = progressOf((event as CustomEvent<unknown>).detail);
      setState((before) => ({ ...before, progress }));
    };
    window.addEventListener(onboardingProgressEvent, follow);
    return () => window.removeEventListener(onboardingProgressEvent, follow);
  }, []);

  const polling = current.progress !== null && autoRefresh;
  useEffect(() => {
    if (!polling) return;
    const ask = () => void refresh_onboarding();
    const visible = () => {
      if (document.visibilityState === "visible") ask();
    };
    const timer = window.setInterval(ask, onboardingPollMs);
    window.addEventListener("focus", ask);
    document.addEventListener("visibilitychange", visible);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener("focus", ask);
      document.removeEventListener("visibilitychange", visible);
    };
  }, [polling]);

  return current.progress;
}
