import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ConfirmDialog } from "../../../frame/ConfirmDialog";
import { LanguageProvider } from "../../../i18n/LanguageProvider";
import { jsonResponse, settle } from "../../../testing/fakeShell";
import { SceneEditor } from "./SceneEditor";
import { sceneEntry } from "./sceneLogic";

type Handler = (path: string, body: Record<string, unknown> | undefined) => Response | Promise<Response>;
let routes: Record<string, Handler>;
let requests: { path: string; method: string; body?: Record<string, unknown> }[];

const mail = (id: string, subject: string, address: string) => ({ id, subject, senderAddress: address, senderName: "", old: false });

async function flush(ms = 0) {
  await act(async () => {
    vi.advanceTimersByTime(ms);
    await settle(40);
  });
}

function open(mode: Parameters<typeof SceneEditor>[0]["mode"], onChanged = vi.fn(), onClose = vi.fn()) {
  render(
    <MemoryRouter>
      <LanguageProvider>
        <SceneEditor mode={mode} onClose={onClose} onChanged={onChanged} onDeleted={vi.fn()} />
        <ConfirmDialog />
      </LanguageProvider>
    </MemoryRouter>,
  );
  return onChanged;
}

const samplesCalls = () => requests.filter((r) => r.path.startsWith("/api/user-scenes/samples")).map((r) => r.path);

