import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ConfirmDialog } from "../../frame/ConfirmDialog";
import { Toasts } from "../../frame/Toasts";
import { LanguageProvider } from "../../i18n/LanguageProvider";
import { FakeShell, jsonResponse, settle } from "../../testing/fakeShell";
import { MailboxesPage } from "./MailboxesPage";

type Handler = (init: RequestInit | undefined) => Response | Promise<Response>;

let routes: Record<string, Handler>;
let requests: { path: string; method: string; body?: unknown }[];
let shell: FakeShell;

const row = (id: string, email: string, status: string, extra: Record<string, unknown> = {}) => ({
  id,
  team_id: "t1",
  provider: "imap",
  email,
  status,
  last_synced_at: null,
  last_error: null,
  created_at: "2026-01-01T00:00:00.000Z",
  settings: {
    host: "imap.corp.example",
    port: 993,
    secure: true,
    smtpHost: "smtp.corp.example",
    smtpPort: 465,
    smtpSecurity: "tls",
  },
  has_signature: false,
  ...extra,
});

function listAnswer(mailboxes: unknown[], spaceKind = "team") {
  return jsonResponse({
    mailboxes,
    currentTeam: { id: "t1", name: "Sales", team_type: "general", space_kind: spaceKind },
    teams: [{ id: "t1", name: "Sales" }],
    canManageTeam: true,
    connectChains: [{ id: "t1", name: "Sales", team_type: "general" }],
  });
}

async function flush() {
  await act(async () => {
    await settle(30);
  });
}

async function openPage() {
  render(
    <MemoryRouter initialEntries={["/mailboxes"]}>
      <LanguageProvider>
        <MailboxesPage />
        <Toasts dismissLabel="关闭" />
        <ConfirmDialog />
      </LanguageProvider>
    </MemoryRouter>,
  );
  await flush();
}

const dialog = () => screen.getByRole("dialog", { name: "连接邮箱" });
const input = (label: string) => within(dialog()).getByLabelText(label) as HTMLInputElement;

function type(label: string, value: string) {
  fireEvent.change(input(label), { target: { value } });
}

