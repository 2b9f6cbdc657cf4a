// The page's requests: the list with its parameters, one mail's detail, a read mark. Replies are
// read as JSON; a reply that is not JSON counts as none.

import { type InboxReply } from "./listState";
import { type InboxView, listParams } from "./viewState";

export interface Answer<T> {
  status: number;
  body: (T & { error?: string }) | null;
}

export async function readJson<T>(response: Response): Promise<Answer<T>> {
  let body: (T & { error?: string }) | null = null;
  try {
    body = (await response.json()) as T & { error?: string };
  } catch {
    body = null;
  }
  return { status: response.status, body };
}

function viewPairs(view: InboxView, personal: boolean): [string, string][] {
  const pairs = listParams(view, personal);
  pairs.push(["tab", view.tab]);
  return pairs;
}

// The list request's query without its paging: what names the view whatever part of it is loaded.
export function viewQuery(view: InboxView, personal: boolean): string {
  return new URLSearchParams(viewPairs(view, personal)).toString();
}

export function listPath(
  view: InboxView,
  personal: boolean,
  offset: number,
  limit: number,
  focus: string | null,
): string {
  const pairs = viewPairs(view, personal);
  pairs.push(["limit", String(limit)], ["offset", String(offset)]);
  if (focus) pairs.push(["focus", focus]);
  return `/api/inbox?${new URLSearchParams(pairs).toString()}`;
}

export function exportPath(view: InboxView, personal: boolean): string {
  return `/api/inbox/export?${viewQuery(view, personal)}`;
}

export async function fetchList(path: string, signal: AbortSignal): Promise<Answer<InboxReply>> {
  return readJson<InboxReply>(await fetch(path, { signal }));
}

export async function fetchDetail<T>(id: string): Promise<Answer<T>> {
  return readJson<T>(await fetch(`/api/inbox/${encodeURIComponent(id)}`));
}

export async function sendReadMark(id: string, isRead: boolean): Promise<boolean> {
  try {
    const response = await fetch("/api/emails", {
      method: "PATCH",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ id, isRead }),
    });
    return response.ok;
  } catch {
    return false;
  }
}

export async function markAllRead(mailboxId: string): Promise<boolean> {
  try {
    const response = await fetch("/api/inbox/read-all", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(mailboxId ? { mailboxId } : {}),
    });
    return response.ok;
  } catch {
    return false;
  }
}
