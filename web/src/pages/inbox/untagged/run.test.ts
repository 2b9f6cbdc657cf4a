import { describe, expect, it } from "vitest";
import type { JsonReply } from "../../labels/requestJson";
import { ok, page } from "./untaggedTesting";
import {
  poll_untagged_status,
  relabelStatusPath,
  relabelUntaggedPath,
  run_untagged_relabel,
  type UntaggedRunHooks,
  type UntaggedRunProgress,
  type UntaggedWait,
  untagged_done_count,
  untagged_start_progress,
  untagged_summary,
} from "./run";

type Sent = { path: string; method?: string; body?: unknown };

// A request function answering from a list, one answer per call; a missing answer fails the test.
function scripted(answers: (JsonReply | (() => Promise<JsonReply>))[]) {
  const sent: Sent[] = [];
  const request = async (path: string, method?: string, body?: unknown): Promise<JsonReply> => {
    sent.push({ path, method, body });
    const next = answers.shift();
    if (next === undefined) throw new Error(`unexpected request ${path}`);
    return typeof next === "function" ? next() : next;
  };
  return { request, sent };
}

const refused = (status: number, data: Record<string, unknown> = {}): JsonReply => ({ ok: false, status, data });

// Hooks that record every call in order.
function recorder(alive = () => true) {
  const calls: [string, unknown][] = [];
  const hooks: UntaggedRunHooks = {
    alive,
    relabelFailed: "没补成功",
    setPhase: (phase) => calls.push(["phase", phase]),
    setProgress: (progress) => calls.push(["progress", progress]),
    setError: (text) => calls.push(["error", text]),
    onDone: (progress) => calls.push(["onDone", progress]),
    reload: () => {
      calls.push(["reload", null]);
    },
  };
  const last = (kind: string) => calls.filter(([k]) => k === kind).at(-1)?.[1];
  return { hooks, calls, last, progress: () => last("progress") as UntaggedRunProgress };
}

