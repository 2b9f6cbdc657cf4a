import { describe, expect, it } from "vitest";
import type { CatalogAdjustOperation } from "./adjustPlan";
import {
  draftEdited,
  handOverMessages,
  initialRuleOptimizeState,
  type LabelRuleSuggestion,
  publishChoice,
  reviewVisible,
  type RuleOptimizeAction,
  ruleOptimizeReducer,
  type RuleOptimizeState,
  ruleTurnFrom,
  structureBoxVisible,
  suggestionFrom,
} from "./ruleOptimize";

const texts = {
  restartBoundary: "重新讨论分类边界",
  regenerate: "按原边界重新生成",
  rejected: "已拒绝这条建议",
  rejectedBody: "这次不会修改分类规则。",
};

const suggestion = (fields: Partial<LabelRuleSuggestion> = {}): LabelRuleSuggestion => ({
  id: "s1",
  labelKey: "bills",
  currentDescription: "旧规则",
  proposedDescription: "新规则",
  currentExamples: "",
  proposedExamples: "发票 1",
  reason: "三次纠错",
  generationStatus: "ready",
  evidenceCount: 0,
  evidence: [],
  ...fields,
});

const run = (actions: RuleOptimizeAction[], from: RuleOptimizeState = initialRuleOptimizeState) =>
  actions.reduce(ruleOptimizeReducer, from);

const user = (content: string, hidden = false) => ({ role: "user" as const, content, hidden });
const assistant = (content: string, hidden = false) => ({ role: "assistant" as const, content, hidden });

