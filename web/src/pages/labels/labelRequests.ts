// The labels page's and widget's requests. Every request skips the browser's HTTP cache; a
// request that cannot reach the back end fails with the network text, a refusal with the reply's
// "error", else the caller's fallback. Nothing here throws.
import { type Catalogue, catalogueFromJson, labelFromJson, type ManagedLabel } from "./catalogue";
import { networkFailedText, type RawReply as Reply, requestRaw as request } from "./requestJson";
import { type WidgetLabel, widgetLabelFrom } from "./widget";

export type Outcome<T> = { ok: true; value: T } | { ok: false; error: string; status: number };

function refusal(reply: Reply | null, fallback: string): { ok: false; error: string; status: number } {
  if (reply === null) return { ok: false, error: networkFailedText, status: 0 };
  const error = reply.body?.error;
  return { ok: false, error: typeof error === "string" && error !== "" ? error : fallback, status: reply.status };
}

async function call<T>(
  method: string,
  path: string,
  body: unknown,
  fallback: string,
  read: (body: Record<string, unknown>) => T | null,
): Promise<Outcome<T>> {
  const reply = await request(method, path, body);
  if (reply === null || reply.status < 200 || reply.status >= 300 || reply.body === null) return refusal(reply, fallback);
  const value = read(reply.body);
  return value === null ? refusal(reply, fallback) : { ok: true, value };
}

export function loadCatalogue(fallback: string): Promise<Outcome<Catalogue>> {
  return call("GET", "/api/email-labels?manage=1", undefined, fallback, catalogueFromJson);
}

// Label key to number of mails; a missing key reads as 0.
export function loadCounts(fallback: string): Promise<Outcome<Record<string, number>>> {
  return call("GET", "/api/email-labels/stats?scope=all", undefined, fallback, (body) => {
    const counts: Record<string, number> = {};
    const given = body.counts;
    if (typeof given === "object" && given !== null) {
      for (const [key, value] of Object.entries(given)) if (typeof value === "number") counts[key] = value;
    }
    return counts;
  });
}

// How many workflows name each label key (each workflow once per key). A route that is not there
// yet, or any failure, counts as no workflows.
export async function loadWorkflowCounts(): Promise<Record<string, number>> {
  const reply = await request("GET", "/api/mail-workflows?view=labels");
  const counts: Record<string, number> = {};
  const workflows = reply?.status === 200 ? reply.body?.workflows : undefined;
  if (!Array.isArray(workflows)) return counts;
  for (const workflow of workflows) {
    const keys = (workflow as { labelKeys?: unknown } | null)?.labelKeys;
    if (!Array.isArray(keys)) continue;
    for (const key of new Set(keys.filter((k): k is string => typeof k === "string"))) {
      counts[key] = (counts[key] ?? 0) + 1;
    }
  }
  return counts;
}

// Whether a tidy job is going on; a route that is not there yet, or any failure, counts as none.
export async function tidyRunning(): Promise<boolean> {
  const reply = await request("GET", "/api/mail-tidy/current");
  if (reply?.status !== 200) return false;
  const job = reply.body?.job as { state?: unknown } | null | undefined;
  const state = typeof job?.state === "string" ? job.state : "";
  return state === "queued" || state === "running" || state === "paused";
}

export interface LabelMail {
  id: string;
  subject: string;
  sender: string | null;
  receivedAt: string | null;
  labels: string[];
}

export interface LabelMails {
  emails: LabelMail[];
  total: number;
}