describe("the untagged relabel run", () => {
  it("ends after one request when the first reply is done, even with nothing processed", async () => {
    const { request, sent } = scripted([page(0, null, true)]);
    const rec = recorder();
    await run_untagged_relabel(request, rec.hooks, untagged_start_progress(0), "label=__none__");
    expect(sent).toEqual([
      { path: relabelUntaggedPath, method: "POST", body: { cursor: null, inbox: "label=__none__" } },
    ]);
    expect(
      rec.calls.map(([kind, value]) => (kind === "phase" || kind === "error" ? `${kind}:${value}` : kind)),
    ).toEqual(["error:", "phase:running", "progress", "progress", "phase:done", "onDone", "reload"]);
    expect(rec.progress().failed).toBe(false);
  });

  it("stops as stalled after adding a page's counts", async () => {
    const cases: {
      name: string;
      replies: JsonReply[];
      cursors: (string | null)[];
      done: number;
      cursor: string | null;
    }[] = [
      {
        name: "a page that processed nothing while not done",
        replies: [page(0, "c1", false, { skipped: 2, queued: 1 })],
        cursors: [null],
        done: 0,
        cursor: "c1",
      },
      {
        name: "a null cursor keeps the last one, which is the one sent",
        replies: [page(15, "c1", false), page(3, null, false)],
        cursors: [null, "c1"],
        done: 18,
        cursor: "c1",
      },
      {
        name: "a missing cursor on the first page",
        replies: [ok({ processed: 4, done: false })],
        cursors: [null],
        done: 4,
        cursor: null,
      },
      {
        name: "a cursor that did not move",
        replies: [page(15, "c1", false), page(15, "c1", false)],
        cursors: [null, "c1"],
        done: 30,
        cursor: "c1",
      },
      { name: "a reply without JSON", replies: [ok({})], cursors: [null], done: 0, cursor: null },
    ];
    for (const c of cases) {
      const { request, sent } = scripted([...c.replies]);
      const rec = recorder();
      await run_untagged_relabel(request, rec.hooks, untagged_start_progress(40));
      expect(
        sent.map((s) => (s.body as { cursor: unknown }).cursor),
        c.name,
      ).toEqual(c.cursors);
      expect(rec.last("phase"), c.name).toBe("confirm");
      expect(rec.last("error"), c.name).toBe("没补成功");
      expect(rec.progress(), c.name).toMatchObject({ failed: true, done: c.done, cursor: c.cursor, total: 40 });
      expect(rec.last("onDone"), c.name).toBeUndefined();
    }
    const { request } = scripted([page(0, "c1", false, { skipped: 2, queued: 1 })]);
    const rec = recorder();
    await run_untagged_relabel(request, rec.hooks, untagged_start_progress(0));
    expect(rec.progress()).toMatchObject({ skipped: 2, queued: 1 });
  });

  it("sends the inbox text on every page, even the empty one, and nothing else without it", async () => {
    for (const inbox of ["", "tab=all&label=__none__", undefined]) {
      const { request, sent } = scripted([page(15, "c1", false), page(2, "c2", true)]);
      await run_untagged_relabel(request, recorder().hooks, untagged_start_progress(17), inbox);
      const expected = (cursor: string | null) => (inbox === undefined ? { cursor } : { cursor, inbox });
      expect(sent.map((s) => s.body)).toEqual([expected(null), expected("c1")]);
    }
  });

  it("sums the pages, counting missing, negative and odd values as 0", async () => {
    const { request } = scripted([
      page(15, "c1", false, {
        updated: 5,
        unmatched: 2,
        queued: 3,
        analyzing: 1,
        skipped: 4,
        counts: { a: 3, b: 2 },
        waitIds: ["m1", "m2"],
      }),
      ok({
        processed: 6,
        updated: -2,
        unmatched: "3",
        analyzing: null,
        counts: { a: 1, c: -4 },
        waitIds: ["m3", null, 7],
        nextCursor: "c2",
        done: true,
      }),
    ]);
    const rec = recorder();
    await run_untagged_relabel(request, rec.hooks, { ...untagged_start_progress(30), analyzeTotal: 9 });
    expect(rec.last("onDone")).toEqual({
      total: 30,
      done: 21,
      matched: 5,
      unmatched: 2,
      queued: 3,
      analyzing: 1,
      skipped: 4,
      waitIds: ["m1", "m2", "m3"],
      analyzeTotal: 9,
      counts: { a: 4, b: 2, c: 0 },
      cursor: "c2",
      failed: false,
    });
  });

  it("keeps cursor and totals on a failure and continues from there", async () => {
    const failures: { answer: JsonReply; error: string }[] = [
      { answer: refused(502, { error: "网关不可用" }), error: "网关不可用" },
      { answer: refused(500, { error: "" }), error: "没补成功" },
      { answer: refused(0, { error: "网络连接失败，请稍后重试" }), error: "网络连接失败，请稍后重试" },
    ];
    for (const failure of failures) {
      const { request, sent } = scripted([page(15, "c1", false, { updated: 10 }), failure.answer]);
      const rec = recorder();
      await run_untagged_relabel(request, rec.hooks, untagged_start_progress(20), "");
      expect(rec.last("error")).toBe(failure.error);
      expect(rec.last("phase")).toBe("confirm");
      const stopped = rec.progress();
      expect(stopped).toMatchObject({ failed: true, done: 15, matched: 10, cursor: "c1" });

      const again = scripted([page(5, "c2", true, { updated: 4 })]);
      const resumed = recorder();
      await run_untagged_relabel(again.request, resumed.hooks, stopped, "");
      expect(again.sent.map((s) => s.body)).toEqual([{ cursor: "c1", inbox: "" }]);
      expect(resumed.calls[0]).toEqual(["error", ""]);
      expect((resumed.calls[2]![1] as UntaggedRunProgress).failed).toBe(false);
      expect(resumed.last("onDone")).toMatchObject({ done: 20, matched: 14, cursor: "c2", failed: false });
      expect(sent).toHaveLength(2);
    }
  });

  it("makes no further call or hook once its caller went away", async () => {
    let alive = true;
    let answer!: (value: JsonReply) => void;
    const { request, sent } = scripted([() => new Promise<JsonReply>((resolve) => (answer = resolve))]);
    const rec = recorder(() => alive);
    const run = run_untagged_relabel(request, rec.hooks, untagged_start_progress(5));
    await Promise.resolve();
    const before = rec.calls.length;
    alive = false;
    answer(page(5, "c1", false));
    await run;
    expect(rec.calls).toHaveLength(before);
    expect(sent).toHaveLength(1);
  });
});

