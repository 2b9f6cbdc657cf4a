import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type ShellData, ShellDataContext } from "../../frame/shellData";
import { LanguageProvider, useLanguage } from "../../i18n/LanguageProvider";
import { flushTimers, jsonResponse } from "../../testing/fakeShell";
import { InboxPage } from "./InboxPage";
import type { InboxItem, InboxReply } from "./listState";
import { type InboxSlots, inboxSlots } from "./slots";

type Handler = (path: string, init?: RequestInit) => Response | Promise<Response>;

let listHandler: Handler;
let detailHandler: Handler;
let patchHandler: Handler;
let relabelHandler: Handler;
let requests: { path: string; method: string; body?: unknown }[];

function Where() {
  const location = useLocation();
  return <p data-testid="where">{location.pathname + location.search}</p>;
}

function reply(over: Partial<InboxReply> = {}): InboxReply {
  return {
    items: [
      { id: "m1", subject: "First", isRead: false },
      { id: "m2", subject: "Second", isRead: true },
    ],
    total: 2,
    nextOffset: 2,
    stats: { todo: 2, mine: 1, triaging: 0 },
    meta: {
      canManageTeam: false,
      canAct: true,
      tabs: [
        { key: "todo", label: "待办" },
        { key: "all", label: "全部" },
      ],
    },
    ...over,
  };
}

function openInbox(
  address = "/inbox",
  shell: ShellData = { user: {}, activeTeamType: "general" },
  slots: InboxSlots = inboxSlots,
) {
  window.history.replaceState(null, "", address);
  render(
    <ShellDataContext.Provider value={shell}>
      <MemoryRouter initialEntries={[address]}>
        <Routes>
          <Route path="inbox" element={<InboxPage slots={slots} />} />
          <Route path="*" element={<Where />} />
        </Routes>
      </MemoryRouter>
    </ShellDataContext.Provider>,
  );
}

// Timers of 0 ms (the next-tick loads) run on every flush.
const flush = (ms = 0) => flushTimers(ms, { nextTick: true });

const listRequests = () => requests.filter((r) => r.path.startsWith("/api/inbox?"));
const query = (path: string) => new URLSearchParams(path.slice(path.indexOf("?") + 1));

