import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { jsonResponse } from "../../testing/fakeShell";
import { TeamFeedbackDialog, type TeamFeedbackDialogProps } from "./TeamFeedbackDialog";
import { confirmBody, confirmGuard, correctionOpening, cutUnits, type FeedbackPlan, shadowingRule, toggleLabel } from "./teamFeedbackPlan";
import { teamFeedbackEn, teamFeedbackZh } from "./teamFeedbackTexts";

const catalogue = [
  { key: "bill", name: "账单" },
  { key: "news", name: "通知" },
  { key: "a", name: "A" },
  { key: "b", name: "B" },
  { key: "c", name: "C" },
  { key: "d", name: "D" },
];

type Handler = (body: Record<string, unknown>) => Response | Promise<Response>;
let routes: Record<string, Handler[]>;
let calls: { path: string; body: Record<string, unknown> }[];

function route(path: string, ...answers: Handler[]) {
  routes[path] = [...(routes[path] ?? []), ...answers];
}

function props(over: Partial<TeamFeedbackDialogProps> = {}): TeamFeedbackDialogProps {
  return {
    mail: { id: "m1", subject: "三月电费", labels: ["news", "bill"], workflow: { flowName: "账单规则" } },
    catalogue,
    members: [{ id: "p-bo", name: "Bo", assignable: true }],
    canManageTeam: false,
    onClose: vi.fn(),
    onLabelsSaved: vi.fn(),
    onDone: vi.fn(),
    ...over,
  };
}

const plan = (over: Partial<FeedbackPlan> = {}): FeedbackPlan => ({
  issueType: "classification",
  labels: ["bill"],
  newLabel: null,
  workflow: { mode: "keep" },
  classificationInstruction: "这类是账单",
  importanceActionInstruction: "",
  workflowInstruction: "",
  subjectHint: "",
  ...over,
});

const turnReply = (over: Record<string, unknown> = {}) => () =>
  jsonResponse({ reply: "好的", replies: [], proposal: null, flows: [], ...over });

async function say(text: string) {
  fireEvent.change(screen.getByTestId("team-feedback-input"), { target: { value: text } });
  await act(async () => {
    fireEvent.click(screen.getByTestId("team-feedback-send"));
  });
}

const shown = () => screen.getAllByTestId(/team-feedback-message-/).map((node) => node.textContent);

