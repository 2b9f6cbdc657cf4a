import { cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { jsonResponse } from "../../testing/fakeShell";
import { catalogueAnswer, flush, LabelsApi, managedLabel, renderLabelsPage } from "./labelsTesting";

const catalogueRoute = "GET /api/email-labels?manage=1";
const listRoute = "GET /api/email-labels/rule-suggestions?labelKey=pur";
const decideRoute = "POST /api/email-labels/rule-suggestions/s1";

const catalogue = catalogueAnswer;

const draft = {
  id: "s1",
  labelKey: "pur",
  currentDescription: "",
  proposedDescription: "采购订单和报价",
  currentExamples: "",
  proposedExamples: "报价单",
  reason: "",
  generationStatus: "ready",
  revision: 1,
  evidenceCount: 0,
  evidence: [],
};

let api: LabelsApi;
let listed: unknown[];
let fields: Record<string, unknown>;

const ruleButton = () => screen.getByRole("button", { name: "AI 优化规则" }) as HTMLButtonElement;

beforeEach(() => {
  api = new LabelsApi();
  listed = [managedLabel("pur", "采购", { description: "采购" }), managedLabel("cli", "客户", { sortOrder: 20 })];
  fields = {};
  api.on(catalogueRoute, () => jsonResponse(catalogue(listed, fields)));
  api.on("GET /api/email-labels/stats?scope=all", { scope: "all", counts: {} });
  api.on(listRoute, () => jsonResponse({ suggestions: [draft] }));
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("the labels page's rule optimisation", () => {
  it.each([
    ["a member who may act", { canManage: false }, "enabled"],
    ["a catalogue not ready", { ready: false }, "disabled"],
    ["a caller who may not act", { canAct: false, canManage: false }, "absent"],
  ])("offers the button by the catalogue's flags: %s", async (_name, given, expected) => {
    fields = given;
    await renderLabelsPage();
    const found = screen.queryByRole("button", { name: "AI 优化规则" }) as HTMLButtonElement | null;
    expect(found === null ? "absent" : found.disabled ? "disabled" : "enabled").toBe(expected);
    if (found !== null) expect(found.title).toBe("AI 只生成草稿，不会自动修改分类。请检查后再采用。");
  });

  it("turns the button off while the form holds unsaved changes", async () => {
    await renderLabelsPage();
    expect(ruleButton().disabled).toBe(false);
    fireEvent.change(screen.getByLabelText("分类判断规则"), { target: { value: "采购和报价" } });
    expect(ruleButton().disabled).toBe(true);
  });

  it("after an accepted rule shows the notice and puts the reloaded rule in the editor", async () => {
    api.on(decideRoute, () => {
      listed = [
        managedLabel("pur", "采购", { description: "采购订单和报价" }),
        managedLabel("cli", "客户", { sortOrder: 20 }),
      ];
      return jsonResponse({ success: true, labelKey: "pur", description: "采购订单和报价", examples: "报价单" });
    });
    await renderLabelsPage();
    fireEvent.click(ruleButton());
    await flush();
    const dialog = within(screen.getByRole("dialog", { name: "判断规则优化建议 · 采购" }));
    const reads = api.to(catalogueRoute).length;
    fireEvent.click(dialog.getByRole("button", { name: "采用并保存" }));
    await flush();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(api.to(catalogueRoute).length).toBe(reads + 1);
    expect(screen.getByText(/分类判断规则已更新/)).toBeTruthy();
    expect((screen.getByLabelText("分类判断规则") as HTMLTextAreaElement).value).toBe("采购订单和报价");
  });

  it("after a plan merged the label away selects the target, closes the dialog and shows the count", async () => {
    api.on(listRoute, () => jsonResponse({ suggestions: [{ ...draft, generationStatus: "conflict" }] }));
    api.on("POST /api/email-labels/adjust", () =>
      jsonResponse({
        reply: "把采购并入客户",
        replies: [],
        ready: true,
        operations: [{ id: "m", type: "merge", sourceKey: "pur", targetKey: "cli", reason: "" }],
      }),
    );
    api.on("POST /api/email-labels/adjust/apply", () => {
      listed = [managedLabel("cli", "客户", { sortOrder: 20 })];
      return jsonResponse({ applied: 1, createdKeys: {} });
    });
    await renderLabelsPage();
    fireEvent.click(ruleButton());
    await flush();
    const dialog = within(screen.getByRole("dialog", { name: "判断规则优化建议 · 采购" }));
    fireEvent.click(dialog.getByRole("button", { name: "在当前弹窗继续调整分类结构" }));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "确认并发布 1 处修改" }));
    await flush();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByText("分类目录已发布，共完成 1 处修改")).toBeTruthy();
    expect(screen.getByRole("heading", { name: "客户" })).toBeTruthy();
  });
});