describe("the status poll", () => {
  const ids = (n: number) => Array.from({ length: n }, (_, i) => `m${i}`);

  it("asks 200 ids at a time in order and sums the answers", async () => {
    const { request, sent } = scripted([
      ok({ pendingIds: ["m1", "m2"], labeled: 100, unmatched: 50, failed: 48 }),
      ok({ pendingIds: ["m300", 5], labeled: -1, unmatched: 199 }),
      ok({ labeled: 49, failed: 1 }),
    ]);
    const status = await poll_untagged_status(request, ids(450));
    expect(sent.map((s) => [s.path, s.method, (s.body as { ids: string[] }).ids.length])).toEqual([
      [relabelStatusPath, "POST", 200],
      [relabelStatusPath, "POST", 200],
      [relabelStatusPath, "POST", 50],
    ]);
    expect((sent[1]!.body as { ids: string[] }).ids[0]).toBe("m200");
    expect(status).toEqual({ pendingIds: ["m1", "m2", "m300"], labeled: 149, unmatched: 249, failed: 49 });
  });

  it("answers nothing when any piece failed", async () => {
    for (const failing of [0, 1, 2]) {
      const answers = [ok({ pendingIds: [] }), ok({ pendingIds: [] }), ok({ pendingIds: [] })];
      answers[failing] = refused(failing === 2 ? 0 : 502);
      const { request, sent } = scripted(answers);
      expect(await poll_untagged_status(request, ids(450))).toBeNull();
      expect(sent).toHaveLength(failing + 1);
    }
  });
});

describe("the figures of a run", () => {
  const progress = (over: Partial<UntaggedRunProgress>) => ({ ...untagged_start_progress(40), ...over });
  const wait = (over: Partial<UntaggedWait>): UntaggedWait => ({
    total: 4,
    startedAt: 0,
    pendingIds: [],
    labeled: 0,
    unmatched: 0,
    failed: 0,
    timedOut: false,
    ...over,
  });

  it("counts the mails done as processed less those still pending, never below 0", () => {
    const rows: [UntaggedRunProgress, UntaggedWait | null, number][] = [
      [progress({ done: 30, waitIds: ["a", "b", "c", "d"] }), null, 26],
      [progress({ done: 30, waitIds: ["a", "b", "c", "d"] }), wait({ pendingIds: ["a"] }), 29],
      [progress({ done: 30, waitIds: ["a", "b", "c", "d"] }), wait({ pendingIds: [] }), 30],
      [progress({ done: 2, waitIds: ["a", "b", "c"] }), null, 0],
      [progress({ done: 1 }), wait({ pendingIds: ["a", "b"] }), 0],
    ];
    for (const [p, w, expected] of rows) expect(untagged_done_count(p, w)).toBe(expected);
  });

  it("sums the run and the wait", () => {
    const run = progress({ matched: 7, unmatched: 2, skipped: 1 });
    expect(untagged_summary(run, wait({ labeled: 3, unmatched: 1 }))).toEqual({
      matched: 10,
      aiLabeled: 3,
      unmatched: 3,
      failed: 0,
      pending: 0,
      skipped: 1,
    });
    expect(untagged_summary(run, wait({ failed: 2, pendingIds: ["x"] }))).toMatchObject({ failed: 2, pending: 1 });
    expect(untagged_summary(run, null)).toEqual({
      matched: 7,
      aiLabeled: 0,
      unmatched: 2,
      failed: 0,
      pending: 0,
      skipped: 1,
    });
  });
});
