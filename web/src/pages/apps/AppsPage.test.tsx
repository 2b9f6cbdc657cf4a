import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type ShellData, ShellDataContext } from "../../frame/shellData";
import { toastEvent } from "../../frame/toasts";
import { LanguageProvider } from "../../i18n/LanguageProvider";
import { jsonResponse, settle } from "../../testing/fakeShell";
import { AppsPage } from "./AppsPage";

type Handler = (body: Record<string, unknown> | undefined) => Response | Promise<Response>;

let routes: Record<string, Handler>;
let requests: { path: string; method: string; body?: Record<string, unknown>; cache?: RequestCache }[];

const admin: ShellData = { user: {}, spaceKind: "personal", canManageTenant: true, canActInSpace: true };
const member: ShellData = { user: {}, spaceKind: "team", canManageTenant: false, canActInSpace: true };

async function flush() {
  await act(async () => {
    await settle(30);
  });
}

function openPage(shell: ShellData = admin) {
  render(
    <MemoryRouter initialEntries={["/apps"]}>
      <ShellDataContext.Provider value={shell}>
        <LanguageProvider>
          <AppsPage />
        </LanguageProvider>
      </ShellDataContext.Provider>
    </MemoryRouter>,
  );
}

const appSwitch = (name: string) => screen.getByRole("switch", { name }) as HTMLInputElement;
const card = (name: string) => screen.getByRole("article", { name });
const patches = () => requests.filter((r) => r.method === "PATCH").map((r) => r.body);

function listen(name: string) {
  const seen: unknown[] = [];
  const record = (event: Event) => seen.push(event instanceof CustomEvent ? event.detail : event.type);
  window.addEventListener(name, record);
  return { seen, stop: () => window.removeEventListener(name, record) };
}

