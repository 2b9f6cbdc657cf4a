import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushTimers, jsonResponse } from "../../testing/fakeShell";
import type { NotificationItem } from "./center";
import { NotificationCenterOfSpace } from "./NotificationCenter";

type Handler = (path: string, init?: RequestInit) => Response | Promise<Response>;

let listHandler: Handler;
let readHandler: Handler;
let workHandler: Handler;
let requests: { path: string; method: string; body?: unknown }[];
let reloads: string[];
let visibility: DocumentVisibilityState;

function Where() {
  const location = useLocation();
  return <p data-testid="where">{location.pathname + location.search}</p>;
}

function page(space = "s1", organization = "o1") {
  return (
    <MemoryRouter initialEntries={["/start"]}>
      <NotificationCenterOfSpace organizationId={organization} spaceId={space} reloadPage={(to) => reloads.push(to)} />
      <Routes>
        <Route path="*" element={<Where />} />
      </Routes>
    </MemoryRouter>
  );
}

function note(id: string, createdAt: string, over: Partial<NotificationItem> = {}) {
  return {
    id,
    kind: "work_reminder",
    title: `标题 ${id}`,
    body: `正文 ${id}`,
    link: null,
    read: false,
    createdAt,
    ...over,
  };
}

function listAnswer(items: unknown[], unreadCount: number, serverTime = "2026-03-01T00:00:00.000Z") {
  return jsonResponse({ items, unreadCount, serverTime });
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

const flush = (ms = 0) => flushTimers(ms);

const lists = () => requests.filter((r) => r.path.startsWith("/api/notifications") && r.method === "GET");
const reads = () => requests.filter((r) => r.path === "/api/notifications/read");
const bell = () => screen.getByRole("button", { name: /^通知/ });
const changed = () => act(async () => void window.dispatchEvent(new Event("corvane:notifications-changed")));
const toastTitles = () => screen.queryAllByRole("status").map((t) => t.querySelector("span")?.textContent);

describe("notification center", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    vi.setSystemTime(new Date("2026-03-01T00:00:00.000Z"));
    document.cookie = "tessaline-lang=zh; Path=/";
    visibility = "visible";
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
    requests = [];
    reloads = [];
    listHandler = () => listAnswer([], 0);
    readHandler = () => jsonResponse({ success: true, unreadCount: 0 });
    workHandler = () => jsonResponse({ error: "还没有实现" }, 501);
    vi.stubGlobal(
      "fetch",
      vi.fn(async (path: string, init?: RequestInit) => {
        const method = init?.method ?? "GET";
        requests.push({ path, method, body: init?.body ? JSON.parse(String(init.body)) : undefined });
        if (path.startsWith("/api/notifications/read")) return readHandler(path, init);
        if (path.startsWith("/api/notifications")) return listHandler(path, init);
        if (path.startsWith("/api/open/work/")) return workHandler(path, init);
        throw new TypeError("Failed to fetch");
      }),
    );
  });

  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("starts its cursor at the first answer's server time and polls every 30 s while visible", async () => {
    render(page());
    await flush();
    expect(lists().map((r) => r.path)).toEqual(["/api/notifications"]);

    listHandler = () => listAnswer([note("n1", "2026-03-01T00:00:20.000+00:00")], 1);
    await flush(30_000);
    expect(lists()[1]!.path).toBe(`/api/notifications?after=${encodeURIComponent("2026-03-01T00:00:00.000Z")}`);

    // Hidden: the timer polls no more; becoming visible polls at once, from the newest item.
    visibility = "hidden";
    await flush(60_000);
    expect(lists()).toHaveLength(2);
    visibility = "visible";
    await act(async () => void document.dispatchEvent(new Event("visibilitychange")));
    await flush();
    expect(lists()[2]!.path).toBe(`/api/notifications?after=${encodeURIComponent("2026-03-01T00:00:20.000+00:00")}`);
  });

  it("skips a poll that starts while one runs", async () => {
    const answer = deferred<Response>();
    listHandler = () => answer.promise;
    render(page());
    await flush();
    await changed();
    await changed();
    expect(lists()).toHaveLength(1);
    answer.resolve(listAnswer([], 0));
    await flush();
    listHandler = () => listAnswer([], 0);
    await changed();
    await flush();
    expect(lists()).toHaveLength(2);
  });

  it("marks a failed first load and clears the mark on a later success", async () => {
    listHandler = () => jsonResponse({ error: "网关连不上" }, 502);
    render(page());
    await flush();
    fireEvent.click(bell());
    await flush();
    expect(screen.getByText("通知加载失败，稍后再试")).toBeTruthy();

    listHandler = () => listAnswer([note("n1", "2026-02-28T23:00:00.000Z")], 1);
    await flush(30_000);
    // Still not loaded before: the poll asks without a cursor.
    expect(lists().at(-1)!.path).toBe("/api/notifications");
    expect(screen.queryByText("通知加载失败，稍后再试")).toBeNull();
    expect(screen.getByText("标题 n1")).toBeTruthy();
    expect(screen.getByText("1 小时前")).toBeTruthy();
  });

  it("toasts new unread items of later polls for 4.5 s, three at most", async () => {
    listHandler = () => listAnswer([note("old", "2026-02-28T00:00:00.000Z")], 1);
    render(page());
    await flush();
    expect(toastTitles()).toEqual([]);

    listHandler = () =>
      listAnswer(
        [
          note("c", "2026-03-01T00:00:03.000Z"),
          note("b", "2026-03-01T00:00:02.000Z"),
          note("a", "2026-03-01T00:00:01.000Z"),
          note("r", "2026-03-01T00:00:04.000Z", { read: true }),
          note("old", "2026-02-28T00:00:00.000Z"),
        ],
        4,
      );
    await changed();
    await flush();
    expect(toastTitles()).toEqual(["标题 c", "标题 b", "标题 a"]);

    await flush(2_000);
    listHandler = () => listAnswer([note("d", "2026-03-01T00:00:05.000Z")], 5);
    await changed();
    await flush();
    expect(toastTitles()).toEqual(["标题 d", "标题 c", "标题 b"]);
    expect(bell().getAttribute("aria-label")).toBe("通知，5 条未读");

    // c and b were shown 4.5 s ago; d stays until its own 4.5 s are over.
    await flush(2_500);
    expect(toastTitles()).toEqual(["标题 d"]);
    await flush(2_000);
    expect(toastTitles()).toEqual([]);
  });

  it("marks one and all read at once, then takes the answered count", async () => {
    listHandler = () =>
      listAnswer(
        [note("n1", "2026-02-28T23:59:00.000Z", { link: "/inbox?tab=all" }), note("n2", "2026-02-28T23:58:00.000Z")],
        150,
      );
    render(page());
    await flush();
    expect(screen.getByTestId("notification-badge").textContent).toBe("99+");

    fireEvent.click(bell());
    await flush();
    let answer = deferred<Response>();
    readHandler = () => answer.promise;
    fireEvent.click(screen.getByText("标题 n1"));
    await flush();
    expect(bell().getAttribute("aria-label")).toBe("通知，149 条未读");
    expect(reads()[0]!.body).toEqual({ ids: ["n1"] });
    expect(screen.getByTestId("where").textContent).toBe("/inbox?tab=all");
    answer.resolve(jsonResponse({ success: true, unreadCount: 7 }));
    await flush();
    expect(bell().getAttribute("aria-label")).toBe("通知，7 条未读");

    fireEvent.click(bell());
    await flush();
    answer = deferred<Response>();
    readHandler = () => answer.promise;
    fireEvent.click(screen.getByRole("button", { name: "全部已读" }));
    await flush();
    expect(bell().getAttribute("aria-label")).toBe("通知");
    expect(screen.queryAllByLabelText("未读")).toHaveLength(0);
    expect((screen.getByRole("button", { name: "全部已读" }) as HTMLButtonElement).disabled).toBe(true);
    expect(reads()[1]!.body).toEqual({ all: true });
    answer.resolve(jsonResponse({ success: true, unreadCount: 2 }));
    await flush();
    expect(bell().getAttribute("aria-label")).toBe("通知，2 条未读");
  });

  it("keeps a mark when a list read begun before it answers after it", async () => {
    listHandler = () => listAnswer([note("n1", "2026-02-28T23:59:00.000Z")], 125);
    render(page());
    await flush();
    expect(bell().getAttribute("aria-label")).toBe("通知，125 条未读");

    // The panel's read and a poll are both on the way when everything is marked read.
    const panelRead = deferred<Response>();
    const pollRead = deferred<Response>();
    listHandler = () => panelRead.promise;
    fireEvent.click(bell());
    listHandler = () => pollRead.promise;
    await changed();
    fireEvent.click(screen.getByRole("button", { name: "全部已读" }));
    await flush();
    panelRead.resolve(listAnswer([note("n1", "2026-02-28T23:59:00.000Z")], 125));
    pollRead.resolve(listAnswer([note("n1", "2026-02-28T23:59:00.000Z")], 125));
    await flush();
    expect(bell().getAttribute("aria-label")).toBe("通知");
    expect(screen.queryAllByLabelText("未读")).toHaveLength(0);

    // A later read holds the gateway's state again.
    listHandler = () => listAnswer([note("n2", "2026-03-01T00:00:00.000Z")], 1);
    await changed();
    await flush();
    expect(bell().getAttribute("aria-label")).toBe("通知，1 条未读");
  });

  it("takes only the answer of the last of two marks", async () => {
    listHandler = () =>
      listAnswer([note("n1", "2026-02-28T23:59:00.000Z"), note("n2", "2026-02-28T23:58:00.000Z")], 2);
    render(page());
    await flush();
    fireEvent.click(bell());
    await flush();
    const one = deferred<Response>();
    readHandler = () => one.promise;
    fireEvent.click(screen.getByText("标题 n2"));
    readHandler = () => jsonResponse({ success: true, unreadCount: 0 });
    fireEvent.click(bell());
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "全部已读" }));
    await flush();
    one.resolve(jsonResponse({ success: true, unreadCount: 1 }));
    await flush();
    expect(bell().getAttribute("aria-label")).toBe("通知");
  });

  it("closes the panel on Escape and on a press outside it", async () => {
    render(page());
    await flush();
    fireEvent.click(bell());
    expect(screen.getByRole("dialog", { name: "通知" })).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(bell());
    fireEvent.mouseDown(screen.getByRole("dialog"));
    expect(screen.getByRole("dialog")).toBeTruthy();
    fireEvent.mouseDown(screen.getByTestId("where"));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it.each([
    [
      "an unresolved work link opens the works route",
      "/dashboard?work=w1",
      () => jsonResponse({ error: "x" }, 501),
      "/works?work=w1",
      1,
      [],
    ],
    [
      "a work without a space switch",
      "/dashboard?work=w1",
      () => jsonResponse({ workId: "w1", switched: false }),
      "/works?work=w1",
      1,
      [],
    ],
    ["a link to no work leaves it unread", "/dashboard?work=w1", () => jsonResponse({}), "/dashboard", 0, []],
    [
      "a space switch reloads the page after the mark",
      "/dashboard?work=w1",
      () => jsonResponse({ workId: "w1", switched: true }),
      "/start",
      1,
      ["/works?work=w1"],
    ],
    ["another site is only marked read", "https://x", () => jsonResponse({}), "/start", 1, []],
    ["no link is only marked read", null, () => jsonResponse({}), "/start", 1, []],
  ])("a system notification click: %s", async (_, link, work, where, marks, reloaded) => {
    workHandler = work;
    render(page());
    await flush();
    await act(async () => {
      window.dispatchEvent(new CustomEvent("corvane:notification-open", { detail: { id: "n9", link } }));
    });
    await flush();
    expect(screen.getByTestId("where").textContent).toBe(where);
    expect(reads().map((r) => r.body)).toEqual(Array(marks).fill({ ids: ["n9"] }));
    expect(reloads).toEqual(reloaded);
  });

  it.each([
    ["space", "s2", "o1"],
    ["organization", "s1", "o2"],
  ])("starts empty again when the %s changes", async (_, space, organization) => {
    listHandler = () => listAnswer([note("n1", "2026-02-28T23:00:00.000Z")], 3);
    const { rerender } = render(page());
    await flush();
    await flush(30_000);
    expect(lists()[1]!.path).toContain("?after=");

    const answer = deferred<Response>();
    listHandler = () => answer.promise;
    rerender(page(space, organization));
    await flush();
    expect(bell().getAttribute("aria-label")).toBe("通知");
    expect(lists().at(-1)!.path).toBe("/api/notifications");
    fireEvent.click(bell());
    expect(screen.getByText("暂无通知")).toBeTruthy();
    answer.resolve(listAnswer([], 0));
    await flush();
  });
});
