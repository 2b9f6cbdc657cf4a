import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ConfirmDialog } from "../../../frame/ConfirmDialog";
import { LanguageProvider } from "../../../i18n/LanguageProvider";
import { flushTimers, jsonResponse } from "../../../testing/fakeShell";
import { GuidancePage } from "../GuidancePage";

type Handler = (body: Record<string, unknown> | undefined) => Response | Promise<Response>;

let routes: Record<string, Handler>;
let requests: { path: string; method: string; body?: Record<string, unknown> }[];
let testLimit = 5;

const draftRule = { sender_domain: "newsletter.example", subject: "", expected: { action_type: "fyi", importance: "low", note: "周报只需知会" } };
const key = ["newsletter.example", "", "fyi", "low", "周报只需知会"].join("\u0001");

function overview() {
  return {
    team: { id: "t", name: "Sales", teamType: "general" },
    canManage: true,
    canAct: true,
    active: null,
    draft: { id: "d", revision: 4, content: { examples: [draftRule] } },
    testLimit,
    limits: {},
    actionTypes: [],
    importances: [],
    labels: [],
  };
}

const mails = [
  { id: "m1", subject: "Weekly news", senderName: "News", senderAddress: "n@newsletter.example", receivedAt: "2026-12-18T09:30:00Z", actionType: "reply_required" },
  { id: "m2", subject: "Invoice", senderName: "", senderAddress: "bill@shop.example", receivedAt: "2025-03-01T10:00:00Z", actionType: "" },
  { id: "m3", subject: "Hello", senderName: "", senderAddress: "", receivedAt: "", actionType: "" },
];

const side = (actionType: string, importance: string) => ({ screening: { actionType, importance, labels: [] }, finance: null });

function step(emailId: string, looser: boolean) {
  return jsonResponse({
    runId: "run-1",
    summary: { canPublish: true, looser },
    result: {
      emailId,
      subject: mails.find((mail) => mail.id === emailId)!.subject,
      before: side("reply_required", "high"),
      after: looser ? side("fyi", "low") : side("reply_required", "high"),
      looserReasons: looser ? ["handling:reply_required->fyi", "importance:high->low"] : [],
    },
  });
}

function openPage() {
  render(
    <MemoryRouter>
      <LanguageProvider>
        <GuidancePage />
        <ConfirmDialog />
      </LanguageProvider>
    </MemoryRouter>,
  );
}

const searches = () => requests.filter((entry) => entry.path.startsWith("/api/ai-guidance/test?q="));

async function openPanel() {
  openPage();
  await flushTimers(0, { nextTick: true });
  fireEvent.click(screen.getByRole("button", { name: "预览" }));
  await flushTimers(0);
  return screen.getByRole("dialog", { name: "看几封旧邮件" });
}

