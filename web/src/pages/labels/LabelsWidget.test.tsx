import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { toastEvent } from "../../frame/toasts";
import { LanguageProvider } from "../../i18n/LanguageProvider";
import { jsonResponse, settle } from "../../testing/fakeShell";
import { LabelsWidget } from "./LabelsWidget";
import { matchingLabels, toggled, type WidgetLabel } from "./widget";

const brief = (key: string, name: string, parentKey: string | null = null, restricted = false): WidgetLabel => ({
  key,
  name,
  color: "sky",
  restricted,
  parentKey,
});

const picking = [
  brief("fin", "财务"),
  brief("inv", "发票", "fin"),
  brief("rec", "回执", "fin"),
  brief("news", "资讯"),
  brief("hr", "人事", null, true),
  brief("a1", "一"),
  brief("a2", "二"),
  brief("a3", "三"),
];

let routes: Record<string, (body: Record<string, unknown> | undefined) => Response>;
let requests: { method: string; path: string; body?: Record<string, unknown> }[];
let toasts: string[];
const onToast = (event: Event) => toasts.push((event as CustomEvent<{ text: string }>).detail.text);

async function flush() {
  await act(async () => {
    await settle(30);
  });
}

async function mount(labels: string[], canCreate: boolean, onSaved = vi.fn()) {
  render(
    <MemoryRouter>
      <LanguageProvider>
        <LabelsWidget
          emailId="m1"
          labels={labels}
          catalogue={picking.map(({ restricted: _, ...rest }) => rest)}
          canEdit
          canCreate={canCreate}
          onSaved={onSaved}
        />
      </LanguageProvider>
    </MemoryRouter>,
  );
  await flush();
  return onSaved;
}

async function openWidget() {
  fireEvent.click(screen.getByRole("button", { name: /改分类|设分类/ }));
  await flush();
}

const widget = () => within(screen.getByRole("region", { name: "改分类" }));
const search = () => widget().getByRole("textbox");

describe("labels widget rules", () => {
  it("brings a matching child's parent and a matching parent's children", () => {
    const names = (text: string) => matchingLabels(picking, text).map(({ label }) => label.name);
    expect(names("发")).toEqual(["财务", "发票"]);
    expect(names("财")).toEqual(["财务", "发票", "回执"]);
    expect(names("  资讯 ")).toEqual(["资讯"]);
    expect(names("nothing")).toEqual([]);
  });

  it("takes no sixth label", () => {
    const five = ["a", "b", "c", "d", "e"];
    expect(toggled(five, "f")).toEqual(five);
    expect(toggled(five, "c")).toEqual(["a", "b", "d", "e"]);
  });
});

