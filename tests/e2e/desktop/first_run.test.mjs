// The desktop program as a newcomer meets it on a desktop whose panel shows no tray icons (no
// StatusNotifier host on this file's session bus): the window's first size and the size it is
// left at, closing the window, and starting scripts/run a second time while the first one runs.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync, execFile } from "node:child_process";
import { mkdtempSync, mkdirSync, writeFileSync, existsSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, "../../..");
const binary = resolve(process.env.CORVANE_BINARY || join(root, "build/debug/corvane"));
const run = promisify(execFile);
const APP_ID = "com.corvane.Corvane";
let work;
let x11Tool;

before(() => {
  assert.ok(process.env.DISPLAY, "needs an X server (xvfb-run)");
  assert.ok(process.env.DBUS_SESSION_BUS_ADDRESS, "needs a session bus (dbus-run-session)");
  assert.ok(existsSync(binary), `no program at ${binary}`);
  work = mkdtempSync(join(tmpdir(), "corvane-first-run-"));
  x11Tool = join(work, "x11_window");
  execFileSync("cc", ["-O1", "-o", x11Tool, join(here, "x11_window.c"), "-lX11", "-lXtst"]);
});

after(() => rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 }));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function makeHome(name) {
  const home = join(work, name);
  for (const sub of ["data", "state", "config", "cache"]) mkdirSync(join(home, sub), { recursive: true });
  return home;
}

// The page reports through the test's message handler once it rendered.
const bootScript = `
(async () => {
  while (!document.getElementById("root") || document.getElementById("root").childElementCount === 0)
    await new Promise((r) => setTimeout(r, 20));
  window.webkit.messageHandlers.corvaneTest.postMessage({ booted: location.pathname });
})();`;

function envFor(home) {
  const scriptFile = join(home, "test-script.js");
  writeFileSync(scriptFile, bootScript);
  return {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_STATE_HOME: join(home, "state"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"),
    CORVANE_TEST_SCRIPT: scriptFile,
    CORVANE_BINARY: binary,
    CORVANE_MAIL_SERVERS_TOOL: join(dirname(binary), "tests", "mail_servers_tool"),
    BROWSER: "/bin/false",
    MESA_SHADER_CACHE_DISABLE: "true",
  };
}

// Standard output split into the page's reports and the other lines.
function start(env, args, program) {
  const child = spawn(program, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  const proc = { child, reports: [], out: "", stderr: "", exit: null };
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
    }
  });
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (chunk) => { proc.stderr += chunk; });
  proc.exited = new Promise((done) => child.on("exit", (code, signal) => {
    proc.exit = { code, signal };
    done(proc.exit);
  }));
  return proc;
}

