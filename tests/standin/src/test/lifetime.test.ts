import assert from "node:assert/strict";
import { ChildProcess, spawn } from "node:child_process";
import { once } from "node:events";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { describe, it } from "node:test";

const MAIN = fileURLToPath(new URL("../main.js", import.meta.url));

interface Running {
  child: ChildProcess;
  url: string;
  exited: Promise<{ code: number | null; stderr: string }>;
}

/** Starts the stand-in the way tests of other parts do: spawn, read the first line of stdout. */
async function launch(args: string[]): Promise<Running> {
  const child = spawn(process.execPath, [MAIN, ...args], { stdio: ["pipe", "pipe", "pipe"] });
  let stderr = "";
  child.stderr!.on("data", (chunk: Buffer) => (stderr += chunk.toString()));
  const exited = once(child, "exit").then(([code]) => ({ code: code as number | null, stderr }));
  const killer = setTimeout(() => child.kill("SIGKILL"), 20_000);
  void exited.then(() => clearTimeout(killer));
  const lines = createInterface({ input: child.stdout! });
  const [url] = (await once(lines, "line")) as [string];
  return { child, url, exited };
}

describe("bounded lifetime of the process", () => {
  it("prints its loopback address first and stops when its stdin closes", async () => {
    const run = await launch([]);
    assert.match(run.url, /^http:\/\/127\.0\.0\.1:\d+$/);
    assert.equal((await fetch(`${run.url}/__standin/health`)).status, 200);
    run.child.stdin!.end();
    const { code, stderr } = await run.exited;
    assert.equal(code, 0);
    assert.match(stderr, /stdin closed/);
  });

  it("stops after its request budget", async () => {
    const run = await launch(["--max-requests", "3"]);
    for (let i = 0; i < 3; i++) assert.equal((await fetch(`${run.url}/__standin/health`)).status, 200);
    const { code, stderr } = await run.exited;
    assert.equal(code, 0);
    assert.match(stderr, /max-requests/);
    await assert.rejects(fetch(`${run.url}/__standin/health`));
  });

  it("stops after its time budget, even with a request hanging", async () => {
    const run = await launch(["--max-seconds", "1"]);
    await fetch(`${run.url}/__standin/faults`, { method: "POST", body: JSON.stringify({ path: "*", hang: true }) });
    const hanging = fetch(`${run.url}/anything`).catch((err: unknown) => err);
    const { code, stderr } = await run.exited;
    assert.equal(code, 0);
    assert.match(stderr, /max-seconds/);
    assert.ok((await hanging) instanceof Error);
  });

  it("serves the configured project and port only", async () => {
    const first = await launch(["--project", "other_proj"]);
    const res = await fetch(`${first.url}/api/v1/other_proj/profiles`);
    assert.equal(res.status, 401); // found, but no token
    assert.equal((await fetch(`${first.url}/api/v1/corvane-test/profiles`)).status, 404);
    first.child.stdin!.end();
    await first.exited;
  });

  const refusals: Array<[string[], RegExp]> = [
    [["--port", "x"], /--port takes a whole number/],
    [["--max-seconds", "0"], /--max-seconds takes/],
    [["--project", "a.b"], /project must be/],
    [["--what"], /needs a value|unknown option/],
  ];
  for (const [args, message] of refusals) {
    it(`refuses ${args.join(" ")}`, async () => {
      const child = spawn(process.execPath, [MAIN, ...args], { stdio: ["pipe", "pipe", "pipe"] });
      let stderr = "";
      child.stderr.on("data", (chunk: Buffer) => (stderr += chunk.toString()));
      const [code] = await once(child, "exit");
      assert.notEqual(code, 0);
      assert.match(stderr, message);
    });
  }
});