export function loadLabelMails(key: string, fallback: string): Promise<Outcome<LabelMails>> {
  const query = new URLSearchParams({ key, days: "30", limit: "20" });
  return call("GET", `/api/email-labels/emails?${query.toString()}`, undefined, fallback, (body) => {
    if (!Array.isArray(body.emails)) return null;
    const emails = body.emails
      .filter((e): e is Record<string, unknown> => typeof e === "object" && e !== null && typeof e.id === "string")
      .map((e) => ({
        id: e.id as string,
        subject: typeof e.subject === "string" ? e.subject : "",
        sender: typeof e.sender === "string" ? e.sender : null,
        receivedAt: typeof e.receivedAt === "string" ? e.receivedAt : null,
        labels: Array.isArray(e.labels) ? e.labels.filter((l): l is string => typeof l === "string") : [],
      }));
    return { emails, total: typeof body.total === "number" ? body.total : emails.length };
  });
}

function savedLabel(body: Record<string, unknown>): ManagedLabel | null {
  return labelFromJson(body.label);
}

export function createLabel(fields: Record<string, unknown>, fallback: string): Promise<Outcome<ManagedLabel>> {
  return call("POST", "/api/email-labels", fields, fallback, savedLabel);
}

export function updateLabel(
  key: string,
  fields: Record<string, unknown>,
  fallback: string,
): Promise<Outcome<ManagedLabel>> {
  return call("PATCH", "/api/email-labels", { key, ...fields }, fallback, savedLabel);
}

export interface Affected {
  emails: number;
  alerts: number;
  rules: number;
  suggestions: number;
  workflows: number;
}

function affectedOf(body: Record<string, unknown>): Affected {
  const given = (typeof body.affected === "object" && body.affected !== null ? body.affected : {}) as Record<
    string,
    unknown
  >;
  const count = (name: string) => (typeof given[name] === "number" ? (given[name] as number) : 0);
  return {
    emails: count("emails"),
    alerts: count("alerts"),
    rules: count("rules"),
    suggestions: count("suggestions"),
    workflows: count("workflows"),
  };
}

export interface MergeAnswer {
  affected: Affected;
  visibilityWarning: string | null;
}

export function mergeLabels(
  source: string,
  target: string,
  dryRun: boolean,
  fallback: string,
): Promise<Outcome<MergeAnswer>> {
  return call("POST", "/api/email-labels/merge", { source, target, dryRun }, fallback, (body) => ({
    affected: affectedOf(body),
    visibilityWarning: typeof body.visibilityWarning === "string" ? body.visibilityWarning : null,
  }));
}

export function previewDelete(key: string, fallback: string): Promise<Outcome<Affected>> {
  return call("DELETE", "/api/email-labels", { key, dryRun: true }, fallback, affectedOf);
}

// A label that is already gone (404) counts as deleted.
export async function deleteLabel(key: string, fallback: string): Promise<Outcome<true>> {
  const reply = await request("DELETE", "/api/email-labels", { key });
  if (reply !== null && (reply.status === 404 || (reply.status >= 200 && reply.status < 300))) {
    return { ok: true, value: true };
  }
  return refusal(reply, fallback);
}

// Sets one mail's labels; answers the keys the server resolved.
export function setMailLabels(
  id: string,
  labels: string[],
  instruction: string | undefined,
  fallback: string,
): Promise<Outcome<string[]>> {
  const body = instruction === undefined ? { labels } : { labels, instruction };
  return call("PATCH", `/api/emails/${encodeURIComponent(id)}/labels`, body, fallback, (reply) =>
    Array.isArray(reply.labels) ? reply.labels.filter((l): l is string => typeof l === "string") : labels,
  );
}

// The picking list: the labels the caller may see, in their short form.
export function loadPickingList(fallback: string): Promise<Outcome<WidgetLabel[]>> {
  return call("GET", "/api/email-labels", undefined, fallback, (body) =>
    Array.isArray(body.labels)
      ? body.labels.map(widgetLabelFrom).filter((label): label is WidgetLabel => label !== null)
      : null,
  );
}

// A label made from the labels widget: its name and place only.
export function createPickedLabel(name: string, parentKey: string | null, fallback: string): Promise<Outcome<ManagedLabel>> {
  return createLabel({ name, parentKey }, fallback);
}
