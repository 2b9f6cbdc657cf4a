// The bin's requests. None of these paths belongs to a group of the page's response cache, so
// every read is fresh. Replies are read as JSON; a reply that is not JSON has the body null.

export interface Answer {
  status: number;
  body: Record<string, unknown> | null;
}

async function send(path: string, init?: RequestInit): Promise<Answer> {
  const response = await fetch(path, init);
  let body: Record<string, unknown> | null = null;
  try {
    const parsed = (await response.json()) as unknown;
    body =
      typeof parsed === "object" && parsed !== null && !Array.isArray(parsed)
        ? (parsed as Record<string, unknown>)
        : null;
  } catch {
    body = null;
  }
  return { status: response.status, body };
}

export const binListPath = "/api/emails/deleted";

export function fetchBinList(): Promise<Answer> {
  return send(binListPath);
}

export function fetchBinDetail(id: string): Promise<Answer> {
  return send(`${binListPath}/${encodeURIComponent(id)}`);
}

// A restore into the inbox, or with `moveTo` straight into a handling state.
export function postRestore(id: string, moveTo?: string): Promise<Answer> {
  const init: RequestInit = { method: "POST" };
  if (moveTo !== undefined) {
    init.headers = { "Content-Type": "application/json" };
    init.body = JSON.stringify({ moveTo });
  }
  return send(`/api/emails/${encodeURIComponent(id)}/restore`, init);
}

export function postPurge(id: string): Promise<Answer> {
  return send(`/api/emails/${encodeURIComponent(id)}/purge`, { method: "POST" });
}

// The text of a failed answer: its "error", else the fallback.
export function failureText(answer: Answer | null, fallback: string): string {
  const error = answer?.body?.error;
  return typeof error === "string" && error.trim() !== "" ? error : fallback;
}

export function succeeded(answer: Answer): boolean {
  return answer.status >= 200 && answer.status <= 299 && answer.body !== null && answer.body.success !== false;
}
