import { cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { jsonResponse } from "../../testing/fakeShell";
import type { CatalogAdjustOperation } from "./adjustPlan";
import { catalogueAnswer, flush, LabelsApi, managedLabel, renderLabelsPage, submitText } from "./labelsTesting";

const catalogueRoute = "GET /api/email-labels?manage=1";
const turnRoute = "POST /api/email-labels/adjust";
const applyRoute = "POST /api/email-labels/adjust/apply";

const label = managedLabel;

const catalogue = catalogueAnswer;

const purchase = label("pur", "采购", { sortOrder: 10 });
const news = label("news", "资讯", { sortOrder: 20 });
const client = label("cli", "客户", { sortOrder: 30 });

const mergeNews: CatalogAdjustOperation = {
  id: "merge:news:cli",
  type: "merge",
  sourceKey: "news",
  targetKey: "cli",
  reason: "",
};
const renamePur: CatalogAdjustOperation = { id: "update:pur", type: "update", key: "pur", name: "采购单", reason: "" };

let api: LabelsApi;
let listed: unknown[];

const openPage = renderLabelsPage;

const adjustButton = () => screen.getByRole("button", { name: "调整架构" }) as HTMLButtonElement;
const dialog = () => within(screen.getByRole("dialog", { name: "告诉 AI 想怎么调整整体分类结构" }));
const entries = () =>
  within(screen.getByRole("region", { name: "分类目录" }))
    .getAllByRole("button")
    .map((b) => b.textContent ?? "")
    .filter((t) => t !== "" && t !== "新建分类" && t !== "调整架构");

const say = (text: string) => submitText(dialog().getByRole("textbox"), text);

beforeEach(() => {
  api = new LabelsApi();
  listed = [purchase, news, client];
  api.on(catalogueRoute, () => jsonResponse(catalogue(listed)));
  api.on("GET /api/email-labels/stats?scope=all", { scope: "all", counts: { pur: 3, news: 2, cli: 1 } });
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("the labels page's catalogue adjustment", () => {
  it("publishes a plan, reloads the catalogue, keeps the selection and shows the count", async () => {
    api.on(turnRoute, () =>
      jsonResponse({ reply: "合并资讯并改名", replies: [], ready: true, operations: [mergeNews, renamePur] }),
    );
    api.on(applyRoute, () => {
      listed = [label("pur", "采购单", { sortOrder: 10 }), client];
      return jsonResponse({ ok: true, applied: 2, createdKeys: {} });
    });
    await openPage();
    expect(adjustButton().title).toBe("AI 会结合当前目录和邮件样本生成方案，可继续沟通修改，最后确认发布。");
    fireEvent.click(adjustButton());
    await say("合并资讯");
    fireEvent.click(dialog().getByRole("button", { name: "确认并发布 2 处修改" }));
    const mailsBefore = api.sent.filter((r) => r.path.startsWith("/api/email-labels/emails?key=pur")).length;
    const readsBefore = api.to(catalogueRoute).length;
    await flush();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByText("分类目录已发布，共完成 2 处修改")).toBeTruthy();
    expect(api.to(catalogueRoute).length).toBeGreaterThan(readsBefore);
    expect(entries()).toEqual(["采购单3 封", "客户1 封"]);
    expect((screen.getByLabelText(/^名称/) as HTMLInputElement).value).toBe("采购单");
    expect(api.sent.filter((r) => r.path.startsWith("/api/email-labels/emails?key=pur")).length).toBeGreaterThan(
      mailsBefore,
    );
    // The baseline is the catalogue the page showed, in its order.
    expect((api.to(applyRoute)[0].body?.baseline as { key: string }[]).map((l) => l.key)).toEqual([
      "pur",
      "news",
      "cli",
    ]);
  });

  it("after a changed catalogue reloads it, keeps the dialog open and publishes the next plan on the new baseline", async () => {
    const answers = [
      () => jsonResponse({ error: "分类目录在讨论期间发生了变化，请重新生成方案" }, 409),
      () => jsonResponse({ ok: true, applied: 1 }),
    ];
    api.on(turnRoute, () => jsonResponse({ reply: "改名", replies: [], ready: true, operations: [renamePur] }));
    api.on(applyRoute, () => answers.shift()!());
    await openPage();
    fireEvent.click(adjustButton());
    await say("改名");
    // Someone else adds a label meanwhile.
    listed = [purchase, news, client, label("ship", "物流", { sortOrder: 40 })];
    fireEvent.click(dialog().getByRole("button", { name: "确认并发布 1 处修改" }));
    await flush();
    expect(dialog().getByRole("alert").textContent).toBe("分类目录在讨论期间发生了变化，请重新生成方案");
    expect(screen.queryByText(/分类目录已发布/)).toBeNull();
    expect(entries()).toContain("物流0 封");
    expect(dialog().queryByRole("button", { name: /确认并发布/ })).toBeNull();
    await say("再改一次");
    expect(api.to(turnRoute)[1].body?.draft).toBeNull();
    fireEvent.click(dialog().getByRole("button", { name: "确认并发布 1 处修改" }));
    await flush();
    const baselines = api.to(applyRoute).map((r) => (r.body?.baseline as { key: string }[]).map((l) => l.key));
    expect(baselines).toEqual([
      ["pur", "news", "cli"],
      ["pur", "news", "cli", "ship"],
    ]);
    expect(screen.getByText("分类目录已发布，共完成 1 处修改")).toBeTruthy();
  });

  it("keeps the dialog open with its warning when the reload after a publish fails", async () => {
    api.on(turnRoute, () => jsonResponse({ reply: "改名", replies: [], ready: true, operations: [renamePur] }));
    api.on(applyRoute, () => {
      api.on(catalogueRoute, () => Promise.reject(new TypeError("Failed to fetch")));
      return jsonResponse({ ok: true, applied: 1 });
    });
    await openPage();
    fireEvent.click(adjustButton());
    await say("改名");
    fireEvent.click(dialog().getByRole("button", { name: "确认并发布 1 处修改" }));
    await flush();
    expect(dialog().getByRole("alert").textContent).toBe(
      "修改已发布，但页面刷新失败。请关闭弹窗后刷新页面，勿重复发布。",
    );
    expect(dialog().queryByRole("button", { name: /确认并发布/ })).toBeNull();
    expect(api.to(applyRoute)).toHaveLength(1);
  });

  it.each([
    ["absent for a caller who may not act", { canManage: false, canAct: false }, null],
    ["disabled while the catalogue is not ready", { ready: false }, true],
    ["enabled for a member who may act", { canManage: false }, false],
  ])("the button is %s", async (_name, fields, disabled) => {
    api.on(catalogueRoute, () => jsonResponse(catalogue(listed, fields)));
    await openPage();
    const button = screen.queryByRole("button", { name: "调整架构" }) as HTMLButtonElement | null;
    expect(button === null ? null : button.disabled).toBe(disabled);
  });

  it("disables the button while the editor holds unsaved edits", async () => {
    await openPage();
    expect(adjustButton().disabled).toBe(false);
    fireEvent.change(screen.getByLabelText(/^名称/), { target: { value: "采购 2" } });
    expect(adjustButton().disabled).toBe(true);
  });

  it("speaks English on the English page", async () => {
    api.on(turnRoute, () => jsonResponse({ reply: "Done", replies: [], ready: true, operations: [mergeNews] }));
    await openPage("en");
    fireEvent.click(screen.getByRole("button", { name: "Adjust structure" }));
    const box = within(screen.getByRole("dialog", { name: "Tell AI how to adjust the catalog structure" }));
    expect(box.getByRole("button", { name: "Merge similar categories" })).toBeTruthy();
    fireEvent.change(box.getByRole("textbox"), { target: { value: "merge news" } });
    fireEvent.submit(box.getByRole("textbox").closest("form")!);
    await flush();
    expect(box.getByRole("region", { name: "Categories after changes" })).toBeTruthy();
    expect(box.getByText('Merged from "资讯"')).toBeTruthy();
    fireEvent.click(box.getByRole("button", { name: "Show changed only" }));
    expect(box.getByRole("button", { name: "1 other top-level category unchanged · Show" })).toBeTruthy();
  });

  it.each([
    [[renamePur], "1 change"],
    [[mergeNews, renamePur], "2 changes"],
  ])("counts a plan's changes in English on the button and in the notice: %#", async (operations, counted) => {
    api.on(turnRoute, () => jsonResponse({ reply: "Done", replies: [], ready: true, operations }));
    api.on(applyRoute, { ok: true, applied: operations.length });
    await openPage("en");
    fireEvent.click(screen.getByRole("button", { name: "Adjust structure" }));
    const box = within(screen.getByRole("dialog", { name: "Tell AI how to adjust the catalog structure" }));
    await submitText(box.getByRole("textbox"), "tidy up");
    fireEvent.click(box.getByRole("button", { name: `Confirm and publish ${counted}` }));
    await flush();
    expect(screen.getByText(`Category catalog published with ${counted}`)).toBeTruthy();
  });
});
