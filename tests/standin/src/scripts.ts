// Replies that tests script for named functions, AI workflows and stored procedures.

import { Exchange, sendJson, sendText } from "./http.js";
import { Script, ScriptedReply, State } from "./state.js";
import { Json, sleep } from "./util.js";

/**
 * Takes the reply scripted for a name: counted scripts first, oldest first, each used as many
 * times as it was given; then the newest sticky one, which stays.
 */
export function takeScript(state: State, target: Script["target"], name: string): ScriptedReply | undefined {
  const counted = state.scripts.find((s) => s.target === target && s.name === name && s.remaining !== null);
  if (counted !== undefined) {
    counted.remaining = counted.remaining! - 1;
    if (counted.remaining <= 0) state.scripts.splice(state.scripts.indexOf(counted), 1);
    return counted.reply;
  }
  const sticky = state.scripts.filter((s) => s.target === target && s.name === name && s.remaining === null);
  return sticky.length === 0 ? undefined : sticky[sticky.length - 1]!.reply;
}

export async function sendScripted(ex: Exchange, reply: ScriptedReply, defaultBody: Json): Promise<void> {
  if (reply.delayMs !== undefined && reply.delayMs > 0) await sleep(reply.delayMs);
  const status = reply.status ?? 200;
  if (reply.bodyText !== undefined) {
    sendText(ex.res, status, reply.bodyText, "application/json; charset=utf-8", reply.headers ?? {});
  } else {
    sendJson(ex.res, status, reply.body === undefined ? defaultBody : reply.body, reply.headers ?? {});
  }
}

/** Checks a scripted reply posted to the control API; answers the text of what is wrong, or undefined. */
export function scriptedReplyProblem(reply: unknown): string | undefined {
  if (typeof reply !== "object" || reply === null || Array.isArray(reply)) return "reply must be an object";
  const r = reply as Record<string, unknown>;
  if (r.status !== undefined && (!Number.isInteger(r.status) || (r.status as number) < 100 || (r.status as number) > 999)) {
    return "reply.status must be a whole number from 100 to 999";
  }
  if (r.headers !== undefined) {
    if (typeof r.headers !== "object" || r.headers === null || Array.isArray(r.headers)) return "reply.headers must be an object";
    for (const v of Object.values(r.headers)) if (typeof v !== "string") return "reply.headers values must be texts";
  }
  if (r.bodyText !== undefined && typeof r.bodyText !== "string") return "reply.bodyText must be a text";
  if (r.delayMs !== undefined && (typeof r.delayMs !== "number" || r.delayMs < 0)) return "reply.delayMs must be a non-negative number";
  return undefined;
}
