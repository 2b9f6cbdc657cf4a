// End-to-end tests of the desktop program: the real `corvane` on an X server and a session bus of
// its own. Run under both, one file at a time (the program is single-instance per session):
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" node --test tests/e2e/desktop/
// CORVANE_BINARY names the program (default build/debug/corvane). Each test gets fresh XDG
// folders; the page is driven by a script the program's test hook puts into it, which reports
// back on standard output.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync, execFile } from "node:child_process";
import { mkdtempSync, mkdirSync, writeFileSync, existsSync, readFileSync, readdirSync, rmSync, realpathSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { editorCases, editorMarkup, richSource } from "../editor_cases.js";
import { scaled, timeScale } from "../time_scale.js";

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, "../../..");
const binary = resolve(process.env.CORVANE_BINARY || join(root, "build/debug/corvane"));
const resultsDir = join(root, "test-results", "desktop");
const run = promisify(execFile);
const APP_ID = "com.corvane.Corvane";
let work;
let x11Tool;
let notificationTool;
let trayHost;

// These tests meet the program on a desktop whose panel shows tray icons: a stand-in tray host
// stays on the suite's bus for all of them (without one, closing the window ends the program).
before(async () => {
  assert.ok(process.env.DISPLAY, "needs an X server (xvfb-run)");
  assert.ok(process.env.DBUS_SESSION_BUS_ADDRESS, "needs a session bus (dbus-run-session)");
  assert.ok(existsSync(binary), `no program at ${binary}`);
  work = mkdtempSync(join(tmpdir(), "corvane-desktop-"));
  x11Tool = join(work, "x11_window");
  execFileSync("cc", ["-O1", "-o", x11Tool, join(here, "x11_window.c"), "-lX11", "-lXtst"]);
  notificationTool = join(work, "notification_recorder");
  const gio = execFileSync("pkg-config", ["--cflags", "--libs", "gio-2.0"]).toString().trim().split(/\s+/);
  execFileSync("cc", ["-O1", "-o", notificationTool, join(here, "notification_recorder.c"), ...gio]);
  mkdirSync(resultsDir, { recursive: true });
  const trayTool = join(work, "tray_host");
  execFileSync("cc", ["-O1", "-o", trayTool, join(here, "tray_host.c"), ...gio]);
  trayHost = spawn(trayTool, ["3600"], { stdio: ["pipe", "pipe", "inherit"] });
  await new Promise((resolve, reject) => {
    trayHost.stdout.setEncoding("utf8");
    trayHost.stdout.on("data", (chunk) => { if (chunk.includes("ready")) resolve(); });
    trayHost.on("exit", () => reject(new Error("the tray host ended")));
  });
});

