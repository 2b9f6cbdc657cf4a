import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { answerConfirm } from "../../frame/confirm";
import { LanguageProvider } from "../../i18n/LanguageProvider";
import { jsonResponse, settle } from "../../testing/fakeShell";
import { AutoAssignPage } from "./AutoAssignPage";

type Reply = Response | "network";
let replies: Record<string, (body: unknown) => Reply>;
let requests: { method: string; path: string; body?: unknown }[];

const rule = (id: string, name: string, priority: number, over: Record<string, unknown> = {}) => ({
  id,
  name,
  enabled: true,
  priority,
  appIds: [],
  labelKeys: ["a"],
  assigneeProfileId: "m1",
  webhookChannelIds: [],
  createdAt: `2026-01-0${priority % 9}T00:00:00Z`,
  ...over,
});

const listReply = (over: Record<string, unknown> = {}) => ({
  rules: [rule("r1", "账单规则", 10), rule("r2", "合同规则", 20, { labelKeys: ["c"], assigneeProfileId: "gone" })],
  apps: [{ appId: "app1", appName: "快递" }],
  labels: [
    { key: "a", name: "账单", color: "sky", parentKey: null },
    { key: "c", name: "合同", color: "teal", parentKey: null },
  ],
  webhookOptions: [{ id: "w1", name: "工单系统", enabled: true, hint: "https://…" }],
  members: [
    { id: "m1", name: "Ann Lee", email: "ann@example.com", role: "team_admin" },
    { id: "m2", name: "Bob", email: "bob@example.com", role: "member" },
  ],
  canManage: true,
  ...over,
});

async function flush() {
  await act(async () => {
    await settle(40);
  });
}

async function open(route = "/mail-workflow") {
  render(
    <MemoryRouter initialEntries={[route]}>
      <LanguageProvider>
        <AutoAssignPage />
      </LanguageProvider>
    </MemoryRouter>,
  );
  await flush();
}

