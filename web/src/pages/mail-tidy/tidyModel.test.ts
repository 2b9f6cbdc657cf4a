import { describe, expect, it } from "vitest";
import { tidyEn, tidyZh } from "./texts";
import {
  type RemoteState,
  type TidyJobView,
  canStart,
  confirmMessage,
  earliestDate,
  estimateQuery,
  footerLines,
  inboxLink,
  progressLine,
  tidyInRange,
  progressPercent,
  remainingText,
  remoteCountQuery,
  retryCount,
  tidyJobFrom,
  toggleStep,
} from "./tidyModel";

function job(fields: Record<string, unknown>): TidyJobView {
  const view = tidyJobFrom({ id: "j1", state: "running", phase: "relabel", steps: ["relabel"], counters: {}, ...fields });
  if (view === null) throw new Error("no job");
  return view;
}

const idle: RemoteState = { status: "idle", count: null };
const remote = (count: Record<string, unknown>, status: RemoteState["status"] = "idle"): RemoteState => ({ status, count });

describe("a job's progress", () => {
  it.each([
    ["fetch with nothing planned", { phase: "fetch", counters: { fetchTaken: 5, fetchPlanned: 0 } }, 0],
    ["fetch", { phase: "fetch", counters: { fetchTaken: 5, fetchPlanned: 20 } }, 25],
    ["fetch past its plan", { phase: "fetch", counters: { fetchTaken: 30, fetchPlanned: 20 } }, 100],
    ["wait, still waiting", { phase: "wait", counters: { fetched: 10, analyzeWaiting: 4 } }, 60],
    ["wait before the first check", { phase: "wait", counters: { fetched: 10 } }, 0],
    ["wait with a stale count", { phase: "wait", counters: { fetched: 10, analyzeWaiting: 14 } }, 0],
    ["relabel", { phase: "relabel", processed: 1, total: 3 }, 33],
    ["a total of 0", { phase: "group", processed: 4, total: 0 }, 0],
    ["past the total", { phase: "analyze", processed: 9, total: 4 }, 100],
  ])("%s", (_, fields, expected) => {
    expect(progressPercent(job(fields))).toBe(expected);
  });

  it("tells the time left from the pace so far", () => {
    const created = "2026-12-19T08:00:00.000Z";
    const at = (seconds: number) => Date.parse(created) + seconds * 1000;
    const cases: [Record<string, unknown>, number, string | null][] = [
      [{ processed: 0, total: 10, createdAt: created }, at(60), null],
      [{ processed: 5, total: 10, createdAt: "not a time" }, at(60), null],
      [{ processed: 5, total: 10, createdAt: created }, at(50), "不到 1 分钟"],
      [{ processed: 5, total: 10, createdAt: created }, at(61), "2 分钟"],
      [{ processed: 10, total: 40, createdAt: created }, at(600), "30 分钟"],
      [{ processed: 12, total: 10, createdAt: created }, at(600), "不到 1 分钟"],
    ];
    for (const [fields, now, expected] of cases) expect(remainingText(job(fields), now, tidyZh)).toBe(expected);
    expect(progressLine(job({ processed: 5, total: 10, createdAt: created }), at(61), tidyZh)).toBe("已整理 5 / 10 封 · 预计还要 2 分钟");
    expect(progressLine(job({ state: "paused", processed: 5, total: 10, createdAt: created }), at(61), tidyEn)).toBe("5 / 10 emails tidied");
    expect(progressLine(job({ phase: "wait", counters: { fetched: 8, analyzeWaiting: 3 } }), 0, tidyZh)).toBe(
      "等待 AI 分析刚同步到本地的邮件：已分析 5 / 8 封",
    );
  });

  it("counts the retry over the job's and the grouping's failures", () => {
    const group = (failedIds: string[]) => ({ total: 3, completed: 0, pending: 0, failed: failedIds.length, cancelled: 0, failedIds, settled: true });
    expect(retryCount(job({ failedCount: 3, failedIds: ["a", "b", "c"] }))).toBe(3);
    expect(retryCount(job({ failedCount: 3, failedIds: ["a", "b", "c"], groupProgress: group(["b", "d"]) }))).toBe(4);
    // The view lists at most some ids; the count is the larger of the two.
    expect(retryCount(job({ failedCount: 7, failedIds: ["a"], groupProgress: group(["a", "x", "y"]) }))).toBe(9);
    expect(retryCount(job({ failedCount: 0, failedIds: [], groupProgress: group(["x"]) }))).toBe(1);
  });
});

