// The whole update as a new user meets it: the older of the two update test programs
// (tests/update_programs/) installed with --install-user into a temporary HOME, started through
// the launcher, finds the newer one on the feed host (tests/standin/src/update_feed.ts, HTTPS on
// 127.0.0.1), downloads and installs it through the page's own commands and restarts into it.
// The program trusts only the system's CA bundle, so it runs under `unshare --mount` with a bundle
// that adds the test CA bind-mounted over the system one: the machine's store is never changed.
// That needs root (CI runs as root); elsewhere the test is skipped, as it is when the test
// programs were not built beside CORVANE_BINARY.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync, execFile } from "node:child_process";
import { mkdtempSync, mkdirSync, writeFileSync, existsSync, readFileSync, readlinkSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { createInterface } from "node:readline";
import { scaled } from "../time_scale.js";

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, "../../..");
const binary = resolve(process.env.CORVANE_BINARY || join(root, "build/debug/corvane"));
const programs = join(dirname(binary), "tests", "update_programs");
const older = join(programs, "older", "corvane");
const newer = join(programs, "newer", "corvane");
const resultsDir = join(root, "test-results", "desktop");
const systemBundle = "/etc/ssl/certs/ca-certificates.crt";
const run = promisify(execFile);
const APP_ID = "com.corvane.Corvane";

const skip = process.getuid?.() !== 0 ? "needs root for unshare --mount (CI runs as root)"
  : !existsSync(older) || !existsSync(newer) ? `the update test programs are not built (${programs})`
  : !existsSync(systemBundle) ? `no ${systemBundle}`
  : false;

let work;
let feed;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The feed host with a certificate for 127.0.0.1 from a CA made here; answers its address.
async function startFeed(dir) {
  // openssl writes its progress to standard error; a failure still carries it in its error.
  const quiet = { cwd: dir, stdio: ["ignore", "ignore", "pipe"] };
  execFileSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Corvane update test CA"], quiet);
  execFileSync("openssl", ["req", "-newkey", "rsa:2048", "-nodes", "-keyout", "host.key", "-out", "host.csr", "-subj", "/CN=127.0.0.1"], quiet);
  writeFileSync(join(dir, "ext.cnf"), "subjectAltName=IP:127.0.0.1\n");
  execFileSync("openssl", ["x509", "-req", "-in", "host.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out", "host.pem", "-days", "2", "-extfile", "ext.cnf"], quiet);
  mkdirSync(join(dir, "root", "stable"), { recursive: true });
  const child = spawn(process.execPath, [join(root, "tests/standin/dist/update_feed_main.js"), "--root", join(dir, "root"),
    "--cert", join(dir, "host.pem"), "--key", join(dir, "host.key"), "--max-seconds", "900"], { stdio: ["pipe", "pipe", "inherit"] });
  const address = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", (line) => resolve(line.trim()));
    child.once("exit", (code) => reject(new Error(`the feed host ended before it started (exit ${code})`)));
  });
  return { child, address, ca: join(dir, "ca.pem"), root: join(dir, "root") };
}

before(async () => {
  if (skip) return;
  assert.ok(process.env.DISPLAY, "needs an X server (xvfb-run)");
  assert.ok(process.env.DBUS_SESSION_BUS_ADDRESS, "needs a session bus (dbus-run-session)");
  work = mkdtempSync(join(tmpdir(), "corvane-update-install-"));
  mkdirSync(join(work, "feed"));
  feed = await startFeed(join(work, "feed"));
  mkdirSync(resultsDir, { recursive: true });
});

