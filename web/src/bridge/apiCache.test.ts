import { beforeEach, describe, expect, it } from "vitest";
import { jsonResponse, settle } from "../testing/fakeShell";
import { ApiCache, type CacheEntry, bodiesDiffer, groupOf } from "./apiCache";

const workA = "0b5f8e2a-1c3d-4e5f-8a9b-0c1d2e3f4a5b";
const workB = "1b5f8e2a-1c3d-4e5f-8a9b-0c1d2e3f4a5b";

// A fake back end: answers per path (a function of the call count), the requests it received, and
// the page-cache table behind the four commands.
class Backend {
  requests: string[] = [];
  answers = new Map<string, (call: number) => Response>();
  table = new Map<string, CacheEntry>();
  owner: string | null = "owner-1";
  removed: string[] = [];

  answer(path: string, respond: (call: number) => Response): void {
    this.answers.set(path, respond);
  }

  perform(path: string) {
    return async () => {
      this.requests.push(path);
      const respond = this.answers.get(path) ?? (() => jsonResponse({ error: "no route" }, 404));
      return respond(this.requests.filter((p) => p === path).length);
    };
  }

  persistence() {
    return {
      get: async (path: string) => this.table.get(path) ?? null,
      put: async (entry: CacheEntry) => void this.table.set(entry.path, entry),
      remove: async (path: string) => {
        this.removed.push(path);
        this.table.delete(path);
      },
      owner: async () => this.owner,
    };
  }

  count(path: string): number {
    return this.requests.filter((p) => p === path).length;
  }
}

