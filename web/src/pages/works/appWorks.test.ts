import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { appWorkCases } from "../../../../kit/test/cases/app-works.cases";
import { ApiCache } from "../../bridge/apiCache";
import { installFetchBridge } from "../../bridge/fetchBridge";
import { FakeShell, jsonResponse } from "../../testing/fakeShell";
import { appWorkPresenters } from "./appWorks";

// The page's fetch bridge over a fake back end that answers each path with the given reply; the
// page cache holds what `cached` holds.
const workId = "33333333-3333-4333-8333-333333333333";
let replies: Record<string, () => Response>;
let cached: Record<string, unknown>;
let sent: string[];
let win: Window;

function install() {
  const target = new EventTarget();
  win = Object.assign(target, {
    fetch: vi.fn(async (input: RequestInfo | URL) => {
      const path = new URL(String(input)).pathname + new URL(String(input)).search;
      sent.push(path);
      const reply = replies[path];
      return reply ? reply() : jsonResponse({ error: "没有" }, 404);
    }),
  }) as unknown as Window;
  installFetchBridge(win, new ApiCache(target));
}

async function get(path: string) {
  const response = await win.fetch(path);
  return { status: response.status, statusText: response.statusText, headers: response.headers, body: await response.json() };
}

const appWork = (appId: string, title: string, fields: Record<string, unknown>, over: Record<string, unknown> = {}) => ({
  id: workId,
  appId,
  appName: appId,
  title,
  nextStep: "服务器的下一步",
  status: "todo",
  fields,
  highlight: [],
  suggestClose: false,
  suggestCloseReason: null,
  doneLabel: null,
  facts: [],
  ...over,
});

beforeEach(() => {
  replies = {};
  cached = {};
  sent = [];
  // The response cache keeps the language of its answers in local storage: one a test before
  // left in English would make this test's cached answers stale.
  localStorage.clear();
  document.cookie = "tessaline-lang=zh; Path=/";
  new FakeShell({
    page_cache_owner: () => "owner-1",
    page_cache_get: ({ path }) => cached[path as string] ?? null,
    page_cache_put: () => null,
    page_cache_remove: () => null,
  }).install();
  install();
});

