import { describe, expect, it } from "vitest";
import { settle } from "../../../testing/fakeShell";
import {
  first_request_failed,
  type OnboardingRelabelProgress,
  relabel_offsets,
  type RelabelHooks,
  retry_failed_offsets,
  run_relabelling,
} from "./relabel";

// A relabel route of `total` mails in pages of `step`, answering by hand: every request waits
// until the test lets it go, so the test sees how many are in flight at once.
function route(total: number, step: number, failing: Record<number, number> = {}) {
  const pending: { offset: number; answer: () => void }[] = [];
  const sent: number[] = [];
  let inFlight = 0;
  let most = 0;
  const failures = { ...failing };
  const shown: OnboardingRelabelProgress[] = [];
  let alive = true;
  const hooks: RelabelHooks = {
    post: (offset) =>
      new Promise((resolve) => {
        sent.push(offset);
        inFlight++;
        most = Math.max(most, inFlight);
        pending.push({
          offset,
          answer: () => {
            inFlight--;
            if ((failures[offset] ?? 0) > 0) {
              failures[offset]--;
              resolve({ ok: false, error: offset === 0 ? "AI 服务暂不可用" : "" });
              return;
            }
            const processed = Math.min(total, offset + step);
            resolve({ ok: true, page: { total, processed, counts: { a: 1, [`k${offset}`]: processed - offset } } });
          },
        });
      }),
    alive: () => alive,
    show: (progress) => shown.push(progress),
  };
  return {
    hooks,
    sent,
    shown,
    leave: () => {
      alive = false;
    },
    most: () => most,
    // Answers every waiting request, oldest first, until none is left.
    async drain() {
      for (;;) {
        await settle();
        const next = pending.shift();
        if (!next) return;
        next.answer();
      }
    },
  };
}

describe("relabel lanes", () => {
  it.each([
    [15, 40, [15, 30]],
    [15, 45, [15, 30]],
    [15, 15, []],
    [0, 40, []],
  ])("a step of %i over %i runs the offsets %j after the first", (step, total, offsets) => {
    expect(relabel_offsets(step, total)).toEqual(offsets);
  });

  it("keeps three requests in flight over one queue and sums every page", async () => {
    const world = route(100, 10);
    const outcome = run_relabelling(7, world.hooks);
    await world.drain();
    const result = await outcome;
    expect(world.sent).toEqual([0, 10, 20, 30, 40, 50, 60, 70, 80, 90]);
    expect(world.most()).toBe(3);
    expect(result.kind).toBe("done");
    if (result.kind !== "done") return;
    expect(result.progress).toMatchObject({ total: 100, done: 100, failed: [] });
    expect(result.progress.counts.a).toBe(10);
    expect(result.progress.counts.k90).toBe(10);
    // The progress shows after the first page and after every later request.
    expect(world.shown).toHaveLength(10);
    expect(world.shown[0]).toMatchObject({ total: 100, done: 10 });
  });

  it("repeats failed offsets once by themselves, then leaves what still fails to a retry", async () => {
    const world = route(40, 15, { 15: 1, 30: 3 });
    const outcome = run_relabelling(40, world.hooks);
    await world.drain();
    const result = await outcome;
    expect(world.sent).toEqual([0, 15, 30, 15, 30]);
    expect(result).toMatchObject({ kind: "failed", error: "", progress: { done: 30, failed: [30] } });
    if (result.kind !== "failed") return;
    expect(first_request_failed(result.progress)).toBe(false);

    const again = retry_failed_offsets(result.progress, world.hooks);
    await world.drain();
    expect(await again).toMatchObject({ kind: "failed", progress: { failed: [30], done: 30 } });
    expect(world.sent.slice(5)).toEqual([30]);

    const last = retry_failed_offsets((await again as { progress: OnboardingRelabelProgress }).progress, world.hooks);
    await world.drain();
    expect(await last).toMatchObject({ kind: "done", progress: { done: 40, failed: [], total: 40 } });
  });

  it("stops at a failed first request with its error and offset 0 failed", async () => {
    const world = route(40, 15, { 0: 1 });
    const outcome = run_relabelling(33, world.hooks);
    await world.drain();
    const result = await outcome;
    expect(result).toEqual({
      kind: "failed",
      error: "AI 服务暂不可用",
      progress: { total: 33, done: 0, counts: {}, failed: [0] },
    });
    if (result.kind === "failed") expect(first_request_failed(result.progress)).toBe(true);
    expect(world.sent).toEqual([0]);
  });

  it("sends and shows nothing more once the page was left", async () => {
    const world = route(100, 10);
    const outcome = run_relabelling(0, world.hooks);
    await settle();
    world.leave();
    await world.drain();
    expect(await outcome).toEqual({ kind: "left" });
    expect(world.sent).toEqual([0]);
    expect(world.shown).toEqual([]);
  });
});
