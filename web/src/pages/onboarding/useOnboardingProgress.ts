import { useEffect, useState } from "react";
import { onboardingProgressEvent, type OnboardingProgress, progressOf, refresh_onboarding } from "./progress";

export const onboardingPollMs = 15_000;

const sameProgress = (a: OnboardingProgress | null, b: OnboardingProgress | null) =>
  a === b || (a !== null && b !== null && a.done === b.done && a.total === b.total && a.next === b.next);

// The progress the frame's widgets show. It starts from the shell's value and starts over when
// the shell brings a different one; every progress event replaces it (null hides the widgets).
// While there is something to show and `autoRefresh` holds, it asks again every 15 s, on window
// focus and when the document becomes visible; with nothing to show it asks nothing, so a
// finished checklist costs no requests.
export function use_onboarding_progress(
  initial: OnboardingProgress | null,
  autoRefresh: boolean,
): OnboardingProgress | null {
  const [state, setState] = useState<{ initial: OnboardingProgress | null; progress: OnboardingProgress | null }>({
    initial,
    progress: initial,
  });
  let current = state;
  if (!sameProgress(state.initial, initial)) {
    current = { initial, progress: initial };
    setState(current);
  }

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
