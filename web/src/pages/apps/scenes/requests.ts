// The scene requests of the apps page, through the page's fetch bridge; reading requests are sent
// with the cache mode "no-store". Each answer keeps the reply's error text for the place the
// action started.
import { type JsonReply, page_json_request, replyError } from "../../../bridge/jsonRequest";

export type Reply = { ok: true; data: Record<string, unknown> } | { ok: false; error: string };

const base = "/api/user-scenes";

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// A success must carry `field` (when named) to count as one.
function answer(reply: JsonReply, fallback: string, field?: string): Reply {
  if (!reply.ok || (field !== undefined && reply.data[field] === undefined)) {
    return { ok: false, error: replyError(reply, fallback) };
  }
  return { ok: true, data: reply.data };
}

export async function loadScenes(): Promise<Record<string, unknown>[]> {
  const reply = await page_json_request(base);
  const items = reply.ok ? reply.data.items : undefined;
  return Array.isArray(items) ? items.filter(isObject) : [];
}

export const sceneRequests = {
  read: async (id: string, fallback: string) => answer(await page_json_request(`${base}/${id}`), fallback, "item"),
  enable: async (id: string, enabled: boolean, fallback: string) =>
    answer(await page_json_request(`${base}/${id}/enable`, "PATCH", { enabled }), fallback),
  publish: async (id: string, fallback: string) =>
    answer(await page_json_request(`${base}/${id}/publish`, "POST"), fallback, "item"),
  takeDown: async (id: string, fallback: string) =>
    answer(await page_json_request(`${base}/${id}/take-down`, "POST"), fallback, "item"),
  follow: async (id: string, fallback: string) =>
    answer(await page_json_request(`${base}/${id}/follow`, "POST"), fallback, "item"),
  remove: async (id: string, fallback: string) => answer(await page_json_request(`${base}/${id}`, "DELETE"), fallback),
  create: async (body: unknown, fallback: string) => answer(await page_json_request(base, "POST", body), fallback, "item"),
  redraft: async (id: string, body: unknown, fallback: string) =>
    answer(await page_json_request(`${base}/${id}/redraft`, "POST", body), fallback, "item"),
  update: async (id: string, body: unknown, fallback: string) =>
    answer(await page_json_request(`${base}/${id}`, "PATCH", body), fallback, "item"),
  preview: async (id: string, definition: unknown, fallback: string) =>
    answer(await page_json_request(`${base}/${id}/preview`, "POST", { definition }), fallback),
  publishPreview: async (id: string, fallback: string) =>
    answer(await page_json_request(`${base}/${id}/publish-preview`), fallback, "summary"),
  samples: async (query: string, fallback: string) =>
    answer(await page_json_request(`${base}/samples${query}`), fallback, "items"),
  labels: async (fallback: string) => answer(await page_json_request("/api/email-labels"), fallback, "labels"),
  promptDraft: async (body: unknown, fallback: string) =>
    answer(await page_json_request(`${base}/prompt-draft`, "POST", body), fallback, "prompt"),
};
