import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type ShellData, ShellDataContext } from "../../../frame/shellData";
import { LanguageProvider } from "../../../i18n/LanguageProvider";
import { jsonResponse, settle } from "../../../testing/fakeShell";
import { OnboardingLabelsPage } from "./OnboardingLabelsPage";

type Handler = (body: Record<string, unknown> | undefined) => Response | Promise<Response>;

let routes: Record<string, Handler>;
let requests: { path: string; method: string; body?: Record<string, unknown>; cache?: RequestCache }[];

const labelsData = (fields: Record<string, unknown> = {}) => ({
  synced: 240,
  sample: 60,
  sampleSubjects: ["报价单 A", "发票 B"],
  relabelTotal: 40,
  untaggedTotal: 0,
  untaggedAnalyzeTotal: 0,
  sortingEnabled: true,
  labels: [],
  ...fields,
});

const suggestion = (name: string, fields: Record<string, unknown> = {}) => ({
  name,
  description: `${name}说明`,
  color: "teal",
  count: 10,
  examples: [],
  recommended: true,
  note: "",
  children: [],
  ...fields,
});

const suggestions = {
  total: 240,
  sample: 60,
  suggestions: [
    suggestion("客户", {
      count: 20,
      note: "<b>值得派单</b>",
      children: [suggestion("询价", { count: 8 }), suggestion("投诉", { count: 4 })],
    }),
    suggestion("资讯", { count: 12, recommended: false, note: "AI 的说明", examples: ["周报", "Newsletter"] }),
  ],
};

const teamShell: ShellData = {
  user: {},
  activeTeamId: "t1",
  spaces: [{ id: "t1", name: "Sales" }],
  canManageTeam: true,
  canManageTenant: false,
};

async function flush(rounds = 40) {
  await act(async () => {
    await settle(rounds);
  });
}

function openPage(shell: ShellData = teamShell) {
  return render(
    <MemoryRouter initialEntries={["/onboarding/labels"]}>
      <ShellDataContext.Provider value={shell}>
        <LanguageProvider>
          <OnboardingLabelsPage />
        </LanguageProvider>
      </ShellDataContext.Provider>
    </MemoryRouter>,
  );
}

const sent = (method: string, prefix: string) => requests.filter((r) => r.method === method && r.path.startsWith(prefix));
const button = (name: string | RegExp) => screen.getByRole("button", { name });
const nameFields = () => (screen.getAllByLabelText("分类名") as HTMLInputElement[]).map((f) => f.value);
const card = (id: string) => within(document.querySelector(`[data-row="${id}"]`) as HTMLElement);

// A reply the test gives when it wants: the request stays open until then.
function later() {
  let answer: (response: Response) => void = () => {};
  const reply = new Promise<Response>((resolve) => (answer = resolve));
  return { reply, answer };
}

async function toReview() {
  openPage();
  await flush();
  fireEvent.click(button("让 AI 归纳分类"));
  await flush();
}

