import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type ShellData, ShellDataContext } from "../../frame/shellData";
import { FakeShell, flushTimers, jsonResponse } from "../../testing/fakeShell";
import { WorksPage } from "./WorksPage";
import { work as makeWork } from "./worksTesting";
import type { WorkItem } from "./workTypes";

type Handler = (path: string, init?: RequestInit) => Response | Promise<Response>;

const uuid = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;

const work = (n: number, over: Partial<WorkItem> = {}) => makeWork({ id: uuid(n), title: `工作 ${n}`, ...over });

let listHandler: Handler;
let patchHandler: Handler;
let requests: { path: string; method: string; body?: unknown }[];
let shell: FakeShell;

function Where() {
  const location = useLocation();
  return <p data-testid="where">{location.pathname + location.search}</p>;
}

function openWorks(address = "/works", data: ShellData = { user: {}, spaceKind: "personal" }) {
  render(
    <ShellDataContext.Provider value={data}>
      <MemoryRouter initialEntries={[address]}>
        <Routes>
          <Route path="works" element={<><WorksPage /><Where /></>} />
        </Routes>
      </MemoryRouter>
    </ShellDataContext.Provider>,
  );
}

const flush = (ms = 0) => flushTimers(ms, { nextTick: true });

const listRequests = () => requests.filter((r) => r.path.startsWith("/api/works?"));
const rows = () => screen.queryAllByTestId("work-row").map((row) => row.textContent ?? "");

