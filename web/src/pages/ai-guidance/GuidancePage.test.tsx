import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ConfirmDialog } from "../../frame/ConfirmDialog";
import { LanguageProvider, useLanguage } from "../../i18n/LanguageProvider";
import { jsonResponse, settle } from "../../testing/fakeShell";
import { GuidancePage } from "./GuidancePage";

type Handler = (body: Record<string, unknown> | undefined) => Response | Promise<Response>;

let routes: Record<string, Handler>;
let requests: { path: string; method: string; body?: Record<string, unknown> }[];

const rule = (domain: string, note: string) => ({
  sender_domain: domain,
  subject: "",
  expected: { action_type: "fyi", importance: "low", note },
});

function overview(canManage: boolean) {
  return {
    team: { id: "t", name: "Sales", teamType: "general" },
    canManage,
    canAct: canManage,
    canManageTenant: false,
    active: { id: "a", revision: 2, content: { examples: [rule("news.example", "周报只需知会")] } },
    draft: {
      id: "d",
      revision: 4,
      content: { examples: [rule("news.example", "周报只需知会"), rule("shop.example", "促销无需处理")] },
    },
    rescreenLimit: 200,
    testLimit: 5,
    limits: { exampleSubject: 200, exampleNote: 300 },
    actionTypes: [],
    importances: [],
    labels: [],
  };
}

// Lets the page's next-tick load and the promises it starts run out.
async function flush() {
  for (let round = 0; round < 3; round++) {
    await act(async () => {
      await new Promise((done) => setTimeout(done, 0));
      await settle(40);
    });
  }
}

// The frame's language switch, as the account menu offers it.
function SwitchToEnglish() {
  const { setLanguage } = useLanguage();
  return (
    <button type="button" onClick={() => setLanguage("en")}>
      English
    </button>
  );
}

function openPage() {
  render(
    <MemoryRouter>
      <LanguageProvider>
        <SwitchToEnglish />
        <GuidancePage />
        <ConfirmDialog />
      </LanguageProvider>
    </MemoryRouter>,
  );
}