describe("the form's footer", () => {
  const base = {
    estimating: false,
    estimate: null as Record<string, unknown> | null,
    remote: idle,
    steps: ["relabel"] as ("relabel" | "analyze" | "group")[],
    personal: false,
    active: false,
    grouping: false,
    language: "zh" as const,
    now: new Date("2026-12-19T08:00:00.000Z"),
  };
  const lines = (fields: Partial<typeof base>) => footerLines({ ...base, ...fields }, tidyZh).map((line) => line.text);

  it.each([
    ["estimating", { estimating: true, estimate: { total: 4 } }, ["正在估算…"]],
    ["a total", { estimate: { total: 4, emails: 3, scope: 3 } }, ["将处理 3 封邮件"]],
    ["a total without emails", { estimate: { total: 4, scope: 9, manual: 2 } }, ["将处理 4 封邮件；范围内共 9 封，其中 2 封人手改过分类，不会重新分类"]],
    [
      "remote mail beside the total",
      { estimate: { total: 4, emails: 4, unavailable: 2, long: true }, remote: remote({ missing: 5, unreachable: 0, timedOut: 0, earliest: null }) },
      [
        "本地已有的邮件将处理 4 封",
        "其中 2 封所在邮箱已暂停或连不上，这部分不会归到一起",
        "封数较多，可能要几十分钟甚至更久，可以离开页面，任务会继续。",
        "邮箱里有 5 封邮件本地还没有，开始后先同步到本地再整理；这些邮件只按分类库分类，不做 AI 分析，在收件箱里显示“未分析”",
      ],
    ],
    ["nothing", { estimate: { total: 0 } }, ["范围内没有可整理的邮件"]],
    ["nothing yet counted remotely", { estimate: { total: 0 }, remote: remote({}, "loading") }, ["正在查看邮箱里有多少邮件本地还没有…"]],
    ["a failed remote count", { estimate: { total: 0 }, remote: remote({}, "failed") }, ["暂时查不到邮箱里的情况，开始后仍会尝试同步"]],
    [
      "unreachable and late mailboxes",
      { estimate: { total: 0 }, remote: remote({ missing: 0, unreachable: 3, timedOut: 1 }) },
      ["2 个邮箱连不上，未计入；1 个邮箱没能及时查到数量，开始后仍会尝试同步"],
    ],
    ["waiting mail", { estimate: { total: 2, waiting: 6 } }, ["将处理 2 封邮件", "另有 6 封还在等 AI 分析，分析完成后才能重新分类。长时间不动，请检查 AI 初筛是否已开启"]],
    ["analyze in a team", { steps: ["relabel", "analyze"] }, ["补全后，被判为需要处理的邮件会像新邮件一样进入待办，并按邮件工作流派单、通知负责人。"]],
    ["analyze alone", { steps: ["analyze"], personal: true }, ["补全后，被判为需要处理的邮件会像新邮件一样进入待办，成为工作列表里的工作。"]],
    ["an active job", { active: true, grouping: true }, ["正在整理中，完成或取消后才能开始下一次"]],
    ["open grouping", { grouping: true }, ["上一次整理排给后台的“归到一起”还没处理完，完成后才能开始下一次"]],
  ])("%s", (_, fields, expected) => {
    expect(lines(fields as Partial<typeof base>)).toEqual(expected);
  });

  it("colours the remote line when a mailbox was not counted, and dates the earliest mail", () => {
    const out = footerLines({ ...base, remote: remote({ missing: 2, unreachable: 1, timedOut: 0, earliest: "2025-03-04T10:00:00.000Z" }), steps: ["group"] }, tidyZh);
    expect(out).toEqual([{ text: "邮箱里有 2 封邮件本地还没有（最早 2025年3月4日），开始后先同步到本地再整理；1 个邮箱连不上，未计入", warning: true }]);
  });

  it("writes the earliest date in either language", () => {
    const now = new Date("2026-12-19T08:00:00.000Z");
    expect(earliestDate("2026-03-04T10:00:00.000Z", "zh", now)).toBe("3月4日");
    expect(earliestDate("2024-11-20T10:00:00.000Z", "zh", now)).toBe("2024年11月20日");
    expect(earliestDate("2026-03-04T10:00:00.000Z", "en", now)).toBe("Mar 4");
    expect(earliestDate("2024-11-20T10:00:00.000Z", "en", now)).toBe("Nov 20, 2024");
    expect(earliestDate("yesterday", "zh", now)).toBe("");
    expect(earliestDate(null, "en", now)).toBe("");
  });
});