describe("the apps page's built-in apps", () => {
  beforeEach(() => {
    document.cookie = "tessaline-lang=zh; Path=/";
    requests = [];
    routes = {
      "GET /api/user-scenes": () => jsonResponse({ items: [] }),
      "GET /api/apps/purchases": () =>
        jsonResponse({ rows: [{ id: "finance", enabled: true }], legacy: false, migrationRequired: false }),
      "PATCH /api/apps/purchases": (body) => jsonResponse({ id: body?.appId, enabled: body?.enabled }),
    };
    vi.stubGlobal(
      "fetch",
      vi.fn(async (path: string, init?: RequestInit) => {
        const method = init?.method ?? "GET";
        const body = init?.body ? JSON.parse(String(init.body)) : undefined;
        requests.push({ path, method, body, cache: init?.cache });
        const handler = routes[`${method} ${path}`];
        if (!handler) throw new TypeError("Failed to fetch");
        return handler(body);
      }),
    );
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    document.cookie = "tessaline-lang=; Max-Age=0; Path=/";
  });

  it("lists the catalogue by group with what each app is, and reads the rows without the cache", async () => {
    openPage();
    await flush();
    expect(requests.find((r) => r.path === "/api/apps/purchases")?.cache).toBe("no-store");
    expect(screen.getAllByRole("heading", { level: 2 }).map((h) => h.textContent)).toEqual([
      "智能",
      "自动化",
      "业务",
      "生活",
    ]);
    expect(screen.getByText("共 10 个")).toBeTruthy();
    const finance = within(card("财务邮件助手"));
    expect(finance.getByText("已启用")).toBeTruthy();
    expect(finance.getByText("金额与账户提取")).toBeTruthy();
    expect(finance.getByText("适合：财务、出纳和预算负责人")).toBeTruthy();
    expect(finance.getByText(/财务事件从 AI 分拣过的邮件里识别/)).toBeTruthy();
    expect(finance.getByText(/停用后，新邮件不再识别资金事件/)).toBeTruthy();
    expect(appSwitch("财务邮件助手").checked).toBe(true);
    expect(appSwitch("账单管家").checked).toBe(false);
    // An app that is coming has a badge and no switch.
    const coming = within(card("邮件智能日报"));
    expect(coming.getByText("即将推出")).toBeTruthy();
    expect(coming.queryByRole("switch")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "生活" }));
    expect(screen.queryByRole("article", { name: "财务邮件助手" })).toBeNull();
    expect(screen.getByText("共 2 个")).toBeTruthy();
  });

  it("warns that an app needs another only while that one is off", async () => {
    routes["GET /api/apps/purchases"] = () =>
      jsonResponse({ rows: [{ id: "finance", enabled: true }, { id: "smart-inbox", enabled: true }], legacy: false, migrationRequired: false });
    openPage();
    await flush();
    expect(appSwitch("智能分类").checked).toBe(true);
    expect(within(card("财务邮件助手")).queryByText(/财务事件从 AI 分拣过的邮件里识别/)).toBeNull();
  });

  it("switches an app on at once, tells the account and has the frame load the shell again", async () => {
    let answer: (response: Response) => void = () => {};
    routes["PATCH /api/apps/purchases"] = () => new Promise<Response>((resolve) => (answer = resolve));
    const toasts = listen(toastEvent);
    const refreshes = listen("desktop:refresh");
    openPage();
    await flush();
    fireEvent.click(appSwitch("账单管家"));
    await flush();
    expect(appSwitch("账单管家").checked).toBe(true);
    expect(within(card("账单管家")).getByText("已启用")).toBeTruthy();
    expect(patches()).toEqual([{ appId: "bills", enabled: true }]);
    // One switch at a time.
    expect(appSwitch("行程管家").disabled).toBe(true);
    expect(screen.getByRole("status").textContent).toBe("另一个应用正在切换，请稍候");
    fireEvent.click(appSwitch("行程管家"));
    expect(patches()).toHaveLength(1);

    await act(async () => {
      answer(jsonResponse({ id: "bills", enabled: true }));
      await settle(30);
    });
    expect(toasts.seen).toEqual([{ kind: "success", text: "「账单管家」已为当前账户启用", lifetimeMs: 4000 }]);
    expect(refreshes.seen).toEqual(["desktop:refresh"]);
    expect(appSwitch("行程管家").disabled).toBe(false);
    expect(screen.queryByRole("status")).toBeNull();

    // Switching off shows no toast, and the frame follows again.
    routes["PATCH /api/apps/purchases"] = (body) => jsonResponse({ id: body?.appId, enabled: body?.enabled });
    fireEvent.click(appSwitch("财务邮件助手"));
    await flush();
    expect(appSwitch("财务邮件助手").checked).toBe(false);
    expect(toasts.seen).toHaveLength(1);
    expect(refreshes.seen).toHaveLength(2);
    toasts.stop();
    refreshes.stop();
  });

  it.each([
    [
      "a refusal with its text",
      () => jsonResponse({ error: "只有账户管理员可以启用或停用应用" }, 403),
      "只有账户管理员可以启用或停用应用",
    ],
    ["a refusal without one", () => jsonResponse({}, 500), "切换失败，请稍后再试"],
    ["no answer", () => Promise.reject(new TypeError("Failed to fetch")), "网络连接失败，请稍后重试"],
  ])("rolls a switch back on %s and shows why beside the app", async (_, refusal, error) => {
    routes["PATCH /api/apps/purchases"] = refusal;
    const refreshes = listen("desktop:refresh");
    openPage();
    await flush();
    fireEvent.click(appSwitch("财务邮件助手"));
    await flush();
    expect(appSwitch("财务邮件助手").checked).toBe(true);
    expect(within(card("财务邮件助手")).getByRole("alert").textContent).toBe(error);
    expect(within(card("账单管家")).queryByRole("alert")).toBeNull();
    expect(refreshes.seen).toEqual([]);
    refreshes.stop();

    // The error goes when the next switch of that app starts.
    routes["PATCH /api/apps/purchases"] = (body) => jsonResponse({ id: body?.appId, enabled: body?.enabled });
    fireEvent.click(appSwitch("财务邮件助手"));
    await flush();
    expect(appSwitch("财务邮件助手").checked).toBe(false);
    expect(within(card("财务邮件助手")).queryByRole("alert")).toBeNull();
  });

  it("offers a retry for a failed load and keeps the switches off until the rows are in", async () => {
    routes["GET /api/apps/purchases"] = () => jsonResponse({ error: "corvane 服务出错了，请稍后再试" }, 502);
    openPage();
    await flush();
    expect(screen.getAllByRole("alert")[0]!.textContent).toContain("corvane 服务出错了，请稍后再试");
    expect(screen.getByRole("status").textContent).toBe("应用开关还没读到，读到后才能切换");
    expect(appSwitch("账单管家").disabled).toBe(true);
    fireEvent.click(appSwitch("账单管家"));
    expect(patches()).toEqual([]);

    routes["GET /api/apps/purchases"] = () => jsonResponse({ rows: [], legacy: true, migrationRequired: false });
    fireEvent.click(screen.getByRole("button", { name: "重试" }));
    await flush();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(appSwitch("账单管家").disabled).toBe(false);
    // Without rows the legacy reading has smart-inbox on.
    expect(appSwitch("智能分类").checked).toBe(true);
  });

  it.each([
    [
      "a plain member",
      member,
      { rows: [], legacy: false, migrationRequired: false },
      "只有账户管理员可以启用或停用应用",
    ],
    [
      "a switch table not ready",
      admin,
      { rows: [], legacy: false, migrationRequired: true },
      "应用开关正在升级，暂时不能切换",
    ],
    ["an answer without rows", admin, { legacy: false }, "应用开关还没读到，读到后才能切换"],
  ])("disables every switch for %s and says why", async (_, shell, rows, hint) => {
    routes["GET /api/apps/purchases"] = () => jsonResponse(rows);
    openPage(shell);
    await flush();
    expect(screen.getByRole("status").textContent).toBe(hint);
    for (const name of ["智能分类", "财务邮件助手", "账单管家", "行程管家"])
      expect(appSwitch(name).disabled).toBe(true);
  });
});
