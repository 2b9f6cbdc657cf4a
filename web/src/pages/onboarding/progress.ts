// The onboarding checklist as the page holds it, and the one way every part of the page learns
// that it changed: `refresh_onboarding` asks GET onboarding/status and passes what the reply holds
// on as page events. One request at a time; a call while one runs shares it. Failures are
// ignored: the widgets keep what they show and try again at their next poll.
import { request_json } from "../labels/requestJson";

export const onboardingProgressEvent = "tessaline:onboarding-progress";
export const onboardingStatusEvent = "tessaline:onboarding-status";

export interface OnboardingProgress {
  done: number;
  total: number;
  // The first required step not yet done, or null.
  next: string | null;
}

export interface OnboardingStep {
  key: string;
  href: string;
  done: boolean;
  optional: boolean;
}

export interface OnboardingStatus {
  steps: OnboardingStep[];
  facts: Record<string, number>;
  requiredDone: number;
  requiredTotal: number;
  complete: boolean;
}

let running: Promise<void> | null = null;

async function refresh(): Promise<void> {
  const reply = await request_json("/api/onboarding/status");
  if (!reply.ok || !("progress" in reply.data)) return;
  window.dispatchEvent(new CustomEvent(onboardingProgressEvent, { detail: reply.data.progress ?? null }));
  if ("status" in reply.data)
    window.dispatchEvent(new CustomEvent(onboardingStatusEvent, { detail: reply.data.status }));
}

export function refresh_onboarding(): Promise<void> {
  if (running === null) {
    running = refresh()
      .catch(() => {})
      .finally(() => {
        running = null;
      });
  }
  return running;
}

// ---- reading what the back end sent ----------------------------------------------------------

function objectOf(value: unknown): Record<string, unknown> | null {
  return typeof value === "object" && value !== null && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : null;
}

const countOf = (value: unknown): number =>
  typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : 0;

// A progress value ({done, total, next}), or null for anything else (null included): nothing to
// show.
export function progressOf(value: unknown): OnboardingProgress | null {
  const object = objectOf(value);
  if (object === null || typeof object.done !== "number" || typeof object.total !== "number") return null;
  return {
    done: countOf(object.done),
    total: countOf(object.total),
    next: typeof object.next === "string" ? object.next : null,
  };
}

// A status as the setup guide shows it, or null when it is none. Steps need a key; a flag that
// is not exactly true counts as false, a count that is no number as 0.
export function statusOf(value: unknown): OnboardingStatus | null {
  const object = objectOf(value);
  if (object === null || !Array.isArray(object.steps)) return null;
  const steps: OnboardingStep[] = [];
  for (const entry of object.steps) {
    const step = objectOf(entry);
    if (step === null || typeof step.key !== "string") continue;
    steps.push({
      key: step.key,
      href: typeof step.href === "string" ? step.href : "/onboarding",
      done: step.done === true,
      optional: step.optional === true,
    });
  }
  const facts: Record<string, number> = {};
  for (const [key, count] of Object.entries(objectOf(object.facts) ?? {})) facts[key] = countOf(count);
  return {
    steps,
    facts,
    requiredDone: countOf(object.requiredDone),
    requiredTotal: countOf(object.requiredTotal),
    complete: object.complete === true,
  };
}

// The back end's own rule: null once complete, else the counts and the first required step that
// is not done (null when there is none).
export function progressFromStatus(status: OnboardingStatus): OnboardingProgress | null {
  if (status.complete) return null;
  const next = status.steps.find((step) => !step.optional && !step.done);
  return { done: status.requiredDone, total: status.requiredTotal, next: next?.key ?? null };
}

// A bar's fill in whole percent; 0 when there is nothing to count.
export function filledPercent(done: number, total: number): number {
  return total > 0 ? Math.round((done / total) * 100) : 0;
}
