// The Node.js side of the claims benchmark: the same claims run by the kit bundle in node:vm,
// one fresh context per claim (as the desktop builds one engine per call), against the same
// gateway stand-in. The host answers "fetch" synchronously through the kit tests' fetch worker.
// Arguments: bundle path, table base, access token, fetch worker path, mail ids (JSON list).
// Prints {"ms", "results"}.
import { readFileSync } from "node:fs";
import { createHash, randomUUID } from "node:crypto";
import vm from "node:vm";
import { MessageChannel, Worker, receiveMessageOnPort } from "node:worker_threads";

const [bundlePath, tableBase, token, workerPath, idsJson] = process.argv.slice(2);
const code = readFileSync(bundlePath, "utf8");
const ids = JSON.parse(idsJson);
const DATA_BASE = "https://kit-db.invalid/db";

const { port1, port2 } = new MessageChannel();
const worker = new Worker(workerPath, { workerData: { port: port2 }, transferList: [port2] });
worker.unref();

function send(request) {
  const signal = new Int32Array(new SharedArrayBuffer(4));
  worker.postMessage({ request, signal });
  Atomics.wait(signal, 0, 0, 30_000);
  return receiveMessageOnPort(port1).message;
}

function wallClock({ zone, at }) {
  const parts = new Intl.DateTimeFormat("en-US", {
    timeZone: String(zone),
    hourCycle: "h23",
    year: "numeric",
    month: "numeric",
    day: "numeric",
    hour: "numeric",
    minute: "numeric",
    second: "numeric",
  }).formatToParts(Math.trunc(Number(at ?? 0)));
  const read = (type) => Number(parts.find((p) => p.type === type)?.value);
  return [read("year"), read("month"), read("day"), read("hour"), read("minute"), read("second")];
}

const operations = {
  log: () => null,
  uuid: () => randomUUID(),
  tz: wallClock,
  hash: (p) => createHash(String(p.algorithm)).update(String(p.text ?? "")).digest(p.encoding === "base64" ? "base64" : "hex"),
  fetch: (p) => {
    const method = String(p.method ?? "GET");
    const headers = { authorization: `Bearer ${token}`, "content-type": "application/json" };
    if (typeof p.prefer === "string") headers.prefer = p.prefer;
    const answer = send({
      url: `${tableBase}/${String(p.url).slice(DATA_BASE.length + 1)}`,
      method,
      headers,
      body: method === "GET" || typeof p.body !== "string" ? null : p.body,
    });
    return { status: answer.status, headers: { "content-range": answer.contentRange ?? null }, body: answer.body };
  },
};

const host = (op, text) => {
  try {
    const value = operations[op](JSON.parse(text) ?? {});
    return JSON.stringify({ ok: value === undefined ? null : value });
  } catch (error) {
    return JSON.stringify({ error: { message: String(error), code: null, status: 400 } });
  }
};

const start = process.hrtime.bigint();
const results = [];
for (const id of ids) {
  const context = vm.createContext({ __host: host });
  vm.runInContext(code, context);
  results.push(JSON.parse(JSON.stringify(await context.kit.claimEmail(id, {}))));
}
const ms = Number(process.hrtime.bigint() - start) / 1e6;
console.log(JSON.stringify({ ms, results }));
await worker.terminate();
