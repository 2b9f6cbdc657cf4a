// The update feed host of the updater tests: an HTTPS static server (node:https, none of the
// program's code) for one folder, with a certificate for 127.0.0.1 from a test CA. Control routes
// under /__feed/ script how a file is answered (status, 204, a delay, a stall, a drop mid-body,
// a hold mid-body until the test lets it go on, a wrong, missing or oversized Content-Length) and
// read back the requests it received with their X-Corvane-Version. Listens on 127.0.0.1 only, with a bounded lifetime.

import { readFile } from "node:fs/promises";
import { createServer, type Server } from "node:https";
import type { IncomingMessage, ServerResponse } from "node:http";
import type { Socket } from "node:net";
import { resolve, sep } from "node:path";

/** How one path is answered; every member optional. */
export interface FeedMode {
  /** Answer this status with an empty body instead of the file (204 included). */
  status?: number;
  /** Wait this long before answering. */
  delayMs?: number;
  /** Send the headers and this many body bytes, then nothing more (the client's time limit ends it). */
  stallAfter?: number;
  /** Send the headers and this many body bytes, then close the connection. */
  dropAfter?: number;
  /** "missing": no Content-Length (chunked); a number: announce that length; "wrong": one byte more than sent. */
  contentLength?: "missing" | "wrong" | number;
  /** Send the body in pieces of this size, this many ms apart (a slow download). */
  chunkBytes?: number;
  chunkDelayMs?: number;
  /**
   * Send the headers and the pieces up to this many bytes, then wait for POST /__feed/release of
   * the path before the rest: a download that is surely still under way while a test looks at it.
   */
  holdAfter?: number;
}

export interface FeedRequest {
  method: string;
  path: string;
  version: string | null;
}

export interface FeedHost {
  url: string;
  stop(reason: string): Promise<void>;
}

export interface FeedHostOptions {
  root: string;
  cert: string;
  key: string;
  maxSeconds: number;
  maxRequests?: number;
  onStop?: (reason: string) => void;
}

const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

function readBody(request: IncomingMessage, limit: number): Promise<string> {
  return new Promise((done, failed) => {
    let text = "";
    request.setEncoding("utf8");
    request.on("data", (piece: string) => {
      text += piece;
      if (text.length > limit) failed(new Error("body too long"));
    });
    request.on("end", () => done(text));
    request.on("error", failed);
  });
}

function json(response: ServerResponse, status: number, body: unknown): void {
  const text = JSON.stringify(body);
  response.writeHead(status, { "content-type": "application/json", "content-length": Buffer.byteLength(text) });
  response.end(text);
}

function checkMode(value: unknown): FeedMode {
  if (typeof value !== "object" || value === null || Array.isArray(value)) throw new Error("a mode is an object");
  const mode = value as Record<string, unknown>;
  const whole = (key: string, max: number) => {
    const v = mode[key];
    if (v !== undefined && (typeof v !== "number" || !Number.isInteger(v) || v < 0 || v > max)) {
      throw new Error(`${key} must be a whole number up to ${max}`);
    }
  };
  whole("status", 599);
  whole("delayMs", 600_000);
  whole("stallAfter", 2 ** 40);
  whole("dropAfter", 2 ** 40);
  whole("chunkBytes", 2 ** 30);
  whole("chunkDelayMs", 60_000);
  whole("holdAfter", 2 ** 40);
  const length = mode.contentLength;
  if (length !== undefined && length !== "missing" && length !== "wrong" && (typeof length !== "number" || length < 0)) {
    throw new Error('contentLength is "missing", "wrong" or a number');
  }
  return mode as FeedMode;
}

