import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { Harness, useStandin } from "./helpers.js";
import type { Json } from "../util.js";

describe("AI workflows and scripted replies", () => {
  const h = useStandin();

  it("answers the success envelope and records the request", async () => {
    const token = await h.signedIn("ai@example.test", "pa");
    const body = { request_id: "r1", input: { text: "你好" } };
    const res = await h.workflow("tessaline-reply-draft", body, token);
    assert.equal(res.status, 200);
    assert.deepEqual(res.json, { success: true, data: {} });
    const [seen] = (await h.control("GET", "requests?path=*/tessaline-reply-draft")).json;
    assert.equal(seen.method, "POST");
    assert.equal(seen.path, "/workflow/corvane-test/tessaline-reply-draft");
    assert.equal(seen.headers["x-corvane-version"], "0.1.9");
    assert.equal(seen.headers.authorization, `Bearer ${token}`);
    assert.deepEqual(seen.body, body);
  });

  it("refuses a workflow without a live token", async () => {
    const res = await h.workflow("tessaline-reply-draft", {});
    assert.equal(res.status, 401);
    assert.equal(res.json.error, "SESSION_INVALID");
  });

  it("plays counted replies in order, then the sticky one, and keeps names apart", async () => {
    const token = await h.signedIn("ai@example.test", "pa");
    await h.control("POST", "scripts", [
      { name: "tessaline-email-screening", sticky: true, reply: { body: { success: true, data: { verdict: "sticky" } } } },
      { name: "tessaline-email-screening", reply: { status: 429, headers: { "retry-after": "30" }, body: { success: false, code: "AI_RATE_LIMITED" } } },
      { name: "tessaline-email-screening", times: 2, reply: { status: 503, bodyText: "upstream down" } },
    ]);
    const seen: Array<[number, string | null, string]> = [];
    for (let i = 0; i < 5; i++) {
      const res = await h.workflow("tessaline-email-screening", {}, token);
      seen.push([res.status, res.headers.get("retry-after"), res.text]);
    }
    assert.deepEqual(seen, [
      [429, "30", '{"success":false,"code":"AI_RATE_LIMITED"}'],
      [503, null, "upstream down"],
      [503, null, "upstream down"],
      [200, null, '{"success":true,"data":{"verdict":"sticky"}}'],
      [200, null, '{"success":true,"data":{"verdict":"sticky"}}'],
    ]);
    assert.deepEqual((await h.workflow("tessaline-bill-extraction", {}, token)).json, { success: true, data: {} });
  });

  it("lets a script stand in for a built-in function, without a session for the sessionless ones", async () => {
    await h.control("POST", "scripts", { name: "desktop-session-refresh", reply: { status: 200, body: { code: 40111 } } });
    const res = await h.workflow("desktop-session-refresh", { refresh_token: "whatever" });
    assert.deepEqual([res.status, res.json], [200, { code: 40111 }]);
    // Spent: the built-in refusal of an unknown refresh token is back.
    assert.equal((await h.workflow("desktop-session-refresh", { refresh_token: "whatever" })).status, 401);
  });

  it("never lets a script stand in for the token check", async () => {
    await h.control("POST", "scripts", { name: "desktop-shell", sticky: true, reply: { body: { success: true } } });
    assert.equal((await h.workflow("desktop-shell", {}, "made-up")).status, 401);
  });

  it("waits the scripted delay before answering", async () => {
    const token = await h.signedIn("ai@example.test", "pa");
    await h.control("POST", "scripts", { name: "tessaline-trip-extraction", reply: { delayMs: 300 } });
    const started = Date.now();
    await h.workflow("tessaline-trip-extraction", {}, token);
    assert.ok(Date.now() - started >= 290);
  });

  it("refuses scripts it cannot play", async () => {
    await assert.rejects(h.control("POST", "scripts", { name: "x", reply: { status: 42 } }), /400/);
    await assert.rejects(h.control("POST", "scripts", { name: "x", times: 0 }), /400/);
  });
});

