import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiCache } from "../../bridge/apiCache";
import { installFetchBridge } from "../../bridge/fetchBridge";
import { FakeShell, jsonResponse } from "../../testing/fakeShell";
import { request_json } from "./requestJson";

// What reached the browser's own fetch, under the bridge.
let sent: { url: string; init: RequestInit }[];
let answer: () => Response | Promise<Response>;
const ownFetch = globalThis.fetch;

beforeEach(() => {
  sent = [];
  new FakeShell({
    page_cache_owner: () => "owner-1",
    page_cache_get: () => null,
    page_cache_put: () => null,
    page_cache_remove: () => null,
  }).install();
  globalThis.fetch = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    sent.push({ url: String(input), init: init ?? {} });
    return answer();
  }) as typeof fetch;
  // The page's fetch is the bridge over the browser's own.
  installFetchBridge(globalThis as unknown as Window, new ApiCache(window));
});

afterEach(() => {
  globalThis.fetch = ownFetch;
});

describe("request_json", () => {
  it("goes through the page's fetch bridge without storing the reply, a body as JSON", async () => {
    answer = () => jsonResponse({ reply: "好", ready: false }, 200);
    const reply = await request_json("/api/email-labels/adjust", "POST", { messages: [], draft: null });
    expect(reply).toEqual({ ok: true, status: 200, data: { reply: "好", ready: false } });
    expect(sent).toHaveLength(1);
    expect(sent[0].url).toBe("quillnest://localhost/api/email-labels/adjust");
    expect(sent[0].init.method).toBe("POST");
    expect(sent[0].init.cache).toBe("no-store");
    expect(new Headers(sent[0].init.headers).get("Content-Type")).toBe("application/json");
    expect(JSON.parse(String(sent[0].init.body))).toEqual({ messages: [], draft: null });
  });

  it("asks with GET and no body by default", async () => {
    answer = () => jsonResponse({ labels: [] });
    await request_json("/api/email-labels");
    expect(sent[0].init.method).toBe("GET");
    expect(sent[0].init.body).toBeUndefined();
    expect(new Headers(sent[0].init.headers).has("Content-Type")).toBe(false);
  });

  it.each([
    [
      "a refusal with its text",
      () => jsonResponse({ error: "无权调整" }, 403),
      { ok: false, status: 403, data: { error: "无权调整" } },
    ],
    [
      "a body that is not JSON",
      () => new Response("<html>oops</html>", { status: 502 }),
      { ok: false, status: 502, data: {} },
    ],
    ["a JSON array", () => jsonResponse([1, 2]), { ok: true, status: 200, data: {} }],
    ["an empty success", () => new Response(null, { status: 204 }), { ok: true, status: 204, data: {} }],
    ["a 2xx edge", () => jsonResponse({ a: 1 }, 299), { ok: true, status: 299, data: { a: 1 } }],
    ["a 3xx", () => jsonResponse({ a: 1 }, 300), { ok: false, status: 300, data: { a: 1 } }],
  ])("reads %s", async (_name, reply, expected) => {
    answer = reply;
    expect(await request_json("/api/email-labels/test", "POST", { subject: "", body: "x" })).toEqual(expected);
  });

  it("gives status 0 and the Chinese network text when no reply arrives", async () => {
    answer = () => Promise.reject(new TypeError("Failed to fetch"));
    expect(await request_json("/api/email-labels/adjust/apply", "POST", {})).toEqual({
      ok: false,
      status: 0,
      data: { error: "网络连接失败，请稍后重试" },
    });
  });
});
