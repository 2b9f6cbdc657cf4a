// The page's JSON request to the local API. It calls the page's own `fetch`, so the fetch bridge,
// its reply cache and the presenters see every request as they see the page's others; the web
// view is asked not to store the reply. Nothing here throws.

export const networkFailedText = "网络连接失败，请稍后重试";

export interface JsonReply {
  // True for a status of 200 to 299.
  ok: boolean;
  // The reply's status; 0 when no reply arrived.
  status: number;
  // The body as a JSON object; {} when the body is not a JSON object.
  data: Record<string, unknown>;
}

// One answered request: its status and its body when that is a JSON object, else null. Null as a
// whole when no reply arrived (the request could not be made or the connection failed).
export interface RawReply {
  status: number;
  body: Record<string, unknown> | null;
}

export async function requestRaw(method: string, path: string, body?: unknown): Promise<RawReply | null> {
  let response: Response;
  try {
    response = await fetch(path, {
      method,
      cache: "no-store",
      ...(body === undefined ? {} : { headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) }),
    });
  } catch {
    return null;
  }
  let parsed: unknown = null;
  try {
    parsed = await response.json();
  } catch {
    parsed = null;
  }
  const object = typeof parsed === "object" && parsed !== null && !Array.isArray(parsed) ? parsed : null;
  return { status: response.status, body: object as Record<string, unknown> | null };
}

// `path` is a local API path ("/api/…"). A body, when given, goes as JSON.
export async function page_json_request(path: string, method = "GET", body?: unknown): Promise<JsonReply> {
  const reply = await requestRaw(method, path, body);
  if (reply === null) return { ok: false, status: 0, data: { error: networkFailedText } };
  return { ok: reply.status >= 200 && reply.status < 300, status: reply.status, data: reply.body ?? {} };
}

// The reply's "error" when it is a text that says something, else the fallback.
export function replyError(reply: JsonReply, fallback: string): string {
  const error = reply.data.error;
  return typeof error === "string" && error !== "" ? error : fallback;
}