describe("mailboxes page", () => {
  beforeEach(() => {
    document.cookie = "tessaline-lang=zh; Path=/";
    requests = [];
    routes = {
      "GET /api/mailboxes": () =>
        listAnswer([row("m1", "ann@corp.example", "connected"), row("m2", "bob@corp.example", "error")]),
      "GET /api/mailboxes?fresh=1": () => listAnswer([row("m1", "ann@corp.example", "connected")]),
      "GET /api/mailboxes/attachment-passwords": () =>
        jsonResponse({
          canManage: true,
          passwords: [
            {
              id: "p1",
              senderDomain: "bank.example",
              filenameKeyword: "6225",
              mailboxId: null,
              mailboxEmail: null,
              hitCount: 2,
              lastUsedAt: null,
              createdBy: null,
              createdAt: "2026-01-01T00:00:00.000Z",
              canDelete: true,
            },
          ],
        }),
      "GET /api/onboarding/status": () => jsonResponse({ error: "桌面版暂不支持这个功能" }, 501),
    };
    vi.stubGlobal(
      "fetch",
      vi.fn(async (path: string, init?: RequestInit) => {
        const method = init?.method ?? "GET";
        requests.push({ path, method, body: init?.body ? JSON.parse(String(init.body)) : undefined });
        const handler = routes[`${method} ${path}`];
        if (!handler) throw new TypeError("Failed to fetch");
        return handler(init);
      }),
    );
    shell = new FakeShell({ open_external: () => null }).install();
  });

  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it("lists the mailboxes with their counters and state", async () => {
    await openPage();
    // The page says what it is before its counters, and the list under it has a heading of its own.
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("邮箱");
    expect(screen.getByRole("heading", { level: 2, name: "邮箱列表" })).toBeTruthy();
    expect(screen.getByText("ann@corp.example")).toBeTruthy();
    expect(screen.getAllByText("连接正常").length).toBeGreaterThan(0);
    expect(screen.getByText("需要重新授权")).toBeTruthy();
    expect(screen.getAllByText("已配置发信")).toHaveLength(2);
    expect(screen.getAllByText("未设置签名")).toHaveLength(2);
    expect(screen.getByText("来自 bank.example 的附件")).toBeTruthy();
    expect(screen.getByText("适用：所有邮箱", { exact: false })).toBeTruthy();
  });

  it("names why a mailbox fails: a server that does not answer is no sign-in to renew", async () => {
    routes["GET /api/mailboxes"] = () =>
      listAnswer([
        row("m1", "ann@corp.example", "error", { last_error: "连不上 IMAP 服务器 imap.corp.example:993（Connection refused）" }),
        row("m2", "bob@corp.example", "error", { last_error: "IMAP 登录失败：Authentication failed." }),
      ]);
    await openPage();
    const ann = screen.getByText("ann@corp.example").closest("li")!;
    expect(within(ann).getByText("连不上邮件服务器").title).toContain("Connection refused");
    expect(within(ann).queryByText("需要重新授权")).toBeNull();
    expect(within(screen.getByText("bob@corp.example").closest("li")!).getByText("需要重新授权")).toBeTruthy();
  });

  it("shows only this request's progress and marks the SMTP failure", async () => {
    let finish: (response: Response) => void = () => undefined;
    routes["POST /api/mailboxes/imap"] = () => new Promise<Response>((resolve) => (finish = resolve));
    await openPage();
    fireEvent.click(screen.getByRole("button", { name: "连接新邮箱" }));
    type("邮箱地址", "me@gmail.com");
    expect(input("IMAP 服务器").value).toBe("imap.gmail.com");
    type("粘贴应用专用密码", "abcd efgh");
    fireEvent.click(within(dialog()).getByRole("button", { name: "测试收发并保存" }));
    await flush();
    const sent = requests.find((r) => r.method === "POST")!.body as { progressId: string; port: number };
    expect(sent.port).toBe(993);
    await act(async () => shell.emit("corvane:mailbox-connect-progress", { id: "someone-else", stage: "save" }));
    await act(async () => shell.emit("corvane:mailbox-connect-progress", { id: sent.progressId, stage: "imap" }));
    await act(async () => shell.emit("corvane:mailbox-connect-progress", { id: sent.progressId, stage: "smtp" }));
    expect(within(dialog()).getByRole("button", { name: "正在验证发信…" })).toBeTruthy();
    await act(async () => finish(jsonResponse({ error: "SMTP 发信服务器拒绝连接" }, 502)));
    await flush();
    expect(within(dialog()).getByRole("alert").textContent).toBe("SMTP 发信服务器拒绝连接");
    const stages = within(dialog())
      .getAllByRole("listitem")
      .filter((li) => li.hasAttribute("data-state"));
    expect(stages.map((li) => li.getAttribute("data-state"))).toEqual(["done", "failed", "pending"]);
    expect(shell.listening("corvane:mailbox-connect-progress")).toBe(0);
  });

  it("sends an empty port as 0 and shows the back end's refusal", async () => {
    routes["POST /api/mailboxes/imap"] = () => jsonResponse({ error: "IMAP 端口无效" }, 400);
    await openPage();
    fireEvent.click(screen.getByRole("button", { name: "连接新邮箱" }));
    type("邮箱地址", "me@corp.example");
    // Leaving the address shows the note below the password field: nothing above it moves.
    const password = input("应用专用密码");
    fireEvent.blur(input("邮箱地址"));
    const note = within(dialog()).getByText(/^没认出这个邮箱的服务商/);
    expect(password.compareDocumentPosition(note) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    type("IMAP 服务器", "imap.corp.example");
    fireEvent.blur(input("IMAP 服务器"));
    expect(input("SMTP 服务器").value).toBe("smtp.corp.example");
    type("IMAP 端口", "");
    type("SMTP 端口", "abc");
    type("应用专用密码", "pw");
    fireEvent.click(within(dialog()).getByRole("button", { name: "测试收发并保存" }));
    await flush();
    expect(requests.find((r) => r.method === "POST")!.body).toMatchObject({ port: 0, smtpPort: null, teamId: "t1" });
    expect(within(dialog()).getByRole("alert").textContent).toBe("IMAP 端口无效");
  });

  it("refuses an OAuth provider and shows its summary as a warning", async () => {
    await openPage();
    fireEvent.click(screen.getByRole("button", { name: "连接新邮箱" }));
    type("邮箱地址", "me@outlook.com");
    expect(within(dialog()).getByRole("alert").textContent).toContain("微软邮箱需要授权登录，暂不支持。");
    expect((within(dialog()).getByRole("button", { name: "测试收发并保存" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("shows the outcome as a toast when the dialog was closed meanwhile", async () => {
    let finish: (response: Response) => void = () => undefined;
    routes["POST /api/mailboxes/imap"] = () => new Promise<Response>((resolve) => (finish = resolve));
    await openPage();
    fireEvent.click(screen.getByRole("button", { name: "连接新邮箱" }));
    type("邮箱地址", "me@gmail.com");
    type("粘贴应用专用密码", "pw");
    fireEvent.click(within(dialog()).getByRole("button", { name: "测试收发并保存" }));
    await flush();
    fireEvent.click(within(dialog()).getByRole("button", { name: "关闭" }));
    await act(async () => finish(jsonResponse({ error: "邮箱认证失败，请检查账号和应用专用密码" }, 502)));
    await flush();
    expect(screen.getByRole("alert").textContent).toContain("邮箱认证失败");
  });

  it("opens an empty form to re-authorize and the row's settings with a reusable password", async () => {
    await openPage();
    const failing = screen.getByText("bob@corp.example").closest("li")!;
    fireEvent.click(within(failing).getByRole("button", { name: "重新授权" }));
    expect(input("邮箱地址").value).toBe("");
    fireEvent.click(within(dialog()).getByRole("button", { name: "关闭" }));
    fireEvent.click(within(failing).getByRole("button", { name: "收发设置" }));
    expect(input("邮箱地址").value).toBe("bob@corp.example");
    expect(input("IMAP 服务器").value).toBe("imap.corp.example");
    expect(input("应用专用密码").placeholder).toBe("留空则使用之前保存的密码");
    expect((within(dialog()).getByRole("button", { name: "测试收发并保存" }) as HTMLButtonElement).disabled).toBe(
      false,
    );
  });

  it("adds a connected mailbox to the first-sync set and polls until it synced", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    routes["POST /api/mailboxes/imap"] = () =>
      jsonResponse({ connected: true, mailboxId: "m9", email: "me@gmail.com" });
    let synced = false;
    routes["GET /api/mailboxes?fresh=1"] = () =>
      listAnswer([
        row("m9", "me@gmail.com", "connected", { last_synced_at: synced ? "2026-01-02T03:04:00.000Z" : null }),
      ]);
    await openPage();
    fireEvent.click(screen.getByRole("button", { name: "连接新邮箱" }));
    type("邮箱地址", "me@gmail.com");
    type("粘贴应用专用密码", "pw");
    fireEvent.click(within(dialog()).getByRole("button", { name: "测试收发并保存" }));
    await flush();
    expect(screen.getByRole("status").textContent).toContain("邮箱已添加，正在首次同步");
    expect(screen.getByText("首次同步中")).toBeTruthy();
    const polls = () => requests.filter((r) => r.path === "/api/mailboxes?fresh=1").length;
    const before = polls();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10_000);
    });
    expect(polls()).toBe(before + 1);
    synced = true;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10_000);
    });
    expect(screen.queryByText("首次同步中")).toBeNull();
    const after = polls();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(30_000);
    });
    expect(polls()).toBe(after);
  });

  it("warns before the last non-pending mailbox of a personal space goes", async () => {
    routes["GET /api/mailboxes"] = () =>
      listAnswer([row("m1", "ann@corp.example", "connected"), row("m3", "new@corp.example", "pending")], "personal");
    routes["GET /api/onboarding/status"] = () => jsonResponse({ status: { facts: { labels: 7 } } });
    routes["DELETE /api/mailboxes?mailboxId=m1"] = () => jsonResponse({ success: true, labelsRemoved: 7 });
    await openPage();
    fireEvent.click(screen.getByRole("button", { name: "彻底删除 ann@corp.example" }));
    await flush();
    const confirm = screen.getByRole("alertdialog", { name: "彻底删除邮箱？" });
    expect(confirm.textContent).toContain("这是最后一个邮箱，删除后 7 个分类和它们的判断规则也会一起删除");
    fireEvent.click(within(confirm).getByRole("button", { name: "彻底删除" }));
    await flush();
    expect(requests.some((r) => r.method === "DELETE" && r.path === "/api/mailboxes?mailboxId=m1")).toBe(true);
  });

  it.each([
    ["another non-pending row remains", "personal", { status: { facts: { labels: 7 } } }],
    ["a team space", "team", { status: { facts: { labels: 7 } } }],
    ["no categories", "personal", { status: { facts: { labels: 0 } } }],
  ])("gives no warning when %s", async (_name, kind, status) => {
    const rows =
      _name === "another non-pending row remains"
        ? [row("m1", "ann@corp.example", "connected"), row("m2", "bob@corp.example", "error")]
        : [row("m1", "ann@corp.example", "connected")];
    routes["GET /api/mailboxes"] = () => listAnswer(rows, kind);
    routes["GET /api/onboarding/status"] = () => jsonResponse(status);
    await openPage();
    fireEvent.click(screen.getByRole("button", { name: "彻底删除 ann@corp.example" }));
    await flush();
    expect(screen.getByRole("alertdialog").textContent).not.toContain("这是最后一个邮箱");
    fireEvent.keyDown(window, { key: "Escape" });
    await flush();
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(requests.some((r) => r.method === "DELETE")).toBe(false);
  });

  it("saves a keyword of blanks as no keyword", async () => {
    routes["PATCH /api/mailboxes/attachment-passwords"] = () => jsonResponse({ success: true });
    await openPage();
    fireEvent.click(screen.getByRole("button", { name: "按文件名区分" }));
    fireEvent.change(screen.getByLabelText("只用于文件名包含"), { target: { value: "   " } });
    fireEvent.click(screen.getByRole("button", { name: "保存" }));
    await flush();
    expect(requests.find((r) => r.method === "PATCH")!.body).toEqual({ id: "p1", filenameKeyword: "" });
    expect(screen.queryByText("文件名含“6225”")).toBeNull();
  });
});
