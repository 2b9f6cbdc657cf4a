import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter, useLocation } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ConfirmDialog } from "../../../frame/ConfirmDialog";
import { type ShellData, ShellDataContext } from "../../../frame/shellData";
import { LanguageProvider } from "../../../i18n/LanguageProvider";
import { flushTimers, jsonResponse } from "../../../testing/fakeShell";
import { IntegrationsPage } from "../IntegrationsPage";

type Handler = (body: Record<string, unknown> | undefined) => Response | Promise<Response>;

let routes: Record<string, Handler>;
let requests: { path: string; method: string; body?: Record<string, unknown> }[];
let location = "";

const configuration = { platform: { imConfigured: true, imApps: {} } };
const uses = (...rules: string[]) => rules.map((rule) => ({ team: "Sales", rule }));
let channels: Record<string, unknown>[];

function ShowLocation() {
  const where = useLocation();
  location = `${where.pathname}${where.search}`;
  return null;
}

function openPage(entry: string, shell: ShellData = { user: {}, canManageTeam: true, spaceKind: "team" }) {
  render(
    <MemoryRouter initialEntries={[entry]}>
      <ShellDataContext.Provider value={shell}>
        <LanguageProvider>
          <IntegrationsPage />
          <ConfirmDialog />
          <ShowLocation />
        </LanguageProvider>
      </ShellDataContext.Provider>
    </MemoryRouter>,
  );
}

const open = () => flushTimers(0, { nextTick: true });