afterEach(() => {
  document.cookie = "tessaline-lang=; Max-Age=0; Path=/";
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("works of the built-in apps in the page's replies", () => {
  it.each(appWorkCases.map((row) => [row.name, row] as const))("%s, in the list and the detail", async (_name, row) => {
    document.cookie = `tessaline-lang=${row.lang}; Path=/`;
    const work = appWork(row.appId, row.title, row.fields);
    const highlight = appWorkPresenters.find((p) => p.appId === row.appId)!.highlight;
    replies["/api/works?status=todo"] = () => jsonResponse({ items: [work], hasMore: false });
    replies[`/api/works/${workId}`] = () => jsonResponse({ work, emails: [], attachments: [], events: [] });

    const list = await get("/api/works?status=todo");
    expect(list.body.hasMore).toBe(false);
    expect(list.body.items[0]).toMatchObject({ ...row.want, highlight, status: "todo", id: workId });
    const detail = (await get(`/api/works/${workId}`)).body.work;
    expect(detail).toMatchObject(row.want);
    expect(detail.appName).toBe(row.appId === "bills" ? { zh: "账单管家", en: "Bill Keeper" }[row.lang] : { zh: "行程管家", en: "Trip Keeper" }[row.lang]);
    expect(detail.suggestClose).toBe(row.suggests !== null);
    expect(detail.suggestCloseReason).toBe(row.suggests);
  });

  it("presents the work of an inbox reply, names other apps, and leaves generic works and other paths alone", async () => {
    const bill = appWork("bills", "账单", { bank: "cmb", last4: "7890", period: "2026-11" });
    const scene = appWork("us:abcdef01-2345-4678-9abc-def012345678", "合同", {}, { appName: "合同审批" });
    const generic = appWork("", "回复报价", { bank: "cmb" }, { appId: null, appName: null });
    replies[`/api/inbox/${workId}`] = () => jsonResponse({ id: workId, work: bill });
    replies["/api/inbox/metrics"] = () => jsonResponse({ work: bill });
    replies["/api/works?app=all"] = () => jsonResponse({ items: [scene, generic, appWork("finance", "付款", {})] });

    expect((await get(`/api/inbox/${workId}`)).body.work.title).toBe("招行 尾号 7890 · 11 月账单");
    expect((await get("/api/inbox/metrics")).body.work).toEqual(bill);
    const items = (await get("/api/works?app=all")).body.items;
    expect(items[0]).toEqual(scene);
    expect(items[1]).toEqual(generic);
    expect(items[2]).toMatchObject({ appName: "财务邮件助手", title: "付款", highlight: [] });
  });

  it("never rewrites the work summaries, the feedback chat or a failed reply, and keeps status and headers", async () => {
    const bill = appWork("bills", "账单", { bank: "cmb" });
    replies["/api/works/summaries"] = () => jsonResponse({ items: [bill], work: bill });
    replies["/api/works/feedback-chat"] = () => jsonResponse({ work: bill });
    replies[`/api/works/${workId}`] = () => jsonResponse({ work: bill, error: "读不到" }, 500);
    replies["/api/works"] = () =>
      new Response(JSON.stringify({ items: [bill] }), {
        status: 203,
        statusText: "Partial",
        headers: { "Content-Type": "application/json", "x-corvane-took": "7" },
      });

    expect((await get("/api/works/summaries")).body).toEqual({ items: [bill], work: bill });
    expect((await get("/api/works/feedback-chat")).body).toEqual({ work: bill });
    const failed = await get(`/api/works/${workId}`);
    expect(failed.status).toBe(500);
    expect(failed.body.work).toEqual(bill);
    const list = await get("/api/works");
    expect([list.status, list.statusText, list.headers.get("x-corvane-took")]).toEqual([203, "Partial", "7"]);
    expect(list.body.items[0].title).toBe("招行 信用卡账单");
  });

  it("names the app a mail moved to from the catalogue, keeping the server's name for others", async () => {
    document.cookie = "tessaline-lang=en; Path=/";
    const events = [
      { id: "e1", kind: "moved", detail: { toAppId: "trips", toAppName: "trips" }, createdAt: null },
      { id: "e2", kind: "moved", detail: { toAppId: "us:abcdef01-2345-4678-9abc-def012345678", toAppName: "合同审批" }, createdAt: null },
      { id: "e3", kind: "moved", detail: { toAppId: null }, createdAt: null },
      { id: "e4", kind: "created", detail: { toAppId: "bills" }, createdAt: null },
    ];
    replies[`/api/works/${workId}`] = () =>
      jsonResponse({ work: appWork("", "x", {}, { appId: null }), emails: [], attachments: [], events });
    const shown = (await get(`/api/works/${workId}`)).body.events;
    expect(shown.map((event: { detail: unknown }) => event.detail)).toEqual([
      { toAppId: "trips", toAppName: "Trip Keeper" },
      events[1].detail,
      { toAppId: null },
      { toAppId: "bills" },
    ]);
  });

  it("rewrites an answer from the page cache like a fresh one", async () => {
    const work = appWork("trips", "行程", appWorkCases[2].fields);
    cached[`/api/works/${workId}`] = {
      group: "works",
      status: 200,
      contentType: "application/json",
      body: JSON.stringify({ work, emails: [], attachments: [], events: [] }),
      at: Date.now(),
    };
    const detail = (await get(`/api/works/${workId}`)).body.work;
    expect(sent).toEqual([]);
    expect(detail).toMatchObject({ ...appWorkCases[2].want, appName: "行程管家", suggestClose: true });
  });
});

describe("the works summary", () => {
  const summary = (over: Record<string, unknown> = {}) => ({
    todo: 3,
    apps: [
      { appId: "bills", appName: "bills", todo: 1 },
      { appId: null, appName: null, todo: 1 },
    ],
    plugins: [
      { appId: "bills", appName: "bills" },
      { appId: "us:abcdef01-2345-4678-9abc-def012345678", appName: "合同审批" },
    ],
    sceneSummaries: [
      { appId: "bills", appName: "bills", text: "服务器写的账单汇总" },
      { appId: "us:abcdef01-2345-4678-9abc-def012345678", appName: "合同审批", text: "2 份合同待审" },
    ],
    timeZone: "Asia/Shanghai",
    sceneWorks: [
      { appId: "bills", dueAt: "2026-12-20T15:59:59.000Z", fields: { bank: "cmb", last4: "7890", amountDue: [{ amount: 100, currency: "CNY" }] } },
      { appId: "trips", dueAt: "2026-12-17T00:00:00.000Z", fields: { airline: "ca", flightNumber: "CA1234", origin: "北京", destination: "上海" } },
    ],
    ...over,
  });

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["Date"] });
    // 16 December 2026, 10:00 in Shanghai.
    vi.setSystemTime(new Date("2026-12-16T02:00:00.000Z"));
  });

  it("writes the built-in apps' lines before the scenes' and names the apps", async () => {
    replies["/api/works/summary"] = () => jsonResponse(summary());
    const body = (await get("/api/works/summary")).body;
    expect(body.sceneSummaries).toEqual([
      { appId: "bills", appName: "账单管家", text: "本月待还 1 笔（招行 尾号 7890），合计 ¥100，12 月 20 日到期" },
      { appId: "trips", appName: "行程管家", text: "即将出发 1 趟（明天 国航 CA1234 北京→上海）" },
      { appId: "us:abcdef01-2345-4678-9abc-def012345678", appName: "合同审批", text: "2 份合同待审" },
    ]);
    expect(body.apps.map((entry: { appName: unknown }) => entry.appName)).toEqual(["账单管家", null]);
    expect(body.plugins.map((entry: { appName: unknown }) => entry.appName)).toEqual(["账单管家", "合同审批"]);
    expect("sceneWorks" in body || "timeZone" in body).toBe(false);
    expect(body.todo).toBe(3);
  });

  it("leaves the trips line in place when the bills summary fails", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(appWorkPresenters[0], "summary").mockImplementation(() => {
      throw new Error("坏了");
    });
    replies["/api/works/summary"] = () => jsonResponse(summary({ sceneSummaries: [] }));
    const body = (await get("/api/works/summary")).body;
    expect(body.sceneSummaries.map((line: { appId: string }) => line.appId)).toEqual(["trips"]);
    expect(warn).toHaveBeenCalledWith("[WORKS] 插件生成首页汇总出错，不显示", "坏了");
  });
});
