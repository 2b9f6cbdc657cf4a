import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter, Route, Routes } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ConfirmDialog } from "../../frame/ConfirmDialog";
import { ShellDataContext } from "../../frame/shellData";
import { jsonResponse, settle } from "../../testing/fakeShell";
import { InboxPage } from "../inbox/InboxPage";

type Handler = (path: string, init?: RequestInit) => Response | Promise<Response>;

let handlers: Record<string, Handler>;
let requests: { path: string; method: string; body?: unknown }[];

const day = 86_400_000;
const now = Date.parse("2026-03-10T12:00:00.000Z");

function binRow(id: string, over: Record<string, unknown> = {}) {
  return {
    id,
    subject: `已删 ${id}`,
    senderName: null,
    senderAddress: `${id}@example.com`,
    receivedAt: "2026-03-01T08:00:00.000Z",
    deletedAt: new Date(now - 2 * day).toISOString(),
    deletedBy: "Ann",
    purgeAt: new Date(now + 28 * day - 1000).toISOString(),
    preview: null,
    hasAttachments: false,
    ...over,
  };
}

function inboxReply(canManageTeam: boolean) {
  return {
    items: [],
    total: 0,
    nextOffset: 0,
    stats: {},
    meta: { canManageTeam, canAct: true, tabs: [{ key: "all", label: "全部" }] },
  };
}

function openInbox() {
  window.history.replaceState(null, "", "/inbox?tab=all");
  render(
    <ShellDataContext.Provider value={{ user: {}, activeTeamType: "general" }}>
      <MemoryRouter initialEntries={["/inbox?tab=all"]}>
        <Routes>
          <Route path="inbox" element={<InboxPage />} />
        </Routes>
        <ConfirmDialog />
      </MemoryRouter>
    </ShellDataContext.Provider>,
  );
}

async function flush() {
  await act(async () => {
    vi.advanceTimersByTime(0);
    await settle(30);
    vi.advanceTimersByTime(0);
    await settle(30);
  });
}

async function openBin() {
  openInbox();
  await flush();
  fireEvent.click(screen.getByRole("tab", { name: "已删除" }));
  await flush();
}

const rows = () =>
  within(screen.getByTestId("deleted-list"))
    .queryAllByRole("option")
    .map((b) => b.dataset.mailId);
const selectedRow = () =>
  screen.getByTestId("deleted-list").querySelector("[aria-selected=true]")?.getAttribute("data-mail-id");

