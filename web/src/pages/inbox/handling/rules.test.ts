import { describe, expect, it } from "vitest";
import type { Answer } from "../inboxRequests";
import type { BatchReply } from "../actionRequests";
import {
  groupScopeOf,
  hasSenderRule,
  menuEntries,
  moveRows,
  type PanelInput,
  type PanelItem,
  panelButtons,
  reasonText,
  runSenderRule,
} from "./rules";
import { handlingEn, handlingZh } from "./texts";

const input = (item: Partial<PanelItem> = {}, over: Partial<PanelInput> = {}): PanelInput => ({
  item: { id: "m1", handlingState: "open", senderAddress: "a@x.com", labels: ["finance"], ...item },
  run: null,
  canAct: true,
  canManageTeam: false,
  isOwner: false,
  related: [],
  work: null,
  personal: false,
  ...over,
});
const skip = { handlingState: "triaging", ai: { actionType: "fyi" }, importance: "low" };
const openMail = (id: string, extra: Partial<PanelItem> = {}): PanelItem => ({ id, handlingState: "open", ...extra });
const doneMail = (id: string): PanelItem => ({ id, handlingState: "done" });
const pending = { runId: "r1", runType: "assignment", status: "pending" };

describe("group scope", () => {
  it.each<[string, PanelInput, ReturnType<typeof groupScopeOf>]>([
    ["a todo work of three", input({}, { work: { status: "todo", emailCount: 3 } }), { kind: "work", count: 3, choice: true }],
    ["a done work", input({}, { work: { status: "done", emailCount: 3 } }), null],
    ["a work of one, even with a conversation", input({ conversation: { id: "c" } }, { work: { status: "todo", emailCount: 1 }, related: [openMail("a"), openMail("b")] }), null],
    ["one related mail", input({ conversation: { id: "c" } }, { related: [openMail("a")] }), null],
    ["a merged pending assignment", input({ mailWorkflow: { ...pending, isMerged: true } }, { related: [openMail("a"), openMail("b")] }), { kind: "matter", count: 2, choice: true }],
    ["an unmerged pending assignment", input({ mailWorkflow: pending }, { related: [openMail("a"), openMail("b")] }), { kind: "matter", count: 2, choice: false }],
    ["a running assignment", input({ mailWorkflow: { ...pending, status: "in_progress" } }, { related: [openMail("a"), openMail("b")] }), null],
    ["the conversation's run on a related mail", input({ conversation: { id: "c", runId: "r1" } }, { related: [doneMail("a"), openMail("b", { mailWorkflow: pending } as Partial<PanelItem>)] }), { kind: "matter", count: 2, choice: true }],
    ["the conversation's run not pending", input({ conversation: { id: "c", runId: "r1" } }, { related: [doneMail("a"), openMail("b", { mailWorkflow: { ...pending, status: "done" } } as Partial<PanelItem>)] }), null],
    ["a conversation with another open mail", input({ conversation: { id: "c" } }, { related: [doneMail("a"), openMail("b")] }), { kind: "conversation", count: 2, choice: true }],
    ["a conversation all handled", input({ conversation: { id: "c" } }, { related: [doneMail("a"), doneMail("b")] }), null],
    ["no conversation", input({}, { related: [openMail("a"), openMail("b")] }), null],
  ])("%s", (_name, given, expected) => {
    expect(groupScopeOf(given)).toEqual(expected);
  });
});

