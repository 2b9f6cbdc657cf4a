import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ConfirmDialog } from "../../frame/ConfirmDialog";
import { type ShellData, ShellDataContext } from "../../frame/shellData";
import { LanguageProvider } from "../../i18n/LanguageProvider";
import { jsonResponse, settle } from "../../testing/fakeShell";
import { IntegrationsPage } from "./IntegrationsPage";

type Handler = (body: Record<string, unknown> | undefined) => Response | Promise<Response>;

let routes: Record<string, Handler>;
let requests: { path: string; method: string; body?: Record<string, unknown> }[];

const configuration = {
  imEnabled: true,
  feishuDmEnabled: true,
  emailFallbackEnabled: true,
  defaultOwnerProfileId: "p1",
  platform: {
    imConfigured: true,
    directoryConfigured: true,
    imApps: { feishu: { configured: true, enabled: true }, dingtalk: { configured: true, enabled: false } },
  },
};

const members = [
  { id: "p1", display_name: "Ann", email: "ann@example.com", orviaName: "snow", matchedBy: "manual", accounts: {} },
  { id: "p2", display_name: "Bo", email: "bo@example.com", orviaName: "", matchedBy: null, accounts: {} },
];

async function flush() {
  for (let round = 0; round < 3; round++) {
    await act(async () => {
      await new Promise((done) => setTimeout(done, 0));
      await settle(40);
    });
  }
}

function openPage(shell: ShellData = { user: {}, canManageTeam: true }) {
  render(
    <MemoryRouter>
      <ShellDataContext.Provider value={shell}>
        <LanguageProvider>
          <IntegrationsPage />
          <ConfirmDialog />
        </LanguageProvider>
      </ShellDataContext.Provider>
    </MemoryRouter>,
  );
}

