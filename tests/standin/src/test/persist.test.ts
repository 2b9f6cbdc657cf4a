import assert from "node:assert/strict";
import { ChildProcess, spawn } from "node:child_process";
import { once } from "node:events";
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createServer } from "node:net";
import type { AddressInfo } from "node:net";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { after, describe, it } from "node:test";
import { unseal } from "../state_key.js";

const MAIN = fileURLToPath(new URL("../main.js", import.meta.url));
const WORKFLOW = "/workflow/corvane-test";

interface Running {
  child: ChildProcess;
  url: string;
  stderr: () => string;
  // What the stand-in prints reaches this process through a pipe, and can come after an answer the
  // stand-in sent later: waits until `pattern` is in it (or the stand-in has ended).
  printed: (pattern: RegExp) => Promise<RegExpExecArray>;
  exited: Promise<number | null>;
}

async function launch(dir: string, extra: string[] = []): Promise<Running> {
  // No session bus and no display: no keyring answers, so the key goes to the key file.
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: "", DISPLAY: "", XDG_RUNTIME_DIR: "" };
  const child = spawn(process.execPath, [MAIN, "--max-seconds", "60", "--state-dir", dir, ...extra], { stdio: ["pipe", "pipe", "pipe"], env });
  let stderr = "";
  child.stderr!.on("data", (chunk: Buffer) => (stderr += chunk.toString()));
  const exited = once(child, "exit").then(([code]) => code as number | null);
  const lines = createInterface({ input: child.stdout! });
  // A stand-in that cannot read its state ends before it prints its address.
  const url = await Promise.race([
    once(lines, "line").then(([line]) => line as string),
    exited.then((code) => {
      throw new Error(`the stand-in ended (${code}) before it served: ${stderr}`);
    }),
  ]);
  const printed = (pattern: RegExp) =>
    new Promise<RegExpExecArray>((resolve, reject) => {
      const look = () => {
        const found = pattern.exec(stderr);
        if (!found) return;
        child.stderr!.off("data", look);
        resolve(found);
      };
      child.stderr!.on("data", look);
      look();
      void exited.then(() => reject(new Error(`the stand-in ended without printing ${pattern}: ${stderr}`)));
    });
  return { child, url, stderr: () => stderr, printed, exited };
}

async function post(url: string, body: unknown, token?: string): Promise<any> {
  const headers: Record<string, string> = { "Content-Type": "application/json" };
  if (token !== undefined) Object.assign(headers, { Authorization: `Bearer ${token}`, "X-Mail-Session": token });
  const res = await fetch(url, { method: "POST", headers, body: JSON.stringify(body) });
  const json = await res.json();
  assert.ok(res.ok, `${url}: ${res.status} ${JSON.stringify(json)}`);
  return json;
}

const rowsOf = async (run: Running, table: string): Promise<any[]> => (await fetch(`${run.url}/__standin/rows/${table}`)).json() as Promise<any[]>;

