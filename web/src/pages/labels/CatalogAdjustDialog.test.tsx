import { fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { jsonResponse } from "../../testing/fakeShell";
import type { CatalogAdjustOperation } from "./adjustPlan";
import { type AdjustApplyMode, CatalogAdjustDialog, type CatalogAdjustDialogProps } from "./CatalogAdjustDialog";
import { flush, held, type LabelsApi, renderDialog, routesForEachTest, submitText } from "./labelsTesting";

const turnRoute = "POST /api/email-labels/adjust";
const applyRoute = "POST /api/email-labels/adjust/apply";

const labels = [
  { key: "pur", name: "采购", description: "", color: "sky", enabled: true, parentKey: null },
  { key: "inv", name: "发票", description: "供应商发票", color: "amber", enabled: true, parentKey: "pur" },
  { key: "news", name: "资讯", description: "", color: "teal", enabled: true, parentKey: null },
  { key: "cli", name: "客户", description: "", color: "rose", enabled: true, parentKey: null },
];

const mergeNews: CatalogAdjustOperation = {
  id: "merge:news:cli",
  type: "merge",
  sourceKey: "news",
  targetKey: "cli",
  reason: "",
};
const renameCli: CatalogAdjustOperation = {
  id: "update:cli",
  type: "update",
  key: "cli",
  name: "客户往来",
  reason: "",
};
const createTop: CatalogAdjustOperation = {
  id: "create:ship",
  type: "create",
  tempId: "ship",
  name: "物流",
  description: "",
  color: "emerald",
  parentKey: null,
  reason: "",
};

const ready = (operations: CatalogAdjustOperation[], reply = "方案如下", replies: string[] = []) =>
  jsonResponse({ reply, replies, ready: true, operations });
const talk = (reply: string, replies: string[] = []) => jsonResponse({ reply, replies, ready: false, operations: [] });

let api: LabelsApi;
routesForEachTest((fresh) => {
  api = fresh;
});

function open(props: Partial<CatalogAdjustDialogProps> = {}, language: "zh" | "en" = "zh") {
  const onClose = vi.fn();
  renderDialog(<CatalogAdjustDialog labels={labels} onClose={onClose} {...props} />, language);
  return { onClose };
}

const input = () => screen.getByRole("textbox") as HTMLInputElement;
const sendButton = () => screen.getByRole("button", { name: "按要求调整" }) as HTMLButtonElement;
const publishButton = () => screen.queryByRole("button", { name: /确认并发布|正在发布/ }) as HTMLButtonElement | null;
const bubbles = () =>
  screen.getAllByTestId(/adjust-(user|assistant)/).map((b) => `${b.dataset.testid}:${b.textContent}`);

const say = (text: string) => submitText(input(), text);

async function publish() {
  fireEvent.click(publishButton()!);
  await flush();
}

describe("the catalogue adjustment dialog", () => {
  it("opens with the subtitle as the assistant's word, the built-in prompts and focus in the input", async () => {
    open();
    await flush();
    expect(bubbles()).toEqual(["adjust-assistant:AI 会结合当前目录和邮件样本生成方案，可继续沟通修改，最后确认发布。"]);
    for (const prompt of [
      "把相近的分类合并一下",
      "客户相关的分类分得更细一点",
      "分类名改得短一些",
      "我们做跨境电商，补充平台和物流分类",
    ]) {
      expect(screen.getByRole("button", { name: prompt })).toBeTruthy();
    }
    expect(document.activeElement).toBe(input());
    expect(input().maxLength).toBe(500);
    expect(publishButton()).toBeNull();
  });

  it("sends nothing for a blank input", async () => {
    open();
    expect(sendButton().disabled).toBe(true);
    fireEvent.change(input(), { target: { value: "   \n " } });
    expect(sendButton().disabled).toBe(true);
    fireEvent.submit(input().closest("form")!);
    await flush();
    expect(api.sent).toHaveLength(0);
    expect(bubbles()).toHaveLength(1);
  });

  it("sends the whole conversation with draft null first, then the last ready plan, null after a turn that was not ready", async () => {
    const answers = [
      ready([mergeNews], "先合并资讯", ["再改名"]),
      ready([mergeNews, renameCli], "也改名"),
      talk("还要别的吗？"),
      talk("好的"),
    ];
    api.on(turnRoute, () => answers.shift()!);
    open();
    await say("  合并资讯  ");
    expect(api.to(turnRoute)[0].body).toEqual({ messages: [{ role: "user", content: "合并资讯" }], draft: null });
    // The route's quick replies replace the built-in ones.
    expect(screen.queryByRole("button", { name: "分类名改得短一些" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "再改名" }));
    await flush();
    expect(api.to(turnRoute)[1].body).toEqual({
      messages: [
        { role: "user", content: "合并资讯" },
        { role: "assistant", content: "先合并资讯" },
        { role: "user", content: "再改名" },
      ],
      draft: { operations: [mergeNews] },
    });
    await say("好");
    expect(api.to(turnRoute)[2].body?.draft).toEqual({ operations: [mergeNews, renameCli] });
    expect(publishButton()).toBeNull();
    await say("没了");
    expect(api.to(turnRoute)[3].body?.draft).toBeNull();
    expect(bubbles()).toHaveLength(8);
    expect(api.to(turnRoute).every((r) => r.cache === "no-store" && !("suggestions" in r.body!))).toBe(true);
  });

  it.each([
    ["no reply", () => Promise.reject(new TypeError("Failed to fetch")), "网络连接失败，请稍后重试"],
    [
      "a refusal with its text",
      () => jsonResponse({ error: "只读成员不能执行这项 AI 分类操作" }, 403),
      "只读成员不能执行这项 AI 分类操作",
    ],
    ["a body that is not JSON", () => new Response("<html>bad gateway</html>", { status: 502 }), "AI 暂时无法生成方案"],
    ["a success without a reply", () => jsonResponse({ ready: true, operations: [mergeNews] }), "AI 暂时无法生成方案"],
  ])("gives back the conversation, the typed text and the plan after %s", async (_name, failure, shown) => {
    const answers: (() => Response | Promise<Response>)[] = [() => ready([mergeNews], "先合并"), failure];
    api.on(turnRoute, () => answers.shift()!());
    open();
    await say("合并资讯");
    const before = bubbles();
    await say("  再细一点 ");
    expect(bubbles()).toEqual(before);
    expect(input().value).toBe("  再细一点 ");
    expect(screen.getByRole("alert").textContent).toBe(shown);
    expect(publishButton()?.textContent).toBe("确认并发布 1 处修改");
  });

  it("shows the English network text in English", async () => {
    api.on(turnRoute, () => Promise.reject(new TypeError("Failed to fetch")));
    open({}, "en");
    await say("merge");
    expect(screen.getByRole("alert").textContent).toBe("Network error. Please try again.");
  });

  it("drops the plan on a ready turn without operations", async () => {
    const answers = [ready([mergeNews]), ready([])];
    api.on(turnRoute, () => answers.shift()!);
    open();
    await say("合并");
    expect(publishButton()).not.toBeNull();
    expect(screen.getByRole("region", { name: "调整后的分类" })).toBeTruthy();
    await say("算了");
    expect(publishButton()).toBeNull();
    expect(screen.queryByRole("region", { name: "调整后的分类" })).toBeNull();
  });

  it("is busy while a turn runs: no second turn, no close by Escape or the button", async () => {
    const answer = held<Response>();
    api.on(turnRoute, () => answer.promise);
    const { onClose } = open();
    await say("合并");
    expect(screen.getByText("AI 正在调整…")).toBeTruthy();
    expect(input().disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "把相近的分类合并一下" }));
    fireEvent.keyDown(window, { key: "Escape" });
    expect((screen.getByRole("button", { name: "关闭" }) as HTMLButtonElement).disabled).toBe(true);
    expect(onClose).not.toHaveBeenCalled();
    expect(api.to(turnRoute)).toHaveLength(1);
    answer.resolve(talk("好"));
    await flush();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("publishes every operation of the plan in apply order, counting shared ids once, and reports the count sent", async () => {
    const twice: CatalogAdjustOperation = { ...mergeNews, reason: "again" };
    api.on(turnRoute, () => ready([mergeNews, renameCli, twice, createTop]));
    api.on(applyRoute, () => jsonResponse({ ok: true }));
    const onPublished = vi.fn(() => true);
    open({ onPublished });
    await say("整理一下");
    expect(publishButton()?.textContent).toBe("确认并发布 3 处修改");
    await publish();
    const [request] = api.to(applyRoute);
    expect(request.body).toEqual({
      operations: [createTop, renameCli, mergeNews, twice],
      targetLabels: [],
      baseline: labels,
      source: "ai_adjust",
    });
    // The reply had no "applied": the number of operations sent.
    expect(onPublished).toHaveBeenCalledWith(4, true);
    expect(publishButton()).toBeNull();
  });

  it("keeps the plan after a failed publish, and publishing again sends the same operations", async () => {
    const answers = [
      () => jsonResponse({ error: "新增后将超过分类上限，请减少新增分类" }, 400),
      () => Promise.reject(new TypeError("Failed to fetch")),
      () => jsonResponse({}, 500),
      () => jsonResponse({ ok: true, applied: 2 }),
    ];
    api.on(turnRoute, () => ready([renameCli, createTop]));
    api.on(applyRoute, () => answers.shift()!());
    const onPublished = vi.fn(() => true);
    open({ onPublished });
    await say("加物流");
    for (const shown of [
      "新增后将超过分类上限，请减少新增分类",
      "网络连接失败，请稍后重试",
      "分类结构方案发布失败，目录没有修改",
    ]) {
      await publish();
      expect(screen.getByRole("alert").textContent).toBe(shown);
      expect(publishButton()?.textContent).toBe("确认并发布 2 处修改");
    }
    expect(onPublished).not.toHaveBeenCalled();
    await publish();
    const bodies = api.to(applyRoute).map((r) => r.body?.operations);
    expect(bodies).toHaveLength(4);
    for (const body of bodies) expect(body).toEqual([createTop, renameCli]);
    expect(onPublished).toHaveBeenCalledWith(2, true);
  });

  it("after a failed host reload warns and leaves no plan to publish twice", async () => {
    api.on(turnRoute, () => ready([renameCli]));
    api.on(applyRoute, () => jsonResponse({ ok: true, applied: 1 }));
    open({ onPublished: async () => false });
    await say("改名");
    await publish();
    expect(screen.getByRole("alert").textContent).toBe(
      "修改已发布，但页面刷新失败。请关闭弹窗后刷新页面，勿重复发布。",
    );
    expect(publishButton()).toBeNull();
    expect(api.to(applyRoute)).toHaveLength(1);
  });

  it("without a host to tell, a publish counts as refreshed", async () => {
    api.on(turnRoute, () => ready([renameCli]));
    api.on(applyRoute, () => jsonResponse({ ok: true, applied: 1 }));
    open();
    await say("改名");
    await publish();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(publishButton()).toBeNull();
  });

  it("on a changed catalogue asks the host to reload without closing and starts the next turn afresh", async () => {
    api.on(turnRoute, () => ready([renameCli]));
    api.on(applyRoute, () => jsonResponse({ error: "分类目录在讨论期间发生了变化，请重新生成方案" }, 409));
    const onPublished = vi.fn(async () => true);
    open({ onPublished });
    await say("改名");
    await publish();
    expect(onPublished).toHaveBeenCalledWith(0, false);
    expect(screen.getByRole("alert").textContent).toBe("分类目录在讨论期间发生了变化，请重新生成方案");
    expect(publishButton()).toBeNull();
    await say("再来一次");
    expect(api.to(turnRoute)[1].body?.draft).toBeNull();
  });

  it("in apply mode hands the plan back in plan order, sends nothing and carries the suggestions on every turn", async () => {
    const onApply = vi.fn();
    const mode: AdjustApplyMode = {
      suggestions: [],
      subtitle: "调整草稿分类",
      notice: "只改草稿",
      applyLabel: (n) => `应用 ${n} 处`,
      onApply,
    };
    const answers = [talk("要合并吗？"), ready([mergeNews, createTop, renameCli])];
    api.on(turnRoute, () => answers.shift()!);
    const onPublished = vi.fn(() => true);
    open({ applyMode: mode, onPublished });
    expect(bubbles()).toEqual(["adjust-assistant:调整草稿分类"]);
    await say("合并");
    await say("是");
    expect(api.to(turnRoute).map((r) => r.body?.suggestions)).toEqual([[], []]);
    expect(screen.getAllByText("只改草稿")).toHaveLength(2);
    fireEvent.click(screen.getByRole("button", { name: "应用 3 处" }));
    await flush();
    expect(onApply).toHaveBeenCalledWith([mergeNews, createTop, renameCli]);
    expect(api.to(applyRoute)).toHaveLength(0);
    expect(onPublished).not.toHaveBeenCalled();
  });

  it("shows the plan's preview as text, with its marks and the toggle", async () => {
    const evil = { ...createTop, name: "<img src=x onerror=alert(1)>" };
    api.on(turnRoute, () => ready([mergeNews, evil]));
    open();
    await say("合并");
    const groups = () => screen.getAllByTestId("plan-group").map((g) => g.textContent);
    expect(groups()).toEqual(["采购发票供应商发票", "客户合并由「资讯」并入", "<img src=x onerror=alert(1)>新增"]);
    expect(document.querySelector("img")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "只看有变化的" }));
    expect(groups()).toHaveLength(2);
    fireEvent.click(screen.getByRole("button", { name: "其余 1 个一级分类不变 · 展开" }));
    expect(groups()).toHaveLength(3);
  });
});