describe("the rule optimisation state", () => {
  it("opens on a ready draft with the card, and on a conflict with the one restart reply and the structure box", () => {
    const ready = run([{ type: "openedOnDraft", suggestion: suggestion(), texts }]);
    expect(reviewVisible(ready)).toBe(true);
    expect(ready.ruleReplies).toEqual([]);
    expect(structureBoxVisible(ready)).toBe(false);
    expect([ready.editedDescription, ready.editedExamples]).toEqual(["新规则", "发票 1"]);

    const conflict = run([{ type: "openedOnDraft", suggestion: suggestion({ generationStatus: "conflict" }), texts }]);
    expect(reviewVisible(conflict)).toBe(true);
    expect(conflict.ruleReplies).toEqual(["重新讨论分类边界"]);
    expect(structureBoxVisible(conflict)).toBe(true);
    // Null proposals give empty editors.
    const empty = run([
      { type: "current", suggestion: suggestion({ proposedDescription: null, proposedExamples: null }) },
    ]);
    expect([empty.editedDescription, empty.editedExamples]).toEqual(["", ""]);
  });

  it("gives back the conversation on a failed turn, and the text only when it was typed", () => {
    const history = [user("你好"), assistant("请说")];
    for (const hidden of [false, true]) {
      const sent = run([
        { type: "input", text: "再看看" },
        { type: "ruleSent", history, text: "再看看", hidden },
      ]);
      expect(sent.ruleMessages).toEqual([...history, user("再看看", hidden)]);
      expect([sent.input, sent.sending, sent.review]).toEqual(["", true, false]);
      const failed = run([{ type: "ruleFailed", history, text: "再看看", hidden, error: "读取分类失败" }], sent);
      expect(failed.ruleMessages).toEqual(history);
      expect(failed.input).toBe(hidden ? "" : "再看看");
      expect([failed.sending, failed.error]).toEqual([false, "读取分类失败"]);
    }
  });

  it("makes the listed suggestion current after a turn, with the card only for a ready answer", () => {
    const cases: [boolean, string | null, boolean][] = [
      [false, "ready", false],
      [true, "ready", true],
      [true, "conflict", true],
      [true, "generating", false],
    ];
    for (const [ready, status, card] of cases) {
      const state = run([
        { type: "ruleSent", history: [], text: "起草吧", hidden: false },
        { type: "ruleAnswered", answer: ruleTurnFrom({ reply: "好", replies: ["A", 3, "B"], ready }) },
        { type: "ruleSettled", suggestion: suggestion({ generationStatus: status }), ready },
      ]);
      expect(state.suggestion?.id).toBe("s1");
      expect(reviewVisible(state)).toBe(card);
      expect(state.ruleReplies).toEqual(["A", "B"]);
      expect(state.sending).toBe(false);
    }
    // A turn that reported a structure issue keeps its note until the next turn.
    const noted = run([
      { type: "ruleAnswered", answer: ruleTurnFrom({ reply: "x", structureIssue: true, structureNote: "目录有重叠" }) },
    ]);
    expect(structureBoxVisible(noted)).toBe(true);
    expect(
      run([{ type: "ruleAnswered", answer: ruleTurnFrom({ reply: "y", structureNote: "不算" }) }], noted).structureNote,
    ).toBe("");
  });

  it("drops the draft and the replies on a stale answer", () => {
    const state = run([
      { type: "openedOnDraft", suggestion: suggestion(), texts },
      { type: "ruleSent", history: [], text: "改一下", hidden: false },
      { type: "ruleAnswered", answer: ruleTurnFrom({ reply: "变了", replies: ["A"], stale: true }) },
    ]);
    expect([state.suggestion, state.ruleReplies, state.review, state.sending]).toEqual([null, [], false, false]);
    expect(state.ruleMessages.at(-1)).toEqual(assistant("变了"));
  });

  it("tells an edited draft from the proposal", () => {
    const opened = run([{ type: "openedOnDraft", suggestion: suggestion(), texts }]);
    expect(draftEdited(opened)).toBe(false);
    expect(draftEdited(run([{ type: "edit", description: "新规则 " }], opened))).toBe(true);
    expect(draftEdited(run([{ type: "edit", examples: "发票 2" }], opened))).toBe(true);
  });

  it("after a reject offers the two restarts and tells the AI which draft went", () => {
    const state = run([
      { type: "openedOnDraft", suggestion: suggestion(), texts },
      { type: "decisionStarted" },
      { type: "rejected", texts },
    ]);
    expect([state.suggestion, state.review, state.busy]).toEqual([null, false, false]);
    expect(state.ruleReplies).toEqual(["按原边界重新生成", "重新讨论分类边界"]);
    expect(state.ruleMessages).toEqual([
      assistant("已拒绝这条建议: 新规则", true),
      assistant("已拒绝这条建议\n这次不会修改分类规则。"),
    ]);
  });

  it("takes the baseline at the first structure turn only, and again after the catalogue moved", () => {
    const labels = [{ key: "bills", name: "账单", description: null, color: "sky", parentKey: null }];
    const later = [{ key: "bills", name: "账单和发票" }];
    const first = run([
      { type: "enterStructure" },
      { type: "structureSent", history: [], text: "合并", hidden: true, labels },
    ]);
    expect(first.baseline).toEqual([{ key: "bills", name: "账单", description: "", parentKey: null, color: "sky" }]);
    const op: CatalogAdjustOperation = { id: "u", type: "update", key: "bills", name: "x" };
    const planned = run(
      [
        { type: "structureAnswered", reply: "方案", replies: [], ready: true, operations: [op] },
        { type: "structureSent", history: [], text: "再来", hidden: false, labels: later },
      ],
      first,
    );
    expect(planned.baseline[0].name).toBe("账单");
    expect(planned.plan).toEqual({ operations: [op] });
    const moved = run([{ type: "publishFailed", error: "目录变了", conflict: true }], planned);
    expect([moved.baseline, moved.plan, moved.selection]).toEqual([[], null, []]);
    expect(
      run([{ type: "structureSent", history: [], text: "重来", hidden: false, labels: later }], moved).baseline[0].name,
    ).toBe("账单和发票");
    // Another failure keeps the plan and the baseline.
    const kept = run([{ type: "publishFailed", error: "失败", conflict: false }], planned);
    expect([kept.plan, kept.baseline.length]).toEqual([{ operations: [op] }, 1]);
  });

  it("gives back a failed structure turn's text, hidden or not, and drops a plan without operations", () => {
    const history = [assistant("交接", true)];
    const failed = run([
      { type: "structureSent", history, text: "请继续", hidden: true, labels: [] },
      { type: "structureFailed", history, text: "请继续", error: "不行" },
    ]);
    expect([failed.structureMessages, failed.input, failed.error]).toEqual([history, "请继续", "不行"]);
    const dropped = run(
      [{ type: "structureAnswered", reply: "再聊", replies: ["好"], ready: true, operations: [] }],
      failed,
    );
    expect([dropped.plan, dropped.selection, dropped.structureReplies]).toEqual([null, [], ["好"]]);
  });

  it("starts afresh in rule mode after a published plan", () => {
    const state = run([
      { type: "openedOnDraft", suggestion: suggestion({ generationStatus: "conflict" }), texts },
      { type: "ruleAnswered", answer: ruleTurnFrom({ reply: "x", structureIssue: true, structureNote: "n" }) },
      { type: "enterStructure" },
      { type: "structureSent", history: [], text: "合并", hidden: false, labels: [{ key: "a", name: "A" }] },
      { type: "restart" },
    ]);
    expect(state.mode).toBe("rule");
    expect([state.ruleMessages, state.structureMessages, state.structureReplies, state.baseline]).toEqual([
      [],
      [],
      [],
      [],
    ]);
    expect([state.suggestion, state.structureNote]).toEqual([null, ""]);
  });
});