describe("panel buttons", () => {
  const openRun = { id: "a1", status: "in_progress", alert_no: "A-7" };
  const closedRun = { id: "a1", status: "resolved", alert_no: "A-7" };
  it.each<[string, PanelInput, string[]]>([
    ["AI suggests skipping", input(skip), ["confirm_skip", "needs_action", "done_form"]],
    ["a triaging mail", input({ handlingState: "triaging" }), ["needs_action", "done_form", "no_action_form"]],
    ["an open mail", input(), ["done_form", "no_action_form"]],
    ["a no-action mail", input({ handlingState: "no_action" }), ["reopen"]],
    ["a done mail", input({ handlingState: "done" }), ["reopen"]],
    ["an open run for its manager", input({}, { run: openRun, canManageTeam: true }), ["close_form"]],
    ["an open run on a merged mail", input({ isMergedEmail: true }, { run: openRun, isOwner: true }), []],
    ["an open run for a member", input({}, { run: openRun }), ["owner_note"]],
    ["a closed run for its owner", input({ handlingState: "done" }, { run: closedRun, isOwner: true }), ["reopen_run"]],
    ["a closed run for a member", input({ handlingState: "done" }, { run: closedRun }), []],
    ["a manager in a team space", input({}, { canManageTeam: true }), ["done_form", "no_action_form", "more"]],
  ])("%s", (_name, given, expected) => {
    expect(panelButtons(given)).toEqual(expected);
  });

  it("offers the menu's entries by space, role, label and sender", () => {
    expect(menuEntries(input({}, { canManageTeam: true }))).toEqual(["label_rule", "sender_rule"]);
    expect(menuEntries(input({}, { canManageTeam: true, personal: true }))).toEqual(["sender_rule"]);
    expect(menuEntries(input({ labels: [] , handlingState: "done" }, { canManageTeam: true }))).toEqual(["sender_rule"]);
    expect(menuEntries(input({ senderAddress: "" }, { canManageTeam: true, personal: true }))).toEqual([]);
    expect(menuEntries(input())).toEqual([]);
  });
});

describe("move menu", () => {
  const reasons = (texts: typeof handlingZh, given: PanelInput) =>
    Object.fromEntries(moveRows(texts, given).map((row) => [row.target, row.blocked ?? (row.current ? "current" : row.hint)]));

  it("blocks by run and group, in both languages", () => {
    const run = { id: "a1", status: "assigned", alert_no: "A-7" };
    expect(reasons(handlingZh, input({}, { run }))).toEqual({
      triage: "这封邮件在工作流 A-7里，不能移回待判定",
      reopen: "current",
      no_action: "挂着在途工作流 A-7，请先在下方处理栏关闭工作流",
      done: "挂着工作流 A-7，请在下方处理栏写处理说明后关闭",
    });
    expect(reasons(handlingEn, input({ handlingState: "done" }, { run: { status: "cancelled", alert_no: null } }))).toEqual({
      triage: "This email is in workflow and can't go back to triage",
      reopen: "Only the owner or an admin can reopen workflow",
      no_action: null,
      done: "current",
    });
    expect(reasons(handlingZh, input({ handlingState: "done" }, { run: { status: "resolved", alert_no: "B" }, canManageTeam: true })).reopen).toBe(
      "重新打开工作流 B",
    );
    const conversation = input({ conversation: { id: "c" } }, { related: [doneMail("a"), openMail("b")] });
    expect(reasons(handlingZh, conversation)).toMatchObject({
      no_action: "这组往来邮件有 2 封，请在下方处理栏选择整组还是只这一封",
      done: "这组往来邮件有 2 封，请在下方处理栏选择整组还是只这一封",
      triage: null,
    });
    expect(reasons(handlingEn, input({}, { work: { status: "todo", emailCount: 3 } })).done).toBe(
      "This thread has 3 emails. Use the handling panel below to choose the whole thread or this email only",
    );
  });
});

describe("reasons in a personal space", () => {
  it("shows the three reasons by their own texts there, others unchanged", () => {
    expect(reasonText(handlingZh, "平台系统通知，不建工作流", true)).toBe("平台系统通知");
    expect(reasonText(handlingEn, "强制保护：有强制后果", true)).toBe(
      "Mentions penalties such as removal or fines, so it was moved to To do",
    );
    expect(reasonText(handlingZh, "平台系统通知，不建工作流", false)).toBe("平台系统通知，不建工作流");
    expect(reasonText(handlingZh, "别的原因", true)).toBe("别的原因");
  });
});

