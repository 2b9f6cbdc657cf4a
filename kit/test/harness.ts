// The kit's flow-test harness: a bundle evaluated in a fresh node:vm context whose only global
// of the host is `__host` (so Node's own URL, fetch, Intl and timers cannot hide a missing shim),
// a host that answers "fetch" with a real request to the gateway stand-in, and small fakes for
// the other operations.
import { type ChildProcess, spawn } from "node:child_process";
import { createHash, randomUUID } from "node:crypto";
import { readFileSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { createInterface } from "node:readline";
import vm from "node:vm";
import { MessageChannel, receiveMessageOnPort, Worker } from "node:worker_threads";
import { afterAll, beforeAll, beforeEach } from "vitest";
import { CASES_DIR, KIT_BUNDLE, KIT_TEST_BUNDLE, STANDIN_MAIN } from "./paths";

export const DATA_BASE = "https://kit-db.invalid/db";
export const ORG = "00000000-0000-4000-8000-0000000000a1";
export const TEAM = "00000000-0000-4000-8000-0000000000b1";
export const PROFILE = "00000000-0000-4000-8000-0000000000c1";
export const TOKEN = "kit-test-token";
export { NO_REPLY_ADDRESS as NO_REPLY } from "./paths";

// ---- the stand-in -----------------------------------------------------------------------------

export interface StandinRequest {
  method: string;
  path: string;
  query: Array<[string, string]>;
  headers: Record<string, string>;
  body?: unknown;
}

export class Standin {
  private constructor(
    private readonly child: ChildProcess,
    readonly url: string,
  ) {}

  static async start(): Promise<Standin> {
    // One stand-in serves a whole test file, which on a loaded two-core machine can run for
    // minutes; the bound only has to end a stand-in whose test run died.
    const child = spawn(process.execPath, [STANDIN_MAIN, "--max-seconds", "1200"], {
      stdio: ["pipe", "pipe", "inherit"],
    });
    const lines = createInterface({ input: child.stdout! });
    const url = await new Promise<string>((resolve, reject) => {
      lines.once("line", resolve);
      child.once("exit", (code) => reject(new Error(`the stand-in exited (${code}) before it answered`)));
    });
    lines.close();
    return new Standin(child, url);
  }

  get tableBase(): string {
    return `${this.url}/api/v1/corvane-test`;
  }

  async control(method: string, path: string, body?: unknown): Promise<unknown> {
    const response = await fetch(`${this.url}/__standin/${path}`, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`control ${method} ${path} answered ${response.status}: ${text}`);
    return text === "" ? undefined : JSON.parse(text);
  }

  // A fresh world: one member of one team (and of `moreTeams` of the same organization) with a
  // token, and the given rows.
  async reset(rows: Record<string, unknown[]> = {}, moreTeams: string[] = []): Promise<void> {
    await this.control("POST", "reset");
    await this.control("POST", "seed", {
      users: [{ email: "member@kit.test", profile_id: PROFILE }],
      memberships: [TEAM, ...moreTeams].map((team_id) => ({ profile_id: PROFILE, organization_id: ORG, team_id, role: "member" })),
      tokens: [{ profile_id: PROFILE, access_token: TOKEN }],
      rows,
    });
  }

  async requests(pathGlob = "/api/v1/*"): Promise<StandinRequest[]> {
    return (await this.control("GET", `requests?path=${encodeURIComponent(pathGlob)}`)) as StandinRequest[];
  }

  stop(): void {
    this.child.stdin?.end();
    this.child.kill();
  }
}

// ---- the host -----------------------------------------------------------------------------------

export interface HostLog {
  level: string;
  text: string;
}

type Reply = { ok: unknown } | { error: { message: string; code: string | null; status: number } };
type Operation = (payload: Record<string, unknown>) => unknown;

export class HostError extends Error {
  constructor(
    message: string,
    readonly code: string | null = null,
    readonly status = 400,
  ) {
    super(message);
  }
}

// How long a table request may take: 30 s on a quiet machine, stretched by the browser flows'
// factor (CORVANE_TEST_TIME_SCALE, else the load per core, 1 to 4), as the stand-in answers
// slowly when every core runs the other suites beside it.
function answerSeconds(): number {
  const chosen = Number(process.env.CORVANE_TEST_TIME_SCALE);
  const factor = Number.isFinite(chosen) && chosen > 0 ? chosen : Math.min(4, Math.max(1, loadavg()[0] / Math.max(1, cpus().length)));
  return Math.round(30 * factor);
}

// Blocking table requests from the main thread: the request goes to a worker thread, the main
// thread waits on a shared signal, then takes the answer from the port.
class SyncFetcher {
  private readonly worker: Worker;
  private readonly port;

  constructor() {
    const { port1, port2 } = new MessageChannel();
    this.port = port1;
    this.worker = new Worker(new URL("./fetch-worker.mjs", import.meta.url), {
      workerData: { port: port2 },
      transferList: [port2],
    });
    this.worker.unref();
  }

  send(request: { url: string; method: string; headers: Record<string, string>; body: string | null }) {
    const signal = new Int32Array(new SharedArrayBuffer(4));
    this.worker.postMessage({ request, signal });
    const seconds = answerSeconds();
    if (Atomics.wait(signal, 0, 0, seconds * 1000) === "timed-out")
      throw new Error(`the stand-in did not answer in ${seconds} s`);
    const message = receiveMessageOnPort(this.port);
    if (message === undefined) throw new Error("no answer from the fetch worker");
    return message.message as { status?: number; contentRange?: string | null; body?: string; failure?: string };
  }

  close(): Promise<number> {
    return this.worker.terminate();
  }
}

function wallClock(payload: Record<string, unknown>): number[] {
  const zone = String(payload.zone ?? "");
  let format: Intl.DateTimeFormat;
  try {
    format = new Intl.DateTimeFormat("en-US", {
      timeZone: zone,
      hourCycle: "h23",
      year: "numeric",
      month: "numeric",
      day: "numeric",
      hour: "numeric",
      minute: "numeric",
      second: "numeric",
    });
  } catch {
    throw new HostError(`Invalid time zone specified: ${zone}`, "RangeError");
  }
  const parts = format.formatToParts(Math.trunc(Number(payload.at ?? 0)));
  const read = (type: string) => Number(parts.find((p) => p.type === type)?.value);
  return [read("year"), read("month"), read("day"), read("hour"), read("minute"), read("second")];
}

export class TestHost {
  readonly logs: HostLog[] = [];
  readonly calls: Array<{ op: string; payload: unknown }> = [];
  // Fakes for the AI and mail operations, by operation name; tests replace them.
  readonly operations = new Map<string, Operation>();
  private fetcher: SyncFetcher | null = null;

  constructor(private readonly standin?: Standin) {
    this.operations.set("log", (p) => {
      this.logs.push({ level: String(p.level), text: String(p.text) });
      return null;
    });
    this.operations.set("uuid", () => randomUUID());
    this.operations.set("tz", wallClock);
    this.operations.set("hash", (p) =>
      createHash(String(p.algorithm))
        .update(String(p.text ?? ""))
        .digest(p.encoding === "base64" ? "base64" : p.encoding === "base64url" ? "base64url" : "hex"),
    );
    this.operations.set("fetch", (p) => this.fetch(p));
  }

  // Warnings and errors, as the back end writes them (it drops "log" and "debug").
  get written(): string[] {
    return this.logs.filter((l) => l.level !== "log" && l.level !== "debug").map((l) => l.text);
  }

  private fetch(payload: Record<string, unknown>): unknown {
    const url = String(payload.url ?? "");
    if (this.standin === undefined || !url.startsWith(DATA_BASE + "/")) {
      throw new HostError("后台任务只能访问数据表接口");
    }
    this.fetcher ??= new SyncFetcher();
    const headers: Record<string, string> = { authorization: `Bearer ${TOKEN}`, "content-type": "application/json" };
    if (typeof payload.prefer === "string") headers.prefer = payload.prefer;
    const method = String(payload.method ?? "GET");
    const answer = this.fetcher.send({
      url: `${this.standin.tableBase}/${url.slice(DATA_BASE.length + 1)}`,
      method,
      headers,
      body: method === "GET" || typeof payload.body !== "string" ? null : payload.body,
    });
    if (answer.failure !== undefined) throw new HostError(`连不上 corvane 服务：${answer.failure}`, null, 502);
    return { status: answer.status, headers: { "content-range": answer.contentRange ?? null }, body: answer.body };
  }

  // The engine's `__host`: two texts in, one text out.
  readonly host = (op: string, text: string): string => {
    const payload = JSON.parse(text) as unknown;
    this.calls.push({ op, payload });
    const operation = this.operations.get(op);
    let reply: Reply;
    try {
      if (operation === undefined) throw new HostError(`桌面端没有 ${op}`);
      const value = operation((payload ?? {}) as Record<string, unknown>);
      reply = { ok: value === undefined ? null : value };
    } catch (error) {
      const e = error instanceof HostError ? error : new HostError(String(error));
      reply = { error: { message: e.message, code: e.code, status: e.status } };
    }
    return JSON.stringify(reply);
  };

  async close(): Promise<void> {
    await this.fetcher?.close();
    this.fetcher = null;
  }
}

// One stand-in for the test file, and a fresh host (with its own fetch worker) for each test.
export function useStandin(): { standin: Standin; host: TestHost } {
  const world = {} as { standin: Standin; host: TestHost };
  beforeAll(async () => {
    world.standin = await Standin.start();
  });
  afterAll(async () => {
    await world.host?.close();
    world.standin?.stop();
  });
  beforeEach(async () => {
    await world.host?.close();
    world.host = new TestHost(world.standin);
  });
  return world;
}

// ---- the bundle ---------------------------------------------------------------------------------

// A kit call's whole world: a fresh context with `__host` alone, the bundle, then any scripts
// (cases files) appended as the C++ tests append them.
export function loadKit(host: TestHost, options: { bundle?: "kit" | "test"; scripts?: string[] } = {}) {
  const context = vm.createContext({ __host: host.host });
  const file = options.bundle === "kit" ? KIT_BUNDLE : KIT_TEST_BUNDLE;
  new vm.Script(readFileSync(file, "utf8"), { filename: file }).runInContext(context);
  for (const name of options.scripts ?? []) {
    const path = CASES_DIR + name;
    new vm.Script(readFileSync(path, "utf8"), { filename: path }).runInContext(context);
  }
  return context as vm.Context & { kit: Record<string, any> };
}

export interface CaseResult {
  name: string;
  got: unknown;
  want: unknown;
}

// Runs one cases file's export in a fresh context of the given bundle.
export async function runCases(host: TestHost, file: string, exportName: string, bundle: "kit" | "test" = "kit") {
  const context = loadKit(host, { bundle, scripts: [file] });
  // Results cross from the context's realm: compare them as JSON.
  return JSON.parse(JSON.stringify(await context.kit[exportName]())) as CaseResult[];
}