describe("the hand-over to the structure discussion", () => {
  const evidence = (i: number) => ({
    id: `e${i}`,
    effect: i % 2 === 0 ? "include" : "exclude",
    sourceLabelKeys: [],
    targetLabelKeys: [],
    instruction: i === 1 ? "不是账单" : null,
    email:
      i === 2
        ? null
        : {
            id: `m${i}`,
            subject: i === 3 ? "" : `发票第${i}号：供应商月度结算与付款通知及对账单附件请查收`,
            senderName: null,
            senderAddress: null,
          },
  });

  it("sends the finding alone without visible messages or evidence", () => {
    const state = run([{ type: "current", suggestion: suggestion({ reason: null }) }]);
    expect(handOverMessages(state, "账单")).toEqual([
      assistant("来自规则优化的判断：当前关注「账单」；需要检查分类边界与目录关系", true),
    ]);
    const noted = { ...state, structureNote: "目录重叠" };
    expect(handOverMessages(noted, "账单")[0].content).toBe("来自规则优化的判断：当前关注「账单」；目录重叠");
  });

  it("names the last four visible messages and cuts the evidence into three pieces of 450", () => {
    const state = run([
      {
        type: "ruleSent",
        history: [user("开场", true), user("一"), assistant("二"), user("三"), assistant("四")],
        text: "五",
        hidden: false,
      },
      { type: "current", suggestion: suggestion({ evidence: Array.from({ length: 40 }, (_, i) => evidence(i)) }) },
    ]);
    const messages = handOverMessages(state, "账单");
    expect(messages).toHaveLength(5);
    expect(messages.every((m) => m.hidden && m.role === "assistant" && m.content.length <= 500)).toBe(true);
    expect(messages[0].content).toBe("来自规则优化的判断：当前关注「账单」；三次纠错");
    expect(messages[1].content).toBe("此前规则讨论：AI：二；用户：三；AI：四；用户：五");
    const full = Array.from({ length: 40 }, (_, i) => evidence(i))
      .map((item) => {
        const subject = item.email === null || item.email.subject === "" ? "来源邮件已删除" : item.email.subject;
        return `${item.effect === "include" ? "应进入" : "不应进入"}「账单」：${subject}${item.instruction ? `（${item.instruction}）` : ""}`;
      })
      .join("；");
    expect(full.length).toBeGreaterThan(1350);
    const pieces = messages.slice(2).map((m) => m.content.replace(/^来源纠错素材：/, ""));
    expect(pieces.join("")).toBe(full.slice(0, 1350));
    expect(pieces.map((p) => p.length)).toEqual([450, 450, 450]);
    expect(pieces[0]).toContain(
      "不应进入「账单」：发票第1号：供应商月度结算与付款通知及对账单附件请查收（不是账单）；应进入「账单」：来源邮件已删除；不应进入「账单」：来源邮件已删除",
    );
  });
});

describe("the publish of a plan", () => {
  const ops: CatalogAdjustOperation[] = [
    { id: "u", type: "update", key: "bills", name: "账单和发票" },
    { id: "m0", type: "merge", sourceKey: "other", targetKey: "x" },
    { id: "m1", type: "merge", sourceKey: "bills", targetKey: "finance" },
    { id: "m2", type: "merge", sourceKey: "bills", targetKey: "later" },
  ];

  it("follows the first selected merge of the label, else the label itself", () => {
    expect(publishChoice({ operations: ops }, ["u", "m0", "m1", "m2"], "bills")).toEqual({
      operations: ops,
      followUpKey: "finance",
    });
    expect(publishChoice({ operations: ops }, ["m2", "u"], "bills")).toEqual({
      operations: [ops[0], ops[3]],
      followUpKey: "later",
    });
    expect(publishChoice({ operations: ops }, ["u", "m0"], "bills").followUpKey).toBe("bills");
  });
});

describe("reading the routes' answers", () => {
  it("reads missing or mistyped keys as empty", () => {
    expect(ruleTurnFrom({})).toEqual({
      reply: "",
      replies: [],
      ready: false,
      structureIssue: false,
      structureNote: "",
      suggestion: null,
      stale: false,
    });
    expect(ruleTurnFrom({ ready: "true", stale: 1, structureIssue: "yes" })).toMatchObject({
      ready: false,
      stale: false,
      structureIssue: false,
    });
    expect(suggestionFrom({ id: 5 })).toBeNull();
    expect(suggestionFrom({ id: "s", evidenceCount: -2, evidence: [null, { id: "e", email: null }] })).toMatchObject({
      evidenceCount: 0,
      evidence: [{ id: "e", email: null, sourceLabelKeys: [] }],
    });
  });
});