describe("faults", () => {
  const h = useStandin();
  const labels = "/api/v1/corvane-test/labels";

  async function get(token: string, init: RequestInit = {}): Promise<Response> {
    return fetch(`${h.url}${labels}`, { headers: { Authorization: `Bearer ${token}` }, ...init });
  }

  async function prepared(): Promise<string> {
    await h.control("POST", "tables", { name: "labels", scope: "open" });
    return h.signedIn("f@example.test", "pf");
  }

  const answers: Array<[string, Record<string, unknown>, number, (res: Response, text: string) => void]> = [
    ["a status with a body", { status: 500, body: { message: "boom" } }, 500, (_, t) => assert.equal(t, '{"message":"boom"}')],
    ["the 200 error envelope", { envelope: 50001 }, 200, (_, t) => assert.deepEqual(JSON.parse(t), { code: 50001, message: "injected gateway code" })],
    ["a cut-off JSON body", { malformed: true }, 200, (_, t) => assert.throws(() => JSON.parse(t))],
    ["an oversized body", { oversizeBytes: 11 * 1024 * 1024 }, 200, (_, t) => assert.equal(Buffer.byteLength(t), 11 * 1024 * 1024)],
    ["a redirect", { redirect: "http://127.0.0.1:9/elsewhere" }, 302, (r) => assert.equal(r.headers.get("location"), "http://127.0.0.1:9/elsewhere")],
    ["a raw text body", { status: 502, bodyText: "<html>bad gateway</html>" }, 502, (_, t) => assert.equal(t, "<html>bad gateway</html>")],
  ];
  for (const [what, fault, status, check] of answers) {
    it(`answers ${what}`, async () => {
      const token = await prepared();
      await h.control("POST", "faults", { path: labels, times: 1, ...fault });
      const res = await get(token, { redirect: "manual" });
      assert.equal(res.status, status);
      check(res, await res.text());
      // One-shot: the next request is served normally.
      assert.equal((await get(token)).status, 200);
    });
  }

  it("drops the connection without an answer", async () => {
    const token = await prepared();
    await h.control("POST", "faults", { path: "*/labels", drop: true, times: 1 });
    await assert.rejects(get(token), /fetch failed/);
    assert.equal((await get(token)).status, 200);
  });

  it("hangs until the client gives up, and serves others meanwhile", async () => {
    const token = await prepared();
    await h.control("POST", "faults", { path: labels, hang: true, times: 1 });
    // The expectation is attached at once: on a loaded machine the other request can take longer
    // than the client's patience, and the hanging one must not be left unobserved meanwhile.
    const hanging = assert.rejects(get(token, { signal: AbortSignal.timeout(300) }), /abort|timeout/i);
    assert.equal((await get(token)).status, 200);
    await hanging;
  });

  it("delays and then serves normally", async () => {
    const token = await prepared();
    await h.control("POST", "faults", { path: labels, delayMs: 250, times: 1 });
    const started = Date.now();
    assert.equal((await get(token)).status, 200);
    assert.ok(Date.now() - started >= 240);
  });

  it("matches method and path pattern, and stays until removed", async () => {
    const token = await prepared();
    const { ids } = (await h.control("POST", "faults", { path: "/workflow/*", method: "POST", status: 503 })).json;
    assert.equal((await get(token)).status, 200);
    for (let i = 0; i < 2; i++) assert.equal((await h.workflow("tessaline-x", {}, token)).status, 503);
    await h.control("DELETE", `faults/${ids[0]}`);
    assert.equal((await h.workflow("tessaline-x", {}, token)).status, 200);
  });

  it("records faulted requests too, and clears the record", async () => {
    const token = await prepared();
    await h.control("POST", "faults", { path: labels, status: 500, times: 1 });
    await get(token);
    assert.equal((await h.control("GET", "requests?method=GET")).json.length, 1);
    await h.control("DELETE", "requests");
    assert.equal((await h.control("GET", "requests")).json.length, 0);
  });
});

/** Reads a server-sent event stream and splits it into events. */
class Feed {
  private buffer = "";
  private constructor(
    readonly status: number,
    private readonly reader: ReadableStreamDefaultReader<Uint8Array> | undefined,
    private readonly controller: AbortController,
  ) {}