describe("integrations page", () => {
  beforeEach(() => {
    document.cookie = "tessaline-lang=zh; Path=/";
    requests = [];
    routes = {
      "GET /api/alerts/config": () => jsonResponse({ configuration, members, teamType: "general" }),
      "GET /api/alerts/rules": () => jsonResponse({ rules: [] }),
      "GET /api/alerts/channels": () => jsonResponse({ channels: [] }),
    };
    vi.stubGlobal(
      "fetch",
      vi.fn(async (path: string, init?: RequestInit) => {
        const method = init?.method ?? "GET";
        const body = init?.body ? JSON.parse(String(init.body)) : undefined;
        requests.push({ path, method, body });
        const handler = routes[`${method} ${path}`];
        if (!handler) throw new TypeError("Failed to fetch");
        return handler(body);
      }),
    );
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it.each([
    ["403", () => jsonResponse({ error: "no" }, 403)],
    ["read-only", () => jsonResponse({ readOnly: true, configuration })],
  ])("shows only the access notice for a %s configuration", async (_, reply) => {
    routes["GET /api/alerts/config"] = reply;
    openPage();
    await flush();
    expect(screen.getByText("只有团队管理者可以打开「外部集成」。成员请到「分类与工作流」查看分工。")).toBeTruthy();
    expect(screen.queryByText("成员账号")).toBeNull();
  });

  it("offers a retry after a failed load, and the retry loads the tab", async () => {
    routes["GET /api/alerts/config"] = () => jsonResponse({ error: "平台忙" }, 500);
    openPage();
    await flush();
    expect(screen.getByRole("alert").textContent).toContain("配置读取失败：平台忙");
    routes["GET /api/alerts/config"] = () => jsonResponse({ configuration, members });
    fireEvent.click(screen.getByRole("button", { name: "重试" }));
    await flush();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("Bo")).toBeTruthy();
  });

  it.each([
    ["no name of their own", { display_name: "", email: "cy@example.com" }, ["cy@example.com"]],
    ["a name and an address", { display_name: "Cy", email: "cy@example.com" }, ["Cy", "cy@example.com"]],
    ["neither", { display_name: "", email: "" }, ["成员", "无邮箱"]],
  ])("a member row with %s says each thing once", async (_, who, lines) => {
    const member = { id: "p3", orviaName: "", matchedBy: null, accounts: {}, ...who };
    routes["GET /api/alerts/config"] = () => jsonResponse({ configuration, members: [...members, member] });
    openPage();
    await flush();
    const name = [...document.querySelectorAll("p.font-medium")].find((p) => p.textContent === lines[0]);
    expect(name).toBeTruthy();
    expect([...name!.parentElement!.querySelectorAll("p")].map((p) => p.textContent)).toEqual(lines);
  });

  it("says when a list failed but still shows the members", async () => {
    routes["GET /api/alerts/rules"] = () => jsonResponse({ error: "x" }, 502);
    openPage();
    await flush();
    expect(screen.getByRole("alert").textContent).toContain("部分列表读取失败，请刷新重试");
    expect(screen.getByText("Ann")).toBeTruthy();
  });

  it("tells a team manager who is not account administrator to ask the account's owner", async () => {
    openPage({ user: {}, canManageTeam: true, accountOwner: { name: "Lin", email: "lin@example.com" } });
    await flush();
    expect(screen.getByText(/由「Lin（lin@example.com）的账户」的所有者或管理员接入/)).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: /钉钉/ }));
    expect(screen.getByRole("note").textContent).toContain("「Lin（lin@example.com）的账户」已停用钉钉应用");
  });

  it("lists unbound members first with their badges and the owner mark", async () => {
    openPage();
    await flush();
    const rows = screen.getAllByRole("listitem").filter((row) => row.dataset.testid?.startsWith("member-"));
    expect(rows.map((row) => row.dataset.testid)).toEqual(["member-p2", "member-p1"]);
    expect(within(rows[0]).getByText("未绑定 · 走邮件")).toBeTruthy();
    expect(within(rows[1]).getByText("已绑定 · 手工")).toBeTruthy();
    expect(within(rows[1]).getByText("负责人")).toBeTruthy();
    expect(screen.getByRole("tab", { name: /Orvia/ }).textContent).toContain("1/2");
  });

  it("binds a Feishu account by mobile with the number cleaned, and keeps the typed value when refused", async () => {
    routes["PUT /api/alerts/accounts"] = () => jsonResponse({ error: "飞书里查不到这个手机号" }, 422);
    openPage();
    await flush();
    fireEvent.click(screen.getByRole("tab", { name: /飞书/ }));
    const row = screen.getByTestId("member-p2");
    fireEvent.click(within(row).getByRole("button", { name: "绑定" }));
    fireEvent.change(within(row).getByRole("combobox", { name: "绑定方式" }), { target: { value: "mobile" } });
    const input = within(row).getByRole("textbox", { name: "绑定的账号" });
    fireEvent.change(input, { target: { value: "1234" } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(within(row).getByText("手机号格式不对")).toBeTruthy();
    expect(requests.some((r) => r.method === "PUT")).toBe(false);
    fireEvent.change(input, { target: { value: "+1 (23) 45-67" } });
    fireEvent.keyDown(input, { key: "Enter" });
    await flush();
    const put = requests.find((r) => r.method === "PUT");
    expect(put?.body).toEqual({ provider: "feishu", profileId: "p2", by: "mobile", value: "+1234567" });
    expect(within(row).getByRole("alert").textContent).toBe("飞书里查不到这个手机号");
    expect((within(row).getByRole("textbox", { name: "绑定的账号" }) as HTMLInputElement).value).toBe("+1 (23) 45-67");
  });

  it("searches the directory once for the last text typed within 300 ms, and binds the pick with Enter", async () => {
    routes["GET /api/alerts/directory?type=member&q=abc"] = () =>
      jsonResponse({ members: [{ name: "abcd", email: "d@x.cn" }, { name: "ABC", email: "c@x.cn" }] });
    routes["PUT /api/alerts/config"] = () => jsonResponse({ configuration, bindingErrors: [] });
    openPage();
    await flush();
    vi.useFakeTimers();
    const box = screen.getByRole("combobox", { name: "Bo 的 Orvia 花名" });
    fireEvent.focus(box);
    fireEvent.change(box, { target: { value: "ab" } });
    await act(async () => {
      vi.advanceTimersByTime(200);
    });
    fireEvent.change(box, { target: { value: "abc" } });
    await act(async () => {
      vi.advanceTimersByTime(300);
      await settle(20);
    });
    const searches = requests.filter((r) => r.path.startsWith("/api/alerts/directory"));
    expect(searches.map((r) => r.path)).toEqual(["/api/alerts/directory?type=member&q=abc"]);
    const options = screen.getAllByRole("option");
    expect(options[1].getAttribute("aria-selected")).toBe("true");
    fireEvent.keyDown(box, { key: "ArrowDown" });
    expect(screen.getAllByRole("option")[0].getAttribute("aria-selected")).toBe("true");
    fireEvent.keyDown(box, { key: "ArrowUp" });
    fireEvent.keyDown(box, { key: "Enter" });
    await act(async () => {
      await settle(40);
    });
    vi.useRealTimers();
    await flush();
    const put = requests.find((r) => r.method === "PUT" && r.path === "/api/alerts/config");
    expect(put?.body?.bindings).toEqual([{ profileId: "p2", orviaName: "ABC" }]);
    expect(put?.body?.defaultOwnerProfileId).toBe("p1");
  });

  it("shows a refused nickname on the row and puts the saved nickname back on Escape", async () => {
    routes["GET /api/alerts/directory?type=member&q=x"] = () => jsonResponse({ members: [{ name: "x" }] });
    routes["PUT /api/alerts/config"] = () => jsonResponse({ configuration, bindingErrors: ["花名 x 已绑定给别人"] });
    openPage();
    await flush();
    const row = screen.getByTestId("member-p2");
    const box = within(row).getByRole("combobox");
    vi.useFakeTimers();
    fireEvent.focus(box);
    fireEvent.change(box, { target: { value: "x" } });
    await act(async () => {
      vi.advanceTimersByTime(300);
      await settle(20);
    });
    fireEvent.keyDown(box, { key: "Enter" });
    await act(async () => {
      await settle(40);
    });
    vi.useRealTimers();
    await flush();
    expect(within(row).getByRole("alert").textContent).toBe("花名 x 已绑定给别人");
    fireEvent.change(box, { target: { value: "typed" } });
    fireEvent.keyDown(box, { key: "Escape" });
    expect((box as HTMLInputElement).value).toBe("");
  });

  it("runs the Orvia auto-match and shows its result", async () => {
    routes["POST /api/alerts/config"] = () =>
      jsonResponse({ bound: 1, departed: 0, skipped: [{ profileId: "p2", reason: "conflict" }] });
    openPage();
    await flush();
    fireEvent.click(screen.getByRole("button", { name: /按花名 \/ 邮箱自动匹配/ }));
    await flush();
    const result = screen.getByRole("status");
    expect(result.textContent).toContain("已自动绑定 1 人。");
    expect(result.textContent).toContain("• Bo：花名与邮箱指向不同的人，需手工确认");
    expect(requests.filter((r) => r.path === "/api/alerts/config" && r.method === "GET").length).toBe(2);
  });

  it("lets an account administrator test an app; a 502 shows no error line and the reload sets the last test", async () => {
    let tested = false;
    routes["GET /api/tenant/im-apps"] = () =>
      jsonResponse({
        apps: [
          {
            provider: "dingtalk",
            configured: true,
            enabled: true,
            appKey: "k",
            agentId: "1",
            lastTestedAt: tested ? "2026-01-02T03:04:00Z" : null,
            lastTestError: tested ? "凭据无效" : null,
          },
        ],
      });
    routes["POST /api/tenant/im-apps"] = () => {
      tested = true;
      return jsonResponse({ error: "凭据无效" }, 502);
    };
    openPage({ user: {}, canManageTeam: true, canManageTenant: true });
    await flush();
    const panel = screen.getByRole("article", { name: "钉钉" });
    expect(within(panel).getByText("还没测试过连接。")).toBeTruthy();
    fireEvent.click(within(panel).getByRole("button", { name: "测试连接" }));
    await flush();
    expect(within(panel).queryByRole("alert")).toBeNull();
    expect(within(panel).getByText(/^上次测试失败（.+）：凭据无效$/)).toBeTruthy();
    expect(within(panel).getByText("连接异常")).toBeTruthy();
  });
});