describe("inbox page", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    localStorage.clear();
    document.cookie = "tessaline-lang=zh; Path=/";
    requests = [];
    listHandler = () => jsonResponse(reply());
    detailHandler = () => jsonResponse({ item: { id: "m1", subject: "First", isRead: false }, timeline: [] });
    patchHandler = () => jsonResponse({ success: true });
    relabelHandler = () => {
      throw new TypeError("Failed to fetch");
    };
    vi.stubGlobal(
      "fetch",
      vi.fn(async (path: string, init?: RequestInit) => {
        const method = init?.method ?? "GET";
        requests.push({ path, method, body: init?.body ? JSON.parse(String(init.body)) : undefined });
        if (path.startsWith("/api/inbox?")) return listHandler(path, init);
        if (path.startsWith("/api/inbox/")) return detailHandler(path, init);
        if (path === "/api/emails") return patchHandler(path, init);
        if (path.startsWith("/api/onboarding/labels/relabel-untagged")) return relabelHandler(path, init);
        throw new TypeError("Failed to fetch");
      }),
    );
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it("starts a member who never chose with only mine, a manager without, and keeps a stored 0", async () => {
    openInbox();
    await flush();
    await flush();
    expect(query(listRequests().at(-1)!.path).get("owner")).toBe("me");
    cleanup();

    requests = [];
    listHandler = () => jsonResponse(reply({ meta: { canManageTeam: true } }));
    openInbox();
    await flush();
    await flush();
    expect(listRequests()).toHaveLength(1);
    expect(query(listRequests()[0]!.path).get("owner")).toBe(null);
    cleanup();

    requests = [];
    localStorage.setItem("inbox.onlyMine", "0");
    listHandler = () => jsonResponse(reply());
    openInbox();
    await flush();
    await flush();
    expect(listRequests().every((r) => query(r.path).get("owner") === null)).toBe(true);
  });

  // A tab's answer may come from the page's response cache, made before the last one: the sync line
  // follows the freshest health seen, and changes only while the pointer is off the list.
  it("shows the freshest sync health, and keeps the line still while the pointer is over the list", async () => {
    localStorage.setItem("inbox.onlyMine", "0");
    const failing = (checkedAt: string) => ({
      ok: false,
      problems: [{ email: "ann@example.com", reason: "同步出错" }],
      checkedAt,
    });
    const fine = (checkedAt: string) => ({ ok: true, problems: [], checkedAt });
    let health: object = failing("2026-12-28T10:00:10.000Z");
    listHandler = () => jsonResponse(reply({ syncHealth: health }));
    openInbox();
    await flush();
    await flush();
    expect(screen.getByTestId("sync-alert").textContent).toContain("邮箱 ann@example.com 同步出错");

    // The all tab's answer was stored before the failure: it does not take the line away.
    health = fine("2026-12-28T10:00:00.000Z");
    fireEvent.click(screen.getByRole("tab", { name: /全部/ }));
    await flush();
    await flush();
    expect(screen.queryByTestId("sync-alert")).not.toBeNull();

    // A fresh answer says the mailbox is fine: the line goes once the pointer leaves the list.
    const list = screen.getByTestId("inbox-list");
    fireEvent.pointerMove(list, { clientY: 10 });
    health = fine("2026-12-28T10:01:00.000Z");
    fireEvent.click(screen.getByRole("button", { name: "刷新" }));
    await flush();
    await flush();
    expect(screen.queryByTestId("sync-alert")).not.toBeNull();
    fireEvent.pointerLeave(list);
    await flush();
    expect(screen.queryByTestId("sync-alert")).toBeNull();
  });

  it("switches to triaging by itself when there is nothing to do", async () => {
    localStorage.setItem("inbox.onlyMine", "0");
    listHandler = () => jsonResponse(reply({ stats: { todo: 0, mine: 0, triaging: 4 } }));
    openInbox();
    await flush();
    await flush();
    expect(query(listRequests().at(-1)!.path).get("tab")).toBe("triaging");
    expect(window.location.search).toContain("tab=triaging");
  });

  it("leaves another page's history entry alone when its view changes after a quick back or forward step", async () => {
    localStorage.setItem("inbox.onlyMine", "0");
    listHandler = () => jsonResponse(reply({ stats: { todo: 0, mine: 0, triaging: 4 } }));
    openInbox();
    // The browser is already on the labels page's entry; the router has not shown it yet.
    window.history.pushState({ idx: 1, key: "labels" }, "", "/email-labels");
    await flush();
    await flush();
    expect(query(listRequests().at(-1)!.path).get("tab")).toBe("triaging");
    expect(window.location.pathname + window.location.search).toBe("/email-labels");
    expect(window.history.state).toEqual({ idx: 1, key: "labels" });
  });

  it("marks a mail read after two seconds, not before, and puts the dot back when that fails", async () => {
    localStorage.setItem("inbox.onlyMine", "0");
    patchHandler = () => jsonResponse({ error: "no" }, 500);
    openInbox("/inbox?tab=todo");
    await flush();
    fireEvent.click(screen.getByText("First"));
    await flush(1999);
    expect(requests.filter((r) => r.method === "PATCH")).toHaveLength(0);
    await flush(1);
    expect(requests.filter((r) => r.method === "PATCH").map((r) => r.body)).toEqual([{ id: "m1", isRead: true }]);
    await flush();
    expect(screen.getAllByTestId("unread-dot")).toHaveLength(1);

    // A failed mark is not tried again while the mail stays selected.
    await flush(2500);
    expect(requests.filter((r) => r.method === "PATCH")).toHaveLength(1);
  });

  it("leaves a mail unread when the selection moves on within two seconds", async () => {
    localStorage.setItem("inbox.onlyMine", "0");
    listHandler = () =>
      jsonResponse(
        reply({
          items: [
            { id: "m1", subject: "First", isRead: false },
            { id: "m2", subject: "Second", isRead: false },
          ],
        }),
      );
    openInbox("/inbox?tab=todo");
    await flush();
    fireEvent.click(screen.getByText("First"));
    await flush(1000);
    fireEvent.click(screen.getByText("Second"));
    await flush(1500);
    expect(requests.filter((r) => r.method === "PATCH")).toHaveLength(0);
    await flush(500);
    expect(requests.filter((r) => r.method === "PATCH").map((r) => r.body)).toEqual([{ id: "m2", isRead: true }]);
  });

  it("sends a link's mail it cannot place to the open-by-reference page, unless the space was resolved", async () => {
    listHandler = () => jsonResponse(reply({ focus: null }));
    openInbox("/inbox?focus=abc");
    await flush();
    await flush();
    expect(query(listRequests()[0]!.path).get("focus")).toBe("abc");
    expect(screen.getByTestId("where").textContent).toBe("/open/mail/abc");
    cleanup();

    openInbox("/inbox?focus=abc&workspace=resolved");
    await flush();
    await flush();
    expect(screen.getByText("没找到链接里的邮件，可能已被删除")).toBeTruthy();
  });

  it("writes the list's, the detail's and the timeline's times in one form of the page's language", async () => {
    vi.setSystemTime(new Date(2026, 11, 19, 9, 0));
    const received = new Date(2026, 11, 18, 7, 51).toISOString();
    const handled = new Date(2026, 11, 18, 8, 2).toISOString();
    listHandler = () => jsonResponse(reply({ items: [{ id: "m1", subject: "First", isRead: true, receivedAt: received }] }));
    detailHandler = () =>
      jsonResponse({
        item: { id: "m1", subject: "First", isRead: true, receivedAt: received },
        timeline: [{ id: "e1", at: handled, kind: "event", actor: "AI", title: "待办" }],
      });
    for (const [language, list, detail, timeline] of [
      ["zh", "12月18日 07:51", "2026年12月18日 07:51", "2026年12月18日 08:02"],
      ["en", "Dec 18, 7:51 AM", "Dec 18, 2026, 7:51 AM", "Dec 18, 2026, 8:02 AM"],
    ]) {
      document.cookie = `tessaline-lang=${language}; Path=/`;
      openInbox("/inbox?tab=todo");
      await flush();
      fireEvent.click(screen.getByText("First"));
      await flush();
      const page = document.body.textContent!.replace(/\u202f/g, " ");
      for (const shown of [list, detail, timeline]) expect(page, language).toContain(shown);
      expect(page, language).not.toMatch(/\d{1,2}\/\d{1,2}\/\d{4}|:\d\d:\d\d/);
      cleanup();
    }
  });

  // The verdict and the history's steps come from the back end in the page's language.
  it("reads the open mail and the list again after a change of language, and shows the mail in the new one", async () => {
    localStorage.setItem("inbox.onlyMine", "0");
    const inLanguage = () => (document.cookie.includes("tessaline-lang=en") ? "en" : "zh");
    detailHandler = () =>
      jsonResponse({
        item: { id: "m1", subject: "First", isRead: true },
        timeline: [
          { id: "received", at: "2026-12-18T07:51:00.000Z", kind: "event", actor: inLanguage() === "en" ? "System" : "系统",
            title: inLanguage() === "en" ? "Received" : "收到邮件" },
        ],
      });
    function ToEnglish() {
      const { setLanguage } = useLanguage();
      return <button onClick={() => setLanguage("en")}>to English</button>;
    }
    window.history.replaceState(null, "", "/inbox?tab=todo");
    render(
      <LanguageProvider>
        <ShellDataContext.Provider value={{ user: {}, activeTeamType: "general" }}>
          <MemoryRouter initialEntries={["/inbox?tab=todo"]}>
            <ToEnglish />
            <Routes>
              <Route path="inbox" element={<InboxPage slots={inboxSlots} />} />
            </Routes>
          </MemoryRouter>
        </ShellDataContext.Provider>
      </LanguageProvider>,
    );
    await flush();
    fireEvent.click(screen.getByText("First"));
    await flush();
    expect(document.body.textContent).toContain("收到邮件");
    const before = { list: listRequests().length, detail: requests.filter((r) => r.path.startsWith("/api/inbox/m1")).length };

    fireEvent.click(screen.getByText("to English"));
    await flush();
    await flush();
    expect(listRequests().length).toBe(before.list + 1);
    expect(requests.filter((r) => r.path.startsWith("/api/inbox/m1")).length).toBe(before.detail + 1);
    expect(document.body.textContent).toContain("Received");
    expect(document.body.textContent).not.toContain("收到邮件");

    // Nothing is read again while the language stays.
    await flush();
    expect(listRequests().length).toBe(before.list + 1);
  });

  it("colours each row's edge by the mail's importance, one colour per level", async () => {
    const levels = ["urgent", "high", "medium", "low"];
    listHandler = () =>
      jsonResponse(reply({ items: [...levels, null].map((importance, i) => ({ id: `m${i}`, subject: `S${i}`, importance })) }));
    openInbox("/inbox?tab=todo");
    await flush();
    const edge = (row: Element) => [...row.classList].filter((c) => c.startsWith("border-l-")).join(" ");
    const rows = screen.getAllByRole("row");
    const edges = rows.map(edge);
    expect(rows.map((row) => row.getAttribute("data-importance"))).toEqual([...levels, null]);
    expect(new Set(edges).size).toBe(5);
    expect(edges[4]).toContain("border-l-transparent");
  });

  it("is one tab stop the arrows walk, with Enter opening the focused row", async () => {
    listHandler = () =>
      jsonResponse(reply({ items: [1, 2, 3].map((i) => ({ id: `m${i}`, subject: `S${i}`, isRead: true, hasAttachments: true })) }));
    openInbox("/inbox?tab=all");
    await flush();
    const rows = () => screen.getAllByRole("row");
    // Only one row is reached by Tab; the ticks and the row's own buttons are not stops.
    expect(rows().map((row) => row.tabIndex)).toEqual([0, -1, -1]);
    const grid = screen.getByRole("grid");
    const stops = [...grid.querySelectorAll<HTMLElement>("button, input, [tabindex]")].filter((e) => e.tabIndex >= 0);
    expect(stops).toEqual([rows()[0]]);
    rows()[0]!.focus();
    fireEvent.keyDown(rows()[0]!, { key: "Enter" });
    await flush();
    expect(requests.some((r) => r.path === "/api/inbox/m1")).toBe(true);
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    await flush();
    expect(document.activeElement?.getAttribute("data-mail-id")).toBe("m2");
    expect(rows().map((row) => row.tabIndex)).toEqual([-1, 0, -1]);
    expect(requests.some((r) => r.path === "/api/inbox/m2")).toBe(true);
  });

  it("draws a j step's selection first and the open mail in the next task, whose actions act on the mail shown", async () => {
    localStorage.setItem("inbox.onlyMine", "0");
    listHandler = () =>
      jsonResponse(reply({ items: [1, 2, 3].map((i) => ({ id: `m${i}`, subject: `S${i}`, isRead: true })) }));
    detailHandler = (path) => {
      const id = path.slice("/api/inbox/".length);
      return jsonResponse({ item: { id, subject: `S${id.slice(1)}`, isRead: true }, timeline: [] });
    };
    // The pane's widgets tell each time the pane draws them, and for which mail.
    const drawn: string[] = [];
    const AppCards = ({ item }: { item: InboxItem }) => {
      drawn.push(item.id);
      return null;
    };
    openInbox("/inbox?tab=all", undefined, { ...inboxSlots, appCards: AppCards });
    await flush();
    fireEvent.click(screen.getByText("S1"));
    await flush();
    const heading = () => screen.getByTestId("inbox-detail").querySelector("h2")!.textContent;
    expect(heading()).toBe("S1");
    const selectedRow = () => screen.getAllByRole("row").find((row) => row.getAttribute("aria-selected") === "true");

    drawn.length = 0;
    requests = [];
    fireEvent.keyDown(window, { key: "j" });
    expect(selectedRow()?.dataset.mailId).toBe("m2");
    expect(heading()).toBe("S1");
    expect(drawn).toEqual([]);
    expect(requests).toEqual([]);
    // Until the pane follows, its actions are the shown mail's.
    fireEvent.click(screen.getByRole("button", { name: "标为未读" }));
    await flush();
    expect(heading()).toBe("S2");
    expect(drawn.at(-1)).toBe("m2");
    expect(requests.filter((r) => r.method === "PATCH").map((r) => r.body)).toEqual([{ id: "m1", isRead: false }]);
    expect(requests.some((r) => r.path === "/api/inbox/m2")).toBe(true);
  });

  it("opens a focused mail the list has", async () => {
    listHandler = () => jsonResponse(reply({ focus: { emailId: "m2", runId: null } }));
    openInbox("/inbox?focus=m2");
    await flush();
    await flush();
    expect(requests.some((r) => r.path === "/api/inbox/m2")).toBe(true);
  });

  it("drops a reply that arrives after a newer load started", async () => {
    localStorage.setItem("inbox.onlyMine", "0");
    let release: (r: Response) => void = () => {};
    listHandler = (path) =>
      query(path).get("tab") === "todo" && listRequests().length === 1
        ? new Promise<Response>((resolve) => (release = resolve))
        : jsonResponse(reply({ items: [{ id: "n1", subject: "Newer", isRead: true }] }));
    openInbox("/inbox?tab=todo");
    await flush();
    fireEvent.click(screen.getByRole("tab", { name: /全部/ }));
    await flush();
    await flush();
    release(jsonResponse(reply({ items: [{ id: "o1", subject: "Older", isRead: true }] })));
    await flush();
    expect(screen.getByText("Newer")).toBeTruthy();
    expect(screen.queryByText("Older")).toBeNull();
  });

  it("shows no row of the tab it left while the chosen tab's list comes", async () => {
    localStorage.setItem("inbox.onlyMine", "0");
    let release: (r: Response) => void = () => {};
    listHandler = (path) =>
      query(path).get("tab") === "all"
        ? new Promise<Response>((resolve) => (release = resolve))
        : jsonResponse(reply({ items: [{ id: "t1", subject: "Waiting to triage", isRead: true }] }));
    openInbox("/inbox?tab=todo");
    await flush();
    expect(screen.getByText("Waiting to triage")).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: /全部/ }));
    await flush();
    // Under "全部" the old tab's row would open a mail that leaves the screen once the list comes.
    expect(screen.queryByText("Waiting to triage")).toBeNull();
    release(jsonResponse(reply({ items: [{ id: "a1", subject: "Everything", isRead: true }] })));
    await flush();
    expect(screen.getByText("Everything")).toBeTruthy();
  });

  it("reloads every minute and once for a burst of change events, after the push delay", async () => {
    localStorage.setItem("inbox.onlyMine", "0");
    openInbox("/inbox?tab=todo", { user: {}, inboxPushDelayMs: 1000 });
    await flush();
    const before = listRequests().length;
    act(() => {
      for (let i = 0; i < 5; i++) window.dispatchEvent(new Event("corvane:inbox-changed"));
    });
    await flush(999);
    expect(listRequests()).toHaveLength(before);
    await flush(1);
    expect(listRequests()).toHaveLength(before + 1);
    await flush(60_000);
    expect(listRequests()).toHaveLength(before + 2);
  });

  it("asks for the next page again when a scroll came during a reload, or a reload cut it short", async () => {
    localStorage.setItem("inbox.onlyMine", "0");
    const held: (() => void)[] = [];
    let hold = false;
    listHandler = (path) => {
      const offset = Number(query(path).get("offset"));
      const count = Math.min(Number(query(path).get("limit")), 500 - offset);
      const items = Array.from({ length: count }, (_, i) => ({ id: `m${offset + i}`, subject: `Mail ${offset + i}`, isRead: true }));
      const answer = jsonResponse(reply({ items, total: 500, nextOffset: offset + count }));
      return hold ? new Promise<Response>((resolve) => held.push(() => resolve(answer))) : answer;
    };
    const asked = (offset: number) => listRequests().filter((r) => query(r.path).get("offset") === String(offset)).length;
    openInbox("/inbox?tab=todo");
    await flush();
    await flush();
    expect(asked(50)).toBe(0);

    // Scrolled to the end while a reload runs: the next page is asked for once it has answered.
    hold = true;
    fireEvent.click(screen.getByRole("button", { name: "刷新" }));
    await flush();
    fireEvent.scroll(screen.getByTestId("inbox-list"));
    await flush();
    expect(asked(50)).toBe(0);
    hold = false;
    held.shift()!();
    await flush();
    await flush();
    expect(asked(50)).toBe(1);
    await flush();

    // The next page is under way when a reload replaces it: it is asked for again.
    hold = true;
    fireEvent.scroll(screen.getByTestId("inbox-list"));
    await flush();
    expect(asked(100)).toBe(1);
    hold = false;
    fireEvent.click(screen.getByRole("button", { name: "刷新" }));
    await flush();
    await flush();
    expect(asked(100)).toBe(2);
    // The cut-short answer, arriving late, changes nothing.
    held.shift()!();
    await flush();
    expect(screen.getByRole("button", { name: "加载更多（还有 350 件）" })).toBeTruthy();
  });

  it("keeps the last list with the failure's text when a reload fails", async () => {
    localStorage.setItem("inbox.onlyMine", "0");
    openInbox("/inbox?tab=todo");
    await flush();
    listHandler = () => jsonResponse({ error: "网关出错了" }, 502);
    fireEvent.click(screen.getByRole("button", { name: "刷新" }));
    await flush();
    expect(screen.getByText("网关出错了")).toBeTruthy();
    expect(screen.getByText("First")).toBeTruthy();
  });

  it("hosts the untagged bar on the untagged filter for users who may act, anew for each view", async () => {
    localStorage.setItem("inbox.onlyMine", "0");
    const untagged = (canAct: boolean) =>
      jsonResponse(reply({ labelCounts: [{ label: "__none__", count: 3 }, { label: "a", count: 1 }], meta: { canAct, tabs: [] } }));
    listHandler = () => untagged(false);
    openInbox("/inbox?tab=all&label=__none__");
    await flush();
    expect(screen.queryByTestId("untagged-bar")).toBeNull();
    cleanup();

    listHandler = () => untagged(true);
    openInbox("/inbox?tab=all&label=a");
    await flush();
    expect(screen.queryByTestId("untagged-bar")).toBeNull();
    cleanup();

    let release: (r: Response) => void = () => {};
    relabelHandler = () => new Promise<Response>((resolve) => (release = resolve));
    openInbox("/inbox?tab=all&label=__none__");
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "批量补打 3 封" }));
    await flush();
    const sent = requests.filter((r) => r.path.startsWith("/api/onboarding/"));
    expect(sent.map((r) => [r.path, r.method, r.body])).toEqual([
      ["/api/onboarding/labels/relabel-untagged", "POST", { cursor: null, inbox: "label=__none__&tab=all" }],
    ]);
    const loads = listRequests().length;
    release(jsonResponse({ processed: 3, updated: 3, counts: { a: 3 }, waitIds: [], nextCursor: "m3", done: true }));
    await flush();
    await flush();
    expect(screen.getByTestId("untagged-bar").textContent).toContain("补上 3 封");
    expect(listRequests().length).toBeGreaterThan(loads);

    // Another search is another view: a new bar, idle.
    fireEvent.change(screen.getByRole("searchbox", { name: "搜主题、发件人、正文或编号" }), { target: { value: "bob" } });
    await flush(300);
    await flush();
    expect(screen.getByRole("button", { name: "批量补打 3 封" })).toBeTruthy();
  });
});