after(() => {
  if (feed) { feed.child.stdin.end(); feed.child.kill("SIGTERM"); }
  if (work) rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

// Standard output split into the page's reports and the other lines; both processes of a
// restart write to the same pipes, as the restart keeps the process.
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

// Generous: CI runs this suite beside the C++ tests, and the sanitizer build starts slowly.
async function waitFor(proc, what, predicate, ms = 240000) {
  const deadline = Date.now() + scaled(ms);
  for (;;) {
    const found = predicate();
    if (found) return found;
    if (proc.exit) throw new Error(`ended (${JSON.stringify(proc.exit)}) while waiting for ${what}\n${proc.out}\n${proc.stderr.slice(-6000)}`);
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}\n${proc.out}\n${proc.stderr.slice(-6000)}`);
    await sleep(100);
  }
}
const report = (proc, key) => waitFor(proc, `page report "${key}"`,
  () => proc.reports.find((r) => r.kind === "page-report" && r.report && key in r.report)?.report);

async function busOwnerPid() {
  const { stdout } = await run("gdbus", ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
    "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", APP_ID]);
  return Number(/\(uint32 (\d+),\)/.exec(stdout)?.[1]);
}

async function busNameGone() {
  for (let i = 0; i < 200; i++) {
    const { stdout } = await run("gdbus", ["call", "--session", "--dest", "org.freedesktop.DBus",
      "--object-path", "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", APP_ID]);
    if (stdout.includes("false")) return;
    await sleep(50);
  }
  throw new Error(`${APP_ID} stayed on the bus`);
}

// One request as the program sends it to its document reader: a magic line, then each field as
// an 8-byte little-endian length and its bytes (mode, file name, content type, depth, whether a
// password follows, the password, the document).
function extractRequest(filename, bytes) {
  const field = (value) => {
    const data = Buffer.isBuffer(value) ? value : Buffer.from(value);
    const length = Buffer.alloc(8);
    length.writeBigUInt64LE(BigInt(data.length));
    return Buffer.concat([length, data]);
  };
  return Buffer.concat([Buffer.from("corvane-extract 1\n"), field("text"), field(filename),
    field("application/vnd.openxmlformats-officedocument.wordprocessingml.document"), field("0"), field("0"), field(""), field(bytes)]);
}

const versionOf = (program) => execFileSync(program, ["--print-version"]).toString().trim();

// The page side, in both versions: the older one asks for the check, waits until the package is
// ready and presses what "立即重启" invokes; the newer one only says it runs.
const pageScript = (newVersion) => `
(async () => {
  const report = (r) => window.webkit.messageHandlers.corvaneTest.postMessage(r);
  const shell = window.__corvaneShell;
  try {
    while (!document.getElementById("root") || document.getElementById("root").childElementCount === 0)
      await new Promise((r) => setTimeout(r, 20));
    let status = await shell.invoke("update_status");
    if (status.current === ${JSON.stringify(newVersion)}) { report({ restarted: status }); return; }
    report({ older: status });
    await shell.invoke("update_check");
    while (status.state !== "ready") {
      if (status.state === "error") throw new Error("the update failed: " + JSON.stringify(status));
      await new Promise((r) => setTimeout(r, 200));
      status = await shell.invoke("update_status");
    }
    report({ ready: status });
    report({ installed: await shell.invoke("update_install") });
  } catch (error) {
    report({ failed: String(error) + (error && error.stack ? " at " + error.stack : "") });
  }
})();`;

test("the older program installed per user updates itself to the newer one from the feed and restarts into it", { skip, timeout: scaled(600000) }, async () => {
  const oldVersion = versionOf(older);
  const newVersion = versionOf(newer);
  assert.notEqual(oldVersion, newVersion);

  // The newer program, packed and signed with the test key as a release is; a fast zstd level,
  // as it packs a whole debug build, and the test programs' own cap (the sanitizer build's
  // program is past the release one).
  execFileSync(join(root, "scripts", "package-update"), ["--version", newVersion, "--program", dirname(newer),
    "--secret-key", join(root, "tests", "update_programs", "update-test.key"), "--out", feed.root,
    "--url-base", feed.address, "--level", "3", "--max-mib", "1024"], { stdio: ["ignore", "ignore", "inherit"] });

  const home = join(work, "home");
  for (const sub of ["data", "state", "config", "cache"]) mkdirSync(join(home, sub), { recursive: true });
  const scriptFile = join(home, "test-script.js");
  writeFileSync(scriptFile, pageScript(newVersion));
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_STATE_HOME: join(home, "state"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"),
    CORVANE_TEST_SCRIPT: scriptFile,
    CORVANE_UPDATE_URL: feed.address,
    BROWSER: "/bin/false",
    MESA_SHADER_CACHE_DISABLE: "true",
  };
  execFileSync(older, ["--install-user"], { env, stdio: ["ignore", "ignore", "inherit"] });
  const installRoot = join(home, "data", "corvane-app");
  const launcher = join(home, ".local", "bin", "corvane");
  assert.equal(readlinkSync(join(installRoot, "current")), `versions/${oldVersion}`);

  const bundle = join(work, "ca-bundle.crt");
  writeFileSync(bundle, Buffer.concat([readFileSync(systemBundle), readFileSync(feed.ca)]));
  // The shell replaces itself with the launcher, so the process started here is the program.
  const proc = start(env, ["--mount", "--", "sh", "-c", `mount --bind "$0" ${systemBundle} && exec "$1"`, bundle, launcher], "unshare");
  try {
    const first = (await report(proc, "older")).older;
    assert.equal(first.current, oldVersion);
    assert.equal(first.configured, true);
    const ready = (await report(proc, "ready")).ready;
    assert.equal(ready.version, newVersion);

    const restarted = (await report(proc, "restarted")).restarted;
    assert.equal(restarted.current, newVersion);
    const failed = proc.reports.find((r) => r.report?.failed);
    assert.equal(failed, undefined, JSON.stringify(failed));
    assert.match(proc.stderr, new RegExp(`\\[APP\\] 启动 Corvane ${newVersion.replaceAll(".", "\\.")} linux x86_64`));
    assert.equal(proc.exit, null, "the same process runs on");

    // The new version is current, the previous one stays, and the process runs the new file.
    assert.equal(readlinkSync(join(installRoot, "current")), `versions/${newVersion}`);
    assert.ok(existsSync(join(installRoot, "versions", oldVersion, "corvane")), "the previous version stays");
    assert.equal(readlinkSync(`/proc/${proc.child.pid}/exe`), join(installRoot, "versions", newVersion, "corvane"));
    // The document reader beside it, a file of its own (the package holds no links), which the
    // program starts from its own folder: it still reads a document's text.
    const extract = join(installRoot, "versions", newVersion, "corvane-extract");
    const stat = statSync(extract);
    assert.ok(stat.isFile() && (stat.mode & 0o111) !== 0);
    const outcome = execFileSync(extract, { input: extractRequest("document.docx", readFileSync(join(root, "tests/fixtures/docs/document.docx"))) });
    assert.equal(String.fromCharCode(outcome[0]), "T", outcome.toString());
    assert.match(outcome.subarray(9).toString(), /Hello\s+World/);

    // One process owns the bus name, and a second launch hands over to it.
    assert.equal(await busOwnerPid(), proc.child.pid);
    const second = start(env, [], launcher);
    assert.deepEqual(await second.exited, { code: 0, signal: null }, second.stderr.slice(-3000));
    assert.equal(proc.exit, null);
    assert.equal(await busOwnerPid(), proc.child.pid);

    // The new window paints: seen from the X server, not from the page.
    const shot = join(resultsDir, "updated-window.png");
    let colours = 0;
    for (let tries = 0; tries < 40 && colours <= 8; tries++) {
      await sleep(250);
      execFileSync("import", ["-window", "root", shot]);
      colours = Number(execFileSync("identify", ["-format", "%k", shot]).toString());
    }
    assert.ok(colours > 8, `the screenshot is not blank (${colours} colours)`);
  } finally {
    if (!proc.exit) proc.child.kill("SIGTERM");
    await proc.exited;
    await busNameGone();
  }
});
