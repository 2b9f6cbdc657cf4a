// The prelude's cases, appended to the real bundle and run both in node:vm (test/prelude.test.ts)
// and in the desktop's engine (tests/kit/kit_cases_test.cpp): each case gives its name, what it
// got and what it wants. Both hosts answer the operations used here the same way.
"use strict";

kit.preludeCases = async function preludeCases() {
  const results = [];
  const check = (name, got, want) => results.push({ name, got, want });
  const failure = (error) => ({
    type: error.constructor.name,
    message: error.message,
    code: error.code === undefined ? "(none)" : error.code,
    status: error.status === undefined ? "(none)" : error.status,
  });
  const thrown = (run) => {
    try {
      run();
      return "(nothing thrown)";
    } catch (error) {
      return failure(error);
    }
  };

  // URLSearchParams
  const parsed = new URLSearchParams("?a=1&b=&&c");
  check("parsed pairs", Array.from(parsed), [["a", "1"], ["b", ""], ["c", ""]]);
  check("parsed written back", parsed.toString(), "a=1&b=&c=");
  const repeated = new URLSearchParams("a=1&b=1&a=3");
  repeated.set("a", "2");
  check("set keeps the first and drops later repeats", repeated.toString(), "a=2&b=1");
  check("encoding", new URLSearchParams({ v: "x y!" }).toString(), "v=x+y%21");
  check("decoding", new URLSearchParams("k=a+b%21%E4%B8%AD").get("k"), "a b!中");
  check("absent key", [parsed.get("zz"), parsed.has("b")], [null, true]);

  // URL
  const rooted = new URL("/rest/t?x=1", "https://h.test:8443/db/a?q=1#f");
  check("rooted relative", [rooted.href, rooted.host, rooted.hostname, rooted.origin],
    ["https://h.test:8443/rest/t?x=1", "h.test:8443", "h.test", "https://h.test:8443"]);
  const sibling = new URL("t", "https://h.test/db/x?q=1");
  check("sibling relative", [sibling.pathname, sibling.search, sibling.href], ["/db/t", "", "https://h.test/db/t"]);
  const absolute = new URL("HTTPS://kit-db.invalid/db/works?id.eq=a b#top");
  absolute.searchParams.set("limit", "5");
  check("absolute", [absolute.protocol, absolute.pathname, absolute.search, absolute.hash, String(absolute)],
    ["https:", "/db/works", "?id.eq=a+b&limit=5", "#top", "https://kit-db.invalid/db/works?id.eq=a+b&limit=5#top"]);
  check("relative without a base", thrown(() => new URL("t/x")),
    { type: "TypeError", message: "Invalid URL: t/x", code: "(none)", status: "(none)" });

  // Intl
  check("Shanghai at 0", new Intl.DateTimeFormat("en-US", { timeZone: "Asia/Shanghai" }).format(0), "01/01/1970, 08:00:00");
  check("without new, UTC by default", [Intl.DateTimeFormat().format(86399000), Intl.DateTimeFormat().resolvedOptions()],
    ["01/01/1970, 23:59:59", { locale: "en-US", timeZone: "UTC" }]);
  check("parts", new Intl.DateTimeFormat("en-US", { timeZone: "UTC" }).formatToParts(Date.UTC(2025, 2, 30, 1, 2, 3)).map((p) => p.type + "=" + p.value).join(" "),
    "month=03 literal=/ day=30 literal=/ year=2025 literal=,  hour=01 literal=: minute=02 literal=: second=03");
  check("a bad zone at construction", thrown(() => new Intl.DateTimeFormat("en-US", { timeZone: "Mars/Base" })),
    { type: "RangeError", message: "Invalid time zone specified: Mars/Base", code: "RangeError", status: 400 });
  check("an instant that is no number", thrown(() => new Intl.DateTimeFormat("en-US", {}).format(Number.NaN)),
    { type: "RangeError", message: "Invalid time value", code: "(none)", status: "(none)" });
  const number = new Intl.NumberFormat("en-US");
  check("numbers", [number.format(1234567.8915), number.format(-0.0001), number.format(2), number.format(-1234.5),
    Intl.NumberFormat("en-US", { minimumFractionDigits: 2 }).format(2), number.format(Number.NaN), number.format(1.0005)],
    ["1,234,567.892", "0", "2", "-1,234.5", "2.00", "NaN", "1.001"]);

  // Timers do not wait: the callback runs as the next job, after the current one.
  const order = [];
  await new Promise((resolve) => {
    setTimeout((tag) => {
      order.push(tag);
      resolve();
    }, 5000, "timer");
    order.push("same job");
  });
  check("setTimeout", order, ["same job", "timer"]);

  // console, through the host's "log"
  const logged = [];
  const realHost = globalThis.__host;
  globalThis.__host = (op, text) => {
    if (op === "log") logged.push(JSON.parse(text));
    return realHost(op, text);
  };
  const boom = new Error("boom");
  try {
    console.error("failed:", boom);
    console.warn({ a: 1 }, "text", 2);
  } finally {
    globalThis.__host = realHost;
  }
  check("console", logged, [{ level: "error", text: "failed: " + boom.stack }, { level: "warn", text: '{"a":1} text 2' }]);

  // Host errors
  check("a host error", thrown(() => __kitHost("tz", { zone: "Mars/Base", at: 0 })),
    { type: "Error", message: "Invalid time zone specified: Mars/Base", code: "RangeError", status: 400 });
  check("an unknown operation", thrown(() => __kitHost("nothing", {})),
    { type: "Error", message: "桌面端没有 nothing", code: "(none)", status: 400 });
  const refused = await fetch("https://elsewhere.test/db/works").then(() => "(resolved)", failure);
  check("fetch outside the data base", refused,
    { type: "Error", message: "后台任务只能访问数据表接口", code: "(none)", status: 400 });

  // process, crypto, Buffer
  check("process.env", process.env, { ORVIA_DB_REST_BASE_URL: "https://kit-db.invalid/db", ORVIA_DB_API_KEY: "desktop" });
  check("randomUUID", /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(crypto.randomUUID()), true);
  check("Buffer", Buffer.isBuffer(new Uint8Array(1)), false);
  return results;
};