// Generous: this suite may run beside the C++ tests and builds.
async function waitFor(proc, what, predicate, ms = 180000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const found = predicate();
    if (found) return found;
    if (proc.exit) throw new Error(`ended (${JSON.stringify(proc.exit)}) while waiting for ${what}\n${proc.out}\n${proc.stderr}`);
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}\n${proc.out}\n${proc.stderr}`);
    await sleep(100);
  }
}
const booted = (proc) => waitFor(proc, "the page", () => proc.reports.find((r) => r.report?.booted));

async function windowState() {
  return (await run(x11Tool, ["state", "Corvane"])).stdout.trim();
}
async function waitWindow(want, ms = 20000) {
  const deadline = Date.now() + ms;
  let state;
  while ((state = await windowState()) !== want) {
    if (Date.now() > deadline) throw new Error(`window is ${state}, not ${want}`);
    await sleep(100);
  }
}

// The next program must not find the last one's single-instance name still on the bus.
async function busNameGone() {
  for (let i = 0; i < 200; i++) {
    const { stdout } = await run("gdbus", ["call", "--session", "--dest", "org.freedesktop.DBus",
      "--object-path", "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", APP_ID]);
    if (stdout.includes("false")) return;
    await sleep(50);
  }
  throw new Error(`${APP_ID} stayed on the bus`);
}

// The processes a scripts/run started: pid and command line of each child.
async function childrenOf(pid) {
  const { stdout } = await run("ps", ["-o", "pid=,args=", "--ppid", String(pid)]).catch(() => ({ stdout: "" }));
  return stdout.split("\n").filter((l) => l.trim()).map((l) => {
    const [id, ...args] = l.trim().split(/\s+/);
    return { pid: Number(id), args };
  });
}

// "WIDTHxHEIGHT" of the shown window, and of the screen.
async function windowSize() {
  const [window, screen] = (await run(x11Tool, ["size", "Corvane"])).stdout.trim().split(" ");
  const pair = (text) => text.split("x").map(Number);
  return { window: pair(window), screen: pair(screen) };
}

test("the window opens at most of the screen with nothing saved, and at the size it was left at", async () => {
  const home = makeHome("window-size");
  const stateFile = join(home, "config", "Corvane", ".window-state.json");
  let proc = start(envFor(home), [], binary);
  try {
    await booted(proc);
    await waitWindow("viewable");
    const first = await windowSize();
    const [screenWidth, screenHeight] = first.screen;
    // No window manager here: the work area is the whole screen.
    assert.deepEqual(first.window, [Math.max(Math.floor(screenWidth * 4 / 5), Math.min(1024, screenWidth)),
      Math.floor(screenHeight * 4 / 5)]);

    // Resized, then ended by a signal as Ctrl-C in the terminal of scripts/run would: the size
    // was already written.
    await run(x11Tool, ["resize", "Corvane", "900x650"]);
    await waitFor(proc, "the new size in the window state", () => {
      const saved = existsSync(stateFile) ? JSON.parse(readFileSync(stateFile, "utf8")).main : null;
      return saved?.width === 900 && saved?.height === 650;
    }, 20000);
    proc.child.kill("SIGTERM");
    await proc.exited;
    await busNameGone();

    proc = start(envFor(home), [], binary);
    await booted(proc);
    await waitWindow("viewable");
    assert.deepEqual((await windowSize()).window, [900, 650]);
  } finally {
    if (!proc.exit) proc.child.kill("SIGTERM");
    await proc.exited;
    await busNameGone();
  }
});

test("closing the window where nothing shows a tray icon ends the program with status 0", async () => {
  const home = makeHome("no-tray");
  // A desktop's size, placed, as a window manager would.
  mkdirSync(join(home, "config", "Corvane"), { recursive: true });
  writeFileSync(join(home, "config", "Corvane", ".window-state.json"),
    JSON.stringify({ main: { width: 900, height: 700, x: 10, y: 10, maximized: false } }));
  const proc = start(envFor(home), [], binary);
  try {
    await booted(proc);
    await waitWindow("viewable");
    await run(x11Tool, ["close", "Corvane"]);
    assert.deepEqual(await proc.exited, { code: 0, signal: null }, proc.stderr.slice(-3000));
    assert.match(proc.stderr, /\[WINDOW\] 桌面上没有托盘，关闭窗口即退出/);
    await busNameGone();
  } finally {
    if (!proc.exit) proc.child.kill("SIGTERM");
    await proc.exited;
    await busNameGone();
  }
});

test("a second scripts/run while one runs hands over to it and starts nothing else", async () => {
  const home = makeHome("second-run");
  const env = envFor(home);
  const scriptPath = join(root, "scripts", "run");
  const first = start(env, [], scriptPath);
  try {
    await booted(first);
    const portFile = join(home, "data", "Corvane", "local-gateway", "port");
    const port = readFileSync(portFile, "utf8");
    const helpers = (await childrenOf(first.child.pid)).filter((c) => c.args[0] === "node");
    assert.equal(helpers.length, 1, "the first run started one local gateway");

    // Started again, with the demo mailbox asked for as a newcomer would copy the command.
    const second = start(env, ["--demo-mailbox"], scriptPath);
    assert.deepEqual(await second.exited, { code: 0, signal: null }, `${second.out}\n${second.stderr}`);
    assert.match(second.out, /already running/);
    assert.doesNotMatch(`${second.out}\n${second.stderr}`, /local gateway at|demo mailbox on|port \d+ is (taken|held)|sign in again/);
    assert.equal(second.reports.length, 0, "the second run served no page");
    assert.equal(readFileSync(portFile, "utf8"), port, "the saved port stays");
    assert.equal(first.exit, null, "the first run goes on");
    await waitWindow("viewable");
    assert.equal((await childrenOf(first.child.pid)).filter((c) => c.args[0] === "node").length, 1);

    // Its logs go to the local gateway's storage, the address its upload function signs.
    const program = (await childrenOf(first.child.pid)).find((c) => c.args[0] === binary);
    const environ = readFileSync(`/proc/${program.pid}/environ`, "utf8").split("\0");
    assert.ok(environ.includes(`CORVANE_STORAGE_URL=http://127.0.0.1:${port.trim()}/storage/`), environ.join(" "));
  } finally {
    const program = (await childrenOf(first.child.pid)).find((c) => c.args[0] === binary);
    if (program) process.kill(program.pid, "SIGTERM");
    else if (!first.exit) first.child.kill("SIGTERM");
    await first.exited;
    await busNameGone();
  }
});
