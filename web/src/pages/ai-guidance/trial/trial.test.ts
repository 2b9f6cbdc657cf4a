import { describe, expect, it } from "vitest";
import { trialEn, trialZh } from "./texts";
import {
  chipText,
  financeLooser,
  financeText,
  handlingLooser,
  hasFinance,
  importanceLooser,
  labelsText,
  looserTitle,
  publishState,
  readResult,
  rewordReason,
  runTrial,
  type StepReply,
  toggleChosen,
  type TrialRow,
  valueWord,
  type Words,
} from "./trial";

const zhWords: Words = {
  action: (code) => ({ reply_required: "需要回复", action_required: "需要内部处理", fyi: "仅知会", noise: "无关信息" })[code] ?? code,
  importance: (code) => ({ urgent: "紧急", high: "重要", medium: "普通", low: "低" })[code] ?? code,
  label: (key) => ({ bill: "账单" })[key] ?? key,
};

describe("reading a result", () => {
  it("takes the detail's screening and finance, falling back to the plain side", () => {
    const result = readResult({
      emailId: "e1",
      subject: "周报",
      before: { screening: { actionType: "reply_required", importance: "high", labels: ["bill"] }, finance: null },
      after: { screening: { actionType: "fyi", importance: "low", labels: [] }, finance: null },
      details: {
        after: { screening: { importance: "medium", summary: "只是通知", destination: "已知会" }, finance: { events: [{ amount: 12.5, currency: "CNY" }] } },
      },
    });
    expect(result?.looserReasons).toEqual([]);
    expect(result?.before).toEqual({ actionType: "reply_required", importance: "high", labels: ["bill"], finance: null, destination: "", summary: "" });
    expect(result?.after).toEqual({
      actionType: "fyi",
      importance: "medium",
      labels: [],
      finance: [{ amount: 12.5, currency: "CNY" }],
      destination: "已知会",
      summary: "只是通知",
    });
  });

  it("has no side when the plain side has neither screening nor finance", () => {
    expect(readResult({ emailId: "e", before: { screening: null, finance: null }, after: {} })?.before).toBeNull();
    expect(readResult({ emailId: "e", error: "AI 这次没跑成，请稍后再试这封" })?.error).toBe("AI 这次没跑成，请稍后再试这封");
  });
});

describe("looser columns", () => {
  it.each([
    ["reply_required", "fyi", true],
    ["action_required", "noise", true],
    ["reply_required", "action_required", false],
    ["fyi", "noise", false],
    [null, "fyi", false],
  ])("handling %s -> %s looser: %s", (before, after, looser) => {
    expect(handlingLooser(before, after)).toBe(looser);
  });

  it.each([
    ["high", "low", true],
    ["urgent", "high", true],
    ["low", "medium", false],
    ["high", null, false],
    ["weird", "low", false],
  ])("importance %s -> %s looser: %s", (before, after, looser) => {
    expect(importanceLooser(before, after)).toBe(looser);
  });

  const event = (amount: number | null) => ({ amount, currency: "CNY" });
  it.each([
    [[event(1), event(2)], [event(1)], true],
    [[event(1)], [event(null)], true],
    [[event(null)], [event(1)], false],
    [null, null, false],
    [[], null, false],
  ])("finance %j -> %j looser: %s", (before, after, looser) => {
    expect(financeLooser(before, after)).toBe(looser);
  });

  it("shows the finance column only when some row has finance data", () => {
    const row = (finance: unknown): TrialRow => ({
      emailId: "e",
      subject: "s",
      state: "done",
      error: "",
      result: readResult({ emailId: "e", before: { screening: {}, finance }, after: { screening: {} } }),
    });
    expect(hasFinance([row(null)])).toBe(false);
    expect(hasFinance([row(null), row({ events: [] })])).toBe(true);
  });
});

