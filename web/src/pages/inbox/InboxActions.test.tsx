import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter, Route, Routes } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ConfirmDialog } from "../../frame/ConfirmDialog";
import { type ShellData, ShellDataContext } from "../../frame/shellData";
import { Toasts } from "../../frame/Toasts";
import { flushTimers, jsonResponse } from "../../testing/fakeShell";
import { InboxPage } from "./InboxPage";
import { type InboxSlots, inboxSlots } from "./slots";
import type { InboxItem, InboxReply } from "./listState";

type Handler = (path: string, init?: RequestInit) => Response | Promise<Response>;
let routes: Record<string, Handler>;
let requests: { path: string; method: string; body?: unknown }[];
const unsupported = () => jsonResponse({ error: "桌面版暂不支持这个功能" }, 501);

const mail = (n: number, over: Partial<InboxItem> = {}): InboxItem => ({
  id: `m${n}`,
  subject: `Mail ${n}`,
  isRead: true,
  handlingState: "triaging",
  ...over,
});

function reply(over: Partial<InboxReply> = {}): InboxReply {
  const items = [1, 2, 3, 4, 5].map((n) => mail(n));
  return {
    items,
    total: 5,
    nextOffset: 5,
    stats: { todo: 4, mine: 1, triaging: 10 },
    meta: {
      canManageTeam: true,
      canAct: true,
      tabs: [
        { key: "todo", label: "待办" },
        { key: "triaging", label: "待判定" },
        { key: "all", label: "全部" },
      ],
    },
    ...over,
  };
}

function route(path: string, method: string): Handler {
  const key = `${method} ${path.split("?")[0]}`;
  for (const [pattern, handler] of Object.entries(routes)) {
    if (pattern === key) return handler;
  }
  return () => jsonResponse({ error: "no route" }, 404);
}

function openInbox(address: string, slots: InboxSlots = inboxSlots) {
  window.history.replaceState(null, "", address);
  const shell: ShellData = { user: {}, activeTeamType: "general" };
  render(
    <ShellDataContext.Provider value={shell}>
      <MemoryRouter initialEntries={[address]}>
        <Routes>
          <Route path="inbox" element={<InboxPage slots={slots} />} />
        </Routes>
      </MemoryRouter>
      <Toasts dismissLabel="关闭" />
      <ConfirmDialog />
    </ShellDataContext.Provider>,
  );
}

const flush = (ms = 0) => flushTimers(ms, { nextTick: true });

const tabCount = (name: string) => screen.getByRole("tab", { name: new RegExp(name) }).textContent;