describe("the AI guidance page", () => {
  beforeEach(() => {
    document.cookie = "tessaline-lang=zh; Path=/";
    requests = [];
    routes = { "GET /api/ai-guidance": () => jsonResponse(overview(true)) };
    vi.stubGlobal("fetch", async (path: string, init: RequestInit = {}) => {
      const method = init.method ?? "GET";
      const body = typeof init.body === "string" ? JSON.parse(init.body) : undefined;
      requests.push({ path, method, body });
      const handler = routes[`${method} ${path}`];
      return handler ? handler(body) : jsonResponse({ error: "桌面版暂不支持这个功能" }, 501);
    });
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  it("shows drafts first and the controls only to managers", async () => {
    openPage();
    await flush();
    const rows = screen.getAllByRole("row").slice(1);
    expect(rows.map((row) => row.getAttribute("data-rule-status"))).toEqual(["draft", "published"]);
    expect(screen.getAllByRole("switch")).toHaveLength(2);
    expect(screen.getAllByRole("checkbox")).toHaveLength(1);
    expect(screen.getByRole("button", { name: "使用到旧邮件" })).toBeTruthy();

    cleanup();
    routes["GET /api/ai-guidance"] = () => jsonResponse(overview(false));
    openPage();
    await flush();
    expect(screen.getAllByRole("row")).toHaveLength(3);
    expect(screen.queryAllByRole("switch")).toHaveLength(0);
    expect(screen.queryAllByRole("checkbox")).toHaveLength(0);
    expect(screen.queryByRole("button", { name: "新增规则" })).toBeNull();
    expect(screen.queryByRole("button", { name: "修改" })).toBeNull();
    expect(screen.queryByRole("button", { name: "使用到旧邮件" })).toBeNull();
  });

  it("reloads on the page-changed event and offers a retry after a failed first load", async () => {
    routes["GET /api/ai-guidance"] = () => jsonResponse({ error: "连不上服务" }, 502);
    openPage();
    await flush();
    expect(screen.getByRole("alert").textContent).toContain("连不上服务");
    expect(screen.getByText("还没有规则，可以点击“新增规则”补充判断依据。")).toBeTruthy();
    routes["GET /api/ai-guidance"] = () => jsonResponse(overview(true));
    fireEvent.click(screen.getByRole("button", { name: "重试" }));
    await flush();
    expect(screen.getAllByRole("switch")).toHaveLength(2);
    const loads = () => requests.filter((r) => r.path === "/api/ai-guidance").length;
    const before = loads();
    act(() => void window.dispatchEvent(new Event("corvane:guidance-changed")));
    await flush();
    expect(loads()).toBe(before + 1);
  });

  it("keeps the rule dialog open, held from the top, with the back end's text and what was typed", async () => {
    routes["POST /api/ai-guidance/items"] = () => jsonResponse({ error: "已经有一条一样的资料" }, 409);
    openPage();
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "新增规则" }));
    // The refusal grows the dialog under the save button: a centred dialog would move it away.
    const backdrop = screen.getByRole("dialog").parentElement!;
    expect(backdrop.classList).toContain("items-start");
    expect(backdrop.classList).not.toContain("items-center");
    fireEvent.click(screen.getByRole("button", { name: "存成草稿" }));
    expect(screen.getByRole("dialog").textContent).toContain("请写这一句，告诉 AI 这类邮件以后怎么判");
    expect(requests.some((r) => r.method === "POST")).toBe(false);
    const note = screen.getByPlaceholderText("例如：这类邮件需要内部处理，并标记为重要");
    fireEvent.change(note, { target: { value: "账单要处理" } });
    fireEvent.click(screen.getByRole("button", { name: "存成草稿" }));
    await flush();
    expect(screen.getByRole("dialog").textContent).toContain("已经有一条一样的资料");
    expect((note as HTMLTextAreaElement).value).toBe("账单要处理");
    expect(requests.find((r) => r.method === "POST")?.body).toEqual({
      action: "create",
      example: { sender_domain: "", subject: "", note: "账单要处理" },
    });
  });

  it("publishes a draft from its switch and counts before judging older mail again", async () => {
    routes["POST /api/ai-guidance/items"] = () => jsonResponse({ ok: true });
    routes["GET /api/ai-guidance/rescreen?includeCurrent=1"] = () => jsonResponse({ count: 195, total: 350 });
    routes["POST /api/ai-guidance/rescreen"] = () => jsonResponse({ success: true, queued: 195 });
    openPage();
    await flush();
    fireEvent.click(screen.getAllByRole("switch")[0]!);
    await flush();
    expect(requests.find((r) => r.method === "POST")?.body).toEqual({
      action: "publish",
      key: "shop.example\u0001\u0001fyi\u0001low\u0001促销无需处理",
    });
    expect(screen.getByText("这一条已经发布。之后新收到的邮件会用上它。")).toBeTruthy();

    fireEvent.click(screen.getByRole("checkbox"));
    fireEvent.click(screen.getByRole("button", { name: "使用到旧邮件" }));
    await flush();
    expect(screen.getByRole("alertdialog").textContent).toContain("最近的 195 封（一共 350 封）");
    fireEvent.click(screen.getByRole("button", { name: "开始重新判断" }));
    await flush();
    expect(requests.at(-1)).toEqual({
      path: "/api/ai-guidance/rescreen",
      method: "POST",
      body: { confirm: true, keys: ["news.example\u0001\u0001fyi\u0001low\u0001周报只需知会"] },
    });
    expect(screen.getByText("已交给 AI 重新判断 195 封")).toBeTruthy();

    // Switching the language takes the Chinese notice away with it.
    fireEvent.click(screen.getByRole("button", { name: "English" }));
    await flush();
    expect(screen.getByRole("button", { name: "Apply to existing emails" })).toBeTruthy();
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("speaks English when the interface does", async () => {
    document.cookie = "tessaline-lang=en; Path=/";
    openPage();
    await flush();
    expect(screen.getByRole("button", { name: "Add rule" })).toBeTruthy();
    expect(screen.getByText("Sender: news.example · For your information · Low")).toBeTruthy();
    expect(screen.getAllByText("Draft").length).toBeGreaterThan(0);
  });
});