describe("the local gateway's state on disk", () => {
  const dirs: string[] = [];
  const folder = (): string => {
    const dir = mkdtempSync(join(tmpdir(), "standin-state-"));
    dirs.push(dir);
    return dir;
  };
  after(() => dirs.forEach((dir) => rmSync(dir, { recursive: true, force: true })));

  it("takes its port back from a leftover of its own state, and leaves another program's port alone", async () => {
    const dir = folder();
    // A leftover: its run is gone, so nothing closes its standard input.
    const leftover = await launch(dir, ["--ignore-stdin"]);
    after(() => leftover.child.kill("SIGKILL"));
    const port = new URL(leftover.url).port;
    const next = await launch(dir, ["--port", port]);
    after(() => next.child.kill("SIGKILL"));
    assert.equal(next.url, leftover.url);
    assert.equal(await leftover.exited, 0);
    assert.match(next.stderr(), new RegExp(`port ${port} is held by a leftover local gateway of this state \\(process ${leftover.child.pid}\\)`));
    assert.equal((await fetch(`${next.url}/__standin/health`)).status, 200);
    next.child.stdin!.end();
    assert.equal(await next.exited, 0);

    // A stand-in of another state folder, and a program that is no stand-in, keep the port.
    const other = await launch(folder(), ["--ignore-stdin"]);
    after(() => other.child.kill("SIGKILL"));
    const foreign = createServer();
    await new Promise<void>((resolve) => foreign.listen(0, "127.0.0.1", resolve));
    after(() => foreign.close());
    for (const [held, holder] of [
      [new URL(other.url).port, `process ${other.child.pid} \\(`],
      [String((foreign.address() as AddressInfo).port), `process ${process.pid} \\(`],
    ]) {
      await assert.rejects(launch(dir, ["--port", held!]), (err: Error) => {
        assert.match(err.message, /ended \(3\) before it served/);
        assert.match(err.message, new RegExp(`port ${held} is held by ${holder}.*not by a local gateway of this state`));
        return true;
      });
    }
    assert.equal((await fetch(`${other.url}/__standin/health`)).status, 200);
  });

  it("keeps people, sessions, spaces and rows over a restart, and prints sign-in codes", async () => {
    const dir = folder();
    const first = await launch(dir, ["--print-codes"]);
    after(() => first.child.kill("SIGKILL"));
    await post(`${first.url}${WORKFLOW}/desktop-login-code-request`, { email: "Ann@Example.com", lang: "en" });
    const printed = await first.printed(/sign-in code for ann@example\.com: (\d{6})\n/);
    const signedIn = await post(`${first.url}${WORKFLOW}/desktop-login-verify`, { email: "ann@example.com", code: printed[1], lang: "en" });
    const space = await post(`${first.url}${WORKFLOW}/desktop-own-workspace`, { access_token: signedIn.access_token }, signedIn.access_token);
    await post(`${first.url}/__standin/rows/works`, [{ organization_id: space.organization_id, team_id: space.team_id, title: "Pay the March bill" }]);
    first.child.stdin!.end();
    assert.equal(await first.exited, 0);

    const second = await launch(dir);
    try {
      assert.deepEqual((await rowsOf(second, "works")).map((w) => w.title), ["Pay the March bill"]);
      // The session the program keeps in its keyring still buys tokens.
      const refreshed = await post(`${second.url}${WORKFLOW}/desktop-session-refresh`, { refresh_token: signedIn.refresh_token });
      assert.ok(refreshed.access_token.length > 0);
      const again = await post(`${second.url}${WORKFLOW}/desktop-own-workspace`, { access_token: refreshed.access_token }, refreshed.access_token);
      assert.deepEqual([again.created, again.team_id], [false, space.team_id]);
      // Without --print-codes nothing is printed.
      await post(`${second.url}${WORKFLOW}/desktop-login-code-request`, { email: "bo@example.com", lang: "en" });
      assert.doesNotMatch(second.stderr(), /sign-in code/);
    } finally {
      second.child.stdin!.end();
      await second.exited;
    }
  });

  it("keeps sessions and passwords sealed, seals an older plain state at once, and names a missing key", async () => {
    const dir = folder();
    const first = await launch(dir, ["--print-codes"]);
    after(() => first.child.kill("SIGKILL"));
    await post(`${first.url}${WORKFLOW}/desktop-login-code-request`, { email: "sealed@example.com", lang: "en" });
    const code = (await first.printed(/sign-in code for sealed@example\.com: (\d{6})\n/))[1];
    const signedIn = await post(`${first.url}${WORKFLOW}/desktop-login-verify`, { email: "sealed@example.com", code, lang: "en" });
    await post(`${first.url}/__standin/rows/works`, [{ title: "Renew the passport" }]);
    first.child.stdin!.end();
    assert.equal(await first.exited, 0);

    const file = join(dir, "state.json");
    const written = readFileSync(file, "utf8");
    for (const secret of [signedIn.access_token, signedIn.refresh_token, "Renew the passport", "sealed@example.com"])
      assert.equal(written.includes(secret), false, `in the clear: ${secret}`);
    const envelope = JSON.parse(written);
    assert.deepEqual([envelope.version, envelope.keyStore], [2, "file"]);
    assert.equal(statSync(join(dir, "state.key")).mode & 0o777, 0o600);

    // A state an older run wrote in the clear is read, then sealed before anything else.
    const key = Buffer.from(readFileSync(join(dir, "state.key"), "utf8").trim(), "base64");
    writeFileSync(file, unseal(key, envelope.sealed), { mode: 0o600 });
    const second = await launch(dir);
    try {
      assert.deepEqual((await rowsOf(second, "works")).map((w) => w.title), ["Renew the passport"]);
      assert.equal(JSON.parse(readFileSync(file, "utf8")).version, 2);
    } finally {
      second.child.stdin!.end();
      await second.exited;
    }

    // Without its key the state is not replaced by an empty one: the stand-in says why and stops.
    rmSync(join(dir, "state.key"));
    await assert.rejects(launch(dir), /sealed with the key file state\.key, which is missing/);
    assert.equal(JSON.parse(readFileSync(file, "utf8")).version, 2);
  });

  it("holds the last complete state when the process is killed while it writes", async () => {
    const dir = folder();
    // A state of about 2 MB, so that a save takes long enough to be cut.
    const seed = await launch(dir);
    const filler = Array.from({ length: 4000 }, (_, i) => ({ title: `filler ${i} ${"x".repeat(400)}` }));
    await post(`${seed.url}/__standin/rows/works`, filler);
    seed.child.stdin!.end();
    assert.equal(await seed.exited, 0);

    let acknowledged = 0;
    for (let round = 0; round < 6; round++) {
      const run = await launch(dir);
      after(() => run.child.kill("SIGKILL"));
      const pairs = (await rowsOf(run, "works")).filter((w) => typeof w.pair === "number");
      // Each request wrote two rows: a state holding one of them would be a mix.
      assert.equal(pairs.length % 2, 0, `round ${round}: ${pairs.length} rows of pairs`);
      assert.ok(pairs.length / 2 <= acknowledged, `round ${round}: more pairs than were written`);
      let next = pairs.length / 2;
      acknowledged = next;
      let killed = false;
      const writing = (async () => {
        while (!killed) {
          try {
            await post(`${run.url}/__standin/rows/works`, [{ pair: next, title: "a" }, { pair: next, title: "b" }]);
            acknowledged = ++next;
          } catch {
            return;
          }
        }
      })();
      await new Promise((resolve) => setTimeout(resolve, 150 + Math.floor(Math.random() * 400)));
      killed = true;
      run.child.kill("SIGKILL");
      await run.exited;
      await writing;
    }
    const last = await launch(dir);
    try {
      assert.equal((await rowsOf(last, "works")).filter((w) => typeof w.pair === "number").length % 2, 0);
      assert.deepEqual(readdirSync(dir).sort(), ["state.json", "state.key"]);
    } finally {
      last.child.stdin!.end();
      await last.exited;
    }
  });
});