export async function startFeedHost(options: FeedHostOptions): Promise<FeedHost> {
  const root = resolve(options.root);
  const [cert, key] = await Promise.all([readFile(options.cert), readFile(options.key)]);
  const modes = new Map<string, FeedMode>();
  const requests: FeedRequest[] = [];
  const maxRequests = options.maxRequests ?? 10_000;
  const sockets = new Set<Socket>();
  let stopping = false;
  // The downloads held by `holdAfter`, by path, and the paths let go since their mode was set.
  const held = new Map<string, (() => void)[]>();
  const released = new Set<string>();
  const holdUntilReleased = (path: string) =>
    new Promise<void>((go) => held.set(path, [...(held.get(path) ?? []), go]));
  const release = (path: string) => {
    released.add(path);
    for (const go of held.get(path) ?? []) go();
    held.delete(path);
  };

  async function serveFile(request: IncomingMessage, response: ServerResponse, path: string): Promise<void> {
    const mode = modes.get(path) ?? {};
    if (mode.delayMs) await sleep(mode.delayMs);
    if (mode.status !== undefined) {
      response.writeHead(mode.status, { "content-length": 0 });
      response.end();
      return;
    }
    const file = resolve(root, "." + decodeURIComponent(path));
    if (file !== root && !file.startsWith(root + sep)) return json(response, 404, { error: "outside the folder" });
    let body: Buffer;
    try {
      body = await readFile(file);
    } catch {
      return json(response, 404, { error: "no such file" });
    }
    const headers: Record<string, string | number> = { "content-type": "application/octet-stream" };
    if (mode.contentLength === undefined) headers["content-length"] = body.length;
    else if (mode.contentLength === "wrong") headers["content-length"] = body.length + 1;
    else if (typeof mode.contentLength === "number") headers["content-length"] = mode.contentLength;
    response.writeHead(200, headers);
    if (request.method === "HEAD") return void response.end();
    const cut = mode.stallAfter ?? mode.dropAfter;
    const sent = cut === undefined ? body : body.subarray(0, cut);
    const piece = mode.chunkBytes ?? 1024 * 1024;
    for (let at = 0; at < sent.length; at += piece) {
      if (mode.holdAfter !== undefined && at >= mode.holdAfter && !released.has(path)) await holdUntilReleased(path);
      if (stopping) return;
      // Handed to the socket before the next piece, so a drop comes after what was sent.
      await new Promise((written) => response.write(sent.subarray(at, at + piece), written));
      if (mode.chunkDelayMs) await sleep(mode.chunkDelayMs);
    }
    if (mode.dropAfter !== undefined) return void response.socket?.destroy();
    if (mode.stallAfter !== undefined) return; // the client gives up; the socket goes at stop
    if (mode.contentLength === "wrong") return void response.socket?.destroy();
    response.end();
  }

  async function control(request: IncomingMessage, response: ServerResponse, path: string): Promise<void> {
    if (request.method === "GET" && path === "/__feed/requests") return json(response, 200, requests);
    if (request.method === "POST" && path === "/__feed/reset") {
      modes.clear();
      requests.length = 0;
      for (const path of [...held.keys()]) release(path);
      released.clear();
      return json(response, 200, {});
    }
    if (request.method === "POST" && path === "/__feed/mode") {
      const body = JSON.parse(await readBody(request, 64 * 1024)) as { path?: unknown; mode?: unknown };
      if (typeof body.path !== "string" || !body.path.startsWith("/")) throw new Error("path must begin with /");
      if (body.mode === null) modes.delete(body.path);
      else modes.set(body.path, checkMode(body.mode));
      released.delete(body.path);
      return json(response, 200, {});
    }
    if (request.method === "POST" && path === "/__feed/release") {
      const body = JSON.parse(await readBody(request, 64 * 1024)) as { path?: unknown };
      if (typeof body.path !== "string" || !body.path.startsWith("/")) throw new Error("path must begin with /");
      const waiting = held.get(body.path)?.length ?? 0;
      release(body.path);
      return json(response, 200, { released: waiting });
    }
    return json(response, 404, { error: "no such control route" });
  }

  const server: Server = createServer({ cert, key }, (request, response) => {
    const path = new URL(request.url ?? "/", "https://127.0.0.1").pathname;
    const handled = path.startsWith("/__feed/")
      ? control(request, response, path)
      : (() => {
          if (requests.length >= maxRequests) requests.shift();
          const version = request.headers["x-corvane-version"];
          requests.push({ method: request.method ?? "", path, version: typeof version === "string" ? version : null });
          return serveFile(request, response, path);
        })();
    handled.catch((error: unknown) => {
      if (!response.headersSent) json(response, 400, { error: error instanceof Error ? error.message : String(error) });
      else response.socket?.destroy();
    });
  });
  server.on("connection", (socket: Socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
  });
  await new Promise<void>((listening) => server.listen(0, "127.0.0.1", listening));
  const address = server.address();
  if (address === null || typeof address === "string") throw new Error("no address");

  const stop = async (reason: string) => {
    if (stopping) return;
    stopping = true;
    clearTimeout(lifetime);
    for (const path of [...held.keys()]) release(path);
    for (const socket of sockets) socket.destroy();
    await new Promise((closed) => server.close(closed));
    options.onStop?.(reason);
  };
  const lifetime = setTimeout(() => void stop("lifetime over"), options.maxSeconds * 1000);
  return { url: `https://127.0.0.1:${address.port}`, stop };
}
