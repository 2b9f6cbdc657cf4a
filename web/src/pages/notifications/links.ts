// Where a notification's link leads. Links come from rows other programs write, so only a path of
// the page's own origin is ever followed; a dashboard link with a "work" parameter first asks the
// back end which work and space it opens.

import { inAppPath } from "../../bridge/inAppPath";

export type LinkTarget = { kind: "path"; to: string } | { kind: "work"; workId: string };

// What following `link` means: nothing (null) for anything that is not an in-app path.
export function linkTarget(link: unknown): LinkTarget | null {
  const path = inAppPath(link);
  if (path === null) return null;
  if (path.path === "/dashboard") {
    const query = path.text.includes("?") ? path.text.slice(path.text.indexOf("?") + 1).split("#")[0]! : "";
    const workId = new URLSearchParams(query).get("work");
    if (workId !== null && workId !== "") return { kind: "work", workId };
  }
  return { kind: "path", to: path.text };
}

export function openWorkPath(workId: string): string {
  return `/api/open/work/${encodeURIComponent(workId)}`;
}

// The answer of the open-work request as far as it matters here: null when the request failed or
// answered with an error status.
export type OpenWorkAnswer = { workId?: unknown; switched?: unknown } | null;

export type LinkOutcome =
  // `markRead` false: the one path that leaves a clicked system notification unread.
  { kind: "navigate"; to: string; markRead: boolean } | { kind: "reload"; to: string };

// The work link as a works route: the current "/works" query (only while the page is on "/works")
// with "work" set to the id.
export function worksLink(workId: string, current: { pathname: string; search: string }): string {
  const query = new URLSearchParams(current.pathname === "/works" ? current.search : "");
  query.set("work", workId);
  return `/works?${query.toString()}`;
}

export function workLinkOutcome(
  workId: string,
  answer: OpenWorkAnswer,
  current: { pathname: string; search: string },
): LinkOutcome {
  if (answer === null) return { kind: "navigate", to: worksLink(workId, current), markRead: true };
  if (answer.workId === undefined || answer.workId === null || answer.workId === "") {
    return { kind: "navigate", to: "/dashboard", markRead: false };
  }
  if (answer.switched === true) return { kind: "reload", to: `/works?work=${encodeURIComponent(workId)}` };
  return { kind: "navigate", to: worksLink(workId, current), markRead: true };
}
