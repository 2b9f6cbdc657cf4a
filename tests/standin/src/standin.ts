// The stand-in server: one HTTP listener on 127.0.0.1 that serves the gateway's routes and the
// control API, with a bounded lifetime (seconds and requests).

import { IncomingMessage, Server, ServerResponse, createServer } from "node:http";
import { AddressInfo } from "node:net";
import { CONTROL_PREFIX, handleControl } from "./control.js";
import { handleFeed } from "./events.js";
import "./mail.js";
import "./labels.js";
import "./label_adjust.js";
import "./label_rules.js";
import "./alerts.js";
import "./mail_workflows.js";
import "./inbox.js";
import "./mailboxes.js";
import { applyFault, takeFault } from "./faults.js";
import { BodyTooLarge, Exchange, headerMap, readBody, sendJson } from "./http.js";
import { loadState, saveAfterChanges } from "./persist.js";
import { Settings, State } from "./state.js";
import { STORAGE_PREFIX, handleStorage } from "./storage.js";
import { handleTableRequest } from "./tables.js";
import { handleWorkflow } from "./workflows.js";
// Subsystem modules register their tables and named functions when imported. The works module
// comes before spaces: its fuller `work_events` is the definition that stays.
import "./works.js";
import "./worker_jobs.js";
import "./integrations.js";
import "./spaces.js";
import "./teams.js";
import "./guidance.js";
import "./feedback.js";
import "./notifications.js";
import "./scenes.js";
import "./attachments.js";
import "./screening.js";
import "./send.js";
import "./orl.js";
import "./local_ai.js";
import "./local_ai_extraction.js";
import "./local_ai_labels.js";
import "./local_ai_feedback.js";
import "./local_ai_vision.js";
import "./analytics.js";
import { PAY_PREFIX, handlePayPage } from "./billing.js";
import { Json } from "./util.js";

export const FEED_PATH = "/events/corvane-my-changes";

export interface StandinOptions {
  /** 0 (default): a free port chosen by the system. */
  port?: number;
  /** The project segment of the table and workflow bases (default "corvane-test"). */
  project?: string;
  /** The stand-in stops by itself after this many seconds (default 600). */
  maxSeconds?: number;
  /** The stand-in stops by itself after answering this many requests (default 100000). */
  maxRequests?: number;
  /** Called once when the stand-in has stopped, with the reason. */
  onStop?: (reason: string) => void;
  /**
   * Keeps the state in this folder (persist.ts): read at start, saved after every request that
   * may have changed it (every method but GET and HEAD) and at stop. Unset: nothing is kept.
   */
  stateDir?: string;
  /** Called with each sign-in code the stand-in issues. */
  onCodeSent?: (email: string, code: string) => void;
  /** Called with each invitation the stand-in makes or sends again, in place of its mail. */
  onInvitation?: (email: string, teamName: string) => void;
  /** Settings in place of the defaults from the start (a reset brings back the defaults). */
  settings?: Partial<Settings>;
}

export interface Standin {
  /** The base address, such as "http://127.0.0.1:43121" (no trailing slash). */
  url: string;
  tableBase: string;
  workflowBase: string;
  feedUrl: string;
  /** The address prefix of the signed storage addresses (ends with "/"). */
  storageBase: string;
  state: State;
  stop(reason?: string): Promise<void>;
  /** Resolves with the reason once the stand-in has stopped. */
  stopped: Promise<string>;
}

const BODY_LIMIT = 16 * 1024 * 1024;
const STORAGE_BODY_LIMIT = 60 * 1024 * 1024;
const RECORDED_BODY_LIMIT = 1024 * 1024;