describe("inbox actions", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    localStorage.clear();
    localStorage.setItem("inbox.onlyMine", "0");
    document.cookie = "tessaline-lang=zh; Path=/";
    requests = [];
    routes = {
      "GET /api/inbox": () => jsonResponse(reply()),
      "GET /api/inbox/suggested-senders": () =>
        jsonResponse({ senders: [], total: 0, scanned: 0, senderCount: 0, capped: false }),
      "DELETE /api/emails/m1": () => jsonResponse({ notice: "邮件已删除" }),
      "DELETE /api/emails/m2": () => jsonResponse({ notice: "邮件已删除" }),
      "DELETE /api/emails/m3": () => jsonResponse({ notice: "邮件已删除" }),
      "POST /api/emails/m1/share": unsupported,
      "PATCH /api/alerts": unsupported,
      "POST /api/mail-workflows/w1/reassign": unsupported,
      "POST /api/emails/m1/body": () => jsonResponse({ body: "hello", html: null }),
      "GET /api/inbox/m1": () => jsonResponse({ item: mail(1), timeline: [], permissions: { canAct: true, canManageTeam: true } }),
    };
    vi.stubGlobal(
      "fetch",
      vi.fn(async (path: string, init?: RequestInit) => {
        const method = init?.method ?? "GET";
        requests.push({ path, method, body: init?.body ? JSON.parse(String(init.body)) : undefined });
        return route(path, method)(path, init);
      }),
    );
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it("deletes three ticked mails in turn after asking, lowers the tab count by three and keeps them out of a reload", async () => {
    openInbox("/inbox?tab=triaging");
    await flush();
    expect(tabCount("待判定")).toContain("10");
    const ticks = screen.getAllByTestId("row-tick");
    fireEvent.click(ticks[0]!);
    fireEvent.click(ticks[2]!, { shiftKey: true });
    expect(screen.getByTestId("batch-bar").textContent).toContain("已选 3 封");
    fireEvent.click(within(screen.getByTestId("batch-bar")).getByText("删除"));
    await flush();
    const dialog = screen.getByRole("alertdialog");
    expect(dialog.textContent).toContain("确定删除选中的 3 封邮件吗？30 天内可在“已删除”中恢复。");
    fireEvent.click(within(dialog).getByText("删除"));
    await flush();
    expect(requests.filter((r) => r.method === "DELETE").map((r) => r.path)).toEqual([
      "/api/emails/m1",
      "/api/emails/m2",
      "/api/emails/m3",
    ]);
    expect(tabCount("待判定")).toContain("7");
    expect(screen.getByTestId("undo-banner").textContent).toContain("已删除 3 封，30 天内可恢复");
    expect(screen.queryByText("Mail 1")).toBeNull();

    // The back end still lists them (and counts 10) a few seconds later: they stay out.
    const before = requests.filter((r) => r.path.startsWith("/api/inbox?")).length;
    await flush(3_000);
    expect(requests.filter((r) => r.path.startsWith("/api/inbox?")).length).toBeGreaterThan(before);
    expect(screen.queryByText("Mail 2")).toBeNull();
    expect(screen.getByText("Mail 4")).toBeTruthy();
    expect(tabCount("待判定")).toContain("7");
    // The undo banner lasts ten seconds.
    await flush(7_100);
    expect(screen.queryByTestId("undo-banner")).toBeNull();
  });

  it("says a mail is gone only when someone else took it, and not on the next tab", async () => {
    const gone = "这封邮件找不到了，可能已被删除";
    openInbox("/inbox?tab=triaging");
    await flush();
    fireEvent.click(screen.getByText("Mail 1"));
    await flush();
    expect(requests.some((r) => r.path === "/api/inbox/m1")).toBe(true);
    // Deleted here while it is open: its detail now answers 404, which is no news.
    routes["GET /api/inbox/m1"] = () => jsonResponse({ error: "not found" }, 404);
    fireEvent.click(screen.getAllByTestId("row-tick")[0]!);
    fireEvent.click(within(screen.getByTestId("batch-bar")).getByText("删除"));
    await flush(3_000);
    expect(requests.filter((r) => r.path === "/api/inbox/m1").length).toBeGreaterThan(1);
    expect(screen.queryByText(gone)).toBeNull();

    // Gone from elsewhere: said once, and gone with the tab.
    routes["GET /api/inbox/m2"] = () => jsonResponse({ error: "not found" }, 404);
    fireEvent.click(screen.getByText("Mail 2"));
    await flush();
    expect(screen.getByText(gone)).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: /全部/ }));
    await flush();
    expect(screen.queryByText(gone)).toBeNull();
  });

  it("restores deleted mails one by one from the undo banner", async () => {
    routes["POST /api/emails/m1/restore"] = () => jsonResponse({ notice: "邮件已恢复到收件箱" });
    routes["POST /api/emails/m2/restore"] = () => jsonResponse({ error: "已经彻底删除" }, 410);
    openInbox("/inbox?tab=triaging");
    await flush();
    const ticks = screen.getAllByTestId("row-tick");
    fireEvent.click(ticks[0]!);
    fireEvent.click(ticks[1]!);
    fireEvent.click(within(screen.getByTestId("batch-bar")).getByText("删除"));
    await flush();
    fireEvent.click(within(screen.getByRole("alertdialog")).getByText("删除"));
    await flush();
    fireEvent.click(within(screen.getByTestId("undo-banner")).getByText("撤销"));
    await flush();
    expect(requests.filter((r) => r.path.endsWith("/restore")).map((r) => r.path)).toEqual([
      "/api/emails/m1/restore",
      "/api/emails/m2/restore",
    ]);
    expect(screen.getByText("已撤销 1 封，1 封没办成（已经彻底删除）")).toBeTruthy();
    // The restored mail is allowed back by the next reload; the other stays out.
    await flush(3_000);
    expect(screen.getByText("Mail 1")).toBeTruthy();
    expect(screen.queryByText("Mail 2")).toBeNull();
  });

  it("warns at the 101st tick and keeps 100", async () => {
    const many = Array.from({ length: 101 }, (_, i) => mail(i + 1));
    routes["GET /api/inbox"] = () => jsonResponse(reply({ items: many, total: 101, nextOffset: 101 }));
    openInbox("/inbox?tab=all");
    await flush();
    fireEvent.click(screen.getAllByTestId("row-tick")[0]!);
    fireEvent.click(within(screen.getByTestId("batch-bar")).getByText("全选"));
    expect(screen.getByTestId("batch-bar").textContent).toContain("已选 100 封");
    // The list draws only the rows in view: scroll to its end, then tick the 101st.
    const list = screen.getByTestId("inbox-list");
    Object.defineProperty(list, "scrollTop", { value: 101 * 84, configurable: true });
    fireEvent.scroll(list);
    await flush();
    fireEvent.click(screen.getByLabelText("选择 Mail 101"));
    await flush();
    expect(screen.getByTestId("batch-bar").textContent).toContain("已选 100 封");
    expect((screen.getByLabelText("选择 Mail 101") as HTMLInputElement).checked).toBe(false);
    expect(screen.getByText("一次最多选 100 封，先处理完这批再选")).toBeTruthy();
  });

  it("shows the sender view's empty text in the triaging tab", async () => {
    routes["GET /api/inbox"] = () =>
      jsonResponse(
        reply({
          suggestedTotal: 1,
          items: [mail(1, { ai: { actionType: "fyi" }, importance: "low" }), mail(2)],
        }),
      );
    openInbox("/inbox?tab=triaging");
    await flush();
    expect(screen.getByTestId("suggestion-bar").textContent).toContain("AI 建议 1 封无需处理");
    fireEvent.click(screen.getByText("按发件人整理"));
    await flush();
    expect(requests.some((r) => r.path.startsWith("/api/inbox/suggested-senders"))).toBe(true);
    expect(screen.getByText("这个范围里没有 AI 建议无需处理的邮件了。")).toBeTruthy();
  });

  it("shows the router's 501 text when sharing", async () => {
    openInbox("/inbox?tab=triaging");
    await flush();
    fireEvent.click(screen.getByText("Mail 1"));
    await flush();
    fireEvent.click(screen.getByText("分享"));
    await flush();
    expect(requests.find((r) => r.path === "/api/emails/m1/share")!.body).toEqual({ expiresInDays: 7 });
    expect(screen.getByRole("alert").textContent).toContain("桌面版暂不支持这个功能");
  });

  it("shows the router's 501 text when a widget cancels or reassigns a run", async () => {
    routes["GET /api/inbox/m1"] = () =>
      jsonResponse({
        item: mail(1, { mailWorkflow: { runId: "r1", runType: "assignment", status: "pending", workflowId: "w1" } as InboxItem["mailWorkflow"] }),
        timeline: [],
        permissions: { canAct: true, canManageTeam: true },
      });
    const slots: InboxSlots = {
      ...inboxSlots,
      handlingCard: ({ onCancelRun }) => (
        <button type="button" onClick={() => void onCancelRun("a1", "不办了")}>
          cancel run
        </button>
      ),
      mailWorkflowCard: ({ onReassign, canReassign }) =>
        canReassign ? (
          <button type="button" onClick={() => void onReassign("w1", "r1", "p2")}>
            reassign run
          </button>
        ) : null,
    };
    openInbox("/inbox?tab=triaging", slots);
    await flush();
    fireEvent.click(screen.getByText("Mail 1"));
    await flush();
    fireEvent.click(screen.getByText("cancel run"));
    await flush();
    expect(requests.find((r) => r.path === "/api/alerts")).toMatchObject({
      method: "PATCH",
      body: { alertId: "a1", action: "setStatus", status: "cancelled", note: "不办了" },
    });
    expect(screen.getByRole("alert").textContent).toContain("桌面版暂不支持这个功能");
    fireEvent.click(screen.getByText("reassign run"));
    await flush();
    expect(requests.find((r) => r.path === "/api/mail-workflows/w1/reassign")!.body).toEqual({
      runId: "r1",
      assigneeProfileId: "p2",
      renotify: true,
    });
    expect(screen.getByRole("alert").textContent).toContain("桌面版暂不支持这个功能");
  });

  it("opens the composer of a row's reply, reply-all or forward without opening the mail, and reloads after a send", async () => {
    const opened: string[] = [];
    const slots: InboxSlots = {
      ...inboxSlots,
      quickCompose: ({ emailId, mode, onDone }) => {
        opened.push(`${emailId} ${mode}`);
        return (
          <button type="button" onClick={() => onDone(true)}>
            sent it
          </button>
        );
      },
    };
    openInbox("/inbox?tab=triaging", slots);
    await flush();
    const row = screen.getByText("Mail 2").closest("[data-mail-id]") as HTMLElement;
    fireEvent.click(within(row).getByLabelText("回复全部"));
    await flush();
    expect(opened.at(-1)).toBe("m2 reply_all");
    expect(requests.some((r) => r.path === "/api/inbox/m2")).toBe(false);
    const lists = requests.filter((r) => r.method === "GET" && r.path.split("?")[0] === "/api/inbox").length;
    fireEvent.click(screen.getByText("sent it"));
    await flush();
    expect(screen.queryByText("sent it")).toBeNull();
    expect(requests.filter((r) => r.method === "GET" && r.path.split("?")[0] === "/api/inbox").length).toBeGreaterThan(lists);
    fireEvent.click(within(row).getByLabelText("转发"));
    await flush();
    expect(opened.at(-1)).toBe("m2 forward");
  });

  it("marks everything read and says how many", async () => {
    let marked = 3;
    routes["POST /api/inbox/read-all"] = () => jsonResponse({ marked });
    openInbox("/inbox?tab=triaging");
    await flush();
    fireEvent.click(screen.getByText("全部标为已读"));
    await flush();
    expect(requests.find((r) => r.path === "/api/inbox/read-all")!.body).toEqual({});
    expect(screen.getByText("已把 3 封标为已读")).toBeTruthy();
    marked = 0;
    fireEvent.click(screen.getByText("全部标为已读"));
    await flush();
    expect(screen.getByText("没有未读邮件")).toBeTruthy();
  });
});