describe("values as words", () => {
  it.each([
    [valueWord(null, zhWords.action, trialZh), "没有给出"],
    [valueWord("fyi", zhWords.action, trialZh), "仅知会"],
    [labelsText([], zhWords, trialZh), "无"],
    [labelsText(["bill", "misc"], zhWords, trialZh), "账单、misc"],
    [financeText(null, trialZh), "—"],
    [financeText([], trialZh), "0 条"],
    [financeText([{ amount: 12, currency: "CNY" }, { amount: null, currency: "" }], trialZh), "2 条：12.00 CNY、没读出金额"],
    [financeText([{ amount: 3.456, currency: "USD" }], trialEn), "1 event: 3.46 USD"],
  ])("%s is %s", (shown, expected) => {
    expect(shown).toBe(expected);
  });
});

describe("looser reasons", () => {
  it.each([
    ["importance:high->low", "重要性: 重要 → 低"],
    ["handling:reply_required->fyi", "要不要处理: 需要回复 → 仅知会"],
    ["要不要处理：需要回复→仅知会", "要不要处理: 需要回复 → 仅知会"],
    ["重要性：紧急→普通", "重要性: 紧急 → 普通"],
    ["finance:2->1", "资金事件: 2 条 → 1 条"],
    ["资金事件：3条→1条", "资金事件: 3 条 → 1 条"],
    ["financeWithAmount:2->0", "带金额的资金事件: 2 条 → 0 条 (金额丢失)"],
    ["带金额的资金事件：2条→1条（金额丢失）", "带金额的资金事件: 2 条 → 1 条 (金额丢失)"],
    ["finance:many->1", "finance:many->1"],
    ["labels:a->b", "labels:a->b"],
  ])("%s reads %s", (reason, shown) => {
    expect(rewordReason(reason, zhWords, trialZh)).toBe(shown);
  });

  it("rewords in English with the English words", () => {
    const en: Words = { ...zhWords, importance: (code) => ({ high: "High", low: "Low" })[code] ?? code };
    expect(rewordReason("importance:high->low", en, trialEn)).toBe("Importance: High → Low");
    expect(rewordReason("finance:1->0", en, trialEn)).toBe("Financial events: 1 event → 0 events");
  });
});

describe("looser box and publishing", () => {
  const row = (reasons: string[]): TrialRow => ({
    emailId: String(reasons.length),
    subject: "s",
    state: "done",
    error: "",
    result: { emailId: "e", subject: "s", looserReasons: reasons, error: null, before: null, after: null },
  });

  it("titles the box with the count of looser rows, or 部分 without any", () => {
    expect(looserTitle([row(["importance:high->low"]), row([])], trialZh)).toBe("看下来，有 1 封会判得更松，以后可能不再提醒你处理：");
    expect(looserTitle([row([])], trialZh)).toBe("看下来，有 部分 封会判得更松，以后可能不再提醒你处理：");
    expect(looserTitle([row(["a"]), row(["a", "b"])], trialEn)).toBe("2 emails would be judged less strictly and may no longer prompt you to act:");
  });

  it.each([
    [{ running: true, publishing: false, boxShown: false, ticked: false }, { disabled: true, blocked: false, confirmLooser: false }],
    [{ running: false, publishing: true, boxShown: false, ticked: false }, { disabled: true, blocked: false, confirmLooser: false }],
    [{ running: false, publishing: false, boxShown: true, ticked: false }, { disabled: true, blocked: true, confirmLooser: false }],
    [{ running: false, publishing: false, boxShown: true, ticked: true }, { disabled: false, blocked: false, confirmLooser: true }],
    [{ running: false, publishing: false, boxShown: false, ticked: true }, { disabled: false, blocked: false, confirmLooser: false }],
  ])("publish with %o", (state, expected) => {
    expect(publishState(state)).toEqual(expected);
  });

  it("cuts chip subjects to 16 characters and shows a failed row's error", () => {
    const long: TrialRow = { emailId: "e", subject: "一二三四五六七八九十一二三四五六七", state: "running", error: "", result: null };
    expect(chipText(long, trialZh)).toBe("一二三四五六七八九十一二三四五六…：正在跑");
    expect(chipText({ ...long, subject: "短", state: "error", error: "这封没跑成" }, trialZh)).toBe("短：这封没跑成");
  });

  it("writes the restart text with the run button as it reads, singular and plural", () => {
    expect(trialZh.restart("这一轮试一试作废了", 3)).toBe("这一轮试一试作废了。请点“看这 3 封会怎么变”重新来一轮。");
    expect(trialEn.restart("This preview run has expired", 1)).toBe("This preview run has expired. Select “Preview 1 email” to begin a new run.");
    expect(trialEn.restart("Changed", 2)).toBe("Changed. Select “Preview 2 emails” to begin a new run.");
  });
});