describe("labels widget", () => {
  beforeEach(() => {
    document.cookie = "tessaline-lang=zh; Path=/";
    requests = [];
    toasts = [];
    window.addEventListener(toastEvent, onToast);
    routes = {
      "GET /api/email-labels": () => jsonResponse({ labels: picking }),
      "PATCH /api/emails/m1/labels": (body) => jsonResponse({ success: true, labels: body?.labels }),
      "POST /api/email-labels": (body) =>
        jsonResponse({
          success: true,
          label: { key: "k-new", name: body?.name, color: "violet", visibility: "everyone", parentKey: body?.parentKey ?? null },
        }),
    };
    vi.stubGlobal(
      "fetch",
      vi.fn(async (path: string, init?: RequestInit) => {
        const method = init?.method ?? "GET";
        const body = init?.body ? (JSON.parse(String(init.body)) as Record<string, unknown>) : undefined;
        requests.push({ method, path, body });
        const handler = routes[`${method} ${path}`];
        if (!handler) throw new TypeError("Failed to fetch");
        return handler(body);
      }),
    );
  });

  afterEach(() => {
    cleanup();
    window.removeEventListener(toastEvent, onToast);
    vi.unstubAllGlobals();
  });

  it("shows chips, a missing key in gray, and lets the missing key be taken off", async () => {
    const onSaved = await mount(["inv", "gone-key"], false);
    expect(screen.getByText("发票")).toBeTruthy();
    expect(screen.getByText("gone-key").className).toContain("text-slate-400");
    await openWidget();
    expect(widget().getByText("点选这封邮件的分类，最多 5 个（已选 2 个）。改过之后 AI 重新分析不会覆盖。")).toBeTruthy();
    fireEvent.click(widget().getByRole("button", { name: "去掉「gone-key」" }));
    fireEvent.click(widget().getByRole("button", { name: "保存分类" }));
    await flush();
    expect(requests.find((r) => r.method === "PATCH")?.body).toEqual({ labels: ["inv"] });
    expect(onSaved).toHaveBeenCalledWith(["inv"]);
    expect(toasts).toEqual(["分类已修改，AI 重新分析时不会覆盖"]);
    expect(screen.queryByRole("region", { name: "改分类" })).toBeNull();
  });

  it("in the personal space a change to other labels offers the feedback chat with the names before and after", async () => {
    const shown: { text: string; action?: { label: string; run: () => void } }[] = [];
    const onShown = (event: Event) => shown.push((event as CustomEvent).detail);
    const opened: unknown[] = [];
    const onOpen = (event: Event) => opened.push((event as CustomEvent).detail);
    window.addEventListener(toastEvent, onShown);
    window.addEventListener("feedback:open-chat", onOpen);
    const cases: [string, boolean, string[], string[], unknown][] = [
      ["a change", true, ["news"], ["fin"], { kind: "label", from: ["资讯"], to: ["财务"] }],
      ["from none", true, [], ["fin"], { kind: "label", from: [], to: ["财务"] }],
      ["all taken off", true, ["news"], [], null],
      ["a team space", false, ["news"], ["fin"], null],
    ];
    for (const [name, personal, before, after, intent] of cases) {
      shown.length = 0;
      opened.length = 0;
      render(
        <MemoryRouter>
          <LanguageProvider>
            <LabelsWidget emailId="m1" labels={before} catalogue={picking} canEdit canCreate={false} onSaved={vi.fn()} personal={personal} subject="周报" />
          </LanguageProvider>
        </MemoryRouter>,
      );
      await flush();
      await openWidget();
      for (const key of [...before, ...after]) fireEvent.click(widget().getByRole("button", { name: picking.find((l) => l.key === key)!.name }));
      fireEvent.click(widget().getByRole("button", { name: "保存分类" }));
      await flush();
      expect(shown.length, name).toBe(1);
      expect(shown[0]!.action?.label ?? null, name).toBe(intent ? "以后同类邮件也这样分？" : null);
      shown[0]!.action?.run();
      expect(opened, name).toEqual(intent ? [{ emailId: "m1", subject: "周报", intent }] : []);
      cleanup();
    }
    window.removeEventListener(toastEvent, onShown);
    window.removeEventListener("feedback:open-chat", onOpen);
  });

  it("warns when a newly chosen label is members-only", async () => {
    await mount(["news"], false);
    await openWidget();
    fireEvent.click(widget().getByRole("button", { name: "人事" }));
    expect(widget().getByText(/「人事」只给指定成员看/)).toBeTruthy();
  });

  it("creates on Enter for managers only and saves the new label onto the mail", async () => {
    await mount([], false);
    await openWidget();
    fireEvent.change(search(), { target: { value: "合同" } });
    fireEvent.keyDown(search(), { key: "Enter" });
    await flush();
    expect(requests.filter((r) => r.method === "POST")).toHaveLength(0);
    expect(widget().getByText("没有匹配的分类")).toBeTruthy();
    cleanup();

    await mount(["news"], true);
    await openWidget();
    fireEvent.change(search(), { target: { value: "合同" } });
    fireEvent.change(widget().getByRole("combobox", { name: "放在哪个一级分类下" }), { target: { value: "fin" } });
    expect(widget().getByRole("button", { name: "在「财务」下新建「合同」" })).toBeTruthy();
    fireEvent.keyDown(search(), { key: "Enter" });
    await flush();
    expect(requests.find((r) => r.method === "POST")?.body).toEqual({ name: "合同", parentKey: "fin" });
    expect(requests.find((r) => r.method === "PATCH")?.body).toEqual({ labels: ["news", "k-new"] });
    expect(toasts).toEqual(["已新建「合同」并打到这封邮件上"]);
  });

  it("selects the label a typed name equals instead of creating it", async () => {
    await mount([], true);
    await openWidget();
    fireEvent.change(search(), { target: { value: "资讯" } });
    expect(widget().queryByRole("button", { name: /新建/ })).toBeNull();
    fireEvent.keyDown(search(), { key: "Enter" });
    expect(widget().getByRole("button", { name: "资讯" }).getAttribute("aria-pressed")).toBe("true");
  });

  it("only creates a label when five are chosen already, and links to the labels page", async () => {
    await mount(["a1", "a2", "a3", "news", "inv"], true);
    await openWidget();
    fireEvent.click(widget().getByRole("button", { name: "人事" }));
    expect(widget().getByRole("button", { name: "人事" }).getAttribute("aria-pressed")).toBe("false");
    fireEvent.change(search(), { target: { value: "合同" } });
    fireEvent.click(widget().getByRole("button", { name: "新建一级分类「合同」" }));
    await flush();
    expect(widget().getByText(/已新建「合同」，但已选满 5 个，没有自动选上/)).toBeTruthy();
    expect(widget().getByRole("link", { name: "去「智能分类」补充说明，自动分类更准" }).getAttribute("href")).toBe(
      "/email-labels",
    );
    expect(requests.filter((r) => r.method === "PATCH")).toHaveLength(0);
  });

  it("shows the server's text when a save fails and stays open", async () => {
    routes["PATCH /api/emails/m1/labels"] = () => jsonResponse({ error: "有分类不存在或已被删除，请刷新后重选" }, 400);
    await mount(["inv"], false);
    await openWidget();
    fireEvent.click(widget().getByRole("button", { name: "保存分类" }));
    await flush();
    expect(widget().getByRole("alert").textContent).toBe("有分类不存在或已被删除，请刷新后重选");
  });
});