describe("works page", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    localStorage.clear();
    document.cookie = "tessaline-lang=zh; Path=/";
    window.innerWidth = 1280;
    requests = [];
    listHandler = () => jsonResponse({ items: [work(1), work(2), work(3)], hasMore: false });
    patchHandler = () => jsonResponse({ work: {} });
    shell = new FakeShell({ analytics_track: () => null }).install();
    vi.stubGlobal("fetch", async (input: RequestInfo | URL, init?: RequestInit) => {
      const path = String(input);
      const method = init?.method ?? "GET";
      requests.push({ path, method, body: init?.body ? JSON.parse(String(init.body)) : undefined });
      if (path.startsWith("/api/works?")) return listHandler(path, init);
      if (path.startsWith("/api/works/summary")) return jsonResponse({ todo: 3, overdue: 1, dueSoon: 0, apps: [], plugins: [] });
      if (method === "PATCH") return patchHandler(path, init);
      return jsonResponse({ error: "没有这个接口" }, 404);
    });
  });

  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it("records its use, and drops a list reply that a newer request overtook", async () => {
    let releaseFirst: (response: Response) => void = () => {};
    listHandler = (path) =>
      path.includes("q=")
        ? jsonResponse({ items: [work(9, { title: "新的" })], hasMore: false })
        : new Promise<Response>((resolve) => (releaseFirst = resolve));
    openWorks();
    await flush();
    expect(shell.callsOf("analytics_track")).toEqual([{ name: "feature_used", properties: { feature: "works" } }]);

    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "新" } });
    await flush(299);
    expect(listRequests()).toHaveLength(1);
    await flush(1);
    expect(listRequests().map((r) => r.path)).toEqual([
      "/api/works?status=todo&limit=50&offset=0",
      "/api/works?status=todo&limit=50&offset=0&q=%E6%96%B0",
    ]);
    expect(rows()).toEqual([expect.stringContaining("新的")]);

    releaseFirst(jsonResponse({ items: [work(1, { title: "旧的" })], hasMore: false }));
    await flush();
    expect(rows()).toEqual([expect.stringContaining("新的")]);
    expect(screen.getByTestId("where").textContent).toBe("/works?q=%E6%96%B0");
  });

  it("offers Undo for 10,000 ms after a done, and Undo reopens the work", async () => {
    openWorks();
    await flush();
    fireEvent.click(screen.getAllByRole("button", { name: "完成" })[1]!);
    await flush();
    expect(requests.filter((r) => r.method === "PATCH")).toEqual([
      { path: `/api/works/${uuid(2)}`, method: "PATCH", body: { action: "done" } },
    ]);
    expect(rows()).toHaveLength(2);
    expect(screen.getByRole("status").textContent).toContain("已完成");
    await flush(9_999);
    expect(screen.getByRole("button", { name: "撤销" })).toBeTruthy();
    await flush(1);
    expect(screen.queryByRole("button", { name: "撤销" })).toBeNull();

    fireEvent.click(screen.getAllByRole("button", { name: "不处理" })[0]!);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "撤销" }));
    await flush();
    expect(requests.filter((r) => r.method === "PATCH").at(-1)).toEqual({
      path: `/api/works/${uuid(1)}`,
      method: "PATCH",
      body: { action: "reopen" },
    });
    expect(screen.getByRole("status").textContent).toContain("已撤销");
  });

  it("offers the skip feedback after a single dismiss with smart-inbox, in a team space only to administrators", async () => {
    const cases: [string, ShellData, boolean][] = [
      ["personal", { user: {}, spaceKind: "personal", enabledAppIds: ["smart-inbox"] }, true],
      ["personal without the app", { user: {}, spaceKind: "personal", enabledAppIds: [] }, false],
      ["team member", { user: {}, spaceKind: "team", canActInSpace: true, enabledAppIds: ["smart-inbox"] }, false],
      ["team admin", { user: {}, spaceKind: "team", canActInSpace: true, canManageTeam: true, enabledAppIds: ["smart-inbox"] }, true],
    ];
    // In the team the works are the user's own, so that a member may dismiss them too.
    listHandler = () => jsonResponse({ items: [work(1, { ownerId: "p-me" }), work(2, { ownerId: "p-me" })], hasMore: false });
    const base = globalThis.fetch;
    vi.stubGlobal("fetch", async (input: RequestInfo | URL, init?: RequestInit) =>
      String(input) === "/api/works/assignees" ? jsonResponse({ members: [{ id: "p-me", name: "Me", me: true }] }) : base(input, init),
    );
    for (const [name, data, offered] of cases) {
      openWorks("/works", data);
      await flush();
      fireEvent.click(screen.getAllByRole("button", { name: "不处理" })[0]!);
      await flush();
      expect(screen.getByRole("status").textContent, name).toContain("已标为不处理");
      expect(screen.queryByRole("button", { name: "以后这类都不用处理？" }) !== null, name).toBe(offered);
      cleanup();
    }

    // The space's enabled apps come after the first shell data: a dismiss made before they came
    // is offered the skip once they say the app is on.
    const page = (data: ShellData) => (
      <ShellDataContext.Provider value={data}>
        <MemoryRouter initialEntries={["/works"]}>
          <WorksPage />
        </MemoryRouter>
      </ShellDataContext.Provider>
    );
    const { rerender } = render(page({ user: {}, spaceKind: "personal" }));
    await flush();
    fireEvent.click(screen.getAllByRole("button", { name: "不处理" })[0]!);
    await flush();
    expect(screen.queryByRole("button", { name: "以后这类都不用处理？" })).toBeNull();
    rerender(page({ user: {}, spaceKind: "personal", enabledAppIds: ["smart-inbox"] }));
    await flush();
    expect(screen.getByRole("status").textContent).toContain("已标为不处理");
    expect(screen.getByRole("button", { name: "以后这类都不用处理？" })).toBeTruthy();
  });

  it("the skip offer reads the work's first mail and opens the feedback chat on it", async () => {
    const base = globalThis.fetch;
    vi.stubGlobal("fetch", async (input: RequestInfo | URL, init?: RequestInit) => {
      const path = String(input);
      if (path === `/api/works/${uuid(1)}?fresh=1`)
        return jsonResponse({ work: work(1, { status: "dismissed" }), emails: [{ id: "mail-1", subject: "<b>账单</b>" }] });
      if (path === "/api/works/feedback-chat") {
        requests.push({ path, method: "POST", body: JSON.parse(String(init?.body)) });
        return jsonResponse({ reply: "好的", replies: ["这类都不用处理"] });
      }
      return base(input, init);
    });
    openWorks("/works", { user: {}, spaceKind: "personal", enabledAppIds: ["smart-inbox"] });
    await flush();
    fireEvent.click(screen.getAllByRole("button", { name: "不处理" })[0]!);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "以后这类都不用处理？" }));
    await flush();
    const dialog = screen.getByRole("dialog", { name: "AI 判错了" });
    expect(dialog.textContent).toContain("<b>账单</b>");
    expect(dialog.textContent).toContain("你把『工作 1』标成了不处理。以后这类邮件也不用处理吗？");
    expect(requests.find((r) => r.path === "/api/works/feedback-chat")?.body).toMatchObject({ emailId: "mail-1", issue: "handling" });
  });

  it("sums up a bulk dismiss where one request fails, and keeps the failed work listed", async () => {
    patchHandler = (path) =>
      path.endsWith(uuid(2)) ? jsonResponse({ error: "冲突" }, 409) : jsonResponse({ work: {} });
    openWorks();
    await flush();
    fireEvent.click(screen.getByRole("checkbox", { name: "选择「工作 1」" }));
    fireEvent.click(screen.getByRole("checkbox", { name: "选择「工作 3」" }), { shiftKey: true });
    await flush();
    expect(screen.getByRole("toolbar").textContent).toContain("已选 3 / 3 项");
    fireEvent.click(screen.getByRole("toolbar").querySelectorAll("button")[2]!);
    await flush();
    expect(screen.getByRole("status").textContent).toContain("2 项已处理，1 项没有成功，请稍后重试。");
    expect(rows()).toEqual([expect.stringContaining("工作 2")]);
  });

  it("keeps the keys away from the search box, and j, x and Escape work on the page", async () => {
    openWorks();
    await flush();
    const search = screen.getByRole("searchbox");
    fireEvent.keyDown(search, { key: "j" });
    fireEvent.keyDown(document.body, { key: "j" });
    fireEvent.keyDown(document.body, { key: "j" });
    fireEvent.keyDown(document.body, { key: "x" });
    await flush();
    expect((screen.getByRole("checkbox", { name: "选择「工作 2」" }) as HTMLInputElement).checked).toBe(true);
    fireEvent.keyDown(search, { key: "Escape" });
    expect(screen.queryByRole("toolbar")).toBeTruthy();
    fireEvent.keyDown(document.body, { key: "Escape" });
    await flush();
    expect(screen.queryByRole("toolbar")).toBeNull();
    fireEvent.keyDown(document.body, { key: "e" });
    await flush();
    expect(requests.filter((r) => r.method === "PATCH").map((r) => r.path)).toEqual([`/api/works/${uuid(2)}`]);
  });

  it("loads the next page for the list as drawn now, not for an entry taken while the new list was empty", async () => {
    // As the browser does: entries are delivered after the layout they describe, even after the
    // observer was disconnected.
    const observers: { callback: IntersectionObserverCallback; self: IntersectionObserver }[] = [];
    vi.stubGlobal(
      "IntersectionObserver",
      class {
        constructor(callback: IntersectionObserverCallback) {
          observers.push({ callback, self: this as unknown as IntersectionObserver });
        }
        observe() {}
        disconnect() {}
      },
    );
    const deliver = (at: number) =>
      observers[at]!.callback([{ isIntersecting: true } as IntersectionObserverEntry], observers[at]!.self);
    let release: (response: Response) => void = () => {};
    listHandler = () => new Promise<Response>((resolve) => (release = resolve));
    openWorks();
    await flush();
    const whileEmpty = observers.length - 1;
    release(jsonResponse({ items: Array.from({ length: 50 }, (_, i) => work(i + 1)), hasMore: true }));
    await flush();
    expect(rows()).toHaveLength(50);
    listHandler = () => jsonResponse({ items: [work(51)], hasMore: false });
    deliver(whileEmpty);
    await flush();
    expect(listRequests().map((r) => r.path)).toEqual(["/api/works?status=todo&limit=50&offset=0"]);

    deliver(observers.length - 1);
    await flush();
    expect(listRequests().map((r) => r.path).at(-1)).toBe("/api/works?status=todo&limit=50&offset=50");
    expect(rows()).toHaveLength(51);
  });

  it("reads every listed page again on a change elsewhere, so the rows scrolled to stay listed", async () => {
    let deliver: () => void = () => {};
    vi.stubGlobal(
      "IntersectionObserver",
      class {
        constructor(callback: IntersectionObserverCallback) {
          deliver = () => callback([{ isIntersecting: true } as IntersectionObserverEntry], this as unknown as IntersectionObserver);
        }
        observe() {}
        disconnect() {}
      },
    );
    let changed = false;
    listHandler = (path: string) => {
      const first = path.endsWith("offset=0");
      const items = first
        ? Array.from({ length: 50 }, (_, i) => work(i + 1, changed && i === 0 ? { title: "改过的" } : {}))
        : Array.from({ length: 20 }, (_, i) => work(i + 51));
      return jsonResponse({ items, hasMore: first });
    };
    openWorks();
    await flush();
    deliver();
    await flush();
    expect(rows()).toHaveLength(70);

    changed = true;
    const before = listRequests().length;
    window.dispatchEvent(new Event("corvane:works-changed"));
    await flush();
    expect(listRequests().slice(before).map((r) => r.path)).toEqual([
      "/api/works?status=todo&limit=50&offset=0",
      "/api/works?status=todo&limit=50&offset=50",
    ]);
    expect(rows()).toHaveLength(70);
    expect(rows()[0]).toContain("改过的");
    expect(screen.getByText("已加载全部")).toBeTruthy();
  });
});