describe("ApiCache", () => {
  let clock: number;
  let backend: Backend;
  let events: string[];
  let target: EventTarget;
  let cache: ApiCache;

  const get = async (path: string) => {
    const response = await cache.fetch("GET", path, backend.perform(path));
    const body = await response.text();
    await settle(20);
    return { status: response.status, body: body === "" ? null : JSON.parse(body) };
  };
  const post = async (path: string) => {
    await cache.fetch("POST", path, backend.perform(path));
    await settle(20);
  };

  beforeEach(() => {
    localStorage.clear();
    clock = 1_700_000_000_000;
    backend = new Backend();
    events = [];
    target = new EventTarget();
    for (const name of [
      "corvane:works-changed",
      "corvane:inbox-changed",
      "corvane:mailboxes-changed",
      "desktop:refresh",
      "corvane:billing-changed",
    ]) {
      target.addEventListener(name, () => events.push(name));
    }
    target.addEventListener("corvane:api-refreshed", (event) =>
      events.push(`refreshed ${(event as CustomEvent<{ path: string }>).detail.path}`),
    );
    cache = new ApiCache(target, () => clock);
    cache.install(backend.persistence(), (path) => backend.perform(path));
  });

  it("serves a young answer without asking, refreshes an older one, and ignores serverNow", async () => {
    backend.answer("/api/works", (call) => jsonResponse({ items: [], serverNow: call }));
    expect((await get("/api/works")).body).toEqual({ items: [], serverNow: 1 });
    clock += 10_000;
    expect((await get("/api/works")).body).toEqual({ items: [], serverNow: 1 });
    expect(backend.count("/api/works")).toBe(1);

    clock += 10_000;
    expect((await get("/api/works")).body).toEqual({ items: [], serverNow: 1 });
    expect(backend.count("/api/works")).toBe(2);
    expect(events).toEqual([]);
    // The refreshed answer is what the next read gets.
    expect((await get("/api/works")).body).toEqual({ items: [], serverNow: 2 });

    backend.answer("/api/works", () => jsonResponse({ items: [{ id: "x" }], serverNow: 9 }));
    clock += 20_000;
    await get("/api/works");
    expect(events).toEqual(["corvane:works-changed"]);
  });

  it("never serves an answer from before one of the page's writes, however long ago it was", async () => {
    backend.answer("/api/inbox", (call) => jsonResponse({ call }));
    backend.answer("/api/mailboxes", (call) => jsonResponse({ call }));
    await get("/api/inbox");
    await get("/api/mailboxes");
    clock += 1_000;
    await post("/api/emails/read");
    clock += 1_000;
    expect((await get("/api/inbox")).body).toEqual({ call: 2 });
    expect(backend.count("/api/inbox")).toBe(2);

    // Marked done, then back on the list a minute later: the list before the action is not shown.
    clock += 60_000;
    expect((await get("/api/mailboxes")).body).toEqual({ call: 2 });
    expect(backend.count("/api/mailboxes")).toBe(2);
    // Fetched after the write, it is served again as any answer is.
    clock += 1_000;
    expect((await get("/api/mailboxes")).body).toEqual({ call: 2 });
    expect(backend.count("/api/mailboxes")).toBe(2);
  });

  it("does not serve a read that was sent while a write was on its way", async () => {
    let done = false;
    backend.answer("/api/inbox", () => jsonResponse({ done }));
    let finish: () => void = () => {};
    const writing = cache.fetch("POST", "/api/emails/x/state", async () => {
      await new Promise<void>((resolve) => (finish = resolve));
      done = true;
      return jsonResponse({ ok: true });
    });
    clock += 100;
    // The list read overtakes the write: the back end still holds the mail open.
    expect((await get("/api/inbox")).body).toEqual({ done: false });
    clock += 100;
    finish();
    await writing;
    clock += 1_000;
    expect((await get("/api/inbox")).body).toEqual({ done: true });
    expect(backend.count("/api/inbox")).toBe(2);
  });

  // A reload is a new cache on the same back-end table and the same local storage.
  const reloaded = () => {
    cache = new ApiCache(target, () => clock);
    cache.install(backend.persistence(), (path) => backend.perform(path));
  };

  it("after a reload within 10 s of a write, fetches what the persistent copy held from before it", async () => {
    let saved = false;
    backend.answer("/api/alert-levels", () => jsonResponse({ P2: saved ? "本周内" : "3 天内" }));
    backend.answer("/api/works", (call) => jsonResponse({ items: [], call }));
    await get("/api/alert-levels");
    await get("/api/works");
    clock += 1_000;
    saved = true;
    await cache.fetch("PUT", "/api/alert-levels", backend.perform("PUT /api/alert-levels"));
    clock += 1_000;

    reloaded();
    expect((await get("/api/alert-levels")).body).toEqual({ P2: "本周内" });
    expect(backend.count("/api/alert-levels")).toBe(2);
    // The answer fetched after the write is young and newer than it: served as stored.
    reloaded();
    expect((await get("/api/alert-levels")).body).toEqual({ P2: "本周内" });
    expect(backend.count("/api/alert-levels")).toBe(2);

    // Long after the write, an answer from before it is still fetched, not served.
    clock += 60_000;
    reloaded();
    expect((await get("/api/works")).body).toEqual({ items: [], call: 2 });
    expect(backend.count("/api/works")).toBe(2);
  });

  it("after a change of language, fetches what was stored in the other one, also after a reload", async () => {
    document.cookie = "tessaline-lang=zh; Path=/";
    backend.answer("/api/inbox", (call) => jsonResponse({ call }));
    await get("/api/inbox");
    clock += 1_000;
    expect((await get("/api/inbox")).body).toEqual({ call: 1 });

    document.cookie = "tessaline-lang=en; Path=/";
    reloaded();
    clock += 1_000;
    expect((await get("/api/inbox")).body).toEqual({ call: 2 });
    // The same language again: served from the cache.
    clock += 1_000;
    reloaded();
    expect((await get("/api/inbox")).body).toEqual({ call: 2 });
    expect(backend.count("/api/inbox")).toBe(2);
    document.cookie = "tessaline-lang=zh; Path=/";
  });

  it("never serves an answer stored in the other language, also past the write window", async () => {
    document.cookie = "tessaline-lang=zh; Path=/";
    backend.answer("/api/inbox", (call) => jsonResponse({ call }));
    backend.answer(`/api/inbox/${workA}`, (call) => jsonResponse({ call }));
    await get("/api/inbox");
    await get(`/api/inbox/${workA}`);

    document.cookie = "tessaline-lang=en; Path=/";
    clock += 1_000;
    reloaded();
    expect((await get("/api/inbox")).body).toEqual({ call: 2 });
    // The detail opened long after the switch, and after one more reload in the same language.
    clock += 60_000;
    reloaded();
    expect((await get(`/api/inbox/${workA}`)).body).toEqual({ call: 2 });
    // Stored in the new language: the cache serves it again.
    clock += 1_000;
    expect((await get(`/api/inbox/${workA}`)).body).toEqual({ call: 2 });
    expect(backend.count(`/api/inbox/${workA}`)).toBe(2);
    document.cookie = "tessaline-lang=zh; Path=/";
  });

  it("never serves an answer read in the other language after a switch while the page lives", async () => {
    document.cookie = "tessaline-lang=zh; Path=/";
    backend.answer("/api/teams", (call) => jsonResponse({ call }));
    backend.answer("/api/works", () => jsonResponse({ items: [{ id: workA }, { id: workB }] }));
    backend.answer(`/api/works/${workA}`, (call) => jsonResponse({ call }));
    // The second work's detail is not fetched ahead: it would be shown from the list meanwhile.
    backend.answer(`/api/works/${workB}`, (call) =>
      call === 1 ? jsonResponse({ error: "busy" }, 503) : jsonResponse({ call }),
    );
    await get("/api/works");
    clock += 61_000;
    await get("/api/teams");
    // Switched in the same moment as the last read in Chinese: the time alone does not tell them apart.
    document.cookie = "tessaline-lang=en; Path=/";
    expect((await get("/api/teams")).body).toEqual({ call: 2 });
    // Nor a work's detail fetched ahead with a list read in Chinese.
    expect(backend.count(`/api/works/${workA}`)).toBe(1);
    expect((await get(`/api/works/${workA}`)).body).toEqual({ call: 2 });
    expect((await get(`/api/works/${workB}`)).body).toEqual({ call: 2 });
    // Read in English: served again.
    clock += 1_000;
    expect((await get("/api/teams")).body).toEqual({ call: 2 });
    expect(backend.count("/api/teams")).toBe(2);
    document.cookie = "tessaline-lang=zh; Path=/";
  });

  it("after a reload, ignores a last write stored in the future or unreadable", async () => {
    backend.answer("/api/inbox", (call) => jsonResponse({ call }));
    await get("/api/inbox");
    for (const stored of [String(clock + 60_000), "soon", ""]) {
      localStorage.setItem("corvane:api-cache:last-write", stored);
      clock += 1_000;
      reloaded();
      expect((await get("/api/inbox")).body).toEqual({ call: 1 });
    }
    expect(backend.count("/api/inbox")).toBe(1);
  });

  it.each(["/api/works/x/preview", "/api/emails/e/body", "/api/orvia-sso/refresh", "/api/notifications/read"])(
    "a POST to %s marks nothing stale",
    async (path) => {
      backend.answer("/api/inbox", (call) => jsonResponse({ call }));
      await get("/api/inbox");
      clock += 1_000;
      await post(path);
      clock += 1_000;
      expect((await get("/api/inbox")).body).toEqual({ call: 1 });
      expect(backend.count("/api/inbox")).toBe(1);
    },
  );

  it("answers fresh=1 from the network and stores it under the path without fresh=1", async () => {
    backend.answer("/api/works?page=2", () => jsonResponse({ old: true }));
    backend.answer("/api/works?fresh=1&page=2", () => jsonResponse({ fresh: true }));
    await get("/api/works?page=2");
    expect((await get("/api/works?fresh=1&page=2")).body).toEqual({ fresh: true });
    expect((await get("/api/works?page=2")).body).toEqual({ fresh: true });
    expect(backend.table.get("/api/works?page=2")?.body).toBe('{"fresh":true}');
    expect(backend.requests).toEqual(["/api/works?page=2", "/api/works?fresh=1&page=2"]);
  });

  it("forgets an answer whose refresh is answered 404, in memory and in the table", async () => {
    backend.answer("/api/email-labels", (call) => (call === 1 ? jsonResponse({ labels: [] }) : jsonResponse({}, 404)));
    await get("/api/email-labels");
    expect(backend.table.has("/api/email-labels")).toBe(true);
    clock += 16_000;
    expect((await get("/api/email-labels")).status).toBe(200);
    expect(backend.removed).toEqual(["/api/email-labels"]);
    expect(backend.table.has("/api/email-labels")).toBe(false);
    expect((await get("/api/email-labels")).status).toBe(404);
    expect(backend.count("/api/email-labels")).toBe(3);
  });

  it("answers a listed work at once as provisional and announces the real detail", async () => {
    backend.answer("/api/works", () => jsonResponse({ items: [{ id: workA, title: "A" }] }));
    await get("/api/works");
    // The list's prefetch fetched the detail already (it answers 404 here): it is held back 60 s.
    expect(backend.count(`/api/works/${workA}`)).toBe(1);
    clock += 61_000;
    backend.answer(`/api/works/${workA}`, () => jsonResponse({ work: { id: workA }, emails: [] }));
    const first = await get(`/api/works/${workA}`);
    expect(first.body).toEqual({
      work: { id: workA, title: "A" },
      emails: [],
      events: [],
      attachments: [],
      provisional: true,
    });
    expect(events).toEqual([`refreshed /api/works/${workA}`]);
    expect((await get(`/api/works/${workA}`)).body).toEqual({ work: { id: workA }, emails: [] });
  });

  it("prefetches up to 8 details of an accepted works list", async () => {
    const ids = Array.from({ length: 10 }, (_, i) => `${i}b5f8e2a-1c3d-4e5f-8a9b-0c1d2e3f4a5b`);
    backend.answer("/api/works", () => jsonResponse({ items: ids.map((id) => ({ id })) }));
    for (const id of ids) backend.answer(`/api/works/${id}`, () => jsonResponse({ work: { id } }));
    await get("/api/works");
    await settle(50);
    expect(backend.requests.filter((path) => path.startsWith("/api/works/"))).toEqual(
      ids.slice(0, 8).map((id) => `/api/works/${id}`),
    );
    expect((await get(`/api/works/${ids[3]}`)).body).toEqual({ work: { id: ids[3] } });
    expect(backend.count(`/api/works/${ids[3]}`)).toBe(1);
  });

  it("switches the partition on a new owner header and ignores it while signing in", async () => {
    backend.answer("/api/teams", () => jsonResponse({ teams: ["first"] }));
    await get("/api/teams");
    backend.answer("/api/teams?x=1", () =>
      jsonResponse({ teams: ["second"] }, 200, { "x-corvane-owner": "owner+2%3Ax" }),
    );
    clock += 1_000;
    await get("/api/teams?x=1");
    expect(cache.currentOwner()).toBe("owner 2:x");
    expect(events).toEqual(["desktop:refresh"]);

    // A sign-in request: its owner header is ignored, the owner is asked afterwards.
    backend.owner = "owner-3";
    backend.answer("/api/email-login/verify", () =>
      jsonResponse({ success: true }, 200, { "x-corvane-owner": "owner-9" }),
    );
    await post("/api/email-login/verify");
    expect(cache.currentOwner()).toBe("owner-3");
    expect(events).toEqual(["desktop:refresh"]);

    // Each owner keeps its own answers.
    backend.owner = "owner-1";
    backend.answer("/api/orvia-sso/logout", () => jsonResponse({ success: true }));
    await post("/api/orvia-sso/logout");
    backend.answer("/api/teams", () => jsonResponse({ teams: ["third"] }));
    expect((await get("/api/teams")).body).toEqual({ teams: ["first"] });
  });

  it("does not store an answer of a request started before an owner switch", async () => {
    let release!: () => void;
    backend.answer("/api/mailboxes", () => jsonResponse({ boxes: 1 }));
    const slow = cache.fetch("GET", "/api/mailboxes", async () => {
      await new Promise<void>((resolve) => (release = resolve));
      return jsonResponse({ boxes: "old" });
    });
    await settle();
    cache.signedOut();
    backend.owner = "owner-2";
    await post("/api/context/space");
    release();
    await slow;
    expect((await get("/api/mailboxes")).body).toEqual({ boxes: 1 });
    expect(backend.table.get("/api/mailboxes")?.body).toBe('{"boxes":1}');
  });

  it("stores nothing while nobody is signed in", async () => {
    backend.owner = null;
    backend.answer("/api/works", (call) => jsonResponse({ call }));
    await get("/api/works");
    expect((await get("/api/works")).body).toEqual({ call: 2 });
    expect(backend.table.size).toBe(0);
  });

  it("uses the back end's page cache for the group asked for, and nothing older than a day", async () => {
    backend.table.set("/api/mailboxes", {
      path: "/api/mailboxes",
      group: "mailboxes",
      status: 200,
      contentType: "application/json",
      body: '{"stored":1}',
      at: clock - 1_000,
    });
    backend.table.set("/api/teams", {
      path: "/api/teams",
      group: "works",
      status: 200,
      contentType: "application/json",
      body: '{"stored":2}',
      at: clock - 1_000,
    });
    backend.table.set("/api/email-labels", {
      path: "/api/email-labels",
      group: "labels",
      status: 200,
      contentType: "application/json",
      body: '{"stored":3}',
      at: clock - 86_400_000,
    });
    backend.answer("/api/teams", () => jsonResponse({ network: 2 }));
    backend.answer("/api/email-labels", () => jsonResponse({ network: 3 }));
    expect((await get("/api/mailboxes")).body).toEqual({ stored: 1 });
    expect((await get("/api/teams")).body).toEqual({ network: 2 });
    expect((await get("/api/email-labels")).body).toEqual({ network: 3 });
    expect(backend.requests).toEqual(["/api/teams", "/api/email-labels"]);
  });

  it("does not serve a tidy job that is still running", async () => {
    backend.answer("/api/mail-tidy/current", (call) =>
      jsonResponse(
        call === 1 ? { job: { state: "running" } } : { job: { state: "done", groupProgress: { settled: true } } },
      ),
    );
    await get("/api/mail-tidy/current");
    expect((await get("/api/mail-tidy/current")).body).toEqual({
      job: { state: "done", groupProgress: { settled: true } },
    });
    expect((await get("/api/mail-tidy/current")).body).toEqual({
      job: { state: "done", groupProgress: { settled: true } },
    });
    expect(backend.count("/api/mail-tidy/current")).toBe(2);
  });

  it("drops the least recently used answer of the least recently used owner beyond 200", async () => {
    backend.answer("/api/mailboxes", () => jsonResponse({ owner: 1 }));
    await get("/api/mailboxes");
    for (let i = 0; i < 150; i++) {
      backend.answer(`/api/inbox?page=${i}`, () => jsonResponse({ page: i }));
      await get(`/api/inbox?page=${i}`);
    }
    backend.owner = "owner-2";
    await post("/api/context/space");
    for (let i = 0; i < 50; i++) {
      backend.answer(`/api/works?page=${i}`, () => jsonResponse({ items: [] }));
      await get(`/api/works?page=${i}`);
    }
    // 151 + 49 = 200 answers so far; the next one drops owner-1's oldest answer, /api/mailboxes.
    backend.table.clear();
    backend.owner = "owner-1";
    await post("/api/context/space");
    backend.answer("/api/mailboxes", () => jsonResponse({ owner: "again" }));
    expect((await get("/api/inbox?page=0")).body).toEqual({ page: 0 });
    expect((await get("/api/mailboxes")).body).toEqual({ owner: "again" });
  });

  it("refreshes billing after a fulfilled checkout", async () => {
    backend.answer("/api/billing/overview", (call) => jsonResponse({ plan: call }));
    backend.answer("/api/billing/checkout-result", () => jsonResponse({ state: "fulfilled" }));
    await get("/api/billing/overview");
    await get("/api/billing/checkout-result");
    expect(backend.count("/api/billing/overview")).toBe(2);
    expect(events).toEqual(["corvane:billing-changed"]);
  });
});