// The web view's helper processes may still write their caches for a moment after the program
// ended, so the folder is removed with a few retries.
after(() => {
  if (trayHost) { trayHost.stdin.end(); trayHost.kill("SIGTERM"); }
  rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Fresh folders for one program "home".
function makeHome(name) {
  const home = join(work, name);
  for (const sub of ["data", "state", "config", "cache", "Downloads"]) mkdirSync(join(home, sub), { recursive: true });
  return home;
}

function envFor(home, script) {
  const scriptFile = join(home, "test-script.js");
  // The page's own deadlines stretch by the load factor of the moment its program starts.
  writeFileSync(scriptFile, script.replaceAll(PAGE_TIME_SCALE, String(timeScale())));
  return {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_STATE_HOME: join(home, "state"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"),
    CORVANE_TEST_SCRIPT: scriptFile,
    // No browser, file manager or notification service may start from a test.
    BROWSER: "/bin/false",
    // The software renderer's shader cache is written by the web view's helper processes, which
    // may outlive the program for a while; without it the scratch folder can be removed at once.
    MESA_SHADER_CACHE_DISABLE: "true",
  };
}

// The files a process has mapped, its children's ids, the program it runs and its starting
// environment.
const mappedFiles = (pid) => readFileSync(`/proc/${pid}/maps`, "utf8").split("\n")
  .map((line) => line.split(/\s+/)[5]).filter((file) => file && file.startsWith("/"));
const childrenOf = (pid) => readdirSync("/proc").filter((entry) => /^\d+$/.test(entry)).filter((entry) => {
  try { return readFileSync(`/proc/${entry}/stat`, "utf8").replace(/^.*\) /s, "").split(" ")[1] === String(pid); } catch { return false; }
});
const executableOf = (pid) => { try { return readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0")[0]; } catch { return ""; } };
const environOf = (pid) => readFileSync(`/proc/${pid}/environ`, "utf8").split("\0");

// Reports of the page script (`report(...)` below), scheme requests and page-file requests; the
// other lines of standard output in `out`. `program` is the binary, or what starts it.
function start(env, args = [], program = binary) {
  const child = spawn(program, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  const proc = { child, reports: [], stderr: "", out: "", exit: null, waiters: [] };
  let buffered = "";
  child.stdout.setEncoding("utf8");
  child.stdout.on("data", (chunk) => {
    buffered += chunk;
    let nl;
    while ((nl = buffered.indexOf("\n")) >= 0) {
      const line = buffered.slice(0, nl);
      buffered = buffered.slice(nl + 1);
      if (line.startsWith("CORVANE-TEST ")) proc.reports.push(JSON.parse(line.slice(13)));
      else proc.out += `${line}\n`;
      proc.waiters.forEach((w) => w());
    }
  });
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (chunk) => {
    proc.stderr += chunk;
    proc.waiters.forEach((w) => w());
  });
  proc.exited = new Promise((resolve) => child.on("exit", (code, signal) => {
    proc.exit = { code, signal };
    proc.waiters.forEach((w) => w());
    resolve(proc.exit);
  }));
  return proc;
}

// The limit is generous: CI runs this suite beside the C++ tests and, on a developer's machine,
// beside builds, and a web view that starts while every core is busy has been seen to need more
// than 40 s for one step.
async function waitFor(proc, what, predicate, ms = 120000) {
  const deadline = Date.now() + scaled(ms);
  for (;;) {
    const found = predicate();
    if (found) return found;
    if (proc.exit) throw new Error(`program ended (${JSON.stringify(proc.exit)}) while waiting for ${what}\n${proc.stderr}`);
    if (Date.now() > deadline) {
      // The page's own reports and its loads, without the back-end requests that drown them.
      const pageSide = proc.reports.filter((r) => r.kind === "page-report" || (r.kind === "page" && !r.path.startsWith("/assets/")));
      throw new Error(`timed out waiting for ${what}\n${proc.stderr}\nthe page's last reports and loads: ${JSON.stringify(pageSide.slice(-16))}`);
    }
    await new Promise((resolve) => {
      const timer = setTimeout(resolve, 100);
      proc.waiters.push(() => { clearTimeout(timer); resolve(); });
    });
    proc.waiters.length = 0;
  }
}

const pageReport = (proc, key, ms) => waitFor(proc, `page report "${key}"`,
  () => proc.reports.find((r) => r.kind === "page-report" && r.report && key in r.report)?.report, ms);

async function stop(proc) {
  if (!proc.exit) proc.child.kill("SIGTERM");
  await proc.exited;
  await busNameGone();
}

// The next program must not find the last one's single-instance name still on the bus.
async function busNameGone() {
  for (let i = 0; i < 100; i++) {
    const { stdout } = await run("gdbus", ["call", "--session", "--dest", "org.freedesktop.DBus",
      "--object-path", "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", APP_ID]);
    if (stdout.includes("false")) return;
    await sleep(50);
  }
  throw new Error(`${APP_ID} stayed on the bus`);
}

async function windowState() {
  const { stdout } = await run(x11Tool, ["state", "Corvane"]);
  return stdout.trim();
}

async function waitWindow(want, ms = 10000) {
  const deadline = Date.now() + scaled(ms);
  let state;
  while ((state = await windowState()) !== want) {
    if (Date.now() > deadline) throw new Error(`window is ${state}, not ${want}`);
    await sleep(100);
  }
}

// The tray icon on the bus: its item and its menu.
const trayName = (proc) => `org.kde.StatusNotifierItem-${proc.child.pid}-1`;
async function gdbusCall(dest, path, method, ...args) {
  const { stdout } = await run("gdbus", ["call", "--session", "--dest", dest, "--object-path", path, "--method", method, "--", ...args]);
  return stdout;
}
async function trayMenu(proc) {
  for (let i = 0; ; i++) {
    try {
      const layout = await gdbusCall(trayName(proc), "/MenuBar", "com.canonical.dbusmenu.GetLayout", "0", "-1", "[]");
      const items = [...layout.matchAll(/\((\d+), \{[^}]*'label': <'([^']*)'>/g)].map((m) => ({ id: m[1], label: m[2] }));
      if (items.length === 3) return items;
      if (i > 200) throw new Error(`tray menu incomplete: ${layout}`);
    } catch (error) {
      if (i > 200) throw error;
    }
    await sleep(100);
  }
}
// The menu speaks the page's language: "退出", or "Quit" once the page is in English.
async function trayQuit(proc, label = "退出") {
  const quit = (await trayMenu(proc)).find((item) => item.label === label);
  assert.ok(quit, "the menu has its quit item");
  await gdbusCall(trayName(proc), "/MenuBar", "com.canonical.dbusmenu.Event", quit.id, "clicked", "<0>", "0");
  return proc.exited;
}

// The page side: waits until the page has rendered, reports it through a command, then runs `body`.
// `atStart` runs first, as the page's own scripts have started and before it renders.
// `scaled` stretches the page's deadlines as the test's own are (`envFor` writes the factor in).
const PAGE_TIME_SCALE = "__CORVANE_PAGE_TIME_SCALE__";
const VIEW_MARKS = ["#fe02fc", "#02fcfe"];
const pageScript = (body, atStart = "") => `
${atStart}
(async () => {
  const report = (r) => window.webkit.messageHandlers.corvaneTest.postMessage(r);
  const scaled = (ms) => Math.round(ms * ${PAGE_TIME_SCALE});
  // A small square in the window's corner, in one of two colours in turn:
  // the mark of the view the page shows now, for the test's screenshot (see viewShot).
  let marks = 0;
  const markView = () => {
    const mark = document.createElement("div");
    const colour = ${JSON.stringify(VIEW_MARKS)}[marks++ % 2];
    mark.style.cssText = "position:fixed;right:0;bottom:0;width:6px;height:6px;z-index:2147483647;pointer-events:none;background:" + colour;
    document.body.appendChild(mark);
    return { colour, remove: () => mark.remove() };
  };
  const shell = window.__corvaneShell;
  // Where this load began: a signed-out page moves on to sign-in soon after it renders.
  const loadedPath = location.pathname + location.search + location.hash;
  try {
    while (!document.getElementById("root") || document.getElementById("root").childElementCount === 0)
      await new Promise((r) => setTimeout(r, 20));
    await shell.invoke("tray_set_lang", { lang: "zh" });
    report({ booted: location.pathname });
    ${body}
  } catch (error) {
    // WebKit's stack names no message.
    report({ failed: String(error) + (error && error.stack ? " at " + error.stack : "") });
  }
})();`;

// The upload of the first test: 25 MiB, the most a message's files may total, in bytes that
// repeat every 256.
const UPLOAD_BYTES = 25 * 1024 * 1024;
function uploadHash() {
  let h = 2166136261;
  for (let i = 0; i < UPLOAD_BYTES; i++) { h ^= (i * 31 + 7) & 255; h = Math.imul(h, 16777619) >>> 0; }
  return h;
}

test("the window shows the page, and the page reaches the back end through its schemes", async () => {
  const home = makeHome("page");
  const proc = start(envFor(home, pageScript(String.raw`
    const fnv = (bytes) => { let h = 2166136261; for (let i = 0; i < bytes.length; i++) { h ^= bytes[i]; h = Math.imul(h, 16777619) >>> 0; } return h; };
    const enc = new TextEncoder();
    if (sessionStorage.getItem("reloaded")) {
      report({ afterReload: { path: loadedPath,
        stored: localStorage.getItem("k"), cookie: document.cookie } });
      return;
    }
    const out = { methods: {} };
    for (const method of ["POST", "PUT", "PATCH", "DELETE"]) {
      const body = JSON.stringify({ method, text: "邮件" });
      const r = await fetch("quillnest://localhost/api/probe/" + method.toLowerCase() + "?q=1",
        { method, headers: { "content-type": "application/json", "x-ui-lang": "en" }, body });
      out.methods[method] = { status: r.status, owner: r.headers.get("x-corvane-owner"),
        cache: r.headers.get("cache-control"), type: r.headers.get("content-type"),
        body: await r.json(), bytes: enc.encode(body).length, hash: fnv(enc.encode(body)) };
    }
    // The largest upload the page sends. Its bytes repeat every 256, so they are written by
    // doubling copies, and the test computes their hash itself: a byte-by-byte loop over 25 MiB
    // in the page is seconds of CPU on a busy machine, on top of what the web view spends
    // handing the body over.
    const big = new Uint8Array(${UPLOAD_BYTES});
    for (let i = 0; i < 256; i++) big[i] = (i * 31 + 7) & 255;
    for (let n = 256; n < big.length; n *= 2) big.copyWithin(n, 0, Math.min(n, big.length - n));
    const form = new FormData();
    form.append("note", "笔记");
    form.append("file", new Blob([big], { type: "application/octet-stream" }), "big.bin");
    const up = await fetch("quillnest://localhost/api/probe/upload", { method: "POST", body: form });
    out.upload = { status: up.status, bytes: big.length };
    report({ uploaded: up.status });
    const pre = await fetch("quillnest://localhost/api/probe/options", { method: "OPTIONS", headers: { "x-ui-lang": "en" } });
    out.options = { status: pre.status, body: await pre.text() };
    const outside = await fetch("quillnest://localhost/index.html");
    out.outside = { status: outside.status, body: await outside.json() };
    localStorage.setItem("k", "v");
    document.cookie = "tessaline-lang=en; Path=/; Max-Age=31536000; SameSite=Lax";
    document.cookie = "gone=1; Max-Age=0";
    out.cookie = document.cookie;
    const navigated = new Promise((r) => shell.listen("corvane:navigate", (e) => r(e.payload)));
    window.open("/works?q=1#frag");
    out.navigate = await navigated;
    window.open("mailto:someone@example.com");
    try { await shell.invoke("no_such_command"); } catch (e) { out.unknown = e; }
    try { await shell.invoke("autostart_set", { enabled: "true" }); } catch (e) { out.badArgs = e; }
    try { await shell.invoke("download_api_file", { path: "/api/probe/file" }); } catch (e) { out.download = e; }
    out.update = await shell.invoke("update_status");
    report({ checks: out });
    await new Promise((r) => setTimeout(r, 500));
    history.pushState({}, "", "/works?x=1#f");
    sessionStorage.setItem("reloaded", "1");
    location.reload();
  `)));
  try {
    await pageReport(proc, "booted");
    assert.equal(await windowState(), "viewable");
    // The web view's processes start with WebKit's speech voice library preloaded, the very file
    // the program loaded (its link names it first), when this WebKit has one.
    const voice = mappedFiles(proc.child.pid).find((file) => /\/libflite_cmu_time_awb\.so[.0-9]*$/.test(file));
    if (voice) {
      const helpers = childrenOf(proc.child.pid).filter((pid) => /\/WebKit(Web|Network)Process$/.test(executableOf(pid)));
      assert.equal(helpers.length, 2, "the web content and network processes");
      for (const pid of helpers) {
        const preload = environOf(pid).find((v) => v.startsWith("LD_PRELOAD="))?.slice("LD_PRELOAD=".length);
        assert.ok(preload, `${executableOf(pid)} has the voice preloaded`);
        assert.equal(realpathSync(preload), voice, executableOf(pid));
        assert.ok(mappedFiles(pid).includes(voice), executableOf(pid));
      }
    }
    // The upload is the one step that takes the web view seconds of CPU: it gets a wait of its own.
    await pageReport(proc, "uploaded");
    const checks = (await pageReport(proc, "checks")).checks;
    const schemeReports = proc.reports.filter((r) => r.kind === "scheme");

    for (const method of ["POST", "PUT", "PATCH", "DELETE"]) {
      const seen = checks.methods[method];
      assert.equal(seen.status, 501, method);
      assert.deepEqual(seen.body, { error: "桌面版暂不支持这个功能" });
      assert.equal(seen.owner, "", "the local API's owner header is there");
      assert.equal(seen.cache, "no-store");
      assert.equal(seen.type, "application/json");
      const received = schemeReports.find((r) => r.method === method && r.uri === `/api/probe/${method.toLowerCase()}?q=1`);
      assert.ok(received, `${method} reached the scheme handler`);
      assert.equal(received.bodyBytes, seen.bytes);
      assert.equal(received.bodyHash, seen.hash);
      assert.equal(received.lang, "en");
      assert.equal(received.contentType, "application/json");
    }

    const upload = schemeReports.find((r) => r.uri === "/api/probe/upload");
    assert.equal(checks.upload.status, 501);
    assert.match(upload.contentType, /^multipart\/form-data; boundary=/);
    assert.deepEqual(upload.fields, [{ name: "note", value: "笔记" }]);
    assert.deepEqual(upload.files, [{ name: "file", fileName: "big.bin", contentType: "application/octet-stream",
      bytes: UPLOAD_BYTES, hash: uploadHash() }]);
    assert.equal(checks.upload.bytes, UPLOAD_BYTES);

    assert.deepEqual(checks.options, { status: 204, body: "" });
    assert.deepEqual(checks.outside, { status: 404, body: { error: "接口不存在" } });
    assert.equal(checks.cookie, "tessaline-lang=en");
    assert.deepEqual(checks.navigate, { path: "/works?q=1#frag" });
    assert.match(proc.stderr, /\[WINDOW\] 不打开 mailto 链接/);
    assert.equal(checks.unknown, "没有这个命令：no_such_command");
    assert.match(checks.badArgs, /^命令 autostart_set 的参数 enabled 不对/);
    assert.equal(checks.download, "桌面版暂不支持这个功能");
    assert.equal(checks.update.configured, false);

    // History entries are in-app routes: reloading one is answered with the page, and what the
    // page stored survives.
    const reloaded = (await pageReport(proc, "afterReload")).afterReload;
    assert.deepEqual(reloaded, { path: "/works?x=1#f", stored: "v", cookie: "tessaline-lang=en" });
    assert.ok(proc.reports.some((r) => r.kind === "page" && r.path === "/works" && r.found));

    // The reloaded page paints a moment after it reports: on a loaded machine that moment can
    // be seconds, so look again until it shows or the wait is over.
    const shot = join(resultsDir, "main-window.png");
    let colours = 0;
    for (let tries = 0; tries < 40 && colours <= 8; tries++) {
      await sleep(250);
      execFileSync("import", ["-window", "root", shot]);
      colours = Number(execFileSync("identify", ["-format", "%k", shot]).toString());
    }
    assert.ok(colours > 8, `the screenshot is not blank (${colours} colours)`);

    const tooltip = await gdbusCall(trayName(proc), "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
      "org.kde.StatusNotifierItem", "ToolTip");
    assert.match(tooltip, /'Corvane'/);
    assert.deepEqual((await trayMenu(proc)).map((item) => item.label), ["打开Corvane", "待办工作", "退出"]);
  } finally {
    await stop(proc);
  }
});

test("closing the window hides it, the tray brings it back, and the tray's quit ends with status 0", async () => {
  const home = makeHome("close");
  const proc = start(envFor(home, pageScript("")));
  try {
    await pageReport(proc, "booted");
    await waitWindow("viewable");
    await run(x11Tool, ["close", "Corvane"]);
    await waitWindow("unmapped");
    assert.equal(proc.exit, null, "the program runs on in the tray");
    await gdbusCall(trayName(proc), "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "0", "0");
    await waitWindow("viewable");
    const saved = JSON.parse(readFileSync(join(home, "config", "Corvane", ".window-state.json"), "utf8"));
    assert.ok(saved.main.width >= 360 && saved.main.height >= 600, JSON.stringify(saved));
    assert.deepEqual(await trayQuit(proc), { code: 0, signal: null });
  } finally {
    await stop(proc);
  }
});

test("--autostart keeps the window hidden and a second launch raises the first instance", async () => {
  const home = makeHome("second");
  const env = envFor(home, pageScript(""));
  const first = start(env, ["--autostart"]);
  try {
    await pageReport(first, "booted");
    await sleep(500);
    assert.notEqual(await windowState(), "viewable");
    const second = start(env, []);
    assert.deepEqual(await second.exited, { code: 0, signal: null });
    assert.equal(second.reports.filter((r) => r.kind === "page").length, 0, "the second launch served no page");
    await waitWindow("viewable");
    assert.equal(first.exit, null);
  } finally {
    await stop(first);
  }
});

test("autostart_set writes and removes the login entry", async () => {
  const home = makeHome("login");
  const entry = join(home, "config", "autostart", `${APP_ID}.desktop`);
  for (const enabled of [true, false]) {
    const proc = start(envFor(home, pageScript(`
      report({ set: await shell.invoke("autostart_set", { enabled: ${enabled} }),
               status: await shell.invoke("autostart_status") });`)));
    try {
      assert.deepEqual(await pageReport(proc, "set"), { set: enabled, status: enabled });
      assert.equal(existsSync(entry), enabled);
      if (enabled) {
        const text = readFileSync(entry, "utf8");
        assert.ok(text.includes(`\nExec=${binary} --autostart\n`), text);
      }
      assert.deepEqual(await trayQuit(proc), { code: 0, signal: null });
    } finally {
      await stop(proc);
    }
  }
});

test("a data folder that cannot be made stops the program before any window", async () => {
  const home = makeHome("broken");
  writeFileSync(join(home, "blocker"), "a file, not a folder");
  const proc = start({ ...envFor(home, pageScript("")), XDG_DATA_HOME: join(home, "blocker") });
  const exit = await proc.exited;
  assert.equal(exit.code, 1);
  assert.match(proc.stderr, /启动桌面客户端失败：建数据目录失败/);
  assert.equal(await windowState(), "none");
  await busNameGone();
});

// These pages are signed out, and a signed-out page moves on to the sign-in page: inside the page,
// or by loading "/login" anew when the first answer that says nobody is signed in comes in before
// the page has gone there itself. Which comes first depends on how fast the back end answers, so
// on a busy machine the page a test drives could be replaced under it at any moment, with the
// test's listeners and the pointer's tooltip. A test whose steps need one page to stay under them
// begins on a page loaded as the sign-in page, which sends no reads and never loads itself anew.
// A page that moved to the sign-in route inside itself is not one: its reads may still be on their
// way, and an answer that says nobody is signed in loads "/login" anew once the test's steps have
// moved the address elsewhere. What counts is the address the page was loaded from, which the
// browser keeps whatever the page did with its address before this script came to run.
const onSignInPage = String.raw`
    if (new URL(performance.getEntriesByType("navigation")[0].name).pathname !== "/login") {
      location.replace("/login");
      return;
    }`;

// The page side of deep links as the page's listener does it: subscribe to "corvane:navigate",
// then take the pending route; every route is opened (pushState) and reported, and a route that
// was sent is taken from the pending slot once opened.
const linkListener = onSignInPage + String.raw`
    const opened = (path, how) => {
      if (typeof path !== "string" || !path.startsWith("/")) return;
      history.pushState({}, "", path);
      report({ [how]: location.pathname + location.search });
    };
    shell.listen("corvane:navigate", async (e) => {
      opened(e.payload && e.payload.path, "navigated");
      report({ leftPending: await shell.invoke("take_pending_link") });
    });
    const pending = await shell.invoke("take_pending_link");
    report({ pending });
    opened(pending, "openedPending");`;

// The page documents among reports (not the page's files).
const pageLoads = (reports) => reports.filter((r) => r.kind === "page" && !/\.[a-z0-9]+$/i.test(r.path)).map((r) => r.path);

// The order of a busy machine, made certain: the first page's reads of the shell data are held
// until the test's page opens its first route (a slow back end), and the script takes its first
// step only once the page has moved to the sign-in route inside itself (its session check said
// nobody is signed in). Those reads are then still on their way, and their answers, which say
// nobody is signed in, come after the route moved the address off the sign-in page.
const slowShellReads = String.raw`
  if (location.pathname === "/") {
    let release;
    const routeOpened = new Promise((resolve) => { release = resolve; });
    const pageFetch = window.fetch;
    window.fetch = (input, init) => String(input).startsWith("/api/desktop/shell")
      ? routeOpened.then(() => pageFetch(input, init)) : pageFetch(input, init);
    const pushState = history.pushState.bind(history);
    history.pushState = (...args) => { pushState(...args); release(); };
  }`;
const lateFirstStep = String.raw`
    while (loadedPath === "/" && location.pathname !== "/login") await new Promise((r) => setTimeout(r, 5));`;

for (const [when, firstStep, atStart] of [
  ["", "", ""],
  [", with the page's shell reads answered after its script opened the route", lateFirstStep, slowShellReads],
])
test(`deep links: a start link waits for the page, a running instance's link navigates it${when}`, async () => {
  const home = makeHome("links");
  const env = envFor(home, pageScript(firstStep + linkListener, atStart));
  const first = start(env, ["corvane://works?work=w_1"]);
  try {
    assert.deepEqual(await pageReport(first, "pending"), { pending: "/works?work=w_1" });
    await pageReport(first, "openedPending");
    const id = "b7e1c2d4-work_42";
    const second = start(env, [`corvane://open/work/${id}`]);
    assert.deepEqual(await second.exited, { code: 0, signal: null });
    // The link goes to the page that took the start link; a page loaded after that one would get
    // it from the pending slot instead, and never report it as sent.
    const taken = first.reports.findIndex((r) => r.kind === "page-report" && r.report && "pending" in r.report);
    const laterLoads = () => pageLoads(first.reports.slice(taken));
    await waitFor(first, `page report "navigated"`,
      () => laterLoads().length > 0 || first.reports.some((r) => r.kind === "page-report" && r.report && "navigated" in r.report));
    assert.deepEqual(laterLoads(), [], "no page loaded after the one that took the start link");
    assert.deepEqual(await pageReport(first, "navigated"), { navigated: `/open/work/${id}` });
    assert.deepEqual(await pageReport(first, "leftPending"), { leftPending: `/open/work/${id}` });
    assert.match(first.stderr, new RegExp(`\\[LINK\\] 打开 /open/work/${id}`));
    assert.match(first.stderr, /\[LINK\] 打开 \/works\n/, "the work id of the start link stays out of the log");

    const third = start(env, ["corvane://open/work/bad.id"]);
    assert.deepEqual(await third.exited, { code: 0, signal: null });
    await waitFor(first, "the refusal line", () => first.stderr.includes("[LINK] 认不出的链接，只唤起窗口：open"));
    assert.equal(first.reports.filter((r) => r.report && "navigated" in r.report).length, 1);
  } finally {
    await stop(first);
  }
});

test("deep links: a link sent while the page reloads is delivered after the reload", async () => {
  const home = makeHome("reload");
  const entry = join(home, "config", "autostart", `${APP_ID}.desktop`);
  // The reloaded page takes its pending route only once the test says so: through the login
  // entry, the one thing a page can read back that the test can change from outside.
  const proc = start(envFor(home, pageScript(onSignInPage + String.raw`
    if (!sessionStorage.getItem("reloaded")) {
      shell.listen("corvane:navigate", () => {});
      report({ firstPending: await shell.invoke("take_pending_link") });
      sessionStorage.setItem("reloaded", "1");
      location.reload();
      return;
    }
    const seen = [];
    report({ reloaded: true });
    // No deadline of its own: the test's wait for the report below bounds this one, and a page
    // that gave up first took the slot before the link was sent.
    while (!(await shell.invoke("autostart_status"))) await new Promise((r) => setTimeout(r, 50));
    shell.listen("corvane:navigate", (e) => seen.push(e.payload && e.payload.path));
    report({ afterReload: await shell.invoke("take_pending_link"), emittedMeanwhile: seen });
  `)));
  try {
    assert.deepEqual(await pageReport(proc, "firstPending"), { firstPending: null });
    await pageReport(proc, "reloaded");
    const second = start(envFor(home, pageScript("")), ["corvane://open/mail/m-77"]);
    assert.deepEqual(await second.exited, { code: 0, signal: null });
    await waitFor(proc, "the link's log line", () => proc.stderr.includes("[LINK] 打开 /open/mail/m-77"));
    mkdirSync(dirname(entry), { recursive: true });
    writeFileSync(entry, "[Desktop Entry]\nType=Application\nName=Corvane\nExec=corvane --autostart\n");
    assert.deepEqual(await pageReport(proc, "afterReload"), { afterReload: "/open/mail/m-77", emittedMeanwhile: [] });
  } finally {
    await stop(proc);
  }
});

test("deep links: a link sent to a page that leaves before opening it waits for the next page", async () => {
  const home = makeHome("leaving");
  // The first page gets the link as its own script starts another load, and never opens it.
  const proc = start(envFor(home, pageScript(onSignInPage + String.raw`
    if (!sessionStorage.getItem("left")) {
      shell.listen("corvane:navigate", (e) => {
        sessionStorage.setItem("left", "1");
        // Reported before the reload starts, so the report cannot be lost with the page.
        report({ sentToLeaving: e.payload && e.payload.path });
        location.reload();
      });
      report({ firstPending: await shell.invoke("take_pending_link") });
      return;
    }
    report({ nextPage: await shell.invoke("take_pending_link") });
  `)));
  try {
    assert.deepEqual(await pageReport(proc, "firstPending"), { firstPending: null });
    const second = start(envFor(home, pageScript("")), ["corvane://open/mail/m-88"]);
    assert.deepEqual(await second.exited, { code: 0, signal: null });
    assert.deepEqual(await pageReport(proc, "sentToLeaving"), { sentToLeaving: "/open/mail/m-88" });
    assert.deepEqual(await pageReport(proc, "nextPage"), { nextPage: "/open/mail/m-88" });
  } finally {
    await stop(proc);
  }
});

// The signature editor sends its last edit with `keepalive` from its pagehide and beforeunload
// handlers, through the page's own fetch: that request must reach the back end although the page
// that sent it is gone by the time it is served.
test("a keepalive request sent as the page goes away reaches the back end", async () => {
  const home = makeHome("keepalive");
  const proc = start(envFor(home, pageScript(onSignInPage + String.raw`
    if (sessionStorage.getItem("left")) {
      report({ nextPage: true });
      return;
    }
    const body = JSON.stringify({ html: "<p>最后一次修改</p>" });
    window.addEventListener("pagehide", () => {
      fetch("/api/probe/keepalive", { method: "PUT", keepalive: true,
        headers: { "content-type": "application/json" }, body }).catch(() => {});
    });
    sessionStorage.setItem("left", "1");
    report({ leaving: new TextEncoder().encode(body).length });
    location.reload();
  `)));
  try {
    const { leaving } = await pageReport(proc, "leaving");
    await pageReport(proc, "nextPage");
    const received = await waitFor(proc, "the keepalive request at the scheme handler",
      () => proc.reports.find((r) => r.kind === "scheme" && r.uri === "/api/probe/keepalive"), 30000);
    assert.equal(received.method, "PUT");
    assert.equal(received.bodyBytes, leaving);
  } finally {
    await stop(proc);
  }
});

test("a click on a notification opens it in the page", async () => {
  const home = makeHome("notify");
  const proc = start(envFor(home, pageScript(onSignInPage + String.raw`
    shell.listen("corvane:notification-open", (e) => report({ opened: e.payload }));
    report({ listening: true });
  `)));
  try {
    await pageReport(proc, "listening");
    // What a notification server's click does: it activates the notification's default action
    // on the program's bus name, with the extras the notification carried.
    const id = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
    const extras = JSON.stringify({ notificationId: id, link: "  /works/abc  " });
    await run("gdbus", ["call", "--session", "--dest", APP_ID, "--object-path", "/com/corvane/Corvane",
      "--method", "org.gtk.Actions.Activate", "notification-tap", `[<${JSON.stringify(extras)}>]`, "{}"]);
    assert.deepEqual(await pageReport(proc, "opened"), { opened: { id, link: "/works/abc" } });
    await waitWindow("viewable");
  } finally {
    await stop(proc);
  }
});

test("a tooltip goes with the dialog that closed under the resting pointer, and with the page that left", async () => {
  const home = makeHome("tooltip");
  mkdirSync(join(home, "config", "Corvane"), { recursive: true });
  writeFileSync(join(home, "config", "Corvane", ".window-state.json"),
    JSON.stringify({ main: { width: 900, height: 700, x: 0, y: 0, maximized: false } }));
  // The page changes what lies under the pointer on its own, as it does when its work is done:
  // here when a notification is clicked, which reaches the page with no input on the window. The
  // first click closes the dialog, the second lays a titled panel where it was, the third loads
  // the page anew.
  const proc = start(envFor(home, pageScript(onSignInPage + String.raw`
    if (sessionStorage.getItem("reloading")) {
      report({ reloaded: location.pathname });
      return;
    }
    const dialog = document.createElement("div");
    dialog.setAttribute("role", "dialog");
    dialog.style.cssText = "position:fixed;inset:0;z-index:2147483600;background:rgba(15,23,42,0.4)";
    const close = document.createElement("button");
    close.textContent = "×";
    close.title = "关闭";
    close.style.cssText = "position:absolute;left:300px;top:200px;width:120px;height:60px";
    dialog.appendChild(close);
    document.body.appendChild(dialog);
    let clicks = 0;
    shell.listen("corvane:notification-open", () => {
      clicks += 1;
      if (clicks === 1) {
        dialog.remove();
        report({ closed: true });
      } else if (clicks === 2) {
        const panel = document.createElement("div");
        panel.title = "刷新";
        panel.style.cssText = "position:fixed;inset:0;z-index:2147483600";
        document.body.appendChild(panel);
        report({ panel: true });
      } else {
        sessionStorage.setItem("reloading", "1");
        location.reload();
      }
    });
    const box = close.getBoundingClientRect();
    report({ button: { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) } });
  `)));
  const popups = async () => Number((await run(x11Tool, ["popups", "-"])).stdout.trim());
  const shot = join(resultsDir, "tooltip-after-close.png");
  const gone = (what) => waitUntil(what, async () => (await popups()) === 0, 10000).catch((error) => {
    execFileSync("import", ["-window", "root", shot]);
    throw error;
  });
  let clicks = 0;
  const notificationClick = () => run("gdbus", ["call", "--session", "--dest", APP_ID, "--object-path", "/com/corvane/Corvane",
    "--method", "org.gtk.Actions.Activate", "notification-tap",
    `[<${JSON.stringify(JSON.stringify({ notificationId: `1b4e28ba-2fa1-41d2-883f-0016d3cca4${30 + ++clicks}` }))}>]`, "{}"]);
  try {
    const { button } = await pageReport(proc, "button");
    await waitWindow("viewable");
    // The pointer comes to rest on the button from outside the window.
    await run(x11Tool, ["keys", "Corvane", "move:-20,-20"]);
    await run(x11Tool, ["keys", "Corvane", `move:${button.x - 10},${button.y - 5}`, `move:${button.x},${button.y}`]);
    await waitUntil("the button's tooltip", async () => (await popups()) === 1, 20000);
    await notificationClick();
    await pageReport(proc, "closed");
    await gone("the tooltip gone with its dialog");
    // A titled panel under the pointer shows its tooltip once the pointer moves; a new load of
    // the page leaves nothing of the old one under the pointer, its tooltip included.
    await notificationClick();
    await pageReport(proc, "panel");
    // The pointer stirs over the panel as a person's does: the put-away of the dialog's tooltip
    // travels from the page to the shell on a channel of its own, and on a busy machine it can
    // come after the first stir, which then shows nothing until the next one.
    // Each stir rests long enough for the tooltip's delay, which a motion starts over.
    let stir = 0;
    let stirred = 0;
    await waitUntil("the panel's tooltip", async () => {
      if ((await popups()) === 1) return true;
      if (Date.now() - stirred > 2000) {
        await run(x11Tool, ["keys", "Corvane", `move:${button.x + 1 + (stir++ % 2)},${button.y}`]);
        stirred = Date.now();
      }
      return false;
    }, 20000);
    await notificationClick();
    assert.deepEqual(await pageReport(proc, "reloaded"), { reloaded: "/login" });
    await gone("the tooltip gone with its page");
  } finally {
    await stop(proc);
  }
});

// --- The change feed, the tray count and pictures, against the gateway stand-in.

// The stand-in as a child of the test: it ends when its standard input closes, or after 300 s.
async function startStandin() {
  const child = spawn("node", [join(root, "tests/standin/dist/main.js"), "--max-seconds", "300",
    "--project", "corvane-test"], { stdio: ["pipe", "pipe", "inherit"] });
  const url = await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (chunk) => {
      out += chunk;
      if (out.includes("\n")) resolve(out.slice(0, out.indexOf("\n")).trim());
    });
    child.on("exit", () => reject(new Error("the stand-in ended before it printed its address")));
  });
  const control = async (method, path, body) => {
    const res = await fetch(`${url}/__standin/${path}`, { method, headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body) });
    const text = await res.text();
    if (res.status !== 200) throw new Error(`stand-in ${method} ${path}: ${res.status} ${text}`);
    return text ? JSON.parse(text) : null;
  };
  return { url, control, stop: () => { child.stdin.end(); child.kill("SIGTERM"); } };
}

// A notification service of the test on the suite's session bus: every Notify call is recorded.
async function startNotificationRecorder() {
  const child = spawn(notificationTool, ["300"], { stdio: ["pipe", "pipe", "inherit"] });
  const recorder = { calls: [], stop: () => { child.stdin.end(); child.kill("SIGTERM"); } };
  let ready;
  const isReady = new Promise((r) => { ready = r; });
  let buffered = "";
  child.stdout.setEncoding("utf8");
  child.stdout.on("data", (chunk) => {
    buffered += chunk;
    let nl;
    while ((nl = buffered.indexOf("\n")) >= 0) {
      const line = buffered.slice(0, nl);
      buffered = buffered.slice(nl + 1);
      if (line === "ready") ready();
      else recorder.calls.push(JSON.parse(line));
    }
  });
  await isReady;
  return recorder;
}

// A network namespace of the test's own with a veth pair, so a picture server can listen on an
// address that is neither loopback (which the web view trusts as secure) nor any address of this
// machine's own interfaces or the outside. None when `ip netns` cannot be used here.
function makePictureNetwork() {
  const tag = (process.pid % 50000).toString(36);
  // A /30 of its own per run, as the names are: two runs on one machine with one address pair
  // would each route the picture's requests to whichever link came last.
  const slot = process.pid % 12288;
  const at = (last) => `10.231.${64 + (slot >> 6)}.${(slot & 63) * 4 + last}`;
  const net = { ns: `corvane-e2e-${tag}`, host: `cvh${tag}`, peer: `cvp${tag}`,
    hostAddress: at(1), serverAddress: at(2) };
  try {
    execFileSync("ip", ["netns", "add", net.ns], { stdio: "ignore" });
  } catch {
    return null;
  }
  const ip = (...args) => execFileSync("ip", args, { stdio: "inherit" });
  const inside = (...args) => execFileSync("ip", ["netns", "exec", net.ns, ...args], { stdio: "inherit" });
  net.remove = () => { try { execFileSync("ip", ["netns", "del", net.ns], { stdio: "ignore" }); } catch {} };
  try {
    ip("link", "add", net.host, "type", "veth", "peer", "name", net.peer);
    ip("link", "set", net.peer, "netns", net.ns);
    ip("addr", "add", `${net.hostAddress}/30`, "dev", net.host);
    ip("link", "set", net.host, "up");
    inside("ip", "addr", "add", `${net.serverAddress}/30`, "dev", net.peer);
    inside("ip", "link", "set", net.peer, "up");
  } catch (error) {
    net.remove();
    throw error;
  }
  return net;
}

// A 3×2 PNG.
const PICTURE = "iVBORw0KGgoAAAANSUhEUgAAAAMAAAACAQMAAACnuvRZAAAAA1BMVEXQQCDh5GcnAAAADElEQVQI12NgYGAAAAAEAAEnNCcKAAAAAElFTkSuQmCC";

// The picture server inside the namespace: every path ending in ".png" is the picture; each request
// is written as one line "GET /path" to its standard output ("TLS" for an https greeting). Ends with its standard input, or after
// 300 s.
async function startPictureServer(net) {
  const program = `
    const http = require("node:http");
    const png = Buffer.from(${JSON.stringify(PICTURE)}, "base64");
    const server = http.createServer((req, res) => {
      console.log(req.method + " " + req.url);
      if (!req.url.endsWith(".png")) { res.writeHead(404); res.end(); return; }
      res.writeHead(200, { "Content-Type": "image/png", "Content-Length": png.length });
      res.end(png);
    });
    // A TLS greeting (an https address pointed here) is no HTTP request; it is noted as such.
    server.on("clientError", (error, socket) => {
      console.log(error.rawPacket && error.rawPacket[0] === 0x16 ? "TLS" : "BAD " + error.code);
      socket.destroy();
    });
    server.listen(8080, ${JSON.stringify(net.serverAddress)}, () => console.log("listening"));
    process.stdin.on("end", () => process.exit(0));
    process.stdin.resume();
    setTimeout(() => process.exit(0), 300000).unref();`;
  const child = spawn("ip", ["netns", "exec", net.ns, process.execPath, "-e", program], { stdio: ["pipe", "pipe", "inherit"] });
  const server = { requests: [], stop: () => { child.stdin.end(); child.kill("SIGTERM"); } };
  let listening;
  const isListening = new Promise((r, reject) => { listening = r; child.on("exit", () => reject(new Error("picture server ended"))); });
  let buffered = "";
  child.stdout.setEncoding("utf8");
  child.stdout.on("data", (chunk) => {
    buffered += chunk;
    let nl;
    while ((nl = buffered.indexOf("\n")) >= 0) {
      const line = buffered.slice(0, nl);
      buffered = buffered.slice(nl + 1);
      if (line === "listening") listening();
      else server.requests.push(line);
    }
  });
  await isListening;
  return server;
}

// Ann, with her role in the team Sales of the organization Org; `rows` go into the same seed.
const ann = { email: "ann@example.com", profile: "5f0c0d7e-3a41-4c1b-9a55-2a7d9b1f0001",
  org: "5f0c0d7e-3a41-4c1b-9a55-2a7d9b1f0002", team: "5f0c0d7e-3a41-4c1b-9a55-2a7d9b1f0003" };
async function seedAnn(standin, role, rows = {}) {
  await standin.control("POST", "reset");
  await standin.control("POST", "seed", {
    users: [{ email: ann.email, profile_id: ann.profile, display_name: "Ann" }],
    memberships: [{ profile_id: ann.profile, organization_id: ann.org, team_id: ann.team, role }],
    rows: { organizations: [{ id: ann.org, name: "Org" }], teams: [{ id: ann.team, organization_id: ann.org, name: "Sales" }], ...rows },
  });
}

async function waitUntil(what, predicate, ms = 60000) {
  const deadline = Date.now() + scaled(ms);
  for (;;) {
    const found = await predicate();
    if (found) return found;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

test("a reminder pops up while the window is away, the tray counts, and mail pictures load", async () => {
  const standin = await startStandin();
  const recorder = await startNotificationRecorder();
  const net = makePictureNetwork();
  let pictures = null;
  let proc = null;
  try {
    const { email, profile, org, team } = ann;
    await seedAnn(standin, "member");
    await standin.control("POST", "scripts", { name: "desktop-shell", sticky: true, reply: { body: { success: true, data: {
      profileId: profile, user: { name: "Ann", email },
      activeSpace: { id: team, organizationId: org, spaceKind: "team", chainRole: "member" } } } } });
    await standin.control("POST", "login-codes", { email, code: "246810" });
    if (net) pictures = await startPictureServer(net);
    const pictureBase = net ? `http://${net.serverAddress}:8080` : null;

    const home = makeHome("feed");
    proc = start({ ...envFor(home, pageScript(onSignInPage + String.raw`
      // As the page does: a change of the notifications lists them again.
      shell.listen("corvane:changed", async (e) => {
        report({ changed: e.payload });
        if (e.payload.notifications) report({ listed: (await fetch("quillnest://localhost/api/notifications")).status });
      });
      // A code is good for one sign-in. Should the page load again after the sign-in went out
      // (this script then runs again), the new page waits for that sign-in instead of sending a
      // second one, which would find the code used.
      if (sessionStorage.getItem("signing-in")) {
        while ((await fetch("quillnest://localhost/api/desktop/shell")).status !== 200)
          await new Promise((r) => setTimeout(r, 200));
        report({ signedIn: 200, again: location.pathname });
      } else {
        sessionStorage.setItem("signing-in", "1");
        const signed = await fetch("quillnest://localhost/api/email-login/verify", { method: "POST",
          headers: { "content-type": "application/json" }, body: JSON.stringify({ email: "${email}", code: "246810" }) });
        report(signed.status === 200 ? { signedIn: 200 } : { signedIn: signed.status, answer: await signed.text() });
      }
      const base = ${JSON.stringify(pictureBase)};
      if (base) {
        const img = new Image();
        const loaded = new Promise((r) => { img.onload = () => r("loaded"); img.onerror = () => r("failed"); });
        img.src = "corvane-img://localhost/?u=" + encodeURIComponent(base + "/through-scheme.png");
        report({ schemePicture: { how: await loaded, width: img.naturalWidth, height: img.naturalHeight } });
        // As a mail body is shown: a sandboxed frame without scripts or its own origin.
        const frame = document.createElement("iframe");
        frame.setAttribute("sandbox", "");
        frame.srcdoc = '<img src="' + base + '/plain-http.png">';
        document.body.appendChild(frame);
      }
      report({ ready: true });
    `)), CORVANE_GATEWAY_URL: standin.url, CORVANE_GATEWAY_PROJECT: "corvane-test",
      // The picture server's address is of a private network, which the image scheme refuses
      // unless a test names it.
      ...(net ? { CORVANE_MAIL_IMAGE_TEST_ADDRESSES: net.serverAddress } : {}) });

    const signedIn = await pageReport(proc, "signedIn");
    if (signedIn.signedIn !== 200) {
      // What a failed sign-in needs to be understood: the gateway's sign-ins, the page loads and
      // the program's log.
      const tries = await standin.control("GET", "requests?path=*desktop-login-verify");
      assert.fail(`sign-in answered ${JSON.stringify(signedIn)}; the stand-in saw ${JSON.stringify(tries.map((r) =>
        ({ at: r.at, body: r.body })))}; page loads ${JSON.stringify(proc.reports.filter((r) => r.kind === "page" &&
        !r.path.startsWith("/assets")))}\n${proc.stderr}`);
    }
    await pageReport(proc, "ready");
    // The feed subscribes once it finds the session, and the page is told to reload everything.
    await waitUntil("the feed's subscription", async () => (await standin.control("GET", "events/streams")).open === 1);
    assert.deepEqual(await pageReport(proc, "changed"), { changed: { works: true, notifications: true, inbox: true } });

    if (net) {
      assert.deepEqual((await pageReport(proc, "schemePicture")).schemePicture, { how: "loaded", width: 3, height: 2 });
      await waitUntil("the framed plain-http picture", () => pictures.requests.includes("GET /plain-http.png"));
      assert.ok(pictures.requests.includes("GET /through-scheme.png"));
    }

    // Closed to the tray: the window is away, and a new reminder pops up once.
    await run(x11Tool, ["close", "Corvane"]);
    await waitWindow("unmapped");
    const id = "5f0c0d7e-3a41-4c1b-9a55-2a7d9b1f0010";
    await standin.control("POST", "seed", { rows: { notifications: [{ id, profile_id: profile, organization_id: org,
      team_id: team, kind: "work_reminder", title: "Reply to Bo", body: "The quote is due", link: "/works",
      read_at: null, created_at: "2026-12-17T08:00:00Z" }] } });
    const change = { entity: "notifications", op: "INSERT", id, kind: "work_reminder", unread: true, team_id: team };
    await standin.control("POST", "events", { data: change });
    await standin.control("POST", "events", { data: change });
    const shown = await waitUntil("the reminder's notification", () => recorder.calls.find((c) => c.summary === "Reply to Bo"));
    assert.equal(shown.body, "The quote is due");
    await waitFor(proc, "the second change event", () => proc.reports.filter((r) => r.report && "changed" in r.report).length >= 2);
    await sleep(1500);
    assert.equal(recorder.calls.filter((c) => c.summary === "Reply to Bo").length, 1, "shown once");

    // The tray's hover text counts the unread notifications once the page listed them.
    await waitUntil("the tray's count", async () => /1 条未读/.test(await gdbusCall(trayName(proc),
      "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "ToolTip")));
  } finally {
    if (proc) await stop(proc);
    recorder.stop();
    if (pictures) pictures.stop();
    if (net) net.remove();
    standin.stop();
  }
});

// --- A received mail in the inbox page, against the gateway stand-in: the plain-http picture of
// its body, its attachments in the web view, and the reply editor.

// A one-page PDF whose page is filled with one colour (`rgb`, three numbers 0–1).
function colourPdf(rgb) {
  const objects = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R /Resources << >> >>"];
  const drawing = `${rgb.join(" ")} rg 0 0 300 300 re f`;
  objects.push(`<< /Length ${drawing.length} >>\nstream\n${drawing}\nendstream`);
  let pdf = "%PDF-1.4\n";
  const offsets = objects.map((body, i) => {
    const at = pdf.length;
    pdf += `${i + 1} 0 obj\n${body}\nendobj\n`;
    return at;
  });
  const xref = pdf.length;
  pdf += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) pdf += `${String(at).padStart(10, "0")} 00000 n \n`;
  pdf += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(pdf, "latin1");
}

// The pixels of the root window's screenshot `shot` within a few steps of the colour `hex`.
function pixelsOf(shot, hex) {
  return Number(execFileSync("convert", [shot, "-fuzz", "4%", "-fill", "black", "+opaque", hex,
    "-fill", "white", "-opaque", hex, "-format", "%[fx:round(mean*w*h)]", "info:"]).toString());
}

// The screen once it shows the view the page marked with `colour` (markView): the web view paints
// some time after the page changed, on a busy machine a second or more, and a screenshot taken
// when the page reports its view can still show the one before.
// `shows` is what else the screenshot must show, such as a picture that loads after the page.
async function viewShot(file, colour, { shows = () => true, what = "" } = {}, ms = 30000) {
  const deadline = Date.now() + scaled(ms);
  for (;;) {
    execFileSync("import", ["-window", "root", file]);
    if (pixelsOf(file, colour) >= 30 && shows(file)) return;
    if (Date.now() > deadline) throw new Error(`the screen never showed the view marked ${colour}${what}`);
    await sleep(100);
  }
}

// The desktop's program for `type` in this home: a script that notes the file it was given and
// copies it. Nothing else opens anything here: every other program the desktop lists for `type`
// or for PDF is set aside in the home's own associations.
function installViewer(home, type) {
  const record = join(home, "viewer-opened.txt");
  const copy = join(home, "viewer-copy.bin");
  const script = join(home, "viewer.sh");
  // The copy first: the test reads it as soon as the record shows.
  writeFileSync(script, `#!/bin/sh\ncat "$1" > '${copy}'\nprintf '%s\\n' "$1" >> '${record}'\n`, { mode: 0o755 });
  mkdirSync(join(home, "data", "applications"), { recursive: true });
  writeFileSync(join(home, "data", "applications", "corvane-test-viewer.desktop"),
    `[Desktop Entry]\nType=Application\nName=Test viewer\nExec=${script} %f\nMimeType=${type};\nNoDisplay=true\n`);
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CONFIG_HOME: join(home, "config") };
  const others = (mime) => [...execFileSync("gio", ["mime", mime], { env }).toString().matchAll(/^\s+(\S+\.desktop)$/gm)]
    .map((m) => m[1]).filter((id) => id !== "corvane-test-viewer.desktop");
  const removed = [type, "application/pdf"].map((mime) => `${mime}=${others(mime).join(";")}`).join("\n");
  writeFileSync(join(home, "config", "mimeapps.list"),
    `[Default Applications]\n${type}=corvane-test-viewer.desktop\n[Removed Associations]\n${removed}\n`);
  return { record, copy };
}

test("a received mail: its plain-http picture, its attachments in the web view, and the reply editor", async () => {
  const standin = await startStandin();
  const net = makePictureNetwork();
  let pictures = null;
  let proc = null;
  try {
    const { email, org, team } = ann;
    const box = "5f0c0d7e-3a41-4c1b-9a55-2a7d9b1f0004";
    const mail = "5f0c0d7e-3a41-4c1b-9a55-2a7d9b1f0005";
    const pngId = "5f0c0d7e-3a41-4c1b-9a55-2a7d9b1f0006";
    const pdfId = "5f0c0d7e-3a41-4c1b-9a55-2a7d9b1f0007";
    await seedAnn(standin, "team_admin", {
        email_messages: [{ id: mail, organization_id: org, team_id: team, mailbox_id: box, subject: "带图片的报价",
          sender_name: "Lee", sender_address: "lee@client.example", to_recipients: [{ name: "", address: "sales@example.com" }],
          received_at: "2026-12-01T08:00:00.000Z", body_preview: "报价见附件", processing_status: "completed",
          ai_labels: [], handling_state: "open", has_attachments: true }],
        inbox_feed_rows: [{ email_id: mail, organization_id: org, team_id: team, effective_display_state: "todo" }] });
    await standin.control("POST", "login-codes", { email, code: "246810" });
    if (net) pictures = await startPictureServer(net);
    const pictureBase = net ? `http://${net.serverAddress}:8080` : "http://10.231.77.2:8080";

    const home = makeHome("mail");
    mkdirSync(join(home, "config", "Corvane"), { recursive: true });
    writeFileSync(join(home, "config", "Corvane", ".window-state.json"),
      JSON.stringify({ main: { width: 1200, height: 900, x: 0, y: 0, maximized: false } }));
    const viewer = installViewer(home, "image/png");
    proc = start({ ...envFor(home, pageScript(onSignInPage + String.raw`
      const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
      const until = async (what, find, ms = 120000) => {
        const end = Date.now() + scaled(ms);
        for (;;) {
          const found = await find();
          if (found) return found;
          if (Date.now() > end) throw new Error("timed out waiting for " + what + " on " + location.pathname + ": " + document.body.innerText.slice(0, 400));
          await sleep(100);
        }
      };
      // The test's "next" is the F9 key, pressed on the window's keyboard.
      const next = () => new Promise((r) => addEventListener("keydown", function on(e) {
        if (e.key !== "F9") return;
        e.preventDefault();
        removeEventListener("keydown", on, true);
        r();
      }, true));
      const rect = (el) => { const b = el.getBoundingClientRect(); return { x: Math.round(b.x + b.width / 2), y: Math.round(b.y + b.height / 2) }; };
      const go = (path) => { history.pushState({}, "", path); dispatchEvent(new PopStateEvent("popstate")); };
      const api = (path, init) => fetch("quillnest://localhost" + path, init);
      const mail = ${JSON.stringify(mail)};
      if (!sessionStorage.getItem("signed-in")) {
        sessionStorage.setItem("signed-in", "1");
        const signed = await api("/api/email-login/verify", { method: "POST", headers: { "content-type": "application/json" },
          body: JSON.stringify({ email: ${JSON.stringify(email)}, code: "246810" }) });
        if (signed.status !== 200) throw new Error("sign-in answered " + signed.status + " " + await signed.text());
      }
      await until("the session", async () => (await api("/api/desktop/shell")).status === 200);
      const space = await api("/api/context/space", { method: "POST", headers: { "content-type": "application/json" },
        body: JSON.stringify({ spaceId: ${JSON.stringify(team)} }) });
      report({ signedIn: space.status, answer: await space.text() });
      // The test stores the mail on this computer meanwhile.
      let stored = null;
      await until("the stored mail", async () => {
        const answer = await api("/api/emails/" + mail + "/body", { method: "POST" });
        stored = answer.status + " " + await answer.text();
        return answer.status === 200;
      }, 20000).catch((e) => { throw new Error(e.message + " (" + stored + ")"); });
      go("/inbox");
      const row = await until("the mail's row", () => document.querySelector('[data-mail-id="' + mail + '"]'));
      // The body's frame, once it has loaded: its load waits for every picture it fetched or
      // was refused. The frame is caught as it is put in, before it can load.
      const bodyLoaded = new Promise((resolve) => {
        const watch = new MutationObserver(() => {
          const frame = document.querySelector('iframe[data-testid="mail-body"]');
          if (!frame) return;
          watch.disconnect();
          frame.addEventListener("load", () => resolve(frame), { once: true });
        });
        watch.observe(document.body, { childList: true, subtree: true });
      });
      row.click();
      const body = await bodyLoaded;
      const held = document.querySelector('[data-testid="remote-pictures"]');
      report({ body: { sandbox: body.getAttribute("sandbox"), picture: body.srcdoc.includes(${JSON.stringify("corvane-img://localhost/?u=" + encodeURIComponent(pictureBase + "/mail-body.png"))}),
        held: held?.textContent ?? null } });
      // The person asks for the pictures.
      await next();
      const reloaded = new Promise((resolve) => body.addEventListener("load", resolve, { once: true }));
      [...held.querySelectorAll("button")].find((b) => b.textContent.trim() === "显示图片").click();
      await reloaded;
      report({ picturesShown: !document.querySelector('[data-testid="remote-pictures"]') });
      const attachments = await until("the attachments", () => document.querySelectorAll('[data-testid="attachment"]').length === 2 &&
        [...document.querySelectorAll('[data-testid="attachment"]')]);
      const links = attachments.map((a) => ({ name: a.querySelector("span").textContent,
        open: [...a.querySelectorAll("a")].find((l) => l.textContent.trim() === "打开")?.getAttribute("href") ?? null,
        download: [...a.querySelectorAll("a")].find((l) => l.textContent.trim() === "下载")?.getAttribute("href") ?? null }));
      report({ attachments: links });
      // The page's own "open": the picture goes to the desktop's viewer, and for the PDF, which
      // nothing here opens, the page says so and offers to save it.
      const openLink = (n) => [...attachments[n].querySelectorAll("a")].find((l) => l.textContent.trim() === "打开");
      openLink(0).click();
      await next();
      openLink(1).click();
      const toastButton = (label) => [...document.querySelectorAll('[role="status"] button')].find((b) => b.textContent.trim() === label);
      const offer = await until("the offer to save", () => toastButton("保存到“下载”"));
      report({ noProgram: offer.closest('[role="status"]').textContent });
      offer.click();
      const saved = await until("the saved toast", () => [...document.querySelectorAll('[role="status"]')]
        .find((t) => t.textContent.includes("已保存到“下载”文件夹")));
      report({ savedToast: saved.textContent });
      // The inline address itself in the web view, filling the window: the picture, then the PDF.
      for (const link of links) {
        const frame = document.createElement("iframe");
        frame.style.cssText = "position:fixed;inset:0;width:100vw;height:100vh;border:0;z-index:2147483647;background:white";
        frame.src = "quillnest://localhost" + link.open;
        document.body.appendChild(frame);
        report({ ["showing " + link.name]: true });
        await next();
        frame.remove();
      }
      await sleep(300);
      // The reply composer, ready for the keyboard and mouse.
      [...document.querySelectorAll('[data-testid="inbox-detail"] button')].find((b) => b.textContent.trim() === "回复").click();
      const dialog = await until("the reply composer", () => document.querySelector('[role="dialog"][aria-label="回复"]'));
      const editor = dialog.querySelector('[data-testid="reply-editor"]');
      // The tools are found again for each case: an error line under the editor moves them.
      const tools = () => Object.fromEntries([...dialog.querySelectorAll('[role="toolbar"] button')].map((b) => [b.getAttribute("aria-label"), rect(b)]));
      // What the paste case pastes: copied from the page itself, formatted, with a link.
      const source = document.createElement("div");
      source.innerHTML = ${JSON.stringify(richSource)};
      dialog.appendChild(source);
      getSelection().selectAllChildren(source);
      const copied = new Promise((r) => document.addEventListener("copy", () => r(), { once: true }));
      report({ copy: true });
      await copied;
      await sleep(100);
      source.remove();
      getSelection().removeAllRanges();
      // The keys and clicks this case has had so far: the test sends a click only once the keys
      // before it were handled, and keys only once the click was, as the web view queues clicks
      // apart from key presses. A key counts once, at its release; F9 is the test's "next".
      const input = { n: -1, keys: 0, clicks: 0 };
      addEventListener("keyup", (e) => {
        if (["Control", "Shift", "Alt", "Meta", "F9"].includes(e.key)) return;
        input.keys++;
        report({ input: { ...input } });
      }, true);
      addEventListener("click", () => {
        input.clicks++;
        report({ input: { ...input } });
      }, true);
      for (let n = 0; ; n++) {
        editor.innerHTML = "";
        editor.dispatchEvent(new Event("input", { bubbles: true }));
        // The last case's send has been answered.
        await until("the send's answer", () => [...dialog.querySelectorAll("button")].some((b) => b.textContent.trim() === "发送回复"));
        await sleep(200);
        Object.assign(input, { n, keys: 0, clicks: 0 });
        report({ ["editorReady" + n]: true, editor: rect(editor), tools: tools() });
        await next();
      }
    `)), CORVANE_GATEWAY_URL: standin.url, CORVANE_GATEWAY_PROJECT: "corvane-test",
      // The picture server's address is of a private network, which the image scheme refuses
      // unless a test names it.
      ...(net ? { CORVANE_MAIL_IMAGE_TEST_ADDRESSES: net.serverAddress } : {}) });

    // A page report, or the page's failure as soon as it reports one.
    const step = (key) => waitFor(proc, `page report "${key}"`, () => {
      const failed = proc.reports.find((r) => r.report?.failed);
      if (failed) throw new Error(`the page failed: ${failed.report.failed}\n${proc.stderr}`);
      return proc.reports.find((r) => r.kind === "page-report" && r.report && key in r.report)?.report;
    });
    const signed = await step("signedIn");
    assert.equal(signed.signedIn, 200, JSON.stringify(signed));
    const at = new Date().toISOString();
    const png = execFileSync("convert", ["-size", "240x160", "xc:#2a9d8f", "png:-"]);
    const pdf = colourPdf([0.8, 0.2, 0.6]);
    const hex = (bytes) => Buffer.from(bytes).toString("hex");
    const raw = [
      "Message-ID: <quote@client.example>", "From: Lee <lee@client.example>", "To: sales@example.com", "Subject: quote",
      "MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=o", "",
      "--o", "Content-Type: text/html; charset=utf-8", "", `<p>报价见附件</p><img src="${pictureBase}/mail-body.png">`,
      "--o", "Content-Type: image/png", 'Content-Disposition: attachment; filename="swatch.png"', "Content-Transfer-Encoding: base64", "",
      png.toString("base64"),
      "--o", "Content-Type: application/pdf", 'Content-Disposition: attachment; filename="quote.pdf"', "Content-Transfer-Encoding: base64", "",
      pdf.toString("base64"), "--o--", ""].join("\r\n");
    // Remote content of every kind, all on the picture server: a picture by http and one by
    // https, a background, an @import and a web font.
    const html = `<style>@import url(${pictureBase}/held-import.css);` +
      `@font-face{font-family:Held;src:url(${pictureBase}/held-font.woff)} ` +
      `p{font-family:Held;background:url(${pictureBase}/held-background.png)}</style>` +
      `<p>报价见附件，样品如图：</p><img src="${pictureBase}/mail-body.png" alt="样品">` +
      `<img src="${pictureBase.replace(/^http:/, "https:")}/held-secure.png" alt="样品二">`;
    execFileSync("sqlite3", ["-cmd", ".timeout 10000", join(home, "data", "Corvane", "quillnest.db"), `
      INSERT INTO mailbox_connections (id, email, status, team_id, last_synced_at, created_at, updated_at)
        VALUES ('${box}', 'sales@example.com', 'connected', '${team}', '${at}', '${at}', '${at}');
      INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, subject, received_at, body_html, body_text, raw, created_at)
        VALUES ('${mail}', '${box}', 'INBOX', 1, 1, '带图片的报价', '${at}', '${html}', '报价见附件', X'${hex(raw)}', '${at}');
      INSERT INTO email_attachments (id, email_message_id, part_index, filename, content_type, size_bytes, created_at, processed)
        VALUES ('${pngId}', '${mail}', 0, 'swatch.png', 'image/png', ${png.length}, '${at}', 1),
               ('${pdfId}', '${mail}', 1, 'quote.pdf', 'application/pdf', ${pdf.length}, '${at}', 1);`]);

    // The body's remote content waits for the person: its frame has loaded, and nothing has
    // reached the picture server or the image scheme.
    const body = (await step("body")).body;
    assert.deepEqual(body, { sandbox: "allow-popups allow-popups-to-escape-sandbox", picture: true,
      held: "这封邮件的远程图片没有加载，发件人不会因此知道你读了它。显示图片" });
    const imageRequests = () => proc.reports.filter((r) => r.kind === "scheme" && r.scheme === "corvane-img");
    assert.deepEqual(pictures ? pictures.requests : [], []);
    assert.deepEqual(imageRequests(), []);
    // Shown, the pictures go through the image scheme, as every resource a received mail names
    // does: the program fetches them with its guards, the frame itself may reach no server. The
    // https one reaches the (plain) picture server as a TLS greeting, and fails there.
    await run(x11Tool, ["keys", "Corvane", "F9"]);
    assert.equal((await step("picturesShown")).picturesShown, true);
    const through = (address) => "/?u=" + encodeURIComponent(address).replaceAll("%20", "+");
    assert.deepEqual([...new Set(imageRequests().map((r) => r.uri))].sort(), [
      through(`${pictureBase}/held-background.png`), through(`${pictureBase}/mail-body.png`),
      through(`${pictureBase.replace(/^http:/, "https:")}/held-secure.png`)].sort());
    if (pictures) {
      await waitUntil("the mail body's pictures", () => ["GET /mail-body.png", "GET /held-background.png", "TLS"]
        .every((r) => pictures.requests.includes(r)));
      assert.deepEqual([...pictures.requests].sort(), ["GET /held-background.png", "GET /mail-body.png", "TLS"]);
    }

    // Both attachments open inline in the page's links. The page's own "open" hands the picture
    // to the desktop's program for pictures, from a copy outside Downloads; the PDF, which no
    // program of this desktop takes, is saved once, when the user takes the offer.
    const links = (await step("attachments")).attachments;
    const address = (id, inline) => `/api/emails/${mail}/attachments/${id}${inline ? "?inline=1" : ""}`;
    assert.deepEqual(links, [
      { name: "swatch.png", open: address(pngId, true), download: address(pngId, false) },
      { name: "quote.pdf", open: address(pdfId, true), download: address(pdfId, false) },
    ]);
    const viewed = await waitUntil("the picture in the viewer", () => existsSync(viewer.record) &&
      readFileSync(viewer.record, "utf8").split("\n").filter(Boolean));
    assert.equal(viewed.length, 1, viewed.join(" "));
    assert.equal(dirname(viewed[0]), join(home, "cache", "Corvane", "opened"));
    assert.ok(readFileSync(viewer.copy).equals(png), "the viewer got the picture's bytes");
    assert.deepEqual(readdirSync(join(home, "Downloads")), [], "opening saved nothing in Downloads");
    await run(x11Tool, ["keys", "Corvane", "F9"]);
    assert.equal((await step("noProgram")).noProgram.includes("这台电脑上没有能打开“quote.pdf”的程序"), true);
    assert.match((await step("savedToast")).savedToast, /已保存到“下载”文件夹：quote\.pdf/);
    assert.deepEqual(readdirSync(join(home, "Downloads")), ["quote.pdf"], "saved once");
    assert.ok(readFileSync(join(home, "Downloads", "quote.pdf")).equals(pdf));
    assert.deepEqual(readdirSync(join(home, "cache", "Corvane", "opened")), ["swatch.png"],
      "no copy is kept of the file nothing opened");

    // The inline addresses in the web view: the picture shows at its size, and the PDF is drawn
    // by the web view's own viewer.
    for (const [name, colour, least] of [["swatch.png", "#2a9d8f", 240 * 160], ["quote.pdf", "#cc3399", 100000]]) {
      await step(`showing ${name}`);
      const shot = join(resultsDir, `inline-${name.split(".").pop()}.png`);
      // The web view's PDF viewer tells the page nothing once it has drawn (its frame gets no load
      // event), so the screen is looked at until the drawing shows, as long as the suite waits
      // for anything on a machine this busy.
      let shown = 0;
      await waitUntil(`${name} drawn inline`, () => {
        execFileSync("import", ["-window", "root", shot]);
        shown = pixelsOf(shot, colour);
        return shown >= least;
      }).catch(() => assert.fail(`${name} shows inline (${shown} pixels of its colour)`));
      await run(x11Tool, ["keys", "Corvane", "F9"]);
    }

    // The reply editor, worked with the keyboard and the mouse.
    await step("copy");
    await run(x11Tool, ["keys", "Corvane", "ctrl+c"]);
    const sends = () => proc.reports.filter((r) => r.kind === "scheme" && r.method === "POST" && r.uri === `/api/emails/${mail}/reply`);
    for (const [n, { name, steps, text, html }] of editorCases.entries()) {
      const { editor, tools } = await step(`editorReady${n}`);
      // Single clicks and runs of keys, each sent once the page has had all before it.
      const clickAt = ({ x, y }) => ({ tokens: [`click:${x},${y}`], keys: 0, clicks: 1 });
      const groups = [clickAt(editor)];
      for (const s of steps) {
        if (s.tool !== undefined) {
          groups.push(clickAt(tools[s.tool]));
          continue;
        }
        if (groups.at(-1).clicks) groups.push({ tokens: [], keys: 0, clicks: 0 });
        groups.at(-1).tokens.push(s.type !== undefined ? `text:${s.type}` : s.key ?? "ctrl+v");
        groups.at(-1).keys += s.type !== undefined ? [...s.type].length : 1;
      }
      const had = { keys: 0, clicks: 0 };
      for (const group of groups) {
        await run(x11Tool, ["keys", "Corvane", ...group.tokens]);
        had.keys += group.keys;
        had.clicks += group.clicks;
        await waitFor(proc, `the page's input in "${name}"`, () => proc.reports.some(({ kind, report }) =>
          kind === "page-report" && report?.input?.n === n && report.input.keys >= had.keys && report.input.clicks >= had.clicks));
      }
      await run(x11Tool, ["keys", "Corvane", "ctrl+Return"]);
      const sent = await waitFor(proc, `the send of "${name}"`, () => sends()[n]);
      const fields = Object.fromEntries((sent.fields ?? []).map((f) => [f.name, f.value]));
      assert.equal(fields.content, text, name);
      assert.equal(editorMarkup(fields.html), html, name);
      if (n === editorCases.length - 1) execFileSync("import", ["-window", "root", join(resultsDir, "reply-editor.png")]);
      await run(x11Tool, ["keys", "Corvane", "F9"]);
    }
    assert.equal(sends().length, editorCases.length);
  } finally {
    if (proc) await stop(proc);
    if (pictures) pictures.stop();
    if (net) net.remove();
    standin.stop();
  }
});

// --- scripts/run as a new user meets it: the local gateway and the demo mailbox.

// The subjects of the demo mailbox's own mails (tests/fixtures/demo and its drip folder).
const DEMO_SUBJECTS = ["Photos from Saturday", "Draft proposal for the library project", "周五的项目会议",
  "Invoice INV-2041 for December", "您12月的电费账单", "The Weekly Brew: December issue", "本周精选 | 读书会通讯",
  "URGENT: the shop certificate expires tomorrow", "Team offsite agenda", "周末爬山的照片", "Notes from the planning meeting",
  "Q4 numbers", "会议纪要", "Thanks for your visit", "Your order has shipped", "Re: 合同修改意见", "Product updates for December",
  "Your phone bill for December", "小区停水通知", "Dinner on Sunday?", "Salary statement (password protected)",
  "Scanned contract", "招商银行信用卡电子账单（2026年12月）", "机票行程确认：CA1831 北京—上海 2027年1月12日", "New invoice from Cloudnest", "Quick question", "The Weekly Brew: this week", "新年聚会的地点定了",
  "测试报告", "Your parcel was delivered"];

// What only the terminal shows is typed into the page on the keyboard, as a person would: the page
// script focuses the field and asks for it ({need: ...}), the test types the value and a "-" that
// tells the page the value is complete (the code field drops it itself).
const newUserScript = pageScript(String.raw`
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (what, find, ms = 240000) => {
    const end = Date.now() + scaled(ms);
    for (;;) {
      const found = find();
      if (found) return found;
      if (Date.now() > end) {
        report({ failed: "timed out waiting for " + what + " on " + location.pathname + ": " + document.body.innerText.slice(0, 600) });
        throw new Error("timed out");
      }
      await sleep(100);
    }
  };
  const button = (text, within = document) =>
    [...within.querySelectorAll("button")].find((b) => b.textContent.trim() === text && !b.disabled);
  const field = (label, within) =>
    [...within.querySelectorAll("label")].find((l) => l.textContent.trim().startsWith(label))?.querySelector("input, select");
  const setValue = (input, value) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const typed = async (input, need) => {
    setValue(input, "");
    input.focus();
    report({ need, at: Date.now() });
    if (need === "code") return until("the code", () => input.value.length === 6);
    const value = await until(need, () => input.value.endsWith("-") && input.value);
    setValue(input, value.slice(0, -1));
  };
  const go = (path) => { history.pushState({}, "", path); dispatchEvent(new PopStateEvent("popstate")); };
  const demoSubjects = ${JSON.stringify(DEMO_SUBJECTS)};
  const progressCard = () => document.querySelector('aside a[href="/onboarding"]');
  let guided = false;

  for (;;) {
    const code = document.querySelector('input[autocomplete="one-time-code"]');
    const email = document.querySelector('input[autocomplete="email"]');
    if (code) {
      report({ step: "code" });
      await typed(code, "code");
      (await until("the sign-in button", () => button("验证并登录"))).click();
      await until("the signed-in page", () => !document.querySelector('input[autocomplete="one-time-code"]'));
    } else if (email) {
      report({ step: "email" });
      setValue(email, "ann@example.com");
      const consent = document.querySelector('#auth-consent [role="checkbox"]');
      if (consent && consent.getAttribute("aria-checked") !== "true") consent.click();
      (await until("the send button", () => button("发送验证码"))).click();
      await until("the code field", () => document.querySelector('input[autocomplete="one-time-code"]'));
    } else if (!guided && document.querySelector('nav[aria-label="导航"]')) {
      // A newcomer's first page is the setup guide, nothing done yet.
      guided = true;
      await until("the setup guide at 0/2", () => location.pathname === "/onboarding" &&
        document.querySelector("main h1")?.textContent === "开通向导" &&
        [...document.querySelectorAll("main span")].some((s) => s.textContent === "0/2"));
      report({ guide: { card: progressCard()?.textContent ?? null } });
    } else if (document.querySelector('[data-mailbox="demo@corvane.test"]')) {
      break;
    } else if (button("连接第一个邮箱")) {
      report({ step: "connect" });
      button("连接第一个邮箱").click();
      const dialog = await until("the connect dialog", () => document.querySelector('[role="dialog"]'));
      const address = field("邮箱地址", dialog);
      setValue(address, "demo@corvane.test");
      address.dispatchEvent(new FocusEvent("focusout", { bubbles: true }));
      setValue(field("IMAP 服务器", dialog), "imap.corvane.test");
      await typed(field("IMAP 端口", dialog), "imapPort");
      setValue(field("SMTP 服务器", dialog), "smtp.corvane.test");
      await typed(field("SMTP 端口", dialog), "smtpPort");
      await typed(field("应用专用密码", dialog), "password");
      (await until("the save button", () => button("测试收发并保存", dialog))).click();
      await until("the demo mailbox's row", () => document.querySelector('[data-mailbox="demo@corvane.test"]'));
    } else if (guided && document.body.innerText.includes("还没有连接邮箱") === false && !location.pathname.startsWith("/mailboxes")) {
      // Only once signed in and past the guide: a move before the sign-in page showed made the
      // mailboxes page the sign-in's return address, and the newcomer never saw the guide.
      report({ step: "to mailboxes from " + location.pathname });
      go("/mailboxes");
      await sleep(500);
    } else {
      await sleep(200);
    }
  }
  const added = Date.now();
  // The frame's card follows within a poll (every 15 s): the mailbox step is done.
  await until("the card at 1/2", () => progressCard()?.textContent.includes("1/2"), 60000);
  report({ card: { ms: Date.now() - added, text: progressCard().textContent } });
  go("/inbox");
  const rows = () => [...document.querySelectorAll('[data-testid="inbox-list"] [role="row"]')];
  const subjectsShown = () => rows().map((row) => row.querySelector("span.truncate")?.textContent ?? "");
  await until("the demo mails in the inbox", () => subjectsShown().filter((s) => demoSubjects.includes(s)).length >= 3);
  report({ inbox: { ms: Date.now() - added, subjects: subjectsShown() } });
  // Sorted by the local gateway's rules: the label the bills made is in the label column.
  const labelColumn = () => document.querySelector('aside[aria-label="分类"] > button[aria-expanded]');
  await until("the label column", labelColumn);
  if (labelColumn().getAttribute("aria-expanded") !== "true") labelColumn().click();
  await until("the bill label", () => [...document.querySelectorAll('aside[aria-label="分类"] li button span.truncate')].some((s) => s.textContent === "账单"));
  report({ sorted: { ms: Date.now() - added } });
  // The mails that need something became works: the card statement a bills work, the flight
  // booking a trips work, and a question a work of its own.
  go("/works");
  const workRows = () => [...document.querySelectorAll('[data-testid="work-row"]')].map((row) => row.textContent);
  const hasWork = (word) => workRows().some((text) => text.includes(word));
  await until("the demo works", () => hasWork("8841") && hasWork("CA1831") && hasWork("Dinner on Sunday"));
  report({ works: { ms: Date.now() - added, rows: workRows() } });

  // The dashboard and the inbox tell one story: the mails the dashboard says wait for a judgement
  // are the ones the "待判定" tab counts and lists.
  const listed = async (tab) => {
    const reply = await (await fetch("/api/inbox?tab=" + tab + "&limit=200&offset=0")).json();
    return { subjects: reply.items.map((i) => i.subject), stats: reply.stats ?? {} };
  };
  const tabButton = (name) => [...document.querySelectorAll('[role="tab"]')].find((b) => b.textContent.trim().startsWith(name));
  const tabCount = (name) => Number(tabButton(name)?.querySelector("span")?.textContent ?? "0");
  const dashboardTriage = async () => {
    go("/dashboard");
    await until("the dashboard's counts", () => document.querySelector('[data-testid="side-counts"]'));
    const section = document.querySelector('section[aria-label="等你判断"]');
    return section ? Number(section.querySelector("p").textContent.match(/\d+/)[0]) : 0;
  };
  const inboxTab = async (name, tab) => {
    // The dashboard's link opens a tab by its address; inside the inbox a person clicks the tab.
    if (location.pathname === "/inbox") (await until("the " + name + " tab button", () => tabButton(name))).click();
    else go("/inbox?tab=" + tab);
    await until("the " + name + " tab", () => tabButton(name)?.getAttribute("aria-selected") === "true" &&
      !document.querySelector('[data-testid="inbox-loading"]'));
  };
  // The screening of the last mails may still move some between the reads: the counts are read
  // again until no mail is still being analysed and two rounds in a row agree on the same numbers
  // (a fault would never agree).
  const analysing = async () => {
    const reply = await (await fetch("/api/inbox?tab=all&limit=200&offset=0")).json();
    return reply.items.some((i) => i.processingStatus === "pending" || i.processingStatus === "processing");
  };
  const agree = async (when) => {
    const end = Date.now() + scaled(240000);
    let last = null;
    for (;;) {
      const busy = await analysing();
      const onDashboard = await dashboardTriage();
      await inboxTab("待判定", "triaging");
      const settled = Date.now() + 5000;
      while (Date.now() < settled && !(tabCount("待判定") === onDashboard && (onDashboard > 60 || rows().length === onDashboard))) await sleep(100);
      const api = await listed("triaging");
      const seen = { dashboard: onDashboard, tab: tabCount("待判定"), rows: rows().length, listed: api.subjects.length, subjects: api.subjects };
      const agreed = !busy && seen.tab === onDashboard && seen.listed === onDashboard && (onDashboard > 60 || seen.rows === onDashboard);
      if ((agreed && last === onDashboard) || Date.now() > end) {
        report({ [when]: seen });
        return;
      }
      last = agreed ? onDashboard : null;
      await sleep(2000);
    }
  };
  await agree("countsBefore");

  // A suggestion moved to "无需处理" is listed there and nowhere else; a question marked done
  // is under "已完成".
  // One the AI suggests to skip (its row offers the confirmation), so the move is the user's call.
  const suggestion = await until("a suggestion to skip", () => rows().find((row) => button("确认无需处理", row)));
  const moved = suggestion.querySelector("span.truncate").textContent;
  const tick = (subject) => rows().find((row) => row.querySelector("span.truncate")?.textContent === subject)
    .querySelector('[data-testid="row-tick"]').click();
  tick(moved);
  const bar = await until("the batch bar", () => document.querySelector('[data-testid="batch-bar"]'));
  bar.querySelector('[aria-haspopup="menu"]').click();
  (await until("the move menu", () => [...bar.querySelectorAll('[role="menuitem"]')].find((b) => b.textContent.startsWith("无需处理")))).click();
  const answered = "Dinner on Sunday?";
  await until("the move", () => !subjectsShown().includes(moved));
  await inboxTab("待办", "todo");
  await until("the question in the to-do tab", () => subjectsShown().includes(answered));
  tick(answered);
  (await until("the done button", () => button("标为已完成", document.querySelector('[data-testid="batch-bar"]') ?? document))).click();
  await until("the mark done", () => !subjectsShown().includes(answered));
  const where = async (subject) => {
    const tabs = [];
    for (const tab of ["todo", "triaging", "no_action", "done"]) if ((await listed(tab)).subjects.includes(subject)) tabs.push(tab);
    return tabs;
  };
  await inboxTab("无需处理", "no_action");
  await until("the moved mail under 无需处理", () => subjectsShown().includes(moved));
  await inboxTab("已完成", "done");
  await until("the done mail under 已完成", () => subjectsShown().includes(answered));
  report({ moved: { subject: moved, tabs: await where(moved) }, done: { subject: answered, tabs: await where(answered) } });
  await agree("countsAfter");
  // The bill keeper, on for a newcomer of the local gateway, switched off and on again on the apps
  // page: the toast, and a new backfill at the gateway.
  go("/apps");
  const billSwitch = () => document.querySelector('input[role="switch"][aria-label="账单管家"]');
  await until("the bill keeper's switch, on", () => billSwitch() && !billSwitch().disabled && billSwitch().checked);
  billSwitch().click();
  await until("the bill keeper off", () => !billSwitch().disabled && !billSwitch().checked);
  const switched = Date.now();
  billSwitch().click();
  await until("the switch-on toast", () => document.body.innerText.includes("「账单管家」已为当前账户启用"));
  report({ appsToast: { at: switched } });

  // What a newcomer looks at, in Chinese and then in English (switched by the page's own
  // setting): the inbox, a mail with attachments and its inline picture, the works and About.
  // The page reports each view and waits for the test's F9 once the screenshot is taken.
  const nextKey = () => new Promise((r) => addEventListener("keydown", function on(e) {
    if (e.key !== "F9") return;
    e.preventDefault();
    removeEventListener("keydown", on, true);
    r();
  }, true));
  const shot = async (name, extra = {}) => {
    const pressed = nextKey();
    const mark = markView();
    report({ ["shot-" + name]: { path: location.pathname, mark: mark.colour, ...extra } });
    await pressed;
    mark.remove();
  };
  let plan = null;
  for (const tab of ["todo", "triaging", "no_action", "done"]) {
    const item = (await (await fetch("/api/inbox?tab=" + tab + "&limit=200&offset=0")).json()).items.find((i) => i.subject === "Quarterly plan");
    if (item) { plan = { tab, id: item.id }; break; }
  }
  if (!plan) throw new Error("the quarterly plan is in no inbox tab");
  const accountMenu = (label) => [...document.querySelectorAll("aside button")].find((b) => b.querySelector(".sr-only")?.textContent.trim() === label);
  // The frame's navigation and the page's tabs, the page's own words on every view.
  const chrome = () => ({ nav: document.querySelector('nav[aria-label="' + (document.documentElement.lang === "en" ? "Navigation" : "导航") + '"]').innerText,
    tabs: document.querySelector('main [role="tablist"]')?.innerText ?? "" });
  const views = async (language) => {
    const zh = language === "zh";
    go("/inbox?tab=" + plan.tab);
    await until("the inbox in " + language, () => rows().length > 0 && !document.querySelector('[data-testid="inbox-loading"]') &&
      document.querySelector('nav[aria-label="' + (zh ? "导航" : "Navigation") + '"]'));
    await shot(language + "-inbox", chrome());
    // Opened as a person opens it: a click on its row, the list scrolled until the row shows.
    const planRow = () => rows().find((row) => row.getAttribute("data-mail-id") === plan.id);
    await until("the plan's row", () => {
      if (planRow()) return true;
      const list = document.querySelector('[data-testid="inbox-list"]');
      list.scrollTop += list.clientHeight / 2;
      return false;
    });
    planRow().click();
    // The body's frame once its body was read (its picture the test sees on the screen); the
    // history comes with the detail's own read (until then the detail shows the list's item).
    const detail = await until("the plan with its attachments", () => document.querySelectorAll('[data-testid="attachment"]').length > 0 &&
      document.querySelector('iframe[data-testid="mail-body"]') &&
      [...document.querySelectorAll('[data-testid="inbox-detail"] h3')].some((h) => h.textContent === (zh ? "处理记录" : "History")) &&
      document.querySelector('[data-testid="inbox-detail"]'));
    // The page's own words around the mail; the plan itself, its sender and its files are English.
    await shot(language + "-detail", { detail: detail.innerText });
    // Its files, where the detail's own button leads.
    (await until("the attachments button", () => button(zh ? "附件" : "Attachments", detail))).click();
    const files = document.getElementById("mail-attachments");
    await until("the attachments in view", () => files.getBoundingClientRect().bottom <= detail.getBoundingClientRect().bottom);
    await shot(language + "-attachments", { attachments: [...files.querySelectorAll('[data-testid="attachment"]')].map((a) => a.innerText) });
    go("/works");
    await until("the works in " + language, () => workRows().length > 0);
    const worksChrome = document.querySelector("main").cloneNode(true);
    worksChrome.querySelectorAll('[data-testid="work-row"], option').forEach((row) => row.remove());
    await shot(language + "-works", { ...chrome(), works: worksChrome.textContent });
    (await until("the account menu", () => accountMenu(zh ? "账号菜单" : "Account menu"))).click();
    (await until("the About item", () => [...document.querySelectorAll('[role="menuitem"]')].find((b) => b.textContent.trim() === (zh ? "关于" : "About")))).click();
    const about = await until("About", () => document.querySelector('[role="dialog"][aria-labelledby="about-title"]'));
    await shot(language + "-about", { text: about.innerText });
    about.querySelector('button[aria-label="' + (zh ? "关闭" : "Close") + '"]').click();
    await until("About closed", () => !document.querySelector('[role="dialog"][aria-labelledby="about-title"]'));
  };
  await views("zh");
  (await until("the account menu", () => accountMenu("账号菜单"))).click();
  (await until("the English switch", () => document.querySelector('[role="group"] button[lang="en"]'))).click();
  await until("the English page", () => document.documentElement.lang === "en");
  accountMenu("Account menu").click();
  await until("the menu closed", () => !document.querySelector('[role="group"] button[lang="en"]'));
  await views("en");
  report({ shotsDone: true });
`);

// What the second start reads through the page: the moves and the works are still there.
const againScript = (moved, answered) => pageScript(String.raw`
  const status = (await fetch("quillnest://localhost/api/desktop/shell")).status;
  const listed = async (tab) => (await (await fetch("quillnest://localhost/api/inbox?tab=" + tab + "&limit=200&offset=0")).json())
    .items.map((i) => i.subject);
  const works = await (await fetch("quillnest://localhost/api/works?status=todo")).json();
  report({ again: { status, noAction: (await listed("no_action")).includes(${JSON.stringify(moved)}),
    done: (await listed("done")).includes(${JSON.stringify(answered)}),
    works: JSON.stringify(works).includes("8841") } });
  // The page as it comes back, in the language it was left in.
  for (let n = 0; !(document.querySelectorAll('[data-testid="inbox-list"] [role="row"]').length > 0 &&
    document.querySelector('nav[aria-label="Navigation"]')); n++) {
    if (n === 0 && location.pathname !== "/inbox") { history.pushState({}, "", "/inbox"); dispatchEvent(new PopStateEvent("popstate")); }
    await new Promise((r) => setTimeout(r, 100));
  }
  report({ againShown: location.pathname, mark: markView().colour });
`);

// The program scripts/run started: its child running the binary.
async function programOf(script) {
  const { stdout } = await run("ps", ["-o", "pid=,args=", "--ppid", String(script.child.pid)]);
  const line = stdout.split("\n").find((l) => l.trim().split(/\s+/)[1] === binary);
  return line ? Number(line.trim().split(/\s+/)[0]) : null;
}

// Listening TCP sockets on a port, as "address:port" in hex from /proc/net (IPv4 and IPv6).
function listeners(port) {
  const hex = port.toString(16).toUpperCase().padStart(4, "0");
  return ["/proc/net/tcp", "/proc/net/tcp6"].flatMap((file) => readFileSync(file, "utf8").split("\n").slice(1)
    .map((row) => row.trim().split(/\s+/)).filter((cols) => cols[3] === "0A" && cols[1]?.endsWith(`:${hex}`))
    .map((cols) => `${file.endsWith("6") ? "v6" : "v4"} ${cols[1]}`));
}

test("scripts/run --demo-mailbox: sign in with the printed code, add the demo mailbox, read sorted mail, and stay signed in", async (t) => {
  const home = makeHome("new-user");
  const env = { ...envFor(home, newUserScript), CORVANE_BINARY: binary,
    CORVANE_MAIL_SERVERS_TOOL: join(dirname(binary), "tests", "mail_servers_tool") };
  // A window of a desktop's size (without a window manager it would open at its smallest).
  mkdirSync(join(home, "config", "Corvane"), { recursive: true });
  writeFileSync(join(home, "config", "Corvane", ".window-state.json"),
    JSON.stringify({ main: { width: 1200, height: 900, x: 20, y: 20, maximized: false } }));
  // A desktop session has an unlocked login keyring, where the program keeps its session; this
  // home gets one of its own.
  execFileSync("gnome-keyring-daemon", ["--replace", "--unlock", "--components=secrets", "--daemonize"],
    { env, input: "corvane-test", stdio: ["pipe", "ignore", "ignore"] });
  let script = start(env, ["--demo-mailbox"], join(root, "scripts", "run"));
  let caFile = null;
  try {
    const typedNeeds = new Set();
    const deadline = Date.now() + scaled(600000);
    const terminal = (pattern, what) => {
      const found = [...`${script.out}\n${script.stderr}`.matchAll(pattern)].at(-1);
      if (!found) throw new Error(`the terminal does not show ${what}:\n${script.out}\n${script.stderr}`);
      return found[1];
    };
    // How often the page asked for the address and for a code: a new address signs up with its
    // first sign-in, so a second ask is a fault, however willingly the script would type again.
    const signInSteps = () => ["email", "code"].map((step) => script.reports.filter((r) => r.report?.step === step).length);
    // Types each value the page asks for, once per ask, until the mails are sorted.
    for (;;) {
      const ask = script.reports.find((r) => r.report?.need && !typedNeeds.has(r.report.at));
      if (ask) {
        typedNeeds.add(ask.report.at);
        const value = {
          code: () => terminal(/sign-in code for ann@example\.com: (\d{6})/g, "the sign-in code"),
          imapPort: () => terminal(/IMAP server imap\.corvane\.test, port (\d+)/g, "the IMAP port"),
          smtpPort: () => terminal(/SMTP server smtp\.corvane\.test, port (\d+)/g, "the SMTP port"),
          password: () => terminal(/password ([0-9a-f]+)/g, "the password"),
        }[ask.report.need]();
        await run(x11Tool, ["type", "Corvane", `${value}-`]);
        continue;
      }
      const failed = script.reports.find((r) => r.report?.failed);
      if (failed) execFileSync("import", ["-window", "root", join(resultsDir, "demo-failed.png")]);
      if (failed) assert.fail(`${failed.report.failed}\n${script.out}\n${script.stderr}`);
      if (signInSteps().some((asked) => asked > 1)) {
        execFileSync("import", ["-window", "root", join(resultsDir, "demo-signed-out.png")]);
        assert.fail(`the page asked to sign in again (address, code: ${signInSteps()})\n${script.out}\n${script.stderr}`);
      }
      if (script.reports.some((r) => r.report?.inbox)) break;
      if (script.exit) assert.fail(`scripts/run ended (${JSON.stringify(script.exit)})\n${script.out}\n${script.stderr}`);
      if (Date.now() > deadline) assert.fail(`timed out before the inbox showed\n${script.out}\n${script.stderr}`);
      await sleep(100);
    }
    execFileSync("import", ["-window", "root", join(resultsDir, "demo-inbox.png")]);
    const shown = (await pageReport(script, "inbox")).inbox;
    await pageReport(script, "sorted");
    assert.deepEqual(signInSteps(), [1, 1], "signed in once");
    execFileSync("import", ["-window", "root", join(resultsDir, "demo-inbox-sorted.png")]);
    // What the inbox shows is what the local gateway holds: every demo bill sorted by its rules.
    const gateway = `http://127.0.0.1:${terminal(/local gateway at http:\/\/127\.0\.0\.1:(\d+)/g, "the gateway")}`;
    const rowsOf = async (table) => (await fetch(`${gateway}/__standin/rows/${table}`)).json();
    const bill = (await rowsOf("email_labels")).find((l) => l.name === "账单");
    assert.ok(bill, "the rules made the bill label");
    await waitUntil("the demo bills sorted", async () => {
      const mails = await rowsOf("email_messages");
      const invoice = mails.find((m) => m.subject === "Invoice INV-2041 for December");
      return invoice?.action_type === "action_required" && invoice.ai_labels?.includes(bill.key) &&
        mails.find((m) => m.subject === "The Weekly Brew: December issue")?.action_type === "noise" &&
        mails.find((m) => m.subject === "Dinner on Sunday?")?.action_type === "reply_required";
    }, 120000);
    t.diagnostic(`inbox after ${shown.ms} ms: ${shown.subjects.join(" | ")}`);
    // The works come after the claims the screening queued, each an AI reading of its own: on a
    // loaded machine with the sanitizer build that takes minutes, so the wait is as long as the page's.
    const works = await waitFor(script, "the demo works", () => script.reports.find((r) => r.report?.works || r.report?.failed)?.report,
      300000).then(async (r) => {
      if (r.works) return r.works;
      throw new Error(r.failed);
    }).catch(async (error) => {
      // Which side stopped short: the gateway's claims and works, or the page. Said first, since
      // the program's log after it is long.
      const jobs = (await rowsOf("worker_jobs")).map((j) => `${j.job_type}:${j.status}:${j.attempts ?? ""}:${j.last_error ?? ""}`);
      const made = (await rowsOf("works")).map((w) => `${w.app_id}:${w.title}`);
      execFileSync("import", ["-window", "root", join(resultsDir, "demo-works-failed.png")]);
      throw new Error(`jobs: ${jobs.join(" | ")}\nworks: ${made.join(" | ")}\n${error.message}`);
    });
    execFileSync("import", ["-window", "root", join(resultsDir, "demo-works.png")]);
    t.diagnostic(`works after ${works.ms} ms: ${works.rows.join(" | ")}`);
    // Each step waits as long as the page itself does, and a step the page gave up on ends the
    // test with the page's own words.
    const step = async (key) => {
      const found = await waitFor(script, `page report "${key}"`,
        () => script.reports.find((r) => r.report && (key in r.report || r.report.failed))?.report, 300000);
      if (found.failed) {
        execFileSync("import", ["-window", "root", join(resultsDir, "demo-step-failed.png")]);
        assert.fail(found.failed);
      }
      return found;
    };
    const counted = (when) => step(when).then((r) => r[when]);
    const before = await counted("countsBefore");
    assert.ok(before.dashboard > 0 && before.tab === before.dashboard && before.listed === before.dashboard,
      `the dashboard's mails to judge are the tab's: ${JSON.stringify(before)}`);
    const { moved, done } = await step("moved");
    execFileSync("import", ["-window", "root", join(resultsDir, "demo-moved.png")]);
    assert.deepEqual([moved.tabs, done.tabs], [["no_action"], ["done"]], `${moved.subject}, ${done.subject}`);
    const after = await counted("countsAfter");
    assert.deepEqual([after.tab, after.listed], [after.dashboard, after.dashboard], JSON.stringify(after));
    // The demo mailbox receives a mail every minute meanwhile: of the mails to judge, only the
    // moved one has gone.
    assert.deepEqual(before.subjects.filter((s) => !after.subjects.includes(s)), [moved.subject],
      "only the moved suggestion left the mails to judge");
    const guide = (await pageReport(script, "guide")).guide;
    assert.match(guide.card ?? "", /0\/2/, "the newcomer's card starts at 0/2");
    const card = (await pageReport(script, "card")).card;
    t.diagnostic(`the card at 1/2 ${card.ms} ms after the mailbox was added: ${card.text}`);
    const switchedOn = (await pageReport(script, "appsToast")).appsToast;
    execFileSync("import", ["-window", "root", join(resultsDir, "demo-apps.png")]);
    await waitUntil("the bill keeper's backfill", async () => (await rowsOf("worker_jobs")).some((job) =>
      job.payload?.app_id === "bills" && job.payload?.step === "seed" && Date.parse(job.created_at ?? job.available_at) >= switchedOn.at - 5000), 60000);

    // The newcomer's views, each a screenshot. After About the window is closed (the program
    // stays in the tray): a second scripts/run says it runs already and brings the window back.
    const shots = {};
    for (const language of ["zh", "en"]) {
      for (const view of ["inbox", "detail", "attachments", "works", "about"]) {
        const name = `${language}-${view}`;
        shots[name] = (await step(`shot-${name}`))[`shot-${name}`];
        // The plan's chart is an inline picture of the mail (cid:): its bars' orange and blue.
        const chart = view === "detail" ? { shows: (file) => pixelsOf(file, "#f59e0b") >= 1000 && pixelsOf(file, "#3b82f6") >= 1000,
          what: " with the plan's chart" } : {};
        await viewShot(join(resultsDir, `demo-${name}.png`), shots[name].mark, chart);
        if (name === "zh-about") {
          await run(x11Tool, ["close", "Corvane"]);
          await waitWindow("unmapped");
          const second = start(env, ["--demo-mailbox"], join(root, "scripts", "run"));
          assert.deepEqual(await second.exited, { code: 0, signal: null }, `${second.out}\n${second.stderr}`);
          assert.match(second.out, /already running/);
          await waitWindow("viewable");
          // The window as it was left, About open.
          await viewShot(join(resultsDir, "demo-second-start.png"), shots[name].mark);
        }
        await run(x11Tool, ["keys", "Corvane", "F9"]);
      }
    }
    await step("shotsDone");
    for (const language of ["zh", "en"]) {
      assert.ok(shots[`${language}-attachments`].attachments.some((a) => a.includes("plan.pdf")), JSON.stringify(shots[`${language}-attachments`]));
      assert.match(shots[`${language}-about`].text, language === "zh" ? /版本/ : /Version/);
    }
    // What the English views show of the page's own words holds no Chinese: the frame, the tabs,
    // the detail of an English mail with its files, the works page around its rows, About (the
    // other mails' subjects and names, the labels and the works' titles are the user's data, and
    // stay as they came).
    const english = { nav: shots["en-inbox"].nav, tabs: shots["en-inbox"].tabs, detail: shots["en-detail"].detail,
      files: shots["en-attachments"].attachments.join("\n"), works: shots["en-works"].works, about: shots["en-about"].text };
    for (const [where, text] of Object.entries(english)) assert.doesNotMatch(text, /\p{Script=Han}/u, `${where}: ${text}`);

    // Nothing listens on anything but 127.0.0.1; the certificate is trusted through the
    // program's environment only.
    for (const port of [terminal(/IMAP server imap\.corvane\.test, port (\d+)/g, "the IMAP port"),
      terminal(/SMTP server smtp\.corvane\.test, port (\d+)/g, "the SMTP port"),
      terminal(/local gateway at http:\/\/127\.0\.0\.1:(\d+)/g, "the gateway")]) {
      const found = listeners(Number(port));
      assert.ok(found.length > 0 && found.every((l) => l.startsWith("v4 0100007F:")), `port ${port}: ${found}`);
    }
    const program = await programOf(script);
    assert.ok(program, "scripts/run runs the program");
    caFile = readFileSync(`/proc/${program}/environ`, "utf8").split("\0")
      .find((v) => v.startsWith("CORVANE_MAIL_EXTRA_CA_FILE="))?.slice("CORVANE_MAIL_EXTRA_CA_FILE=".length);
    assert.ok(caFile && existsSync(caFile), `the program trusts the demo CA: ${caFile}`);
    // Quit from the tray, as a person ends it: scripts/run ends with the program's status. The
    // page was left in English, and the tray's menu with it.
    const quit = await trayQuit({ child: { pid: program }, exited: script.exited }, "Quit");
    // A sanitizer report names the access near its top and the free below it: the whole of it is kept.
    if (quit.code !== 0) writeFileSync(join(resultsDir, "demo-quit-stderr.txt"), script.stderr);
    assert.deepEqual(quit, { code: 0, signal: null }, script.stderr.slice(-4000));
    await busNameGone();
    assert.ok(!existsSync(dirname(caFile)), "the certificate is gone with the run");

    // The local gateway's state holds the session and the mailbox's password: sealed, with its
    // key in the desktop keyring the program uses too, nothing beside it.
    const stateDir = join(home, "data", "Corvane", "local-gateway");
    const saved = readFileSync(join(stateDir, "state.json"), "utf8");
    assert.deepEqual([JSON.parse(saved).version, JSON.parse(saved).keyStore], [2, "keyring"]);
    assert.equal(saved.includes("ann@example.com"), false, "the state is sealed");
    assert.equal(existsSync(join(stateDir, "state.key")), false, "the key is in the keyring");

    // Started again, the person is still signed in with the local gateway.
    script = start({ ...envFor(home, againScript(moved.subject, done.subject)), CORVANE_BINARY: binary }, [],
      join(root, "scripts", "run"));
    // A cold start of the sanitizer build beside the other suites: generous.
    assert.deepEqual((await pageReport(script, "again", 300000)).again, { status: 200, noAction: true, done: true, works: true });
    await viewShot(join(resultsDir, "demo-en-restart.png"), (await pageReport(script, "againShown")).mark);
  } finally {
    const program = script.exit ? null : await programOf(script);
    if (program) process.kill(program, "SIGTERM");
    await script.exited;
    await busNameGone();
  }
});