  static async open(h: Harness, token?: string): Promise<Feed> {
    const controller = new AbortController();
    const headers: Record<string, string> = { Accept: "text/event-stream" };
    if (token !== undefined) Object.assign(headers, { Authorization: `Bearer ${token}`, "X-Mail-Session": token });
    const res = await fetch(h.standin.feedUrl, { headers, signal: controller.signal });
    return new Feed(res.status, res.status === 200 ? res.body!.getReader() : undefined, controller);
  }

  /** The next block up to a blank line, skipping comment-only blocks; null when the stream ended. */
  async next(): Promise<string | null> {
    const decoder = new TextDecoder();
    for (;;) {
      const end = this.buffer.indexOf("\n\n");
      if (end >= 0) {
        const block = this.buffer.slice(0, end);
        this.buffer = this.buffer.slice(end + 2);
        if (block.split("\n").every((line) => line.startsWith(":"))) continue;
        return block;
      }
      const { value, done } = await this.reader!.read();
      if (done) return null;
      this.buffer += decoder.decode(value, { stream: true });
    }
  }

  close(): void {
    this.controller.abort();
  }
}

describe("change feed", () => {
  const h = useStandin();

  async function waitForStreams(count: number): Promise<void> {
    for (let i = 0; i < 500; i++) {
      if ((await h.control("GET", "events/streams")).json.open === count) return;
      await new Promise((r) => setTimeout(r, 10));
    }
    assert.fail(`never saw ${count} open streams`);
  }

  it("refuses a stream without a live token", async () => {
    const feed = await Feed.open(h, "made-up");
    assert.equal(feed.status, 401);
  });

  it("delivers pushed events to the streams they are meant for", async () => {
    const ann = await h.signedIn("ann@example.test", "p-ann");
    const bob = await h.signedIn("bob@example.test", "p-bob");
    const annFeed = await Feed.open(h, ann);
    const bobFeed = await Feed.open(h, bob);
    await waitForStreams(2);
    const change = { entity: "works", op: "UPDATE", id: "w1", team_id: "t1" };
    assert.equal((await h.control("POST", "events", { event: "change", id: "7", data: change })).json.delivered, 2);
    assert.equal((await h.control("POST", "events", { data: "line one\nline two", profile_id: "p-bob" })).json.delivered, 1);
    await h.control("POST", "events", { raw: ': note\ndata: {"entity"\n\n', profile_id: "p-ann" });
    assert.equal(await annFeed.next(), `id: 7\nevent: change\ndata: ${JSON.stringify(change)}`);
    assert.equal(await annFeed.next(), ': note\ndata: {"entity"');
    assert.equal(await bobFeed.next(), `id: 7\nevent: change\ndata: ${JSON.stringify(change)}`);
    assert.equal(await bobFeed.next(), "data: line one\ndata: line two");
    annFeed.close();
    bobFeed.close();
  });

  it("sends bytes no JSON text can carry, given in base64", async () => {
    const feed = await Feed.open(h, await h.signedIn("ann@example.test", "p-ann"));
    await waitForStreams(1);
    // "data: " then the byte 0xFF, which is no UTF-8; the reader here shows it as U+FFFD.
    assert.equal((await h.control("POST", "events", { raw_base64: "ZGF0YTog/woK" })).json.delivered, 1);
    assert.equal(await feed.next(), "data: \uFFFD");
    const refused: Json[] = [{ raw_base64: "not base64!" }, { raw_base64: 5 }, { raw: "x", raw_base64: "eA==" }];
    for (const body of refused) {
      await assert.rejects(h.control("POST", "events", body), /answered 400/, JSON.stringify(body));
    }
    feed.close();
  });

  it("ends every stream on request, so clients reconnect", async () => {
    const token = await h.signedIn("ann@example.test", "p-ann");
    const feed = await Feed.open(h, token);
    await waitForStreams(1);
    assert.equal((await h.control("POST", "events/close")).json.closed, 1);
    assert.equal(await feed.next(), null);
    await waitForStreams(0);
  });
});
