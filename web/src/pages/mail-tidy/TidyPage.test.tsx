import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ConfirmDialog } from "../../frame/ConfirmDialog";
import { type ShellData, ShellDataContext } from "../../frame/shellData";
import { LanguageProvider } from "../../i18n/LanguageProvider";
import { flushTimers, jsonResponse } from "../../testing/fakeShell";
import { TidyPage, tidyDismissedKey } from "./TidyPage";

type Handler = (body: Record<string, unknown> | undefined, path: string) => Response | Promise<Response>;

let routes: Record<string, Handler>;
let requests: { path: string; method: string; body?: Record<string, unknown> }[];

const runningJob = {
  id: "j1",
  state: "running",
  phase: "relabel",
  steps: ["relabel"],
  total: 10,
  processed: 2,
  counters: {},
  failedCount: 0,
  failedIds: [],
  changedIds: [],
  note: null,
  createdAt: "2026-12-19T08:00:00.000Z",
  finishedAt: null,
  groupProgress: null,
};
const doneJob = { ...runningJob, state: "done", phase: "done", processed: 10, finishedAt: "2026-12-19T08:10:00.000Z", counters: { emails: 10, changed: 3 }, changedIds: ["a", "b", "c"] };

function route(path: string): string {
  return path.split("?")[0]!;
}

function openPage(shell: ShellData = { user: {}, canManageTeam: true, spaceKind: "team" }) {
  render(
    <MemoryRouter>
      <ShellDataContext.Provider value={shell}>
        <LanguageProvider>
          <TidyPage />
          <ConfirmDialog />
        </LanguageProvider>
      </ShellDataContext.Provider>
    </MemoryRouter>,
  );
}

const count = (path: string) => requests.filter((r) => route(r.path) === path).length;
const settleAll = () => flushTimers(0, { rounds: 40 });

