import { fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { jsonResponse } from "../../testing/fakeShell";
import type { CatalogAdjustOperation } from "./adjustPlan";
import { flush, held, type LabelsApi, renderDialog, routesForEachTest, submitText } from "./labelsTesting";
import { RuleOptimizeDialog, type RuleOptimizeDialogProps } from "./RuleOptimizeDialog";
import { openingText, restartText, structureRequestText } from "./ruleOptimize";

const listRoute = "GET /api/email-labels/rule-suggestions?labelKey=%E8%B4%A6%20%E5%8D%95";
const turnRoute = "POST /api/email-labels/%E8%B4%A6%20%E5%8D%95/optimize";
const decideRoute = "POST /api/email-labels/rule-suggestions/s%2F1";
const adjustRoute = "POST /api/email-labels/adjust";
const applyRoute = "POST /api/email-labels/adjust/apply";
const key = "账 单";

const labels = [
  { key, name: "账单", description: "账单规则", color: "amber", enabled: true, parentKey: null },
  { key: "fin", name: "财务", description: "", color: "sky", enabled: true, parentKey: null },
];

const suggestion = (fields: Record<string, unknown> = {}) => ({
  id: "s/1",
  labelKey: key,
  currentDescription: "旧规则",
  proposedDescription: "新规则",
  currentExamples: "旧例",
  proposedExamples: "发票 1",
  reason: "三次纠错",
  generationStatus: "ready",
  revision: 1,
  evidenceCount: 2,
  evidence: [
    {
      id: "e1",
      effect: "include",
      sourceLabelKeys: ["fin"],
      targetLabelKeys: [key, "gone"],
      instruction: "<b>总是账单</b>",
      email: { id: "m 1", subject: "<i>三月发票</i>", senderName: "Bob", senderAddress: "bob@x.test" },
    },
    { id: "e2", effect: "exclude", sourceLabelKeys: [], targetLabelKeys: [], instruction: null, email: null },
  ],
  ...fields,
});

const listing = (...items: unknown[]) => jsonResponse({ suggestions: items });
const answer = (fields: Record<string, unknown> = {}) =>
  jsonResponse({
    reply: "好的",
    replies: [],
    ready: false,
    structureIssue: false,
    structureNote: "",
    suggestion: null,
    stale: false,
    ...fields,
  });

let api: LabelsApi;
routesForEachTest((fresh) => {
  api = fresh;
});

function open(props: Partial<RuleOptimizeDialogProps> = {}, language: "zh" | "en" = "zh") {
  const onClose = vi.fn();
  const onAccepted = vi.fn();
  const onStructurePublished = vi.fn(async () => ({ refreshed: true, focusExists: true }));
  renderDialog(
    <RuleOptimizeDialog
      labelKey={key}
      labelName="账单"
      labels={labels}
      onAccepted={onAccepted}
      onStructurePublished={onStructurePublished}
      onClose={onClose}
      {...props}
    />,
    language,
  );
  return { onClose, onAccepted, onStructurePublished };
}

const bubbles = () =>
  screen.queryAllByTestId(/rule-(user|assistant)/).map((b) => `${b.dataset.testid}:${b.textContent}`);
const input = () => screen.getByRole("textbox", { name: /回答 AI|例如/ }) as HTMLInputElement;
const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;
const sentMessages = (route = turnRoute) => api.to(route).map((r) => r.body?.messages);

const say = (text: string) => submitText(input(), text);

describe("the rule optimisation dialog", () => {
  it("opens once on a ready draft with the card and its evidence, sending nothing", async () => {
    api.on(listRoute, () => listing(suggestion()));
    open();
    await flush();
    expect(api.to(listRoute)).toHaveLength(1);
    expect(api.to(turnRoute)).toHaveLength(0);
    const card = screen.getByTestId("rule-review");
    expect(within(card).getByText("旧规则")).toBeTruthy();
    expect((within(card).getByRole("textbox", { name: "建议规则" }) as HTMLTextAreaElement).value).toBe("新规则");
    const evidence = screen.getByTestId("rule-evidence");
    const link = within(evidence).getByRole("link", { name: "<i>三月发票</i>" });
    expect(link.getAttribute("href")).toBe("/inbox?email=m%201");
    expect(within(evidence).getByText("<b>总是账单</b>", { exact: false }).textContent).toBe(
      "用户说明：<b>总是账单</b>",
    );
    expect(within(evidence).getByText("Bob · bob@x.test")).toBeTruthy();
    expect(within(evidence).getByText("原分类：财务")).toBeTruthy();
    expect(within(evidence).getByText("调整后：账单 / gone")).toBeTruthy();
    expect(within(evidence).getByText("来源邮件已删除")).toBeTruthy();
    expect(within(evidence).getAllByText("原分类：—")).toHaveLength(1);
    expect(screen.getByText("来源邮件（2 条纠错素材）")).toBeTruthy();
    expect(screen.getByText("已积累 2 次分类纠错", { selector: "p" })).toBeTruthy();
    expect(screen.queryByTestId("rule-structure-box")).toBeNull();
    expect(button("采用并保存").disabled).toBe(false);
  });

  it("opens on a conflict with accept off, the structure box and the one restart reply", async () => {
    api.on(listRoute, () => listing(suggestion({ generationStatus: "conflict" })));
    open();
    await flush();
    expect(button("采用并保存").disabled).toBe(true);
    expect(within(screen.getByTestId("rule-structure-box")).getByText("三次纠错")).toBeTruthy();
    expect(button("重新讨论分类边界")).toBeTruthy();
    expect(api.to(turnRoute)).toHaveLength(0);
  });

  it("asks the hidden opening without a draft and shows only the AI's reply", async () => {
    api.on(listRoute, () => listing());
    api.on(turnRoute, () => answer({ reply: "我看了规则。\n哪些算账单？", replies: ["发票", "收据"] }));
    open();
    await flush();
    expect(sentMessages()).toEqual([[{ role: "user", content: openingText, hidden: true }]]);
    expect(bubbles()).toEqual(["rule-assistant:我看了规则。\n哪些算账单？"]);
    expect(button("收据")).toBeTruthy();
    expect(screen.getByText("目前没有分类纠错素材，AI 将根据当前规则和你的要求展开讨论。")).toBeTruthy();
  });

  it("leaves the input empty after a failed hidden opening, and a failed list still opens the chat", async () => {
    api.on(listRoute, () => jsonResponse({ error: "x" }, 502));
    api.on(turnRoute, () => jsonResponse({ error: "只读成员不能优化分类规则" }, 403));
    open();
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("只读成员不能优化分类规则");
    expect(input().value).toBe("");
    expect(bubbles()).toEqual([]);
    // A typed turn that fails gets its text back; without a reply, the network text shows.
    api.on(turnRoute, () => Promise.reject(new TypeError("Failed to fetch")));
    await say("  再试 ");
    expect(input().value).toBe("再试");
    expect(screen.getByRole("alert").textContent).toBe("网络连接失败，请稍后重试");
  });

  it("makes the listed suggestion current after a turn that is not ready, without the card", async () => {
    const answers = [listing(), listing(suggestion({ generationStatus: "generating" }))];
    api.on(listRoute, () => answers.shift() ?? listing());
    api.on(turnRoute, () => answer({ ready: false }));
    open();
    await flush();
    expect(screen.queryByTestId("rule-review")).toBeNull();
    expect(screen.getByText("已积累 2 次分类纠错")).toBeTruthy();
    // A ready answer whose list fails shows the answer's own suggestion.
    api.on(listRoute, () => jsonResponse({}, 500));
    api.on(turnRoute, () => answer({ ready: true, suggestion: suggestion({ proposedDescription: "答复里的草稿" }) }));
    await say("起草吧");
    expect((screen.getByRole("textbox", { name: "建议规则" }) as HTMLTextAreaElement).value).toBe("答复里的草稿");
  });

  it("sends the edited texts untrimmed and hands the accept to the host", async () => {
    api.on(listRoute, () => listing(suggestion()));
    api.on(decideRoute, () => jsonResponse({ success: true }));
    const { onAccepted, onClose } = open();
    await flush();
    fireEvent.change(screen.getByRole("textbox", { name: "建议规则" }), { target: { value: "  改过的规则 " } });
    fireEvent.change(screen.getByRole("textbox", { name: "正例邮件" }), { target: { value: "a\n\nb " } });
    fireEvent.click(button("采用修改后的规则"));
    await flush();
    expect(api.to(decideRoute)[0].body).toEqual({
      action: "accept",
      proposedDescription: "  改过的规则 ",
      proposedExamples: "a\n\nb ",
    });
    expect(onAccepted).toHaveBeenCalledTimes(1);
    expect(onClose).toHaveBeenCalled();
  });

  it.each([
    ["handled", jsonResponse({ error: "这条分类规则建议已经处理过了" }, 409), "这条分类规则建议已经处理过了"],
    ["invalid edit", jsonResponse({ error: "修改后的分类规则或正例超出限制" }, 400), "修改后的分类规则或正例超出限制"],
    ["a body without error", new Response("oops", { status: 502 }), "读取分类失败"],
  ])("keeps the card when a decision fails (%s)", async (_name, failure, shown) => {
    api.on(listRoute, () => listing(suggestion()));
    api.on(decideRoute, () => failure);
    const { onAccepted } = open();
    await flush();
    fireEvent.click(button("采用并保存"));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe(shown);
    expect(screen.getByTestId("rule-review")).toBeTruthy();
    expect(onAccepted).not.toHaveBeenCalled();
  });

  it("after a reject tells the AI in a hidden message and sends both with the next one", async () => {
    api.on(listRoute, () => listing(suggestion()));
    api.on(decideRoute, () => jsonResponse({ success: true }));
    api.on(turnRoute, () => answer({ reply: "重新来" }));
    open();
    await flush();
    fireEvent.click(button("拒绝"));
    await flush();
    expect(api.to(decideRoute)[0].body).toEqual({ action: "reject" });
    expect(screen.queryByTestId("rule-review")).toBeNull();
    expect(bubbles()).toEqual([
      "rule-assistant:已拒绝这条建议\n这次不会修改分类规则。你可以按刚才确认的边界重新生成，或重新讨论分类边界。",
    ]);
    fireEvent.click(button("按原边界重新生成"));
    await flush();
    expect(sentMessages()[0]).toEqual([
      { role: "assistant", content: "已拒绝这条建议: 新规则", hidden: true },
      {
        role: "assistant",
        content: "已拒绝这条建议\n这次不会修改分类规则。你可以按刚才确认的边界重新生成，或重新讨论分类边界。",
        hidden: false,
      },
      { role: "user", content: "按原边界重新生成", hidden: false },
    ]);
  });

  it("drops the shown draft on a stale answer", async () => {
    api.on(listRoute, () => listing(suggestion()));
    const stale = "生成期间分类规则或纠错素材发生了变化，未保存这版草稿。请按最新内容重新生成。";
    api.on(turnRoute, () => answer({ reply: stale, replies: ["x"], stale: true }));
    open();
    await flush();
    await say("再改改");
    expect(bubbles()).toEqual(["rule-user:再改改", `rule-assistant:${stale}`]);
    expect(screen.queryByTestId("rule-review")).toBeNull();
    expect(screen.queryByRole("button", { name: "x" })).toBeNull();
    expect(api.to(listRoute)).toHaveLength(1);
  });

  it("hands the findings over to the structure discussion once, and resumes it after going back", async () => {
    api.on(listRoute, () => listing(suggestion({ generationStatus: "conflict", evidence: [] })));
    api.on(adjustRoute, () => jsonResponse({ reply: "先确认边界", replies: ["好"], ready: false, operations: [] }));
    open();
    await flush();
    fireEvent.click(button("在当前弹窗继续调整分类结构"));
    await flush();
    expect(api.to(adjustRoute)[0].body).toEqual({
      messages: [
        { role: "assistant", content: "来自规则优化的判断：当前关注「账单」；三次纠错", hidden: true },
        { role: "user", content: structureRequestText, hidden: true },
      ],
      draft: null,
    });
    expect(bubbles()).toEqual(["rule-assistant:先确认边界"]);
    expect(screen.getByRole("heading", { name: "告诉 AI 想怎么调整整体分类结构 · 账单" })).toBeTruthy();
    fireEvent.click(button("返回规则优化"));
    expect(screen.getByTestId("rule-review")).toBeTruthy();
    fireEvent.click(button("在当前弹窗继续调整分类结构"));
    await flush();
    expect(api.to(adjustRoute)).toHaveLength(1);
    expect(bubbles()).toEqual(["rule-assistant:先确认边界"]);
  });

  const rename: CatalogAdjustOperation = { id: "u", type: "update", key, name: "账单和发票" };
  const mergeAway: CatalogAdjustOperation = { id: "m", type: "merge", sourceKey: key, targetKey: "fin" };

  async function planned(
    operations: CatalogAdjustOperation[],
    props: Partial<RuleOptimizeDialogProps> = {},
    language: "zh" | "en" = "zh",
  ) {
    api.on(listRoute, () => listing(suggestion({ generationStatus: "conflict" })));
    api.on(adjustRoute, () => jsonResponse({ reply: "方案如下", replies: [], ready: true, operations }));
    const handlers = open(props, language);
    await flush();
    fireEvent.click(button(language === "zh" ? "在当前弹窗继续调整分类结构" : "Continue adjusting the structure here"));
    await flush();
    return handlers;
  }

  it.each([
    [[rename], "Confirm and publish 1 change"],
    [[rename, mergeAway], "Confirm and publish 2 changes"],
  ])("counts the plan's changes on the English publish button: %#", async (operations, text) => {
    await planned(operations, {}, "en");
    expect(button(text).disabled).toBe(false);
  });

  it("closes after a plan merges the label away, the host selecting the target", async () => {
    const onStructurePublished = vi.fn(async () => ({ refreshed: true, focusExists: false }));
    api.on(applyRoute, () => jsonResponse({ applied: 1, createdKeys: {} }));
    const { onClose } = await planned([mergeAway], { onStructurePublished });
    fireEvent.click(button("确认并发布 1 处修改"));
    await flush();
    expect(api.to(applyRoute)[0].body).toMatchObject({ source: "rule_optimize_structure", operations: [mergeAway] });
    expect(onStructurePublished).toHaveBeenCalledWith(1, true, key, "fin");
    expect(onClose).toHaveBeenCalled();
  });

  it("restarts the rule discussion on the changed catalogue after a rename", async () => {
    api.on(applyRoute, () => jsonResponse({ applied: 1, createdKeys: {} }));
    api.on(turnRoute, () => answer({ reply: "结构变了" }));
    const { onClose } = await planned([rename]);
    fireEvent.click(button("确认并发布 1 处修改"));
    await flush();
    expect(onClose).not.toHaveBeenCalled();
    expect(sentMessages()).toEqual([[{ role: "user", content: restartText, hidden: true }]]);
    expect(bubbles()).toEqual(["rule-assistant:结构变了"]);
    expect(screen.getByRole("heading", { name: "判断规则优化建议 · 账单" })).toBeTruthy();
  });

  it("warns when the host could not reload after publishing", async () => {
    api.on(applyRoute, () => jsonResponse({ applied: 1, createdKeys: {} }));
    await planned([rename], { onStructurePublished: vi.fn(async () => ({ refreshed: false, focusExists: false })) });
    fireEvent.click(button("确认并发布 1 处修改"));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe(
      "结构方案已发布，但页面刷新失败。请关闭弹窗后刷新，勿重复发布。",
    );
    expect(screen.queryByRole("button", { name: /确认并发布/ })).toBeNull();
  });

  it("after the catalogue moved under the plan reloads the host and takes a new baseline", async () => {
    api.on(applyRoute, () => jsonResponse({ error: "分类目录已经变化，请重新生成方案" }, 409));
    const onStructurePublished = vi.fn(async () => ({ refreshed: true, focusExists: true }));
    await planned([rename], { onStructurePublished });
    fireEvent.click(button("确认并发布 1 处修改"));
    await flush();
    expect(onStructurePublished).toHaveBeenCalledWith(0, false, key, key);
    expect(screen.getByRole("alert").textContent).toBe("分类目录已经变化，请重新生成方案");
    expect(screen.queryByRole("button", { name: /确认并发布/ })).toBeNull();
    expect(api.to(applyRoute)[0].body?.baseline).toEqual([
      { key, name: "账单", description: "账单规则", parentKey: null, color: "amber" },
      { key: "fin", name: "财务", description: "", parentKey: null, color: "sky" },
    ]);
  });

  it("is busy while a turn runs: no second turn and no closing", async () => {
    const reply = held<Response>();
    api.on(listRoute, () => listing());
    api.on(turnRoute, () => reply.promise);
    const { onClose } = open();
    await flush();
    expect(screen.getByText("AI 正在研究当前规则和纠错素材…")).toBeTruthy();
    expect(input().disabled).toBe(true);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(button("关闭").disabled).toBe(true);
    expect(onClose).not.toHaveBeenCalled();
    reply.resolve(answer());
    await flush();
    expect(api.to(turnRoute)).toHaveLength(1);
  });
});
