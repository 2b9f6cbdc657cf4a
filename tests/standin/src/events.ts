// The change feed: a server-sent event stream per signed-in caller; tests push events through the
// control API.

import { checkAccessToken } from "./auth.js";
import { Exchange, sendJson } from "./http.js";
import { FeedStream, State } from "./state.js";
import { Json, isObject } from "./util.js";

const PING_MS = 15_000;

export function handleFeed(state: State, ex: Exchange): void {
  if (ex.method !== "GET") {
    sendJson(ex.res, 405, { message: `the change feed is read with GET, not ${ex.method}` });
    return;
  }
  const auth = checkAccessToken(state, ex.headers);
  if (!auth.ok) {
    sendJson(ex.res, 401, { code: "PGRST301", message: `access token ${auth.reason}` });
    return;
  }
  const { res } = ex;
  res.writeHead(200, {
    "Content-Type": "text/event-stream; charset=utf-8",
    "Cache-Control": "no-cache",
    Connection: "keep-alive",
  });
  res.write(": subscribed\n\n");
  const ping = setInterval(() => res.write(": ping\n\n"), PING_MS);
  const stream: FeedStream = {
    profileId: auth.actor.profileId,
    send: (chunk) => {
      res.write(chunk);
    },
    close: () => {
      clearInterval(ping);
      state.streams.delete(stream);
      res.end();
    },
  };
  state.streams.add(stream);
  res.on("close", () => {
    clearInterval(ping);
    state.streams.delete(stream);
  });
}

export interface PushedEvent {
  /** The "event:" field; left out when absent. */
  event?: string;
  id?: string;
  /** A text is sent as is (split into "data:" lines at line feeds); anything else as compact JSON. */
  data?: Json;
  /** Sent byte for byte instead of a formed event, for streams a client must survive. */
  raw?: string;
  /** The same for bytes a JSON text cannot carry (invalid UTF-8), given in base64. */
  raw_base64?: string;
  /** Only streams of this profile receive the event. */
  profile_id?: string;
}

export function formatEvent(event: PushedEvent): string | Buffer {
  if (event.raw_base64 !== undefined) return Buffer.from(event.raw_base64, "base64");
  if (event.raw !== undefined) return event.raw;
  let out = "";
  if (event.id !== undefined) out += `id: ${event.id}\n`;
  if (event.event !== undefined) out += `event: ${event.event}\n`;
  const data = typeof event.data === "string" ? event.data : JSON.stringify(event.data ?? null);
  for (const line of data.split("\n")) out += `data: ${line}\n`;
  return `${out}\n`;
}

/** Sends one event to every matching open stream; answers how many received it. */
export function pushEvent(state: State, input: unknown): number {
  if (!isObject(input)) throw new Error("an event must be a JSON object");
  for (const key of ["event", "id", "raw", "raw_base64", "profile_id"] as const) {
    if (input[key] !== undefined && typeof input[key] !== "string") throw new Error(`"${key}" must be a text`);
  }
  if (input.raw !== undefined && input.raw_base64 !== undefined) throw new Error('give "raw" or "raw_base64", not both');
  if (typeof input.raw_base64 === "string" && !/^[A-Za-z0-9+/]*={0,2}$/.test(input.raw_base64)) {
    throw new Error('"raw_base64" must be base64');
  }
  const event = input as PushedEvent;
  const text = formatEvent(event);
  let delivered = 0;
  for (const stream of state.streams) {
    if (event.profile_id !== undefined && stream.profileId !== event.profile_id) continue;
    stream.send(text);
    delivered++;
  }
  return delivered;
}

export function closeStreams(state: State): number {
  const streams = [...state.streams];
  for (const stream of streams) stream.close();
  return streams.length;
}