describe("sender rule", () => {
  it("matches a rule for exactly this sender, trimmed and in any case", () => {
    const rule = (conditions: object, enabled = true) => ({ enabled, conditions });
    expect(hasSenderRule([rule({ senderAddresses: [" A@X.com "] })], "a@x.com ")).toBe(true);
    expect(hasSenderRule([rule({ senderAddresses: ["a@x.com"] }, false)], "a@x.com")).toBe(false);
    expect(hasSenderRule([rule({ senderAddresses: ["a@x.com"], labels: ["news"] })], "a@x.com")).toBe(false);
    expect(hasSenderRule([rule({ senderAddresses: ["a@x.com"], senderDomains: ["x.com"] })], "a@x.com")).toBe(false);
    expect(hasSenderRule([rule({ senderAddresses: ["a@x.com"], subjectKeywords: ["sale"] })], "a@x.com")).toBe(false);
    expect(hasSenderRule([rule({ senderAddresses: ["b@x.com"] })], "a@x.com")).toBe(false);
  });

  const ok = <T extends object>(body: T): Answer<T> => ({ status: 200, body });

  it("builds the notice from what was done", async () => {
    let rounds = 0;
    const result = await runSenderRule(
      handlingZh,
      {
        createRule: async () => ok({ existed: true }),
        markThis: async () => ok({}),
        confirmWaiting: async () => {
          rounds++;
          return ok<BatchReply>({ succeeded: 5, more: rounds < 2 });
        },
      },
      true,
    );
    expect(rounds).toBe(2);
    expect(result).toEqual({
      ok: true,
      notice: "这个发件人已经有自动无需处理的规则，这封已标为无需处理、派单已取消，已确认待判定里的 10 封",
      error: "",
    });
    const english = await runSenderRule(handlingEn, { createRule: async () => ok({}), markThis: null, confirmWaiting: null }, false);
    expect(english.notice).toBe("Rule created: email from this sender is now marked as no action automatically");
  });

  it("stops at 20 rounds, on a failed round and on a round that confirmed none", async () => {
    let rounds = 0;
    const capped = await runSenderRule(
      handlingEn,
      { createRule: async () => ok({}), markThis: null, confirmWaiting: async () => (rounds++, ok<BatchReply>({ succeeded: 1, more: true })) },
      false,
    );
    expect(rounds).toBe(20);
    expect(capped.notice).toBe(
      "Rule created: email from this sender is now marked as no action automatically. Confirmed 20 emails waiting for triage",
    );
    rounds = 0;
    const failed = await runSenderRule(
      handlingZh,
      {
        createRule: async () => ok({}),
        markThis: null,
        confirmWaiting: async () => (++rounds === 2 ? { status: 500, body: null } : ok<BatchReply>({ succeeded: 3, more: true })),
      },
      false,
    );
    expect(rounds).toBe(2);
    expect(failed).toEqual({ ok: true, notice: "已建规则：以后这个发件人的邮件都自动无需处理，已确认待判定里的 3 封", error: "确认待判定邮件失败" });
    rounds = 0;
    await runSenderRule(
      handlingZh,
      { createRule: async () => ok({}), markThis: null, confirmWaiting: async () => (rounds++, ok<BatchReply>({ succeeded: 0, more: true })) },
      false,
    );
    expect(rounds).toBe(1);
  });

  it("stops at a refused rule with the answer's text, and skips the rounds after this mail failed", async () => {
    let confirmed = false;
    const refused = await runSenderRule(
      handlingZh,
      {
        createRule: async () => ({ status: 501, body: { error: "桌面版暂不支持这个功能" } }),
        markThis: async () => ok({}),
        confirmWaiting: async () => ((confirmed = true), ok({})),
      },
      false,
    );
    expect(refused).toEqual({ ok: false, notice: "", error: "桌面版暂不支持这个功能" });
    expect(confirmed).toBe(false);
    const thisFailed = await runSenderRule(
      handlingZh,
      {
        createRule: async () => ok({}),
        markThis: async () => ({ status: 409, body: { error: "状态已经变了" } }),
        confirmWaiting: async () => ((confirmed = true), ok({})),
      },
      false,
    );
    expect(thisFailed).toEqual({ ok: true, notice: "已建规则：以后这个发件人的邮件都自动无需处理", error: "状态已经变了" });
    expect(confirmed).toBe(false);
  });
});
