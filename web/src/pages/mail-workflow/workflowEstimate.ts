// The page's own count of what a mail workflow would take. The workflow routes answer with the raw
// matching material (the window, the workflow under study, the existing workflows, the recent mails
// and the catalogue); the bridge's presenter turns it into what the page shows: the list's members
// in Chinese name order, the preview's lists of mails with their reasons, and the suggestion's
// estimate. Pure: the same response always gives the same result.

type Json = Record<string, unknown>;

export interface MatchWorkflow {
  id?: unknown;
  name?: unknown;
  enabled?: unknown;
  priority?: unknown;
  labelKeys?: unknown;
}

export interface MatchMail {
  id?: unknown;
  labels?: unknown;
  actionType?: unknown;
  pending?: unknown;
  [key: string]: unknown;
}

export interface MatchResult {
  candidate: boolean;
  in: boolean;
  reason: string;
  lostToId?: unknown;
  lostToName?: unknown;
}

export interface WorkflowEstimate {
  days: number;
  in: number;
  lost: { name: string; count: number }[];
}

// One collator for every comparison of names.
const zhCollator = new Intl.Collator("zh-CN");

function isObject(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function texts(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}

function nameOf(workflow: MatchWorkflow): string {
  return typeof workflow.name === "string" ? workflow.name : "";
}

function priorityOf(workflow: MatchWorkflow): number {
  return Number(workflow.priority);
}

export type ParentMap = Map<string, string | null>;

export function parentMap(catalog: unknown): ParentMap {
  const parents: ParentMap = new Map();
  for (const entry of Array.isArray(catalog) ? catalog : []) {
    if (!isObject(entry) || typeof entry.key !== "string") continue;
    parents.set(entry.key, typeof entry.parentKey === "string" ? entry.parentKey : null);
  }
  return parents;
}

// The label keys cover the mail: one of its labels, or that label's direct parent, is among them.
export function covers(labelKeys: unknown, mail: MatchMail, parents: ParentMap): boolean {
  const keys = texts(labelKeys);
  if (keys.length === 0) return false;
  return texts(mail.labels).some((label) => {
    if (keys.includes(label)) return true;
    const parent = parents.get(label);
    return parent !== undefined && parent !== null && keys.includes(parent);
  });
}

// Whether one workflow takes one mail; `earlier` is a workflow that takes it first.
export function matchMail(workflow: MatchWorkflow, mail: MatchMail, parents: ParentMap, earlier?: MatchWorkflow): MatchResult {
  if (workflow.enabled !== true) return { candidate: false, in: false, reason: "工作流已暂停" };
  if (!covers(workflow.labelKeys, mail, parents)) return { candidate: false, in: false, reason: "类型未勾选" };
  if (earlier !== undefined) {
    return { candidate: true, in: false, reason: `交给已有工作流「${nameOf(earlier)}」`, lostToId: earlier.id, lostToName: earlier.name };
  }
  if (mail.pending === true) return { candidate: true, in: false, reason: "AI 还没判断完" };
  const action = mail.actionType;
  if (action === undefined || action === null || action === "") return { candidate: true, in: false, reason: "AI 还没给出处理判断" };
  if (action === "noise") return { candidate: true, in: false, reason: "AI 判断为无关信息" };
  if (action === "fyi") return { candidate: true, in: false, reason: "AI 判断只是通知，不需要人处理" };
  if (action === "reply_required" || action === "action_required") return { candidate: true, in: true, reason: "" };
  return { candidate: true, in: false, reason: "处理类型不进入工作流" };
}

// How ties of priority between an existing workflow and the one under study are settled.
// "name": the preview's rule, the name that collates first wins. "existing": a rule created now
// comes after every rule of its priority, so an existing one always takes the mail first.
export type TieRule = "name" | "existing";

// The existing workflows in the order they would try a mail before the one under study.
function rivalsOf(draft: MatchWorkflow, workflows: MatchWorkflow[], tie: TieRule): MatchWorkflow[] {
  const rivals = workflows.filter((w) => w.enabled === true && w.id !== draft.id);
  const sorted = rivals
    .map((workflow, index) => ({ workflow, index }))
    .sort((a, b) => {
      const byPriority = priorityOf(a.workflow) - priorityOf(b.workflow);
      if (byPriority !== 0 && !Number.isNaN(byPriority)) return byPriority;
      if (tie === "name") {
        const byName = zhCollator.compare(nameOf(a.workflow), nameOf(b.workflow));
        if (byName !== 0) return byName;
      }
      return a.index - b.index;
    });
  return sorted.map((s) => s.workflow);
}

function precedes(rival: MatchWorkflow, draft: MatchWorkflow, tie: TieRule): boolean {
  const mine = priorityOf(draft);
  const theirs = priorityOf(rival);
  if (theirs < mine) return true;
  if (theirs !== mine) return false;
  return tie === "existing" || zhCollator.compare(nameOf(rival), nameOf(draft)) < 0;
}

// The draft's match of a mail given the existing workflows that may take it first.
export function matchAgainstExisting(
  draft: MatchWorkflow,
  mail: MatchMail,
  rivals: MatchWorkflow[],
  parents: ParentMap,
  tie: TieRule,
): MatchResult {
  const winner = rivals.find((rival) => matchMail(rival, mail, parents).in && precedes(rival, draft, tie));
  return matchMail(draft, mail, parents, winner);
}

function listOf<T>(value: unknown): T[] {
  return Array.isArray(value) ? value.filter(isObject).map((v) => v as T) : [];
}

// The suggestion's estimate: the mails the proposed rule would take, and the rules that take some
// of them first (the three with the most, ties in the order first met).
export function suggestionEstimate(matching: Json): WorkflowEstimate {
  const parents = parentMap(matching.catalog);
  const draft: MatchWorkflow = { id: "draft", enabled: true, ...(isObject(matching.draft) ? matching.draft : {}) };
  const rivals = rivalsOf(draft, listOf<MatchWorkflow>(matching.workflows), "existing");
  let taken = 0;
  const lost = new Map<string, number>();
  for (const mail of listOf<MatchMail>(matching.emails)) {
    if (!covers(draft.labelKeys, mail, parents)) continue;
    const result = matchAgainstExisting(draft, mail, rivals, parents, "existing");
    if (result.in) taken += 1;
    else if (result.lostToName !== undefined) {
      const name = typeof result.lostToName === "string" ? result.lostToName : "";
      lost.set(name, (lost.get(name) ?? 0) + 1);
    }
  }
  const ranked = [...lost.entries()].map(([name, count]) => ({ name, count }));
  ranked.sort((a, b) => b.count - a.count);
  return { days: Number(matching.days), in: taken, lost: ranked.slice(0, 3) };
}

// The preview's lists: the draft's candidate mails with whether it takes each and why.
export function previewLists(body: Json, matching: Json): Json {
  const parents = parentMap(matching.catalog);
  const draft: MatchWorkflow = isObject(matching.draft) ? matching.draft : {};
  const rivals = rivalsOf(draft, listOf<MatchWorkflow>(matching.workflows), "name");
  const all: Json[] = [];
  for (const mail of listOf<MatchMail>(matching.emails)) {
    if (!covers(draft.labelKeys, mail, parents)) continue;
    const result = matchAgainstExisting(draft, mail, rivals, parents, "name");
    all.push({
      id: mail.id,
      subject: mail.subject,
      sender: mail.sender,
      receivedAt: mail.receivedAt,
      labels: mail.labels,
      actionType: mail.actionType,
      importance: mail.importance,
      summary: mail.summary,
      candidate: true,
      in: result.in,
      reason: result.reason,
      lostToName: result.lostToName === undefined ? null : result.lostToName,
    });
  }
  const taken = all.filter((entry) => entry.in === true);
  const out = all.filter((entry) => entry.in !== true);
  return { days: body.days, in: taken, out, all, stats: { in: taken.length, out: out.length, all: all.length } };
}

type Route = "list" | "suggest" | "preview";

function routeOf(path: string): Route | null {
  const routes: [string, Route][] = [
    ["/api/mail-workflows/suggest", "suggest"],
    ["/api/mail-workflows/preview", "preview"],
    ["/api/mail-workflows", "list"],
  ];
  for (const [prefix, route] of routes) {
    if (path === prefix || path.startsWith(`${prefix}?`)) return route;
  }
  return null;
}

function withoutMatching(body: Json): Json {
  const rest = { ...body };
  delete rest.matching;
  return rest;
}

// The new body of a workflow route's answer.
export function presentWorkflowBody(route: Route, body: Json, matching: Json): Json {
  if (route === "preview") return previewLists(body, matching);
  const rest = withoutMatching(body);
  if (route === "suggest") return { ...rest, estimate: suggestionEstimate(matching) };
  if (Array.isArray(rest.members)) {
    rest.members = [...rest.members].sort((a, b) =>
      zhCollator.compare(isObject(a) && typeof a.name === "string" ? a.name : "", isObject(b) && typeof b.name === "string" ? b.name : ""),
    );
  }
  return rest;
}

// The bridge's presenter of the workflow list, preview and suggestion. Any other answer, one that
// is not OK, or one without "matching" passes unchanged; a rewritten one keeps status, status
// text and headers.
export async function presentWorkflowEstimate(path: string, response: Response): Promise<Response> {
  if (!response.ok) return response;
  const route = routeOf(path);
  if (route === null) return response;
  let body: unknown;
  try {
    body = await response.clone().json();
  } catch {
    return response;
  }
  if (!isObject(body) || !body.matching || !isObject(body.matching)) return response;
  const headers = new Headers(response.headers);
  headers.delete("content-length");
  return new Response(JSON.stringify(presentWorkflowBody(route, body, body.matching)), {
    status: response.status,
    statusText: response.statusText,
    headers,
  });
}