describe("the guidance trial panel", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    document.cookie = "tessaline-lang=zh; Path=/";
    requests = [];
    testLimit = 5;
    routes = {
      "GET /api/ai-guidance": () => jsonResponse(overview()),
      "GET /api/ai-guidance/test?q=": () => jsonResponse({ emails: mails, limit: 5 }),
      "POST /api/ai-guidance/test": (body) => step(String(body?.emailId), body?.emailId === "m1"),
      "POST /api/ai-guidance/items": () => jsonResponse({ ok: true }),
    };
    vi.stubGlobal("fetch", async (path: string, init: RequestInit = {}) => {
      const method = init.method ?? "GET";
      const body = typeof init.body === "string" ? JSON.parse(init.body) : undefined;
      requests.push({ path, method, body });
      const handler = routes[`${method} ${path}`] ?? routes[`${method} ${path.replace(/\?q=.*$/, "?q=")}`];
      if (!handler) return jsonResponse({ error: "no route" }, 501);
      return handler(body);
    });
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it("searches at once on opening and when emptied, else 300 ms after the last key", async () => {
    const panel = await openPanel();
    expect(searches().map((entry) => entry.path)).toEqual(["/api/ai-guidance/test?q="]);
    expect(within(panel).getByText("Weekly news")).toBeTruthy();
    expect(within(panel).getByText(/未知发件人/)).toBeTruthy();
    expect(within(panel).getByText("现在 AI 判的是“需要回复”")).toBeTruthy();
    const box = within(panel).getByRole("searchbox", { name: "按主题搜邮件" });
    fireEvent.change(box, { target: { value: "in" } });
    await flushTimers(200);
    fireEvent.change(box, { target: { value: "inv" } });
    await flushTimers(299);
    expect(searches()).toHaveLength(1);
    await flushTimers(1);
    expect(searches().at(-1)?.path).toBe("/api/ai-guidance/test?q=inv");
    fireEvent.change(box, { target: { value: "" } });
    await flushTimers(0);
    expect(searches()).toHaveLength(3);
  });

  it.each([
    ["an empty answer", () => jsonResponse({ emails: [] }), "没找到邮件"],
    ["a failure without text", () => jsonResponse({}, 500), "请求失败（HTTP 500）"],
    ["a failure with text", () => jsonResponse({ error: "读不到" }, 502), "读不到"],
  ])("shows %s", async (_, reply, text) => {
    routes["GET /api/ai-guidance/test?q="] = reply;
    const panel = await openPanel();
    expect(within(panel).getByText(text)).toBeTruthy();
  });

  it("chooses up to the limit, with chips that remove, and none at limit 0", async () => {
    testLimit = 2;
    let panel = await openPanel();
    const tick = (subject: string) => within(panel).getByRole("checkbox", { name: new RegExp(subject) }) as HTMLInputElement;
    fireEvent.click(tick("Weekly news"));
    fireEvent.click(tick("Invoice"));
    expect(tick("Hello").disabled).toBe(true);
    expect(within(panel).getByText("已选 2/2 封")).toBeTruthy();
    // The chips come after the mails and the run button, so ticking one moves none of them.
    const chips = within(panel).getByRole("list", { name: "已选的邮件" });
    for (const above of [tick("Hello"), within(panel).getByRole("button", { name: /^看这 2 封/ })])
      expect(above.compareDocumentPosition(chips) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    fireEvent.click(within(panel).getByRole("button", { name: "不试这封：Invoice" }));
    expect(within(panel).getByText("已选 1/2 封")).toBeTruthy();
    fireEvent.click(tick("Weekly news"));
    expect(within(panel).getByText("已选 0/2 封")).toBeTruthy();
    cleanup();
    testLimit = 0;
    panel = await openPanel();
    expect((within(panel).getByRole("checkbox", { name: /Weekly news/ }) as HTMLInputElement).disabled).toBe(true);
  });

  it("compares the mails, shades the looser one and locks publishing until the tick", async () => {
    const panel = await openPanel();
    fireEvent.click(within(panel).getByRole("checkbox", { name: /Weekly news/ }));
    fireEvent.click(within(panel).getByRole("checkbox", { name: /Invoice/ }));
    fireEvent.click(within(panel).getByRole("button", { name: "看这 2 封会怎么变" }));
    await flushTimers(0);
    await flushTimers(0);
    const posts = requests.filter((entry) => entry.method === "POST" && entry.path === "/api/ai-guidance/test");
    expect(posts.map((entry) => entry.body)).toEqual([
      { emailId: "m1", itemKey: key },
      { emailId: "m2", itemKey: key, runId: "run-1" },
    ]);
    const looserRow = panel.querySelector('tr[data-email="m1"]')!;
    expect(looserRow.getAttribute("data-looser")).toBe("true");
    expect(looserRow.querySelector("s")?.textContent).toBe("需要回复");
    expect(looserRow.textContent).toContain("要不要处理: 需要回复 → 仅知会；重要性: 重要 → 低");
    expect(panel.querySelector('tr[data-email="m2"]')?.getAttribute("data-looser")).toBeNull();
    expect(within(panel).getByText("看下来，有 1 封会判得更松，以后可能不再提醒你处理：")).toBeTruthy();
    const publish = within(panel).getByRole("button", { name: "发布这一条" }) as HTMLButtonElement;
    expect(publish.disabled).toBe(true);
    expect(publish.title).toBe("请先勾选确认");
    fireEvent.click(within(panel).getByRole("checkbox", { name: "我看过了，仍然让新邮件按这个来" }));
    expect(publish.disabled).toBe(false);
    fireEvent.click(publish);
    await flushTimers(0);
    const confirm = screen.getByRole("alertdialog", { name: "发布这一条？" });
    expect(confirm.textContent).toContain("有的邮件会判得更松，以后可能不再提醒你。");
    expect(within(confirm).getByRole("button", { name: "发布" }).className).toContain("bg-red-600");
    fireEvent.click(within(confirm).getByRole("button", { name: "发布" }));
    await flushTimers(0);
    expect(requests.find((entry) => entry.path === "/api/ai-guidance/items")?.body).toEqual({ action: "publish", key, confirmLooser: true });
    expect(screen.queryByRole("dialog", { name: "看几封旧邮件" })).toBeNull();
    expect(screen.getByText("这一条已经发布。之后新收到的邮件会用上它。")).toBeTruthy();
  });

  it("keeps a run's results when the reload after it shows the revision it judged, and starts over for a later one", async () => {
    // Another administrator saved the draft (revision 5) before this run; the page had read 4.
    let revision = 4;
    routes["GET /api/ai-guidance"] = () => jsonResponse({ ...overview(), draft: { ...overview().draft, revision } });
    routes["POST /api/ai-guidance/test"] = (body) =>
      jsonResponse({
        runId: "run-1",
        summary: { canPublish: true, looser: false, testedRevision: 5 },
        result: { emailId: body?.emailId, subject: "Weekly news", before: side("fyi", "low"), after: side("fyi", "low"), looserReasons: [] },
      });
    const panel = await openPanel();
    fireEvent.click(within(panel).getByRole("checkbox", { name: /Weekly news/ }));
    revision = 5;
    fireEvent.click(within(panel).getByRole("button", { name: "看这 1 封会怎么变" }));
    await flushTimers(0);
    await flushTimers(0);
    expect(requests.filter((entry) => entry.path === "/api/ai-guidance").length).toBe(2);
    expect(panel.querySelector('tr[data-email="m1"]')).not.toBeNull();
    expect(within(panel).getByText("已选 1/5 封")).toBeTruthy();

    // A later save by someone else: the results were for the old text, so the panel starts over.
    revision = 6;
    window.dispatchEvent(new Event("corvane:guidance-changed"));
    await flushTimers(0);
    await flushTimers(0);
    const again = screen.getByRole("dialog", { name: "看几封旧邮件" });
    expect(again.querySelector('tr[data-email="m1"]')).toBeNull();
    expect(within(again).getByText("已选 0/5 封")).toBeTruthy();
  });

  it("shows a failed publish in the panel and reloads", async () => {
    routes["POST /api/ai-guidance/items"] = () => jsonResponse({ error: "先试一试再发布" }, 409);
    routes["POST /api/ai-guidance/test"] = (body) => step(String(body?.emailId), false);
    const panel = await openPanel();
    fireEvent.click(within(panel).getByRole("checkbox", { name: /Invoice/ }));
    fireEvent.click(within(panel).getByRole("button", { name: "看这 1 封会怎么变" }));
    await flushTimers(0);
    const loads = requests.filter((entry) => entry.path === "/api/ai-guidance").length;
    fireEvent.click(within(panel).getByRole("button", { name: "发布这一条" }));
    await flushTimers(0);
    const confirm = screen.getByRole("alertdialog", { name: "发布这一条？" });
    expect(within(confirm).getByRole("button", { name: "发布" }).className).not.toContain("bg-red-600");
    fireEvent.click(within(confirm).getByRole("button", { name: "发布" }));
    await flushTimers(0);
    expect(requests.find((entry) => entry.path === "/api/ai-guidance/items")?.body).toEqual({ action: "publish", key, confirmLooser: false });
    expect(within(panel).getByRole("alert").textContent).toBe("先试一试再发布");
    expect(requests.filter((entry) => entry.path === "/api/ai-guidance").length).toBeGreaterThan(loads);
  });

  it("takes focus into the sheet, and closes on Escape and on the backdrop", async () => {
    const panel = await openPanel();
    expect(document.activeElement).toBe(within(panel).getByRole("searchbox", { name: "按主题搜邮件" }));
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "看几封旧邮件" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "预览" }));
    await flushTimers(0);
    fireEvent.click(screen.getAllByRole("button", { name: "关闭" })[0]);
    expect(screen.queryByRole("dialog", { name: "看几封旧邮件" })).toBeNull();
  });
});