describe("onboarding labels page", () => {
  beforeEach(() => {
    document.cookie = "tessaline-lang=zh; Path=/";
    requests = [];
    routes = {
      "GET /api/onboarding/labels": () => jsonResponse(labelsData()),
      "POST /api/onboarding/labels/suggest": () => jsonResponse(suggestions),
      "GET /api/onboarding/status": () => jsonResponse({ status: { facts: { mailboxes: 1 } } }),
    };
    vi.stubGlobal(
      "fetch",
      vi.fn(async (path: string, init?: RequestInit) => {
        const method = init?.method ?? "GET";
        const body = init?.body ? (JSON.parse(String(init.body)) as Record<string, unknown>) : undefined;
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
    vi.useRealTimers();
  });

  it("opens a team with labels in the finished state, without sorting anything", async () => {
    routes["GET /api/onboarding/labels"] = () =>
      jsonResponse(labelsData({ labels: [{ key: "a", name: "客户", color: "teal" }, { key: "b", name: "资讯", color: "nope" }] }));
    openPage();
    await flush();
    expect(screen.getByText("分类已建立")).toBeTruthy();
    expect(screen.getByText("当前已有 2 个分类，新邮件会自动打分类。")).toBeTruthy();
    expect(screen.getByRole("link", { name: "下一步：邀请成员" }).getAttribute("href")).toBe("/teams?tab=members");
    expect(screen.getAllByRole("link", { name: "返回开通向导" })).toHaveLength(2);
    expect(screen.getByRole("button", { name: "按现有分类重新整理历史邮件" })).toBeTruthy();
    expect(requests.map((r) => `${r.method} ${r.path}`)).toEqual(["GET /api/onboarding/labels"]);
    expect(requests.every((r) => r.cache === "no-store")).toBe(true);
  });

  it("shows why the page data failed and reads it again on retry", async () => {
    routes["GET /api/onboarding/labels"] = () => jsonResponse({ error: "只有团队管理员可以使用" }, 403);
    openPage({ user: {} });
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("只有团队管理员可以使用");
    expect(screen.getByRole("link", { name: "返回智能分类" }).getAttribute("href")).toBe("/email-labels");
    routes["GET /api/onboarding/labels"] = () => Promise.reject(new TypeError("Failed to fetch"));
    fireEvent.click(button("重试"));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("网络连接失败，请稍后重试");
    expect(sent("GET", "/api/onboarding/labels")).toHaveLength(2);
  });

  it("waits for the first mail every 10 seconds, then offers the suggestion", async () => {
    vi.useFakeTimers();
    routes["GET /api/onboarding/labels"] = () => jsonResponse(labelsData({ synced: 0, sample: 0 }));
    openPage();
    await flush();
    expect(screen.getByText("正在同步邮件")).toBeTruthy();
    expect(sent("GET", "/api/onboarding/status")).toHaveLength(1);
    await act(async () => {
      vi.advanceTimersByTime(10_000);
      await settle(20);
    });
    expect(sent("GET", "/api/onboarding/labels")).toHaveLength(2);
    // A failed silent reload changes nothing.
    routes["GET /api/onboarding/labels"] = () => jsonResponse({ error: "down" }, 502);
    await act(async () => {
      vi.advanceTimersByTime(10_000);
      await settle(20);
    });
    expect(screen.getByText("正在同步邮件")).toBeTruthy();
    routes["GET /api/onboarding/labels"] = () => jsonResponse(labelsData({ synced: 3, sample: 3 }));
    await act(async () => {
      vi.advanceTimersByTime(10_000);
      await settle(20);
    });
    expect(screen.getByText("已同步 3 封邮件，还没有你自己的分类")).toBeTruthy();
    await act(async () => {
      vi.advanceTimersByTime(30_000);
      await settle(20);
    });
    expect(sent("GET", "/api/onboarding/labels")).toHaveLength(4);
    expect(sent("GET", "/api/onboarding/status")).toHaveLength(1);
  });

  it.each([
    ["a team space", teamShell, { status: { facts: { mailboxes: 0 } } }, "/teams?tab=mailboxes"],
    ["a personal space", { user: {}, spaceKind: "personal" }, { status: { facts: { mailboxes: 0 } } }, "/mailboxes"],
    ["a failed status", { ...teamShell, spaces: [{ id: "t1", relationship: "personal" }] }, null, "/mailboxes"],
  ])("without a mailbox in %s links to where one is connected", async (_, shell, status, href) => {
    routes["GET /api/onboarding/labels"] = () => jsonResponse(labelsData({ synced: 0, sample: 0 }));
    routes["GET /api/onboarding/status"] = () => (status ? jsonResponse(status) : jsonResponse({ error: "x" }, 500));
    openPage(shell as ShellData);
    await flush();
    expect(screen.getByText("还没有邮件")).toBeTruthy();
    expect(screen.getByRole("link", { name: "去连接邮箱" }).getAttribute("href")).toBe(href);
  });

  it("points to the app center while smart labelling is off", async () => {
    routes["GET /api/onboarding/labels"] = () => jsonResponse(labelsData({ sortingEnabled: false, synced: 0 }));
    openPage();
    await flush();
    expect(screen.getByText("智能分类应用还没启用")).toBeTruthy();
    expect(screen.getByRole("link", { name: "去应用中心启用" }).getAttribute("href")).toBe("/apps?app=smart-inbox");
    expect(sent("GET", "/api/onboarding/status")).toHaveLength(0);
  });

  it("shows timed progress while the AI works, amber after 45 seconds, and keeps the requirements when it fails", async () => {
    vi.useFakeTimers();
    const answer = later();
    routes["POST /api/onboarding/labels/suggest"] = () => answer.reply;
    openPage();
    await flush();
    const field = screen.getByLabelText("分类要求（选填）") as HTMLTextAreaElement;
    fireEvent.change(field, { target: { value: " 按客户分 " } });
    expect(screen.getByText("6/500")).toBeTruthy();
    fireEvent.click(button("让 AI 归纳分类"));
    await flush();
    expect(sent("POST", "/api/onboarding/labels/suggest")[0].body).toEqual({ requirements: " 按客户分 " });
    expect(screen.getByText("AI 正在阅读 60 封样本邮件")).toBeTruthy();
    expect(screen.getByText("报价单 A")).toBeTruthy();
    await act(async () => {
      vi.advanceTimersByTime(1200);
    });
    expect(screen.getByText("发票 B")).toBeTruthy();
    await act(async () => {
      vi.advanceTimersByTime(12_000 - 1200);
    });
    expect(screen.getByRole("progressbar").getAttribute("aria-valuetext")).toBe("60% · 为每个分类写说明");
    await act(async () => {
      vi.advanceTimersByTime(33_000);
    });
    const slow = screen.getByText("已等待 45 秒，比平时慢一些，请再稍等，不要关闭页面");
    expect(slow.className).toContain("amber");
    answer.answer(jsonResponse({ error: "AI 服务暂不可用" }, 502));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("AI 服务暂不可用");
    expect((screen.getByLabelText("分类要求（选填）") as HTMLTextAreaElement).value).toBe(" 按客户分 ");
    expect(button("重试")).toBeTruthy();
  });

  it("reviews the suggestions: banner, chips, the read-only note, ticking rules and the footer", async () => {
    await toReview();
    expect(screen.getByText(/AI 从 60 封样本里归纳出 2 个分类/)).toBeTruthy();
    expect(nameFields()).toEqual(["客户", "询价", "投诉", "资讯"]);
    expect(card("s0").getByText("样本中 20 封 · 33%")).toBeTruthy();
    // AI texts are text, never markup.
    expect(card("s0").getByText("<b>值得派单</b>")).toBeTruthy();
    expect(card("s1").getByText("这类邮件通常只需阅读，可以不为它配置派单")).toBeTruthy();
    expect(card("s1").queryByText("AI 的说明")).toBeNull();
    expect(card("s1").getByText("Newsletter")).toBeTruthy();
    expect(screen.getByText("已选 4 个分类，样本中约 73% 的邮件能分进来；其余邮件不打分类。")).toBeTruthy();

    const ticks = () => (screen.getAllByRole("checkbox") as HTMLInputElement[]).map((c) => c.checked);
    fireEvent.click(card("s0").getAllByRole("checkbox")[0]);
    expect(ticks()).toEqual([false, false, false, true]);
    expect(card("s0").getAllByRole("checkbox")[0].getAttribute("aria-label")).toBe("选择");
    fireEvent.click(card("s0-1").getByRole("checkbox"));
    expect(ticks()).toEqual([true, false, true, true]);
    expect(button("确认 3 个分类，开始整理邮件")).toBeTruthy();

    // A cleared parent name takes its group out of the count.
    fireEvent.change(card("s0").getAllByLabelText("分类名")[0], { target: { value: " " } });
    expect(button("确认 1 个分类，开始整理邮件")).toBeTruthy();
    fireEvent.click(card("s1").getByRole("checkbox"));
    expect((button("确认 0 个分类，开始整理邮件") as HTMLButtonElement).disabled).toBe(true);

    fireEvent.click(button("新增分类"));
    const added = document.querySelectorAll("[data-row]");
    const id = added[added.length - 1].getAttribute("data-row")!;
    expect(id).toMatch(/^c\d+$/);
    fireEvent.click(card(id).getByRole("button", { name: "删除" }));
    expect(document.querySelector(`[data-row="${id}"]`)).toBeNull();
  });

  it("reshapes the rows with the adjustment chat in apply mode, without writing the catalogue", async () => {
    routes["POST /api/email-labels/adjust"] = () =>
      jsonResponse({
        reply: "已合并",
        replies: [],
        ready: true,
        operations: [
          { id: "merge:s0-1:s0-0", type: "merge", sourceKey: "s0-1", targetKey: "s0-0", reason: "" },
          { id: "create:fin", type: "create", tempId: "fin", name: "财务", description: "付款", color: "amber", parentKey: null, reason: "" },
        ],
      });
    await toReview();
    fireEvent.click(card("s1").getByRole("checkbox"));
    fireEvent.click(button("调整分类"));
    await flush();
    expect(screen.getAllByText("AI 会结合当前建议和邮件样本给出方案，可以继续沟通，满意后应用到列表。").length).toBeGreaterThan(0);
    fireEvent.change(screen.getByLabelText(/^例如：把相近分类合并/), { target: { value: "合并询价和投诉，加一个财务" } });
    fireEvent.click(button("按要求调整"));
    await flush();
    const turn = sent("POST", "/api/email-labels/adjust")[0].body!;
    expect(turn.suggestions).toEqual([
      { key: "s0", name: "客户", description: "客户说明", parentKey: null, color: "teal", enabled: true },
      { key: "s0-0", name: "询价", description: "询价说明", parentKey: "s0", color: "teal", enabled: true },
      { key: "s0-1", name: "投诉", description: "投诉说明", parentKey: "s0", color: "teal", enabled: true },
      { key: "s1", name: "资讯", description: "资讯说明", parentKey: null, color: "teal", enabled: false },
    ]);
    fireEvent.click(button("应用到列表（2 处）"));
    await flush();
    expect(screen.queryAllByText("AI 会结合当前建议和邮件样本给出方案，可以继续沟通，满意后应用到列表。")).toEqual([]);
    expect(screen.getByText("已按 AI 方案调整 2 处，请检查后再确认。")).toBeTruthy();
    expect(nameFields()).toEqual(["客户", "询价", "资讯", "财务"]);
    expect(card("s0-0").getByText("样本中 12 封 · 20%")).toBeTruthy();
    expect(button("确认 3 个分类，开始整理邮件")).toBeTruthy();
    expect(requests.filter((r) => r.method === "POST").map((r) => r.path)).toEqual([
      "/api/onboarding/labels/suggest",
      "/api/email-labels/adjust",
    ]);
  });

  it("stops saving names that differ only in case and a trailing blank before any request", async () => {
    await toReview();
    fireEvent.change(card("s1").getAllByLabelText("分类名")[0], { target: { value: "询价 " } });
    fireEvent.click(button(/^确认 4 个分类/));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("分类名有重复，请改一下");
    expect(sent("POST", "/api/email-labels")).toHaveLength(0);
  });

  it("counts an existing top-level label as created and puts the sub-labels under it, then sorts the mail", async () => {
    const created: string[] = [];
    routes["POST /api/email-labels"] = (body) => {
      created.push(String(body?.name));
      if (body?.name === "客户") return jsonResponse({ error: "已经有同名分类" }, 409);
      return jsonResponse({ label: { key: `k-${body?.name}` } }, 201);
    };
    routes["GET /api/email-labels?manage=1"] = () =>
      jsonResponse({
        labels: [
          { key: "old-client", name: " 客户", parentKey: null },
          { key: "child", name: "资讯", parentKey: "elsewhere" },
          { key: "k-资讯", name: "资讯", parentKey: null },
        ],
      });
    routes["POST /api/onboarding/labels/relabel"] = (body) => {
      const offset = Number(body?.offset);
      return jsonResponse({ total: 40, processed: Math.min(40, offset + 15), updated: 1, counts: { "old-client": 2 } });
    };
    await toReview();
    const after = labelsData({ labels: [{ key: "old-client", name: "客户", color: "teal" }] });
    routes["GET /api/onboarding/labels"] = () => jsonResponse(after);
    routes["GET /api/onboarding/status"] = () => jsonResponse({ status: {}, progress: { done: 2, total: 2 } });
    fireEvent.click(button(/^确认 4 个分类/));
    await flush(120);
    expect(created).toEqual(["客户", "资讯", "询价", "投诉"]);
    const posts = sent("POST", "/api/email-labels").map((r) => r.body);
    expect(posts[1]).toEqual({ name: "资讯", description: "资讯说明", color: "teal", examples: "周报\nNewsletter" });
    expect(posts.slice(2).map((b) => b?.parentKey)).toEqual(["old-client", "old-client"]);
    expect(sent("GET", "/api/onboarding/status")).toHaveLength(1);
    expect(sent("POST", "/api/onboarding/labels/relabel").map((r) => r.body?.offset)).toEqual([0, 15, 30]);
    expect(screen.getByText("已按 1 个分类整理 40 封历史邮件，新邮件会自动打分类。")).toBeTruthy();
  });

  it("shows the failing row's text and returns to review with the rows as they were", async () => {
    routes["POST /api/email-labels"] = (body) =>
      body?.name === "资讯" ? jsonResponse({ error: "分类最多 100 个" }, 400) : jsonResponse({}, 201);
    await toReview();
    fireEvent.click(button(/^确认 4 个分类/));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("分类最多 100 个");
    expect(nameFields()).toEqual(["客户", "询价", "投诉", "资讯"]);
    expect(sent("GET", "/api/email-labels?manage=1")).toHaveLength(0);

    // Without a reply the row's own text shows; a sub-label whose parent is missing fails too.
    routes["POST /api/email-labels"] = () => jsonResponse({}, 201);
    routes["GET /api/email-labels?manage=1"] = () => Promise.reject(new TypeError("Failed to fetch"));
    fireEvent.click(button(/^确认 4 个分类/));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("创建「客户」失败");
    expect(sent("POST", "/api/onboarding/labels/relabel")).toHaveLength(0);
  });

  it("keeps three sorting requests in flight, repeats failed batches once, and retries or skips", async () => {
    const waiting: { offset: number; answer: (r: Response) => void }[] = [];
    routes["POST /api/onboarding/labels/relabel"] = (body) => {
      const { reply, answer } = later();
      waiting.push({ offset: Number(body?.offset), answer });
      return reply;
    };
    const page = (offset: number) => jsonResponse({ total: 100, processed: Math.min(100, offset + 10), counts: { a: 1 } });
    routes["GET /api/onboarding/labels"] = () =>
      jsonResponse(labelsData({ relabelTotal: 100, labels: [{ key: "a", name: "客户", color: "teal" }] }));
    openPage();
    await flush();
    fireEvent.click(button("按现有分类重新整理历史邮件"));
    await flush();
    expect(screen.getByText("正在按新分类整理历史邮件")).toBeTruthy();
    expect(screen.getByText("0/100")).toBeTruthy();

    // The first request fails: retry starts from 0 again.
    waiting.shift()!.answer(jsonResponse({ error: "AI 服务暂不可用" }, 503));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("AI 服务暂不可用");
    fireEvent.click(button("重试"));
    await flush();
    expect(waiting.map((w) => w.offset)).toEqual([0]);
    waiting.shift()!.answer(page(0));
    await flush();
    expect(waiting.map((w) => w.offset)).toEqual([10, 20, 30]);
    // Offsets 20 and 50 fail; everything else answers.
    const failing = new Set([20, 50]);
    let repeats = 0;
    while (waiting.length > 0) {
      const next = waiting.shift()!;
      if (failing.has(next.offset) && repeats < 4) {
        repeats++;
        next.answer(jsonResponse({}, 502));
      } else next.answer(page(next.offset));
      await flush();
      expect(waiting.length).toBeLessThanOrEqual(3);
    }
    const offsets = sent("POST", "/api/onboarding/labels/relabel").map((r) => r.body?.offset);
    expect(offsets.slice(2, 11)).toEqual([10, 20, 30, 40, 50, 60, 70, 80, 90]);
    expect(offsets.slice(11)).toEqual([20, 50]);
    expect(screen.getByRole("alert").textContent).toBe("有一批邮件没整理成功");
    expect(screen.getByText("80/100")).toBeTruthy();

    // Retry runs only the failed offsets; they fail again, and the user skips.
    fireEvent.click(button("重试"));
    await flush();
    expect(waiting.map((w) => w.offset)).toEqual([20, 50]);
    for (const w of waiting.splice(0)) w.answer(jsonResponse({}, 502));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("有一批邮件没整理成功");
    fireEvent.click(button("跳过，稍后再整理"));
    await flush();
    expect(screen.getByText("已按 1 个分类整理 80 封历史邮件，新邮件会自动打分类。")).toBeTruthy();
  });

  it("sends nothing more when answers arrive after the page was left", async () => {
    const answer = later();
    routes["POST /api/email-labels"] = () => answer.reply;
    const view = openPage();
    await flush();
    fireEvent.click(button("让 AI 归纳分类"));
    await flush();
    fireEvent.click(button(/^确认 4 个分类/));
    await flush();
    const before = requests.length;
    view.unmount();
    answer.answer(jsonResponse({}, 201));
    await flush();
    expect(requests).toHaveLength(before);
  });
});