describe("choosing mails", () => {
  const mail = (id: string) => ({ id, subject: id, senderName: "", senderAddress: "", receivedAt: "", actionType: "" });
  it("adds up to the limit, removes a chosen one, and allows none at limit 0", () => {
    let chosen = toggleChosen([], mail("a"), 2);
    chosen = toggleChosen(chosen, mail("b"), 2);
    expect(toggleChosen(chosen, mail("c"), 2).map((m) => m.id)).toEqual(["a", "b"]);
    expect(toggleChosen(chosen, mail("a"), 2).map((m) => m.id)).toEqual(["b"]);
    expect(toggleChosen([], mail("a"), 0)).toEqual([]);
  });
});

describe("a run", () => {
  const mails = ["m1", "m2", "m3", "m4"].map((id) => ({ id, subject: `主题 ${id}` }));
  const ok = (runId: string, summary: Record<string, unknown> = {}): StepReply => ({
    ok: true,
    status: 200,
    data: { runId, summary: { canPublish: true, ...summary }, result: { emailId: "x", subject: "", before: { screening: {} }, after: { screening: {} } } },
  });

  async function trial(replies: StepReply[]) {
    const sent: Record<string, unknown>[] = [];
    let rows: TrialRow[] = [];
    const outcome = await runTrial(
      mails,
      "key",
      async (body) => {
        sent.push(body);
        return replies[sent.length - 1];
      },
      (next) => (rows = next),
      trialZh,
    );
    return { sent, rows, outcome };
  }

  it("stops at a 409, keeps the rows before it and never sends the fourth", async () => {
    const { sent, rows, outcome } = await trial([ok("r1"), ok("r1"), { ok: false, status: 409, data: { error: "草稿在试的过程中被改过，请重新开始试一试" } }]);
    expect(sent).toEqual([
      { emailId: "m1", itemKey: "key" },
      { emailId: "m2", itemKey: "key", runId: "r1" },
      { emailId: "m3", itemKey: "key", runId: "r1" },
    ]);
    expect(rows.map((row) => row.state)).toEqual(["done", "done", "error", "waiting"]);
    expect(outcome.restart).toBe("草稿在试的过程中被改过，请重新开始试一试。请点“看这 4 封会怎么变”重新来一轮。");
  });

  it("marks another failure and goes on with the last run id; no reply gets the network text", async () => {
    const { sent, rows, outcome } = await trial([
      ok("r1"),
      { ok: false, status: 500, data: {} },
      { ok: false, status: 0, data: { error: "网络连接失败，请稍后重试" } },
      ok("r2", { looser: true }),
    ]);
    expect(sent.map((body) => body.runId)).toEqual([undefined, "r1", "r1", "r1"]);
    expect(rows.map((row) => [row.state, row.error])).toEqual([
      ["done", ""],
      ["error", "这封没跑成"],
      ["error", "网络连接失败，请稍后重试"],
      ["done", ""],
    ]);
    expect(outcome).toEqual({ reviewed: true, looser: true, restart: "", testedRevision: null });
  });

  it("uses the expired text when a 409 says nothing", async () => {
    const { outcome } = await trial([{ ok: false, status: 409, data: {} }]);
    expect(outcome.restart).toBe("这一轮试一试作废了。请点“看这 4 封会怎么变”重新来一轮。");
  });
});