describe("starting", () => {
  it.each([
    ["relabel only with remote mail", { aiEmails: 0, total: 3 }, remote({ missing: 5 }), ["relabel"], false, null],
    ["nothing for AI", { aiEmails: 0, total: 3 }, idle, ["relabel", "group"], false, null],
    [
      "a fetch for AI steps",
      { aiEmails: 0 },
      remote({ missing: 5 }),
      ["group"],
      false,
      "将先同步约 5 封更早的邮件，并像新邮件一样交给 AI 分析。分析后被判为需要处理的邮件会进入待办，并按邮件工作流派单、通知负责人。",
    ],
    [
      "uncounted remote mail",
      { aiEmails: 0 },
      remote({}, "failed"),
      ["group"],
      true,
      "邮箱里有多少邮件本地还没有，暂时没查到。开始后会先同步更早的邮件，并像新邮件一样交给 AI 分析。分析后被判为需要处理的邮件会进入待办，成为工作列表里的工作。",
    ],
    [
      "mails for AI again",
      { aiEmails: 7 },
      idle,
      ["analyze"],
      true,
      "将有 7 封邮件重新交给 AI 分析。分析后被判为需要处理的邮件会进入待办，成为工作列表里的工作。",
    ],
  ] as const)("%s", (_, estimate, remoteState, steps, personal, expected) => {
    expect(confirmMessage(estimate, remoteState, [...steps], personal, tidyZh)).toBe(expected);
  });

  it("speaks English too", () => {
    expect(confirmMessage({ aiEmails: 2 }, remote({ missing: 1, timedOut: 1 }), ["analyze"], false, tidyEn)).toBe(
      "About 1 older emails will be synced first and analyzed by AI like new mail. We could not check how many emails are not on this computer yet. Older emails will be synced first and analyzed by AI like new mail. 2 emails will be sent to AI again. Emails judged as needing action enter the to-do list and are assigned and notified by the mail workflow.",
    );
  });

  it.each([
    ["no estimate", null, idle, false],
    ["a total", { total: 1 }, idle, true],
    ["nothing anywhere", { total: 0 }, remote({ missing: 0, timedOut: 0 }), false],
    ["remote mail", { total: 0 }, remote({ missing: 2 }), true],
    ["a late mailbox", { total: 0 }, remote({ timedOut: 1 }), true],
    ["a failed remote count", { total: 0 }, remote({}, "failed"), true],
  ])("can start with %s", (_, estimate, remoteState, expected) => {
    expect(canStart(estimate, remoteState)).toBe(expected);
  });

  it("asks for the estimate and the remote count with the form's values", () => {
    const form = { days: 30 as const, mailboxIds: [], untaggedOnly: true, steps: ["relabel", "group"] as ("relabel" | "group")[] };
    expect(estimateQuery(form)).toBe("/api/mail-tidy/estimate?steps=relabel%2Cgroup&days=30&untaggedOnly=1");
    expect(remoteCountQuery(form)).toBe("/api/mail-tidy/remote-count?days=30");
    const chosen = { ...form, days: "all" as const, mailboxIds: ["m1", "m2"], untaggedOnly: false };
    expect(estimateQuery(chosen)).toBe("/api/mail-tidy/estimate?steps=relabel%2Cgroup&days=all&mailboxIds=m1%2Cm2");
    expect(remoteCountQuery(chosen)).toBe("/api/mail-tidy/remote-count?days=all&mailboxIds=m1%2Cm2");
  });

  it("keeps the steps in their order and links at most 500 ids", () => {
    expect(toggleStep(["group"], "relabel")).toEqual(["relabel", "group"]);
    expect(toggleStep(["relabel", "analyze", "group"], "analyze")).toEqual(["relabel", "group"]);
    expect(inboxLink([])).toBeNull();
    expect(inboxLink(["a b", "c"])).toBe("/inbox?tab=all&ids=a%20b%2Cc");
    const many = Array.from({ length: 600 }, (_, i) => `id${i}`);
    expect(decodeURIComponent(inboxLink(many)!.split("ids=")[1]!).split(",")).toEqual(many.slice(0, 500));
  });
});

describe("the result line's whole", () => {
  it("is never smaller than the mails the run went through", () => {
    const rows: [Record<string, number>, number][] = [
      [{ emails: 27, fetched: 0, checked: 20, skippedManual: 2 }, 27],
      [{ emails: 27, fetched: 3, checked: 30 }, 30],
      // Mail that arrived during the run was classified too: 28 unsure out of 28, not of 27.
      [{ emails: 27, checked: 28, unmatched: 28 }, 28],
      [{ emails: 27, checked: 27, skippedManual: 2 }, 29],
      [{}, 0],
    ];
    for (const [counters, whole] of rows) expect(tidyInRange(counters), JSON.stringify(counters)).toBe(whole);
  });
});