beforeEach(() => {
  document.cookie = "tessaline-lang=zh; Path=/";
  routes = {};
  calls = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (path: string, init?: RequestInit) => {
      const body = init?.body ? (JSON.parse(String(init.body)) as Record<string, unknown>) : {};
      calls.push({ path, body });
      const next = routes[path]?.shift();
      if (next === undefined) throw new Error(`no answer for ${path}`);
      return next(body);
    }),
  );
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("the openings", () => {
  it("names the labels in one pair of 『』 and the rule in its own, or says there are none", () => {
    const cases = [
      { labels: ["news", "bill"], rule: "账单规则", text: "这封现在打成了『通知、账单』，走的是『账单规则』。" },
      { labels: [], rule: null, text: "这封现在打成了还没有分类，还没有命中规则。" },
      { labels: [" ghost "], rule: "", text: "这封现在打成了『ghost』，还没有命中规则。" },
    ];
    for (const row of cases) expect(correctionOpening(teamFeedbackZh, row.labels, row.rule, catalogue)).toMatch(new RegExp(`^${row.text}`));
    expect(correctionOpening(teamFeedbackEn, ["news", "bill"], "Bills", catalogue)).toMatch(
      /^This email is labeled “通知, 账单” and goes to “Bills”\. What did AI/,
    );
    expect(correctionOpening(teamFeedbackEn, [], null, catalogue)).toMatch(/^This email is labeled with nothing yet and hasn't matched a rule\./);
  });
});

describe("a correction turn", () => {
  it("sends the opening first and restores the conversation and the typed text when refused", async () => {
    route("/api/ai-guidance/feedback-chat", () => jsonResponse({ error: "这轮对话已经够长了" }, 400), turnReply({ reply: "" }), turnReply());
    render(<TeamFeedbackDialog {...props()} />);
    const opening = shown()[0];
    await say(" 分类错了 ");
    expect(calls[0]!.body.messages).toEqual([
      { role: "assistant", content: opening },
      { role: "user", content: "分类错了" },
    ]);
    expect(screen.getByTestId("team-feedback-error").textContent).toBe("这轮对话已经够长了");
    expect((screen.getByTestId("team-feedback-input") as HTMLInputElement).value).toBe("分类错了");
    expect(shown()).toEqual([opening]);
    await say("分类错了");
    expect(screen.getByTestId("team-feedback-error").textContent).toBe("这次没接上，请再发一次");
    await say("分类错了");
    expect(shown()).toEqual([opening, "分类错了", "好的"]);
    expect(screen.queryByTestId("team-feedback-error")).toBeNull();
  });

  it("keeps an earlier plan when an answer brings none, and orders the buttons", async () => {
    const proposal = { issueType: "classification", labels: ["bill"], newLabel: null, workflow: { mode: "keep" }, classificationInstruction: "账单" };
    route("/api/ai-guidance/feedback-chat", turnReply({ replies: ["是的", "不是"] }), turnReply({ proposal, replies: ["x"] }), turnReply());
    render(<TeamFeedbackDialog {...props()} />);
    const labels = () => [...screen.getByTestId("team-feedback-buttons").querySelectorAll("button")].map((b) => b.textContent);
    expect(labels()).toEqual(teamFeedbackZh.starters);
    await say("分类错了");
    expect(labels()).toEqual(["是的", "不是"]);
    await say("是的");
    expect(labels()).toEqual(["就按这个改", "再改一改"]);
    await say("还有呢");
    expect(screen.getByTestId("team-feedback-plan")).toBeTruthy();
    expect(labels()).toEqual(["就按这个改", "再改一改"]);
  });

  it("shows the draft-change button when the assistant spoke last without quick replies", async () => {
    route("/api/ai-guidance/feedback-chat", turnReply());
    render(<TeamFeedbackDialog {...props()} />);
    await say("分类错了");
    expect(screen.getByTestId("team-feedback-draft").textContent).toBe("生成修改方案");
  });

  it("restarts the conversation when the mode changes but keeps the flows", async () => {
    const flows = [{ id: "r1", name: "Bills", enabled: true, priority: 10, labelKeys: ["bill"] }];
    const proposal = { issueType: "workflow", labels: ["bill"], workflow: { mode: "keep" }, workflowInstruction: "交给 Bo" };
    route("/api/ai-guidance/feedback-chat", turnReply({ flows }), turnReply({ proposal, flows: undefined }));
    render(<TeamFeedbackDialog {...props()} />);
    await say("规则错了");
    fireEvent.click(screen.getByTestId("team-feedback-mode-structure"));
    expect(shown()).toEqual([teamFeedbackZh.structureOpening]);
    fireEvent.click(screen.getByTestId("team-feedback-mode-correction"));
    expect(shown()).toHaveLength(1);
    await say("规则错了");
    expect(screen.getByTestId("team-feedback-rule-add-r1")).toBeTruthy();
  });
});

describe("the plan", () => {
  it("stops at five labels, 20 units for a label name and 40 for a rule name", () => {
    expect(toggleLabel(["a", "b", "c", "d", "e"], "f")).toEqual(["a", "b", "c", "d", "e"]);
    expect(toggleLabel(["a", "b", "c", "d", "e"], "a")).toEqual(["b", "c", "d", "e"]);
    expect(cutUnits("名".repeat(25), 20)).toBe("名".repeat(20));
    expect(cutUnits(`${"名".repeat(19)}😀`, 20)).toBe("名".repeat(19));
    expect(cutUnits("规".repeat(50), 40)).toBe("规".repeat(40));
  });

  it("warns of a rule that catches the mail first", () => {
    const flows = [
      { id: "A", name: "A", enabled: true, priority: 10, labelKeys: ["x"] },
      { id: "B", name: "B", enabled: true, priority: 20, labelKeys: ["y"] },
    ];
    expect(shadowingRule(flows, "B", ["x"])).toEqual({ name: "A", anyLabel: false });
    expect(shadowingRule(flows, "A", ["x"])).toBeNull();
    const open = [...flows, { id: "C", name: "C", enabled: true, priority: 5, labelKeys: [] }];
    expect(shadowingRule(open, "B", ["z"])).toEqual({ name: "C", anyLabel: true });
    expect(teamFeedbackZh.shadow("C", true)).toBe("「C」排在它前面，而且不限分类，邮件会先被它接走。要避开就改选新建。");
    const tied = [
      { id: "P", name: "P", enabled: true, priority: 10, labelKeys: ["x"] },
      { id: "Q", name: "Q", enabled: true, priority: 10, labelKeys: ["x"] },
    ];
    expect(shadowingRule(tied, "Q", ["x"])).toEqual({ name: "P", anyLabel: false });
    expect(shadowingRule(tied, "P", ["x"])).toBeNull();
    expect(shadowingRule([{ ...flows[0]!, enabled: false }, flows[1]!], "B", ["x"])).toBeNull();
  });

  it("refuses an incomplete plan with one of three texts and sends a member's rule as keep", () => {
    const cases: { what: string; plan: FeedbackPlan; manager: boolean; text: string | null }[] = [
      { what: "mixed with one strand", plan: plan({ issueType: "mixed" }), manager: false, text: teamFeedbackZh.strandsMissing },
      { what: "mixed with a kept workflow", plan: plan({ issueType: "mixed", workflowInstruction: "x" }), manager: true, text: teamFeedbackZh.strandsMissing },
      { what: "a new rule without an owner", plan: plan({ issueType: "workflow", workflowInstruction: "x", workflow: { mode: "create", name: "R", assigneeProfileId: "" } }), manager: true, text: teamFeedbackZh.ruleIncomplete },
      { what: "a new label without a description", plan: plan({ newLabel: { name: "报价", description: " " } }), manager: false, text: teamFeedbackZh.labelIncomplete },
      { what: "complete", plan: plan(), manager: false, text: null },
    ];
    for (const row of cases) expect(confirmGuard(row.plan, row.manager, teamFeedbackZh), row.what).toBe(row.text);
    const added = plan({ issueType: "workflow", workflowInstruction: "x", workflow: { mode: "add", ruleId: "r1" } });
    expect(confirmBody("m1", added, false).workflow).toEqual({ mode: "keep" });
    expect(confirmBody("m1", added, true).workflow).toEqual({ mode: "add", ruleId: "r1" });
  });

  it("lets a member see the rule choices but not pick add or create", async () => {
    const flows = [{ id: "r1", name: "Bills", enabled: true, priority: 10, labelKeys: ["bill"] }];
    const proposal = { issueType: "workflow", labels: ["bill"], workflow: { mode: "add", ruleId: "r1" }, workflowInstruction: "交给 Bo" };
    route("/api/ai-guidance/feedback-chat", turnReply({ flows, proposal }));
    route("/api/ai-guidance/feedback-chat/confirm", () => jsonResponse({ message: "规则要团队管理者改，这次没改。", partial: true }));
    render(<TeamFeedbackDialog {...props()} />);
    await say("负责人错了");
    expect((screen.getByTestId("team-feedback-rule-add-r1") as HTMLInputElement).disabled).toBe(true);
    expect(screen.queryByTestId("team-feedback-rule-create")).toBeNull();
    expect(screen.getByText(teamFeedbackZh.ruleMemberNote)).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByTestId("team-feedback-apply"));
    });
    expect(calls.at(-1)!.body.workflow).toEqual({ mode: "keep" });
    // A partial save is appended and shown as the error; the dialog stays.
    expect(shown().at(-1)).toBe("规则要团队管理者改，这次没改。");
    expect(screen.getByTestId("team-feedback-error").textContent).toBe("规则要团队管理者改，这次没改。");
  });

  it("hands the host the labels of a refused confirm and keeps the dialog open", async () => {
    const proposal = { issueType: "importance_action", labels: [], importanceActionInstruction: "不用回复" };
    route("/api/ai-guidance/feedback-chat", turnReply({ proposal }));
    route("/api/ai-guidance/feedback-chat/confirm", () => jsonResponse({ error: "草稿刚被别人改过", labels: ["bill"], partial: true }, 409));
    const given = props();
    render(<TeamFeedbackDialog {...given} />);
    await say("不用回复");
    await act(async () => {
      fireEvent.click(screen.getByTestId("team-feedback-apply"));
    });
    expect(given.onLabelsSaved).toHaveBeenCalledWith("m1", ["bill"]);
    expect(given.onDone).not.toHaveBeenCalled();
    expect(screen.getByTestId("team-feedback-error").textContent).toBe("草稿刚被别人改过");
  });

  it("ends through the host with the reply's message", async () => {
    const proposal = { issueType: "classification", labels: ["bill"], classificationInstruction: "账单" };
    route("/api/ai-guidance/feedback-chat", turnReply({ proposal }));
    route("/api/ai-guidance/feedback-chat/confirm", () => jsonResponse({ success: true, message: "这封邮件的分类已改。", labels: ["bill", "a"], partial: false }));
    const given = props();
    render(<TeamFeedbackDialog {...given} />);
    await say("应该是账单");
    fireEvent.click(screen.getByTestId("team-feedback-chip-a"));
    fireEvent.change(screen.getByTestId("team-feedback-classification"), { target: { value: "账单和 A" } });
    await act(async () => {
      fireEvent.click(screen.getByTestId("team-feedback-apply"));
    });
    expect(calls.at(-1)!.body).toMatchObject({ emailId: "m1", labels: ["bill", "a"], classificationInstruction: "账单和 A" });
    expect(given.onLabelsSaved).toHaveBeenCalledWith("m1", ["bill", "a"]);
    expect(given.onDone).toHaveBeenCalledWith("这封邮件的分类已改。");
  });

  it("cannot be closed while a turn runs", async () => {
    let answer: (r: Response) => void = () => {};
    route("/api/ai-guidance/feedback-chat", () => new Promise<Response>((resolve) => (answer = resolve)));
    const given = props();
    render(<TeamFeedbackDialog {...given} />);
    fireEvent.change(screen.getByTestId("team-feedback-input"), { target: { value: "分类错了" } });
    fireEvent.click(screen.getByTestId("team-feedback-send"));
    await waitFor(() => expect(screen.getByText("正在想…")).toBeTruthy());
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.keyDown(document, { key: "Escape" });
    expect(given.onClose).not.toHaveBeenCalled();
    expect((screen.getByTestId("team-feedback-input") as HTMLInputElement).disabled).toBe(true);
    await act(async () => answer(jsonResponse({ reply: "好" })));
  });
});

