// Sorting the team's analysed mail into the new labels: the relabel route answers one page at a
// given offset, and the page walks the pages on three lanes over one queue of offsets, repeats
// the failed ones once and keeps the figures the progress view shows. No React here.

export interface OnboardingRelabelProgress {
  total: number;
  done: number;
  // label key -> mails that got it
  counts: Record<string, number>;
  // offsets whose request failed, ascending
  failed: number[];
}

export interface RelabelPage {
  total: number;
  processed: number;
  counts: Record<string, number>;
}

// One request: the page's reply, or an error text (possibly empty) when it failed.
export type RelabelPost = (offset: number) => Promise<{ ok: true; page: RelabelPage } | { ok: false; error: string }>;

export interface RelabelHooks {
  post: RelabelPost;
  // False once the page was left: nothing more is sent or shown.
  alive: () => boolean;
  // Called with the progress after every answered request.
  show: (progress: OnboardingRelabelProgress) => void;
}

export type RelabelOutcome =
  | { kind: "done"; progress: OnboardingRelabelProgress }
  // `error` is the first request's own error text, or empty (the caller's generic text shows).
  | { kind: "failed"; progress: OnboardingRelabelProgress; error: string }
  | { kind: "left" };

export const relabelLanes = 3;

const number = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

export function relabel_page_from(data: Record<string, unknown>): RelabelPage {
  const counts: Record<string, number> = {};
  if (typeof data.counts === "object" && data.counts !== null && !Array.isArray(data.counts))
    for (const [key, value] of Object.entries(data.counts)) counts[key] = number(value);
  return { total: number(data.total), processed: number(data.processed), counts };
}

export function add_counts(into: Record<string, number>, more: Record<string, number>): Record<string, number> {
  const sum = { ...into };
  for (const [key, value] of Object.entries(more)) sum[key] = (sum[key] ?? 0) + value;
  return sum;
}

// The offsets after the first page: s, 2s, 3s … below the total; none for a step of 0.
export function relabel_offsets(step: number, total: number): number[] {
  const offsets: number[] = [];
  if (!(step > 0)) return offsets;
  for (let offset = step; offset < total; offset += step) offsets.push(offset);
  return offsets;
}

// Runs `offsets` on three lanes taking from one queue; answers the progress with this round's
// failed offsets, or null when the page was left.
export async function run_relabel_round(
  offsets: number[],
  start: OnboardingRelabelProgress,
  hooks: RelabelHooks,
): Promise<OnboardingRelabelProgress | null> {
  const queue = [...offsets];
  let progress: OnboardingRelabelProgress = { ...start, failed: [] };
  let left = false;
  const lane = async () => {
    for (;;) {
      const offset = queue.shift();
      if (offset === undefined || left) return;
      const answer = await hooks.post(offset);
      if (!hooks.alive()) {
        left = true;
        return;
      }
      progress = answer.ok
        ? {
            ...progress,
            counts: add_counts(progress.counts, answer.page.counts),
            done: progress.done + Math.max(0, answer.page.processed - offset),
          }
        : { ...progress, failed: [...progress.failed, offset].sort((a, b) => a - b) };
      hooks.show(progress);
    }
  };
  await Promise.all(Array.from({ length: relabelLanes }, lane));
  return left ? null : progress;
}

// A whole relabelling from offset 0: the first page gives the total and the step, the rest run on
// the lanes, failed offsets once more. `initialTotal` is shown until the first page answers.
export async function run_relabelling(initialTotal: number, hooks: RelabelHooks): Promise<RelabelOutcome> {
  const first = await hooks.post(0);
  if (!hooks.alive()) return { kind: "left" };
  if (!first.ok)
    return { kind: "failed", progress: { total: initialTotal, done: 0, counts: {}, failed: [0] }, error: first.error };
  const step = first.page.processed;
  const progress: OnboardingRelabelProgress = {
    total: first.page.total,
    done: step,
    counts: { ...first.page.counts },
    failed: [],
  };
  hooks.show(progress);
  return finish(relabel_offsets(step, progress.total), progress, hooks, 2);
}

// The retry of a relabelling whose later offsets failed: those offsets once more.
export async function retry_failed_offsets(progress: OnboardingRelabelProgress, hooks: RelabelHooks): Promise<RelabelOutcome> {
  return finish(progress.failed, progress, hooks, 1);
}

async function finish(
  offsets: number[],
  start: OnboardingRelabelProgress,
  hooks: RelabelHooks,
  rounds: number,
): Promise<RelabelOutcome> {
  let progress = start;
  let pending = offsets;
  for (let round = 0; round < rounds && (round === 0 || pending.length > 0); round++) {
    const after = await run_relabel_round(pending, progress, hooks);
    if (after === null) return { kind: "left" };
    progress = after;
    pending = after.failed;
  }
  return progress.failed.length > 0 ? { kind: "failed", progress, error: "" } : { kind: "done", progress };
}

// The first request failed, so nothing is known yet: a retry starts again from offset 0.
export function first_request_failed(progress: OnboardingRelabelProgress): boolean {
  return progress.done === 0 && progress.failed.length === 1 && progress.failed[0] === 0;
}