describe("cache groups", () => {
  it.each<[string, string | null]>([
    ["/api/works", "works"],
    ["/API/Works/Summary", "works"],
    [`/api/works/${workB.toUpperCase()}`, "works"],
    ["/api/works/not-a-uuid", null],
    ["/api/works/assignees", "spaceExtras"],
    [`/api/inbox/${workA}?x=1`, "inbox"],
    [`/api/emails/${workA}/reply`, "inbox"],
    [`/api/emails/${workA}/body`, null],
    ["/api/Email-labels", null],
    ["/api/alerts/rules", "integrations"],
    ["/api/me/profile", null],
  ])("%s is in %s", (path, group) => {
    expect(groupOf(path)).toBe(group);
  });

  it("compares bodies without serverNow at any depth", () => {
    expect(bodiesDiffer('{"a":1,"serverNow":1}', '{"serverNow":2,"a":1}')).toBe(false);
    expect(bodiesDiffer('{"x":[{"serverNow":1,"b":2}]}', '{"x":[{"b":2}]}')).toBe(false);
    expect(bodiesDiffer('{"a":1}', '{"a":2}')).toBe(true);
    expect(bodiesDiffer("text", "text")).toBe(false);
    expect(bodiesDiffer("text", "other")).toBe(true);
  });
});