describe("integrations webhooks tab", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    document.cookie = "tessaline-lang=zh; Path=/";
    requests = [];
    channels = [
      { id: "g1", provider: "generic", name: "ERP", enabled: true, webhookHint: "erp/…", usedBy: [] },
      { id: "f1", provider: "feishu", name: "销售群", enabled: true, webhookHint: "9f2c", hasSecret: true, usedBy: uses("A", "B", "C") },
      { id: "o1", provider: "orvia", name: "老群", enabled: false, groupCode: "", usedBy: uses("A") },
    ];
    routes = {
      "GET /api/alerts/config": () => jsonResponse({ configuration, members: [] }),
      "GET /api/alerts/rules": () => jsonResponse({ rules: [] }),
      "GET /api/alerts/channels": () => jsonResponse({ channels }),
      "GET /api/tenant/im-apps": () => jsonResponse({ apps: [] }),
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
    ["/integrations?tab=webhooks", "team", "webhooks", true],
    ["/integrations?tab=bogus", "team", "messaging", true],
    ["/integrations?tab=webhooks", "personal", "messaging", false],
  ])("%s in a %s space opens %s", async (entry, spaceKind, shown, strip) => {
    openPage(entry, { user: {}, canManageTeam: true, spaceKind });
    await open();
    expect(screen.queryAllByRole("tab", { name: /Webhook 列表/ }).length).toBe(strip ? 1 : 0);
    expect(screen.queryByRole("table", { name: "Webhook 列表" }) !== null).toBe(shown === "webhooks");
  });

  it("rewrites the query when a tab is chosen and keeps a built tab", async () => {
    openPage("/integrations?tab=webhooks");
    await open();
    fireEvent.click(screen.getByRole("tab", { name: /通知平台/ }));
    expect(location).toBe("/integrations?tab=messaging");
    expect(screen.getByRole("table", { name: "Webhook 列表", hidden: true })).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: /Webhook 列表/ }));
    expect(location).toBe("/integrations?tab=webhooks");
  });

  it("lists the channels by provider with their address, lock, warning and usage", async () => {
    openPage("/integrations?tab=webhooks");
    await open();
    const rows = within(screen.getByRole("table", { name: "Webhook 列表" })).getAllByRole("row").slice(1);
    expect(rows.map((row) => row.dataset.channel)).toEqual(["o1", "f1", "g1"]);
    expect(rows[0].textContent).toContain("旧配置缺少群号，建议删除后按群号重新添加");
    expect(rows[0].textContent).toContain("正在被「A」使用");
    expect(rows[1].textContent).toContain("…9f2c");
    expect(rows[1].textContent).toContain("已设加签密钥");
    expect(rows[1].textContent).toContain("正在被 3 个工作流使用（A, B…）");
    expect(rows[2].textContent).toContain("外部系统");
    expect(rows[2].textContent).toContain("还没有工作流选它");
    expect(screen.getByText(/关键词要包含“工作流”/)).toBeTruthy();
  });

  it("shows a test success for 8 seconds and keeps a failure until the next test", async () => {
    let answer = () => jsonResponse({});
    routes["POST /api/alerts/channels"] = () => answer();
    openPage("/integrations?tab=webhooks");
    await open();
    const row = () => screen.getAllByRole("row").find((entry) => entry.dataset.channel === "f1")!;
    fireEvent.click(within(row()).getByRole("button", { name: "测试" }));
    await flushTimers(0);
    expect(requests.at(-1)).toMatchObject({ method: "POST", body: { action: "test", id: "f1" } });
    expect(within(row()).getByRole("status").textContent).toBe("已发出, 请到群里查看。");
    await flushTimers(7900);
    expect(within(row()).queryByRole("status")).not.toBeNull();
    await flushTimers(200);
    expect(within(row()).queryByRole("status")).toBeNull();

    answer = () => jsonResponse({ error: "机器人拒收" }, 502);
    fireEvent.click(within(row()).getByRole("button", { name: "测试" }));
    await flushTimers(0);
    await flushTimers(20000);
    expect(within(row()).getByRole("status").textContent).toBe("机器人拒收");
  });

  it("names the workflows that use a channel before deleting it", async () => {
    let answer = () => {};
    routes["DELETE /api/alerts/channels?id=f1"] = () => new Promise<Response>((done) => (answer = () => done(jsonResponse({}))));
    openPage("/integrations?tab=webhooks");
    await open();
    const row = screen.getAllByRole("row").find((entry) => entry.dataset.channel === "f1")!;
    fireEvent.click(within(row).getByRole("button", { name: "删除" }));
    await flushTimers(0);
    const confirm = screen.getByRole("alertdialog", { name: "删除群「销售群」？" });
    expect(confirm.textContent).toContain("删除后这个群不再收到工作流卡片；正在使用它的工作流不再推到这里：");
    expect(within(confirm).getAllByRole("listitem").map((item) => item.textContent)).toEqual(["A", "B", "C"]);
    fireEvent.click(within(confirm).getByRole("button", { name: "删除" }));
    await flushTimers(0);
    expect(requests.some((entry) => entry.method === "DELETE")).toBe(true);
    // While the delete runs the dialog stays, busy, and cannot be cancelled.
    expect((within(confirm).getByRole("button", { name: "删除" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.getByRole("alertdialog", { name: "删除群「销售群」？" })).toBeTruthy();
    answer();
    await flushTimers(0);
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("refuses a blank name in the edit dialog without sending", async () => {
    openPage("/integrations?tab=webhooks");
    await open();
    const row = screen.getAllByRole("row").find((entry) => entry.dataset.channel === "f1")!;
    fireEvent.click(within(row).getByRole("button", { name: "编辑" }));
    const dialog = screen.getByRole("dialog", { name: "编辑群「销售群」" });
    fireEvent.change(within(dialog).getByLabelText("本系统备注名"), { target: { value: "  " } });
    fireEvent.click(within(dialog).getByRole("button", { name: "保存" }));
    await flushTimers(0);
    expect(within(dialog).getByText("请填写本系统备注名")).toBeTruthy();
    expect(requests.some((entry) => entry.method === "PATCH")).toBe(false);
  });

  it("keeps the add button disabled at 10 channels", async () => {
    channels = Array.from({ length: 10 }, (_, i) => ({ id: `c${i}`, provider: "wecom", name: `群${i}`, enabled: true }));
    openPage("/integrations?tab=webhooks");
    await open();
    fireEvent.click(screen.getByRole("button", { name: "添加 Webhook" }));
    const dialog = screen.getByRole("dialog", { name: "添加 Webhook" });
    fireEvent.click(within(dialog).getByRole("radio", { name: /外部系统/ }));
    fireEvent.change(within(dialog).getByLabelText("接收地址（Webhook）"), { target: { value: "https://erp.example/x" } });
    expect(within(dialog).getByRole("alert").textContent).toBe("地址已满（最多 10 个），先删除不用的。");
    expect((within(dialog).getByRole("button", { name: "添加 Webhook" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("looks a group up on Enter and blocks a dismissed one until the code changes", async () => {
    routes["GET /api/alerts/directory?type=group&q=%26old"] = () => jsonResponse({ group: { groupCode: "&OLD", name: "旧群", dismissed: true } });
    routes["GET /api/alerts/directory?type=group&q=%26new"] = () => jsonResponse({ group: { groupCode: "&NEW", name: "新群", dismissed: false } });
    openPage("/integrations?tab=webhooks");
    await open();
    fireEvent.click(screen.getByRole("button", { name: "添加 Webhook" }));
    const dialog = screen.getByRole("dialog", { name: "添加 Webhook" });
    const code = within(dialog).getByLabelText("群号") as HTMLInputElement;
    const add = () => within(dialog).getByRole("button", { name: "添加 Webhook" }) as HTMLButtonElement;
    fireEvent.change(code, { target: { value: "&old" } });
    fireEvent.keyDown(code, { key: "Enter" });
    await flushTimers(0);
    expect(code.value).toBe("&OLD");
    expect(within(dialog).getByRole("status").textContent).toBe("该群已解散，不能添加");
    expect(add().disabled).toBe(true);
    fireEvent.change(code, { target: { value: "&new" } });
    expect(within(dialog).queryByRole("status")).toBeNull();
    expect(add().disabled).toBe(false);
    fireEvent.click(within(dialog).getByRole("button", { name: "查找" }));
    await flushTimers(0);
    expect(within(dialog).getByRole("status").textContent).toBe("群：新群");
    // The first lookup filled the blank name; the second leaves it as it is.
    expect((within(dialog).getByLabelText("本系统备注名") as HTMLInputElement).value).toBe("旧群");
  });

  it("keeps the add dialog open with the back end's refusal", async () => {
    routes["POST /api/alerts/channels"] = () => jsonResponse({ error: "机器人地址格式不对" }, 400);
    openPage("/integrations?tab=webhooks");
    await open();
    fireEvent.click(screen.getByRole("button", { name: "添加 Webhook" }));
    const dialog = screen.getByRole("dialog", { name: "添加 Webhook" });
    fireEvent.click(within(dialog).getByRole("radio", { name: /企业微信群/ }));
    fireEvent.change(within(dialog).getByLabelText("群机器人地址（Webhook）"), { target: { value: "nope" } });
    await act(async () => {
      fireEvent.click(within(dialog).getByRole("button", { name: "添加 Webhook" }));
    });
    await flushTimers(0);
    expect(requests.at(-1)?.body).toEqual({ provider: "wecom", webhookUrl: "nope", secret: "", name: "", events: ["announce", "escalate", "unassigned"], minLevel: "P1" });
    expect(within(dialog).getByRole("alert").textContent).toBe("机器人地址格式不对");
    expect(screen.getByRole("dialog", { name: "添加 Webhook" })).toBeTruthy();
  });
});