describe("scene editor", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    document.cookie = "tessaline-lang=zh; Path=/";
    requests = [];
    routes = {
      "GET /api/user-scenes/samples": () => jsonResponse({ items: [mail("1", "Order", "a@shop.example")], picked: [], days: 30 }),
    };
    vi.stubGlobal(
      "fetch",
      vi.fn(async (path: string, init?: RequestInit) => {
        const method = init?.method ?? "GET";
        const body = init?.body ? JSON.parse(String(init.body)) : undefined;
        requests.push({ path, method, body });
        const handler = routes[`${method} ${path.split("?")[0]}`];
        if (!handler) throw new TypeError("Failed to fetch");
        return handler(path, body);
      }),
    );
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it("searches 300 ms after typing, at once when cleared, and ignores a late reply", async () => {
    let release: (() => void) | null = null;
    routes["GET /api/user-scenes/samples"] = (path) => {
      if (path.includes("q=slow")) {
        return new Promise((done) => {
          release = () => done(jsonResponse({ items: [mail("9", "Slow", "s@late.example")], picked: [], days: 30 }));
        });
      }
      const found = path.includes("q=") ? [mail("2", "Found", "f@found.example")] : [mail("1", "Order", "a@shop.example")];
      return jsonResponse({ items: found, picked: [], days: 30 });
    };
    open({ kind: "create" });
    await flush();
    expect(samplesCalls()).toEqual(["/api/user-scenes/samples"]);
    const search = screen.getByLabelText("按主题或发件人搜");
    fireEvent.change(search, { target: { value: "slow" } });
    await flush(299);
    expect(samplesCalls()).toHaveLength(1);
    await flush(1);
    expect(samplesCalls()).toEqual(["/api/user-scenes/samples", "/api/user-scenes/samples?q=slow"]);
    fireEvent.change(search, { target: { value: "found" } });
    await flush(300);
    expect(screen.getByText("Found")).toBeTruthy();
    release!();
    await flush();
    expect(screen.queryByText("Slow")).toBeNull();
    fireEvent.change(search, { target: { value: "" } });
    await flush();
    expect(samplesCalls()).toHaveLength(4);
    expect(screen.getByText("Order")).toBeTruthy();
  });

  it("adds a searched whole address to the senders", async () => {
    routes["GET /api/user-scenes/samples"] = () => jsonResponse({ items: [], picked: [], days: 30 });
    open({ kind: "create" });
    await flush();
    fireEvent.change(screen.getByLabelText("按主题或发件人搜"), { target: { value: "ann@shop.example" } });
    await flush(300);
    expect(screen.getByText("收件箱里没有这封。已把这个地址填到下面的发件地址。")).toBeTruthy();
    expect((screen.getByLabelText(/^发件地址/) as HTMLTextAreaElement).value).toBe("ann@shop.example");
  });

  it("keeps every typed field and shows the back end's text when a save fails", async () => {
    routes["POST /api/user-scenes"] = () => jsonResponse({ error: "每个账户最多 20 个自定义插件" }, 400);
    const onChanged = open({ kind: "create" });
    await flush();
    fireEvent.change(screen.getByLabelText("插件名称"), { target: { value: "快递" } });
    fireEvent.change(screen.getByLabelText(/^用途说明/), { target: { value: "快递通知" } });
    fireEvent.click(screen.getByRole("checkbox", { name: /Order/ }));
    fireEvent.click(screen.getByRole("button", { name: "保存" }));
    await flush();
    expect(screen.getByText("每个账户最多 20 个自定义插件")).toBeTruthy();
    expect((screen.getByLabelText("插件名称") as HTMLInputElement).value).toBe("快递");
    expect((screen.getByLabelText(/^用途说明/) as HTMLTextAreaElement).value).toBe("快递通知");
    expect((screen.getByLabelText(/^发件地址/) as HTMLTextAreaElement).value).toBe("a@shop.example");
    expect(onChanged).not.toHaveBeenCalled();
    const sent = requests.find((r) => r.method === "POST")?.body;
    expect(sent).toEqual({ prompt: "快递通知", name: "快递", description: "快递通知", icon: "Tags", emailIds: ["1"], senderAddresses: ["a@shop.example"] });
  });

  it("saves an existing scene without samples or senders with the edit alone", async () => {
    routes["GET /api/user-scenes/samples"] = () => jsonResponse({ items: [], picked: [], days: 30 });
    routes["PATCH /api/user-scenes/s1"] = () => jsonResponse({ item: { id: "s1", name: "New" } });
    const entry = sceneEntry({ id: "s1", name: "Old", description: "d", definition: {} });
    const onChanged = open({ kind: "scene", entry, notice: "" });
    await flush();
    fireEvent.change(screen.getByLabelText("插件名称"), { target: { value: "New" } });
    fireEvent.click(screen.getByRole("button", { name: "保存" }));
    await flush();
    expect(requests.filter((r) => r.method !== "GET").map((r) => `${r.method} ${r.path}`)).toEqual(["PATCH /api/user-scenes/s1"]);
    expect(onChanged).toHaveBeenCalledWith(expect.objectContaining({ id: "s1", name: "New" }), "已保存");
  });

  it("shows one sender per line, the display-name form of a listed address not as a second sender", async () => {
    routes["GET /api/user-scenes/samples"] = () => jsonResponse({ items: [], picked: [], days: 30 });
    const senderAddresses = ["notice@estate.example.cn", "物业服务中心 <Notice@estate.example.cn>", "Billing <b@acme.example>", "acme.example"];
    const entry = sceneEntry({ id: "s1", name: "停水", description: "d", definition: { senderAddresses, domains: ["estate.example.cn"] } });
    open({ kind: "scene", entry, notice: "" });
    await flush();
    expect((screen.getByLabelText(/^发件地址/) as HTMLTextAreaElement).value).toBe(
      "notice@estate.example.cn\nBilling <b@acme.example>\nacme.example",
    );
  });

  it("tells the card of a switch at once and shows the preview's count in the footer with its button", async () => {
    routes["GET /api/user-scenes/samples"] = () => jsonResponse({ items: [], picked: [], days: 30 });
    routes["PATCH /api/user-scenes/s1/enable"] = () => jsonResponse({ item: { id: "s1", name: "停水", enabled: true } });
    routes["POST /api/user-scenes/s1/preview"] = () => jsonResponse({ count: 1 });
    const entry = sceneEntry({ id: "s1", name: "停水", description: "d", definition: {} });
    const onSwitched = vi.fn();
    const onChanged = vi.fn();
    render(
      <MemoryRouter>
        <LanguageProvider>
          <SceneEditor mode={{ kind: "scene", entry, notice: "" }} onClose={vi.fn()} onChanged={onChanged} onSwitched={onSwitched} onDeleted={vi.fn()} />
        </LanguageProvider>
      </MemoryRouter>,
    );
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "启用" }));
    await flush();
    expect(onSwitched).toHaveBeenCalledWith(expect.objectContaining({ id: "s1", enabled: true }));
    expect(screen.getByRole("button", { name: "停用" })).toBeTruthy();
    const preview = screen.getByRole("button", { name: "试算" });
    fireEvent.click(preview);
    await flush();
    const result = screen.getByRole("status");
    expect(result.textContent).toBe("会认领 1 封");
    // In the footer, on a line of its own above the buttons (the browser flow checks they stay put).
    expect(result.closest("footer")).toBe(preview.closest("footer"));
    expect(result.parentElement).not.toBe(preview.parentElement);
    expect(onChanged).not.toHaveBeenCalled();
  });

  it("closes only the topmost window with Escape: the publish dialog or a confirmation, then the drawer", async () => {
    routes["GET /api/user-scenes/samples"] = () => jsonResponse({ items: [], picked: [], days: 30 });
    routes["GET /api/user-scenes/s1/publish-preview"] = () => jsonResponse({ summary: { domains: ["shop.example"] } });
    const entry = sceneEntry({ id: "s1", name: "Shop", description: "d", definition: {}, canEdit: true });
    const onClose = vi.fn();
    open({ kind: "scene", entry, notice: "" }, vi.fn(), onClose);
    await flush();
    const escape = () => fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.click(screen.getByRole("button", { name: "发布到社区" }));
    await flush();
    expect(screen.getByRole("dialog", { name: "发布到社区" })).toBeTruthy();
    escape();
    await flush();
    expect(screen.queryByRole("dialog", { name: "发布到社区" })).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "删除" }));
    await flush();
    expect(screen.getByRole("alertdialog")).toBeTruthy();
    escape();
    await flush();
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    expect(requests.some((r) => r.method === "DELETE")).toBe(false);
    escape();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("holds the publish dialog from the top, and a press beside it closes it alone", async () => {
    routes["GET /api/user-scenes/samples"] = () => jsonResponse({ items: [], picked: [], days: 30 });
    routes["GET /api/user-scenes/s1/publish-preview"] = () => jsonResponse({ summary: { domains: ["shop.example"] } });
    const entry = sceneEntry({ id: "s1", name: "Shop", description: "d", definition: {}, canEdit: true });
    const onClose = vi.fn();
    open({ kind: "scene", entry, notice: "" }, vi.fn(), onClose);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "发布到社区" }));
    // The summary of what will be published comes after it opens: a centred dialog would move its
    // buttons under the pointer as it grows.
    const backdrop = screen.getByRole("dialog", { name: "发布到社区" }).parentElement!;
    expect(backdrop.classList).toContain("items-start");
    expect(backdrop.classList).not.toContain("items-center");
    await flush();
    expect(screen.getByText("shop.example")).toBeTruthy();
    fireEvent.mouseDown(backdrop);
    fireEvent.click(backdrop);
    await flush();
    expect(screen.queryByRole("dialog", { name: "发布到社区" })).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
  });
});