describe("the mail tidy page", () => {
  beforeEach(() => {
    vi.useFakeTimers({ shouldAdvanceTime: false });
    document.cookie = "tessaline-lang=zh; Path=/";
    window.localStorage.clear();
    requests = [];
    routes = {
      "GET /api/mail-tidy/current": () => jsonResponse({ job: null, sortingEnabled: true }),
      "GET /api/mailboxes": () => jsonResponse({ mailboxes: [{ id: "m1", email: "a@x.test" }, { id: "m2", email: "b@x.test" }] }),
      "GET /api/mail-tidy/estimate": () => jsonResponse({ total: 3, emails: 3, scope: 3, aiEmails: 0 }),
      "GET /api/mail-tidy/remote-count": () => jsonResponse({ missing: 0, unreachable: 0, timedOut: 0, earliest: null }),
      "POST /api/mail-tidy": () => jsonResponse({ job: runningJob }),
    };
    vi.stubGlobal(
      "fetch",
      vi.fn(async (path: string, init?: RequestInit) => {
        const method = init?.method ?? "GET";
        const body = init?.body ? JSON.parse(String(init.body)) : undefined;
        requests.push({ path, method, body });
        const handler = routes[`${method} ${route(path)}`];
        if (!handler) throw new TypeError("Failed to fetch");
        return handler(body, path);
      }),
    );
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it.each([
    ["a member", () => jsonResponse({ error: "只有团队管理者可以整理邮件" }, 403), "只有团队管理者可以整理邮件。"],
    ["smart-inbox off", () => jsonResponse({ job: null, sortingEnabled: false }), "还没启用「智能分类」应用，先在应用中心启用后再来整理。"],
    ["a failed read", () => jsonResponse({ error: "x" }, 500), "读取失败，请稍后重试"],
  ])("shows only a notice for %s", async (_, reply, text) => {
    routes["GET /api/mail-tidy/current"] = reply;
    openPage();
    await settleAll();
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.queryByTestId("tidy-form")).toBeNull();
    await flushTimers(1000);
    expect(count("/api/mail-tidy/estimate")).toBe(0);
  });

  it("asks for one estimate 300 ms after the last change and drops a late older answer", async () => {
    const answers: ((r: Response) => void)[] = [];
    routes["GET /api/mail-tidy/estimate"] = () => new Promise<Response>((resolve) => answers.push(resolve));
    openPage();
    await settleAll();
    await flushTimers(100);
    fireEvent.click(screen.getByRole("button", { name: "最近 90 天" }));
    await flushTimers(200);
    fireEvent.click(screen.getByRole("button", { name: "全部" }));
    // The 30-day note speaks of the 30-day choice only.
    expect(screen.queryByText(/选“最近 30 天”/)).toBeNull();
    await flushTimers(299);
    expect(count("/api/mail-tidy/estimate")).toBe(0);
    await flushTimers(1);
    expect(count("/api/mail-tidy/estimate")).toBe(1);
    expect(requests.find((r) => route(r.path) === "/api/mail-tidy/estimate")!.path).toContain("days=all");

    // Another change while the first answer is out: the first answer arrives last and is dropped.
    fireEvent.click(screen.getByRole("button", { name: "最近 30 天" }));
    expect(screen.getByText(/选“最近 30 天”/)).toBeTruthy();
    await flushTimers(300);
    expect(count("/api/mail-tidy/estimate")).toBe(2);
    await act(async () => answers[1]!(jsonResponse({ total: 7, emails: 7, scope: 7 })));
    await settleAll();
    await act(async () => answers[0]!(jsonResponse({ total: 99, emails: 99, scope: 99 })));
    await settleAll();
    expect(screen.getByTestId("tidy-footer").textContent).toContain("将处理 7 封邮件");
    expect(screen.getByTestId("tidy-footer").textContent).not.toContain("99");
  });

  it("starts without a dialog when nothing goes to AI, and with one that can be declined otherwise", async () => {
    openPage();
    await settleAll();
    await flushTimers(300);
    fireEvent.click(screen.getByRole("button", { name: "开始整理" }));
    await settleAll();
    const starts = () => requests.filter((r) => r.method === "POST" && r.path === "/api/mail-tidy");
    expect(starts()).toHaveLength(1);
    expect(starts()[0]!.body).toEqual({ steps: ["relabel"], days: 30, mailboxIds: [], untaggedOnly: true, confirm: true });
  });

  it("asks before AI work: declining sends nothing, confirming sends confirmCost", async () => {
    routes["GET /api/mail-tidy/estimate"] = () => jsonResponse({ total: 4, emails: 4, scope: 4, aiEmails: 4, analyze: 4 });
    openPage();
    await settleAll();
    fireEvent.click(screen.getByRole("checkbox", { name: /补全 AI 摘要、重要性/ }));
    await flushTimers(300);
    const starts = () => requests.filter((r) => r.method === "POST" && r.path === "/api/mail-tidy");
    fireEvent.click(screen.getByRole("button", { name: "开始整理" }));
    await settleAll();
    expect(screen.getByRole("alertdialog").textContent).toContain("将有 4 封邮件重新交给 AI 分析。");
    fireEvent.keyDown(window, { key: "Escape" });
    await settleAll();
    expect(starts()).toHaveLength(0);

    fireEvent.click(screen.getByRole("button", { name: "开始整理" }));
    await settleAll();
    fireEvent.click(screen.getByRole("button", { name: "开始" }));
    await settleAll();
    expect(starts()).toHaveLength(1);
    expect(starts()[0]!.body).toMatchObject({ steps: ["relabel", "analyze"], confirm: true, confirmCost: true });
  });

  it("a start right after a step is ticked waits for that form's estimate and asks about its AI cost", async () => {
    routes["GET /api/mail-tidy/estimate"] = (_, path) =>
      jsonResponse(path.includes("analyze") ? { total: 5, emails: 5, scope: 7, aiEmails: 2, analyze: 2 } : { total: 5, emails: 5, scope: 7, aiEmails: 0 });
    openPage();
    await settleAll();
    await flushTimers(300);
    const footer = () => screen.getByTestId("tidy-footer").textContent;
    const button = () => screen.getByRole("button", { name: "开始整理" }) as HTMLButtonElement;
    expect(footer()).toContain("将处理 5 封邮件");
    expect(button().disabled).toBe(false);

    // The estimate shown answers the form before the tick: no start goes out on it.
    fireEvent.click(screen.getByRole("checkbox", { name: /补全 AI 摘要、重要性/ }));
    expect(button().disabled).toBe(true);
    expect(footer()).toContain("正在估算…");
    fireEvent.click(button());
    await settleAll();
    const starts = () => requests.filter((r) => r.method === "POST" && r.path === "/api/mail-tidy");
    expect(starts()).toHaveLength(0);
    expect(screen.queryByRole("alertdialog")).toBeNull();

    await flushTimers(300);
    expect(button().disabled).toBe(false);
    fireEvent.click(button());
    await settleAll();
    expect(screen.getByRole("alertdialog").textContent).toContain("将有 2 封邮件重新交给 AI 分析。");
    fireEvent.keyDown(window, { key: "Escape" });
    await settleAll();
  });

  it("polls every 2.5 s while the job runs and stops once it is done; a closed card stays closed", async () => {
    let job: Record<string, unknown> = runningJob;
    routes["GET /api/mail-tidy/current"] = () => jsonResponse({ job, sortingEnabled: true });
    openPage();
    await settleAll();
    expect(screen.getByTestId("tidy-progress").textContent).toContain("已整理 2 / 10 封");
    const reads = () => count("/api/mail-tidy/current");
    expect(reads()).toBe(1);
    await flushTimers(2500);
    expect(reads()).toBe(2);
    job = doneJob;
    await flushTimers(2500);
    expect(reads()).toBe(3);
    await flushTimers(10_000);
    expect(reads()).toBe(3);
    expect(screen.getByTestId("tidy-result").textContent).toBe("范围内共 10 封，分类变了 3 封，失败 0 封");
    expect(screen.getByRole("link", { name: "在收件箱查看分类变化的 3 封邮件" }).getAttribute("href")).toBe("/inbox?tab=all&ids=a%2Cb%2Cc");

    fireEvent.click(screen.getByRole("button", { name: "关闭" }));
    expect(screen.queryByTestId("tidy-finished-card")).toBeNull();
    expect(window.localStorage.getItem(tidyDismissedKey)).toBe("j1");
    // The event of the response cache reloads the job; the card stays closed.
    window.dispatchEvent(new Event("corvane:tidy-changed"));
    await settleAll();
    expect(reads()).toBe(4);
    expect(screen.queryByTestId("tidy-finished-card")).toBeNull();
  });

  it("stops every timer and listener when it goes", async () => {
    routes["GET /api/mail-tidy/current"] = () => jsonResponse({ job: runningJob, sortingEnabled: true });
    openPage();
    await settleAll();
    cleanup();
    const before = requests.length;
    await flushTimers(10_000);
    window.dispatchEvent(new Event("corvane:tidy-changed"));
    await settleAll();
    expect(requests.length).toBe(before);
  });

  it("shows a refused action's text above the cards and keeps the card", async () => {
    routes["GET /api/mail-tidy/current"] = () => jsonResponse({ job: { ...runningJob, state: "paused" }, sortingEnabled: true });
    routes["POST /api/mail-tidy/resume"] = () => jsonResponse({ error: "任务没有暂停" }, 409);
    openPage();
    await settleAll();
    fireEvent.click(screen.getByRole("button", { name: "继续" }));
    await settleAll();
    expect(screen.getByRole("alert").textContent).toBe("任务没有暂停");
    expect(screen.getByTestId("tidy-active-card")).toBeTruthy();
  });
});