beforeEach(() => {
  document.cookie = "tessaline-lang=zh; Path=/";
  requests = [];
  replies = { "GET /api/team-assign-rules": () => jsonResponse(listReply()) };
  vi.stubGlobal(
    "fetch",
    vi.fn(async (path: string, init?: RequestInit) => {
      const method = init?.method ?? "GET";
      const body = typeof init?.body === "string" ? JSON.parse(init.body) : undefined;
      requests.push({ method, path, body });
      const key = `${method} ${path.replace(/\/r\d$/, "/{id}")}`;
      if (key.startsWith("GET /api/alert-levels") || path.includes("alert")) return jsonResponse({ canEdit: false });
      const reply = replies[key]?.(body) ?? jsonResponse({ error: "unexpected" }, 500);
      if (reply === "network") throw new TypeError("Failed to fetch");
      return reply;
    }),
  );
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const writes = () => requests.filter((r) => r.method !== "GET");

describe("the auto-assign page", () => {
  it("lists the rules with their kinds, owners and a gone owner", async () => {
    await open();
    expect(screen.getByRole("heading", { name: "指派规则 2 条" })).toBeTruthy();
    const rows = screen.getAllByRole("listitem");
    expect(within(rows[0]).getByText("账单 → Ann Lee")).toBeTruthy();
    expect(within(rows[1]).getByText("合同 → 负责人已离开")).toBeTruthy();
    expect(within(rows[0]).queryByRole("button", { name: "上移" })).toBeNull();
    expect(within(rows[1]).queryByRole("button", { name: "下移" })).toBeNull();
  });

  it("is read-only without canManage, and a query with new opens nothing", async () => {
    replies["GET /api/team-assign-rules"] = () => jsonResponse(listReply({ canManage: false }));
    await open("/mail-workflow?labelKey=a&new=1");
    expect(screen.getByText("你是只读成员，可以查看规则，不能新建、修改或删除。")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "新建规则" })).toBeNull();
    expect(screen.queryByRole("switch")).toBeNull();
    fireEvent.click(screen.getAllByRole("button", { name: "查看 / 修改" })[0]);
    expect((screen.getByLabelText("规则名称") as HTMLInputElement).readOnly).toBe(true);
    expect(screen.queryByRole("button", { name: "保存修改" })).toBeNull();
  });

  it("filters by the route's label key, hiding the move buttons", async () => {
    await open("/mail-workflow?labelKey=c");
    expect(screen.getByText("「合同」有 1 条规则（调整顺序请先选“全部”）")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "上移" })).toBeNull();
    expect(screen.getByRole("heading", { name: "指派规则 2 条" })).toBeTruthy();
  });

  it("opens a new rule for the label key with new=1, and a refused save keeps the typed values", async () => {
    replies["POST /api/team-assign-rules"] = () => jsonResponse({ error: "同名规则已存在" }, 409);
    await open("/mail-workflow?labelKey=a&new=1");
    const name = screen.getByLabelText("规则名称") as HTMLInputElement;
    fireEvent.change(name, { target: { value: " 账单规则 " } });
    fireEvent.click(screen.getByRole("button", { name: /^交给谁/ }));
    fireEvent.click(screen.getByRole("button", { name: /Bob/ }));
    fireEvent.click(screen.getByRole("button", { name: "保存并启用" }));
    await flush();
    expect(writes()).toEqual([
      {
        method: "POST",
        path: "/api/team-assign-rules",
        body: { name: "账单规则", appIds: [], labelKeys: ["a"], assigneeProfileId: "m2", webhookChannelIds: [], enabled: true },
      },
    ]);
    expect(screen.getByRole("alert").textContent).toContain("同名规则已存在");
    expect(name.value).toBe(" 账单规则 ");
  });

  it("names each candidate owner once: a member named by their address shows it once", async () => {
    const members = [
      { id: "m1", name: "Ann Lee", email: "ann@example.com", role: "team_admin" },
      { id: "m3", name: "carol@example.com", email: "carol@example.com", role: "member" },
      { id: "m4", name: "Dee", email: "", role: "team_admin" },
      { id: "m5", name: "Eli", email: "", role: "owner" },
    ];
    replies["GET /api/team-assign-rules"] = () => jsonResponse(listReply({ members }));
    await open("/mail-workflow?labelKey=a&new=1");
    fireEvent.click(screen.getByRole("button", { name: /^交给谁/ }));
    const texts = (name: RegExp) => screen.getByRole("button", { name }).textContent ?? "";
    expect(texts(/Ann Lee/)).toContain("ann@example.com");
    expect(texts(/carol@example\.com/).split("carol@example.com")).toHaveLength(2);
    // Without an address the member's role stands beside the name, in words.
    expect(texts(/Dee/)).toMatch(/管理者$/);
    expect(texts(/Eli/)).toMatch(/所有者$/);
  });

  it("keeps the editor open after a save, the button disabled until the next change", async () => {
    replies["POST /api/team-assign-rules"] = (body) =>
      jsonResponse({ rule: { ...rule("r3", "新规则", 30), ...(body as object), id: "r3" } });
    await open("/mail-workflow?labelKey=a&new=1");
    fireEvent.change(screen.getByLabelText("规则名称"), { target: { value: "新规则" } });
    fireEvent.click(screen.getByRole("button", { name: /^交给谁/ }));
    fireEvent.click(screen.getByRole("button", { name: /Ann Lee/ }));
    fireEvent.click(screen.getByRole("button", { name: "保存并启用" }));
    await flush();
    const save = screen.getByRole("button", { name: "保存修改" }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("规则名称"), { target: { value: "新规则 2" } });
    expect(save.disabled).toBe(false);
    expect(screen.getByText("有未保存的修改")).toBeTruthy();
  });

  it("switches a rule in place, and a network failure leaves it as it was", async () => {
    replies["PATCH /api/team-assign-rules/{id}"] = () => jsonResponse({ rule: {} });
    await open();
    const gets = () => requests.filter((r) => r.method === "GET" && r.path === "/api/team-assign-rules").length;
    const before = gets();
    fireEvent.click(screen.getByRole("switch", { name: "账单规则 启用" }));
    await flush();
    expect(screen.getByRole("switch", { name: "账单规则 暂停" }).getAttribute("aria-checked")).toBe("false");
    expect(gets()).toBe(before);
    replies["PATCH /api/team-assign-rules/{id}"] = () => "network";
    fireEvent.click(screen.getByRole("switch", { name: "合同规则 启用" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toContain("网络连接失败，请稍后重试");
    expect(screen.getByRole("switch", { name: "合同规则 启用" }).getAttribute("aria-checked")).toBe("true");
  });

  it("deletes only after the confirmation", async () => {
    replies["DELETE /api/team-assign-rules/{id}"] = () => jsonResponse({ success: true });
    await open();
    fireEvent.click(screen.getAllByRole("button", { name: "删除" })[0]);
    await flush();
    act(() => answerConfirm(false));
    await flush();
    expect(writes()).toEqual([]);
    fireEvent.click(screen.getAllByRole("button", { name: "删除" })[0]);
    await flush();
    act(() => answerConfirm(true));
    await flush();
    expect(writes()).toEqual([{ method: "DELETE", path: "/api/team-assign-rules/r1", body: undefined }]);
  });

  it("lists a linked channel that is gone as ticked, and a save without it sends it no more", async () => {
    replies["GET /api/team-assign-rules"] = () =>
      jsonResponse(listReply({ rules: [rule("r1", "账单规则", 10, { webhookChannelIds: ["w1", "w-gone"] })] }));
    replies["PATCH /api/team-assign-rules/{id}"] = (body) => jsonResponse({ rule: { ...rule("r1", "账单规则", 10), ...(body as object) } });
    await open();
    fireEvent.click(screen.getByRole("button", { name: "查看 / 修改" }));
    fireEvent.click(screen.getByRole("button", { name: /^交给谁/ }));
    const gone = screen.getByText("已不可用").closest("label") as HTMLElement;
    fireEvent.click(within(gone).getByRole("checkbox"));
    expect(screen.queryByText("已不可用")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "保存修改" }));
    await flush();
    expect(writes()[0].body).toMatchObject({ webhookChannelIds: ["w1"] });
  });

  it("loads again on corvane:rules-changed", async () => {
    await open();
    replies["GET /api/team-assign-rules"] = () => jsonResponse(listReply({ rules: [] }));
    act(() => {
      window.dispatchEvent(new Event("corvane:rules-changed"));
    });
    await flush();
    expect(screen.getByText("还没有规则")).toBeTruthy();
    expect(screen.getByRole("button", { name: "新建第一条规则" })).toBeTruthy();
  });
});
