import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type ShellData, ShellDataContext } from "../../frame/shellData";
import { flushTimers, jsonResponse } from "../../testing/fakeShell";
import { work as makeWork } from "../works/worksTesting";
import type { WorkItem } from "../works/workTypes";
import { DashboardPage } from "./DashboardPage";

const uuid = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
// Wednesday 2026-12-16, 10:00 local time.
const now = new Date(2026, 11, 16, 10, 0, 0).getTime();
const at = (days: number) => new Date(now + days * 86_400_000).toISOString();

const work = (n: number, over: Partial<WorkItem> = {}) => makeWork({ id: uuid(n), title: `工作 ${n}`, ...over });

const summaryBody = { todo: 40, overdue: 15, dueSoon: 10, upcoming: 3, anytime: 2, apps: [], plugins: [], triagingEmails: 0, mailboxes: 1, sceneSummaries: [] };

type Handler = (path: string) => Response | Promise<Response>;
let handlers: Record<string, Handler>;
let requests: string[];

function lists(path: string): string {
  const q = new URLSearchParams(path.slice(path.indexOf("?")));
  if (path.startsWith("/api/works/summaries")) return "summaries";
  if (path.startsWith("/api/works/summary")) return "summary";
  return q.get("status") === "done" ? "done" : (q.get("due") ?? "");
}

const flush = (ms = 0) => flushTimers(ms);

function openDashboard(shell: ShellData = { user: { name: "Pia" }, spaceKind: "personal" }) {
  render(
    <ShellDataContext.Provider value={shell}>
      <MemoryRouter initialEntries={["/dashboard"]}>
        <DashboardPage />
      </MemoryRouter>
    </ShellDataContext.Provider>,
  );
}

describe("dashboard", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    vi.setSystemTime(now);
    localStorage.clear();
    document.cookie = "tessaline-lang=zh; Path=/";
    window.innerWidth = 1280;
    requests = [];
    handlers = {
      focus: () => jsonResponse({ items: Array.from({ length: 20 }, (_, i) => work(i + 1, { dueAt: at(-1), overdue: true })) }),
      later: () => jsonResponse({ items: [work(31, { dueAt: at(2.5) }), work(32, { dueAt: at(3) })] }),
      none: () => jsonResponse({ items: [work(41)] }),
      done: () => jsonResponse({ items: [] }),
      summary: () => jsonResponse(summaryBody),
      summaries: () => jsonResponse({ summaries: { [uuid(41)]: "新的摘要" } }),
    };
    vi.stubGlobal("fetch", async (input: RequestInfo | URL) => {
      const path = String(input);
      requests.push(path);
      return handlers[lists(path)]!(path);
    });
  });

  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it("totals a section from the summary, links to all of it, and groups upcoming works by week", async () => {
    openDashboard();
    await flush();
    const focus = screen.getByRole("region", { name: "需要关注" });
    expect(within(focus).getByTestId("section-total").textContent).toBe("25");
    expect(within(focus).getByRole("link", { name: "查看全部 25 项" }).getAttribute("href")).toBe("/works?due=focus");
    expect(within(focus).getAllByTestId("work-row")).toHaveLength(20);
    // Both upcoming works fall in this week (Wednesday to Saturday): no week headings.
    const upcoming = screen.getByRole("region", { name: "稍后到期" });
    expect(within(upcoming).queryByText("本周")).toBeNull();
    expect(within(upcoming).getByTestId("section-total").textContent).toBe("3");
    // The summaries read after the lists replaces the listed work's summary.
    expect(requests.find((p) => p.startsWith("/api/works/summaries"))).toContain(uuid(41));
    expect(screen.getByRole("region", { name: "随时处理" }).textContent).toContain("新的摘要");
  });

  it("shows week headings once the upcoming works fall in two weeks", async () => {
    handlers.later = () => jsonResponse({ items: [work(31, { dueAt: at(2) }), work(32, { dueAt: at(6) })] });
    openDashboard();
    await flush();
    const upcoming = screen.getByRole("region", { name: "稍后到期" });
    expect(within(upcoming).getByText("本周")).toBeTruthy();
    expect(within(upcoming).getByText("下周")).toBeTruthy();
  });

  it("keeps the lists shown when one read of a reload fails, with the error and Retry", async () => {
    openDashboard();
    await flush();
    handlers.none = () => jsonResponse({ error: "网关忙" }, 502);
    handlers.focus = () => jsonResponse({ items: [] });
    window.dispatchEvent(new Event("corvane:works-changed"));
    await flush();
    expect(screen.getByRole("alert").textContent).toContain("网关忙");
    expect(within(screen.getByRole("region", { name: "需要关注" })).getAllByTestId("work-row")).toHaveLength(20);
  });

  it("drops the summaries of a load that a newer one overtook", async () => {
    let release: (r: Response) => void = () => {};
    handlers.summaries = () => new Promise<Response>((resolve) => (release = resolve));
    openDashboard();
    await flush();
    handlers.summaries = () => jsonResponse({ summaries: {} });
    handlers.none = () => jsonResponse({ items: [work(41, { summary: "第二次" })] });
    window.dispatchEvent(new Event("corvane:works-changed"));
    await flush();
    release(jsonResponse({ summaries: { [uuid(41)]: "过时的摘要" } }));
    await flush();
    const anytime = screen.getByRole("region", { name: "随时处理" });
    expect(anytime.textContent).not.toContain("过时的摘要");
  });

  it("narrows to a chosen source: its summary line, its counts and the app in every list request", async () => {
    handlers.summary = () =>
      jsonResponse({
        ...summaryBody,
        apps: [{ appId: "bills", appName: "账单", todo: 2, overdue: 1, dueSoon: 0, upcoming: 1, anytime: 0 }],
        sceneSummaries: [{ appId: "bills", appName: "账单", text: "本月还有 2 张账单要付" }],
      });
    openDashboard();
    await flush();
    expect(screen.queryByTestId("scene-summary")).toBeNull();
    requests = [];
    handlers.focus = () => jsonResponse({ items: [work(1, { appId: "bills", overdue: true })] });
    fireEvent.change(screen.getByLabelText("来源"), { target: { value: "bills" } });
    await flush();
    expect(screen.getByTestId("scene-summary").textContent).toBe("账单 本月还有 2 张账单要付");
    const lists = requests.filter((p) => p.startsWith("/api/works?"));
    expect(lists).toHaveLength(4);
    for (const path of lists) expect(path).toContain("&app=bills&summaries=later");
    expect(within(screen.getByRole("region", { name: "需要关注" })).getByTestId("section-total").textContent).toBe("1");
  });
});