describe("deletion bin", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    vi.setSystemTime(now);
    localStorage.clear();
    localStorage.setItem("inbox.onlyMine", "0");
    document.cookie = "tessaline-lang=zh; Path=/";
    requests = [];
    handlers = {
      "GET /api/inbox": () => jsonResponse(inboxReply(true)),
      "GET /api/emails/deleted": () =>
        jsonResponse({ emails: [binRow("a"), binRow("b", { deletedBy: null }), binRow("c")], retentionDays: 30 }),
      "GET /api/emails/deleted/": (path) =>
        jsonResponse({
          email: {
            ...binRow(decodeURIComponent(path.split("/").pop()!)),
            hasAttachments: true,
            bodyHtml: "<p>存下的<b>正文</b></p><script>parent.stolen = 1</script>",
            bodyText: "",
            toRecipients: [{ name: "Ann", address: "ann@example.com" }],
            ccRecipients: [],
            aiSummary: "摘要",
          },
        }),
      "POST /api/emails/": (path) =>
        path.endsWith("/restore")
          ? jsonResponse({ success: true, notice: "邮件已恢复，已移到「已完成」" })
          : jsonResponse({ success: true, notice: "邮件已彻底删除" }),
    };
    vi.stubGlobal(
      "fetch",
      vi.fn(async (path: string, init?: RequestInit) => {
        const method = init?.method ?? "GET";
        requests.push({ path, method, body: init?.body ? JSON.parse(String(init.body)) : undefined });
        const bare = path.split("?")[0]!;
        const key = Object.keys(handlers)
          .filter((k) => `${method} ${bare}`.startsWith(k) && (k.endsWith("/") || `${method} ${bare}` === k))
          .sort((x, y) => y.length - x.length)[0];
        if (!key) throw new TypeError("Failed to fetch");
        return handlers[key]!(path, init);
      }),
    );
  });

  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it("is a tab for team managers only", async () => {
    handlers["GET /api/inbox"] = () => jsonResponse(inboxReply(false));
    openInbox();
    await flush();
    expect(screen.queryByRole("tab", { name: "已删除" })).toBeNull();
    cleanup();

    handlers["GET /api/inbox"] = () => jsonResponse(inboxReply(true));
    await openBin();
    expect(screen.getByRole("tab", { name: "已删除" }).getAttribute("aria-selected")).toBe("true");
    expect(screen.getByRole("tab", { name: /全部/ }).getAttribute("aria-selected")).toBe("false");
    expect(rows()).toEqual(["a", "b", "c"]);
    expect(screen.getAllByText(/^Ann 删除于 .+ · 28 天后自动彻底清除$/)).toHaveLength(2);
    expect(screen.getByText(/^成员 删除于 .+ · 28 天后自动彻底清除$/)).toBeTruthy();

    fireEvent.click(screen.getByRole("tab", { name: /全部/ }));
    expect(screen.queryByTestId("deleted-bin")).toBeNull();
  });

  it("shows the stored body in a frame without scripts or the page's origin", async () => {
    await openBin();
    fireEvent.click(screen.getByText("已删 b"));
    await flush();
    expect(requests.at(-1)!.path).toBe("/api/emails/deleted/b");
    const frame = screen.getByTitle("邮件正文") as HTMLIFrameElement;
    expect(frame.getAttribute("sandbox")).toBe("");
    expect(frame.getAttribute("srcdoc")).toContain("<b>正文</b>");
    expect(screen.getByText("这封邮件有附件，恢复后可以查看和下载。")).toBeTruthy();
    expect(screen.getByText(/^Ann 于 .+ 删除，28 天后自动彻底清除。只在Corvane 内删除/)).toBeTruthy();
  });

  it("holds a deleted mail's remote pictures back until asked", async () => {
    const remote = '<p>图</p><img src="corvane-img://localhost/?u=http%3A%2F%2Ft.example%2Fa.png">';
    const detailReply = handlers["GET /api/emails/deleted/"]!;
    handlers["GET /api/emails/deleted/"] = async (path, init) => {
      const reply = await (await detailReply(path, init)).json();
      return jsonResponse({ email: { ...reply.email, bodyHtml: remote } });
    };
    await openBin();
    fireEvent.click(screen.getByText("已删 c"));
    await flush();
    const policy = () => screen.getByTitle("邮件正文").getAttribute("srcdoc")!;
    expect(screen.getByTestId("remote-pictures").textContent).toContain("这封邮件的远程图片没有加载");
    expect(policy()).toContain("img-src data:;");
    const before = requests.length;
    fireEvent.click(screen.getByRole("button", { name: "显示图片" }));
    expect(screen.queryByTestId("remote-pictures")).toBeNull();
    expect(policy()).toContain("img-src corvane-img: data:;");
    expect(requests.length).toBe(before);
  });

  it.each([
    [
      "restore",
      () => fireEvent.click(screen.getByRole("button", { name: "恢复" })),
      "/api/emails/b/restore",
      undefined,
    ],
    [
      "restore into done",
      () => {
        fireEvent.click(screen.getByRole("button", { name: "恢复并移至…" }));
        fireEvent.click(screen.getByRole("menuitem", { name: "已完成" }));
      },
      "/api/emails/b/restore",
      { moveTo: "done" },
    ],
  ])("%s takes the mail out and selects the next", async (_, action, path, body) => {
    await openBin();
    fireEvent.click(screen.getByText("已删 b"));
    await flush();
    action();
    await flush();
    expect(requests.find((r) => r.method === "POST")).toEqual({ path, method: "POST", body });
    expect(rows()).toEqual(["a", "c"]);
    expect(selectedRow()).toBe("c");
    expect(screen.getByRole("status").textContent).toContain("邮件已恢复，已移到「已完成」");
  });

  it("asks before it purges and selects the new last one", async () => {
    handlers["POST /api/emails/"] = () => jsonResponse({ success: true });
    await openBin();
    fireEvent.click(screen.getByText("已删 c"));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "彻底删除" }));
    await flush();
    const dialog = screen.getByRole("alertdialog", { name: "彻底删除这封邮件？" });
    fireEvent.click(within(dialog).getByRole("button", { name: "取消" }));
    await flush();
    expect(requests.some((r) => r.method === "POST")).toBe(false);

    fireEvent.click(screen.getByRole("button", { name: "彻底删除" }));
    await flush();
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "彻底删除" }));
    await flush();
    expect(requests.filter((r) => r.method === "POST").map((r) => r.path)).toEqual(["/api/emails/c/purge"]);
    expect(rows()).toEqual(["a", "b"]);
    expect(selectedRow()).toBe("b");
    expect(screen.getByRole("status").textContent).toContain("邮件已彻底删除");
  });

  it.each([
    [
      "the answer's error",
      () => jsonResponse({ error: "这封邮件的状态刚刚变过，请刷新后再试" }, 409),
      "这封邮件的状态刚刚变过，请刷新后再试",
    ],
    ["the fallback", () => new Response("oops", { status: 500 }), "恢复邮件失败"],
    ["the fallback for a network failure", () => Promise.reject(new TypeError("Failed to fetch")), "恢复邮件失败"],
  ])("a failed restore shows %s and keeps the row", async (_, answer, text) => {
    handlers["POST /api/emails/"] = answer;
    await openBin();
    fireEvent.click(screen.getByText("已删 a"));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "恢复" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toContain(text);
    expect(rows()).toEqual(["a", "b", "c"]);
    expect(selectedRow()).toBe("a");
  });

  it.each([
    [
      "an empty bin shows the retention",
      () => jsonResponse({ emails: [], retentionDays: 30 }),
      "删除的邮件在这里保留 30 天，可以恢复",
    ],
    ["an answer without emails fails", () => jsonResponse({}), "读取已删除邮件失败"],
    [
      "an error answer shows its error",
      () => jsonResponse({ error: "corvane 服务出错了，请稍后再试" }, 502),
      "corvane 服务出错了，请稍后再试",
    ],
    [
      "a reply that is not JSON shows its status",
      () => new Response("<html>", { status: 503 }),
      "服务暂时不可用（503），请稍后重试或联系管理员",
    ],
  ])("%s", async (_, answer, text) => {
    handlers["GET /api/emails/deleted"] = answer;
    await openBin();
    expect(screen.getByText(text)).toBeTruthy();
  });

  it("says so when the detail cannot be read", async () => {
    handlers["GET /api/emails/deleted/"] = () => jsonResponse({ error: "邮件不在「已删除」里" }, 404);
    await openBin();
    fireEvent.click(screen.getByText("已删 a"));
    await flush();
    expect(screen.getByText("读取邮件失败")).toBeTruthy();
  });
});