export async function startStandin(options: StandinOptions = {}): Promise<Standin> {
  const project = options.project ?? "corvane-test";
  if (!/^[A-Za-z0-9_-]+$/.test(project)) throw new Error(`project must be ASCII letters, digits, "-" and "_": ${project}`);
  const maxSeconds = options.maxSeconds ?? 600;
  const maxRequests = options.maxRequests ?? 100_000;
  const state = new State(project);
  state.onCodeSent = options.onCodeSent;
  state.onInvitation = options.onInvitation;
  Object.assign(state.settings, options.settings ?? {});
  if (options.stateDir !== undefined) loadState(state, options.stateDir);
  const saver = options.stateDir === undefined ? undefined : saveAfterChanges(state, options.stateDir);
  const tablePrefix = `/api/v1/${project}/`;
  const workflowPrefix = `/workflow/${project}/`;
  const startedAt = Date.now();
  let handled = 0;
  let base = "";

  let stopReason: string | undefined;
  let resolveStopped!: (reason: string) => void;
  const stopped = new Promise<string>((resolve) => (resolveStopped = resolve));

  // The listener of the moment: a reset that moves to a new port (`moveToNewPort`) replaces it, and
  // whatever still reaches an earlier one is cut off, as if that stand-in had gone.
  let server: Server = createServer();

  function serveOn(listener: Server): void {
    listener.on("request", (req: IncomingMessage, res: ServerResponse) => {
      if (listener !== server) {
        req.socket.destroy();
        return;
      }
      take(req, res);
    });
    // Longer than any client keeps an idle connection, so that a reused connection is never one the
    // stand-in is closing at that moment.
    listener.keepAliveTimeout = 65_000;
    listener.headersTimeout = 70_000;
  }

  function listen(listener: Server, port: number): Promise<void> {
    return new Promise<void>((resolve, reject) => {
      listener.once("error", reject);
      listener.listen(port, "127.0.0.1", () => {
        listener.off("error", reject);
        resolve();
      });
    });
  }

  function addressOf(listener: Server): string {
    return `http://127.0.0.1:${(listener.address() as AddressInfo).port}`;
  }

  /**
   * A reset onto a port never used before: the state goes back to a fresh start, the old port stops
   * listening at once, and every connection to it closes once `answered` (the reset's own answer,
   * which travels on one of them) is sent. A client left over from before the reset then finds no
   * stand-in, as after a stop, instead of reaching the fresh world. Answers the new address.
   */
  async function moveToNewPort(answered: ServerResponse): Promise<string> {
    const next = createServer();
    serveOn(next);
    await listen(next, 0);
    const old = server;
    server = next;
    base = addressOf(next);
    state.reset();
    old.close();
    answered.once("finish", () => old.closeAllConnections());
    answered.once("close", () => old.closeAllConnections());
    return base;
  }

  function take(req: IncomingMessage, res: ServerResponse): void {
    handled += 1;
    if (handled > maxRequests || stopReason !== undefined) {
      req.socket.destroy();
      return;
    }
    if (handled === maxRequests) res.on("close", () => void stop("max-requests"));
    serve(req, res)
      .catch((err: unknown) => {
        // Where it failed, never the error's text: parser messages quote the body they choked on,
        // and bodies and headers carry tokens.
        const where = err instanceof Error ? (err.stack ?? "").split("\n")[1]?.trim() ?? "" : "";
        const name = err instanceof Error ? err.name : typeof err;
        process.stderr.write(`standin: internal error (${name}) on ${req.method} ${pathOf(req.url)} ${where}\n`);
        sendJson(res, 500, { message: "stand-in internal error" });
      })
      .finally(() => {
        if ((req.method !== "GET" && req.method !== "HEAD") || state.wroteOnRead) saver?.changed();
        state.wroteOnRead = false;
      });
  }
  serveOn(server);

  async function serve(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const arrived = performance.now();
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    const path = url.pathname;
    const method = (req.method ?? "GET").toUpperCase();
    let body: Buffer;
    try {
      body = await readBody(req, path.startsWith(STORAGE_PREFIX) ? STORAGE_BODY_LIMIT : BODY_LIMIT);
    } catch (err) {
      if (err instanceof BodyTooLarge) {
        sendJson(res, 413, { message: "request body too large" }, { Connection: "close" });
        return;
      }
      throw err;
    }
    const ex: Exchange = {
      req,
      res,
      method,
      path,
      pairs: [...url.searchParams],
      search: url.search,
      headers: headerMap(req),
      body,
      json: () => (body.length === 0 ? undefined : (JSON.parse(body.toString("utf8")) as Json)),
    };

    if (path.startsWith(CONTROL_PREFIX)) {
      await handleControl({ state, handledRequests: () => handled, startedAt, moveToNewPort }, ex);
      return;
    }

    const recorded = state.record({
      at: new Date().toISOString(),
      method,
      path,
      query: ex.pairs,
      search: url.search,
      headers: ex.headers,
      body: recordedBody(path, body),
      bodyBytes: body.length,
    });
    res.once("finish", () => {
      recorded.servedMs = performance.now() - arrived;
    });

    const fault = takeFault(state, method, path);
    if (fault !== undefined && (await applyFault(state, ex, fault))) return;

    if (path.startsWith(tablePrefix)) {
      await handleTableRequest(state, ex, path.slice(tablePrefix.length));
    } else if (path.startsWith(workflowPrefix)) {
      await handleWorkflow(state, ex, path.slice(workflowPrefix.length), base);
    } else if (path === FEED_PATH) {
      handleFeed(state, ex);
    } else if (path.startsWith(STORAGE_PREFIX)) {
      handleStorage(state, ex);
    } else if (path.startsWith(PAY_PREFIX)) {
      handlePayPage(state, ex);
    } else {
      sendJson(res, 404, { message: "no such route" });
    }
  }

  function recordedBody(path: string, body: Buffer): Json {
    if (body.length === 0) return null;
    if (path.startsWith(STORAGE_PREFIX)) return null; // uploads are read back as uploads
    if (body.length > RECORDED_BODY_LIMIT) return `(${body.length} bytes, not kept)`;
    const text = body.toString("utf8");
    try {
      return JSON.parse(text) as Json;
    } catch {
      return text;
    }
  }

  async function stop(reason = "stopped"): Promise<void> {
    if (stopReason !== undefined) {
      await stopped;
      return;
    }
    stopReason = reason;
    clearTimeout(lifetime);
    for (const stream of state.streams) stream.close();
    await new Promise<void>((resolve) => {
      server.close(() => resolve());
      server.closeAllConnections();
    });
    saver?.flush();
    options.onStop?.(reason);
    resolveStopped(reason);
  }

  await listen(server, options.port ?? 0);
  const lifetime = setTimeout(() => void stop("max-seconds"), maxSeconds * 1000);
  lifetime.unref();

  base = addressOf(server);
  return {
    url: base,
    tableBase: `${base}/api/v1/${project}`,
    workflowBase: `${base}/workflow/${project}`,
    feedUrl: `${base}${FEED_PATH}`,
    storageBase: `${base}${STORAGE_PREFIX}`,
    state,
    stop,
    stopped,
  };
}

function pathOf(url: string | undefined): string {
  return (url ?? "/").split("?")[0]!;
}