describe("the structure mode", () => {
  const managed = (key: string, name: string, selfVisible = true) => ({ key, name, selfVisible });
  const merge = (id: string, sourceKey: string, targetKey: string) => ({ id, type: "merge", sourceKey, targetKey });

  it("reads the catalogue once, follows merges and offers only visible labels and new ones", async () => {
    const operations = [merge("o1", "news", "a"), merge("o2", "a", "b"), { id: "o3", type: "create", tempId: "t1", name: "报价" }];
    route("/api/email-labels/adjust", () => jsonResponse({ reply: "先这样", ready: true, operations }), () => jsonResponse({ reply: "好", ready: true, operations }));
    route("/api/email-labels?manage=1&fresh=1", () =>
      jsonResponse({ labels: [managed("bill", "账单"), managed("news", "通知"), managed("a", "A"), managed("b", "B"), managed("hid", "Hid", false)] }),
    );
    route("/api/email-labels/adjust/apply", () => jsonResponse({ applied: 3, labels: ["bill", "b", "q1"] }));
    const given = props();
    render(<TeamFeedbackDialog {...given} />);
    fireEvent.click(screen.getByTestId("team-feedback-mode-structure"));
    await say("把通知并进 A，A 并进 B");
    await say("再确认一下");
    expect(calls.filter((c) => c.path.startsWith("/api/email-labels?"))).toHaveLength(1);
    const chips = screen.getAllByTestId(/team-feedback-target-/).map((b) => b.getAttribute("data-testid"));
    expect(chips).toEqual(["bill", "news", "a", "b", "temp:t1"].map((k) => `team-feedback-target-${k}`));
    fireEvent.click(screen.getByTestId("team-feedback-target-temp:t1"));
    await act(async () => {
      fireEvent.click(screen.getByTestId("team-feedback-apply-structure"));
    });
    const sent = calls.at(-1)!.body;
    expect(sent.source).toBe("feedback_chat");
    expect(sent.emailId).toBe("m1");
    expect(sent.targetLabels).toEqual(["bill", "b", "t1"]);
    expect(sent.instruction).toBe("再确认一下");
    expect(given.onLabelsSaved).toHaveBeenCalledWith("m1", ["bill", "b", "q1"]);
    expect(given.onDone).toHaveBeenCalledWith("分类结构已完成 3 项修改，当前邮件分类也已更新");
  });

  it("restores the turn when the catalogue cannot be read, and shows a member's refusal", async () => {
    route(
      "/api/email-labels/adjust",
      () => jsonResponse({ reply: "好", ready: false, operations: [] }),
      () => jsonResponse({ error: "只读成员不能执行这项 AI 分类操作" }, 403),
    );
    route("/api/email-labels?manage=1&fresh=1", () => jsonResponse({ nope: true }, 500));
    render(<TeamFeedbackDialog {...props()} />);
    fireEvent.click(screen.getByTestId("team-feedback-mode-structure"));
    await say("合并");
    expect(screen.getByTestId("team-feedback-error").textContent).toBe("读取当前分类目录失败，请再试一次");
    expect((screen.getByTestId("team-feedback-input") as HTMLInputElement).value).toBe("合并");
    expect(shown()).toEqual([teamFeedbackZh.structureOpening]);
    await say("合并");
    expect(screen.getByTestId("team-feedback-error").textContent).toBe("只读成员不能执行这项 AI 分类操作");
  });
});
