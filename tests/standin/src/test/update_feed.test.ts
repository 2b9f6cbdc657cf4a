// The update feed host's held download: the pieces up to `holdAfter` come at once, the rest only
// after the release, and a new mode holds again.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { request } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { type FeedHost, startFeedHost } from "../update_feed.js";

let dir: string;
let host: FeedHost;
let ca: Buffer;
const body = Buffer.from(Array.from({ length: 4000 }, (_, i) => i % 251));

function call(method: string, path: string, data?: unknown): Promise<{ status: number; text: string }> {
  return new Promise((done, failed) => {
    const sent = request(`${host.url}${path}`, { method, ca }, (answer) => {
      let text = "";
      answer.setEncoding("utf8");
      answer.on("data", (piece: string) => (text += piece));
      answer.on("end", () => done({ status: answer.statusCode ?? 0, text }));
    });
    sent.on("error", failed);
    sent.end(data === undefined ? undefined : JSON.stringify(data));
  });
}

// The file's download: `arrived(n)` waits for n of its bytes, `whole` ends with the body.
function download(path: string) {
  const pieces: Buffer[] = [];
  let count = 0;
  const waiters: { n: number; go: () => void }[] = [];
  const whole = new Promise<Buffer>((done, failed) => {
    const sent = request(`${host.url}${path}`, { ca }, (answer) => {
      answer.on("data", (piece: Buffer) => {
        pieces.push(piece);
        count += piece.length;
        for (const waiter of waiters.filter((w) => count >= w.n)) waiter.go();
      });
      answer.on("end", () => done(Buffer.concat(pieces)));
      answer.on("error", failed);
    });
    sent.on("error", failed);
    sent.end();
  });
  const arrived = (n: number) => new Promise<void>((go) => (count >= n ? go() : waiters.push({ n, go })));
  return { whole, arrived };
}

describe("the update feed host's held download", () => {
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "update-feed-test-"));
    const run = (args: string[]) => execFileSync("openssl", args, { cwd: dir, stdio: "ignore" });
    run(["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "1", "-subj", "/CN=feed test CA"]);
    run(["req", "-newkey", "rsa:2048", "-nodes", "-keyout", "host.key", "-out", "host.csr", "-subj", "/CN=127.0.0.1"]);
    writeFileSync(join(dir, "ext.cnf"), "subjectAltName=IP:127.0.0.1\n");
    run(["x509", "-req", "-in", "host.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out", "host.pem", "-days", "1", "-extfile", "ext.cnf"]);
    writeFileSync(join(dir, "pkg.bin"), body);
    ca = readFileSync(join(dir, "ca.pem"));
    host = await startFeedHost({ root: dir, cert: join(dir, "host.pem"), key: join(dir, "host.key"), maxSeconds: 60 });
  });
  after(async () => {
    await host.stop("test over");
    rmSync(dir, { recursive: true, force: true });
  });

  it("sends the pieces before the hold, the rest after the release, and holds again under a new mode", async () => {
    const mode = { chunkBytes: 1000, holdAfter: 2000 };
    assert.equal((await call("POST", "/__feed/mode", { path: "/pkg.bin", mode })).status, 200);
    for (let round = 0; round < 2; round++) {
      const held = download("/pkg.bin");
      await held.arrived(2000);
      // The answer counts the downloads it let go: this one was waiting at the hold.
      const released = await call("POST", "/__feed/release", { path: "/pkg.bin" });
      assert.deepEqual(JSON.parse(released.text), { released: 1 });
      assert.deepEqual(await held.whole, body);
      // Once released, the path is not held until its mode is set again.
      const free = download("/pkg.bin");
      assert.deepEqual(await free.whole, body);
      assert.equal((await call("POST", "/__feed/mode", { path: "/pkg.bin", mode })).status, 200);
    }
    assert.equal((await call("POST", "/__feed/mode", { path: "/pkg.bin", mode: { holdAfter: -1 } })).status, 400);
  });
});
