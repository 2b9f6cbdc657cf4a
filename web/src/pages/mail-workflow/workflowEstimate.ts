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

// The mail's labels and their direct parents: what a workflow's label keys are matched against.
function reachableKeys(mail: MatchMail, parents: ParentMap): string[] {
  const keys: string[] = [];
  if (!Array.isArray(mail.labels)) return keys;
  for (const label of mail.labels) {
    if (typeof label !== "string") continue;
    keys.push(label);
    const parent = parents.get(label);
    if (parent !== undefined && parent !== null) keys.push(parent);
  }
  return keys;
}

// A test of whether a workflow's label keys cover a mail, given the mail's reachable keys.
function coverTest(labelKeys: unknown): (reachable: string[]) => boolean {
  const keys = new Set(texts(labelKeys));
  if (keys.size === 0) return () => false;
  return (reachable) => reachable.some((key) => keys.has(key));
}

// The label keys cover the mail: one of its labels, or that label's direct parent, is among them.
export function covers(labelKeys: unknown, mail: MatchMail, parents: ParentMap): boolean {
  return coverTest(labelKeys)(reachableKeys(mail, parents));
}

// The rules after the two first ones, which depend on the workflow: what the mail itself says.
function mailVerdict(mail: MatchMail): MatchResult {
  if (mail.pending === true) return { candidate: true, in: false, reason: "AI 还没判断完" };
  const action = mail.actionType;
  if (action === undefined || action === null || action === "") return { candidate: true, in: false, reason: "AI 还没给出处理判断" };
  if (action === "noise") return { candidate: true, in: false, reason: "AI 判断为无关信息" };
  if (action === "fyi") return { candidate: true, in: false, reason: "AI 判断只是通知，不需要人处理" };
  if (action === "reply_required" || action === "action_required") return { candidate: true, in: true, reason: "" };
  return { candidate: true, in: false, reason: "处理类型不进入工作流" };
}

// Whether `mailVerdict` lets a workflow take the mail, without building the verdict.
function mailTakenByAWorkflow(mail: MatchMail): boolean {
  return mail.pending !== true && (mail.actionType === "reply_required" || mail.actionType === "action_required");
}

function matchCovered(workflow: MatchWorkflow, covered: boolean, mail: MatchMail, earlier?: MatchWorkflow): MatchResult {
  if (workflow.enabled !== true) return { candidate: false, in: false, reason: "工作流已暂停" };
  if (!covered) return { candidate: false, in: false, reason: "类型未勾选" };
  if (earlier !== undefined) {
    return { candidate: true, in: false, reason: `交给已有工作流「${nameOf(earlier)}」`, lostToId: earlier.id, lostToName: earlier.name };
  }
  return mailVerdict(mail);
}

// Whether one workflow takes one mail; `earlier` is a workflow that takes it first.
export function matchMail(workflow: MatchWorkflow, mail: MatchMail, parents: ParentMap, earlier?: MatchWorkflow): MatchResult {
  return matchCovered(workflow, covers(workflow.labelKeys, mail, parents), mail, earlier);
}

// How ties of priority between an existing workflow and the one under study are settled.
// "name": the preview's rule, the name that collates first wins. "existing": a rule created now
// comes after every rule of its priority, so an existing one always takes the mail first.
export type TieRule = "name" | "existing";

function precedes(rival: MatchWorkflow, draft: MatchWorkflow, tie: TieRule): boolean {
  const mine = priorityOf(draft);
  const theirs = priorityOf(rival);
  if (theirs < mine) return true;
  if (theirs !== mine) return false;
  return tie === "existing" || zhCollator.compare(nameOf(rival), nameOf(draft)) < 0;
}

// The draft's match of every mail against the existing workflows that may take it first: the
// enabled ones other than the draft, by priority (ties by name for "name", else in the given
// order), of which the first that takes the mail and comes before the draft wins it.
function matcherFor(draft: MatchWorkflow, workflows: MatchWorkflow[], parents: ParentMap, tie: TieRule) {
  const rivals = workflows
    .map((workflow, index) => ({ workflow, index }))
    .filter(({ workflow }) => workflow.enabled === true && workflow.id !== draft.id)
    .sort((a, b) => {
      const byPriority = priorityOf(a.workflow) - priorityOf(b.workflow);
      if (byPriority !== 0 && !Number.isNaN(byPriority)) return byPriority;
      if (tie === "name") {
        const byName = zhCollator.compare(nameOf(a.workflow), nameOf(b.workflow));
        if (byName !== 0) return byName;
      }
      return a.index - b.index;
    })
    .filter(({ workflow }) => precedes(workflow, draft, tie))
    .map(({ workflow }) => workflow);
  // For each label key, the first rival in that order that holds it: the rival that wins a mail is
  // then the earliest one over the mail's reachable keys, found without trying every rival.
  const firstRival = new Map<string, number>();
  rivals.forEach((rival, index) => {
    for (const key of texts(rival.labelKeys)) if (!firstRival.has(key)) firstRival.set(key, index);
  });
  const draftKeys = new Set(texts(draft.labelKeys));
  const draftEnabled = draft.enabled === true;
  // The earliest rival holding one of the mail's reachable keys, or undefined.
  const winnerOf = (labels: unknown[]): MatchWorkflow | undefined => {
    let first = rivals.length;
    for (const label of labels) {
      if (typeof label !== "string") continue;
      const own = firstRival.get(label);
      if (own !== undefined && own < first) first = own;
      const parent = parents.get(label);
      const inherited = typeof parent === "string" ? firstRival.get(parent) : undefined;
      if (inherited !== undefined && inherited < first) first = inherited;
    }
    return rivals[first];
  };
  // Null for a mail the draft's label keys do not cover. Each mail's labels are walked in place:
  // no list of its reachable keys is built for the two thousand mails of a window.
  return (mail: MatchMail): MatchResult | null => {
    const labels = mail.labels;
    if (draftKeys.size === 0 || !Array.isArray(labels)) return null;
    let covered = false;
    for (const label of labels) {
      if (typeof label !== "string") continue;
      const parent = parents.get(label);
      if (draftKeys.has(label) || (typeof parent === "string" && draftKeys.has(parent))) {
        covered = true;
        break;
      }
    }
    if (!covered) return null;
    // A rival matters only for a mail the draft would take itself: enabled, and a mail a workflow
    // takes. For any other the search is not made.
    const winner = draftEnabled && mailTakenByAWorkflow(mail) ? winnerOf(labels) : undefined;
    return matchCovered(draft, true, mail, winner);
  };
}

// The draft's match of a mail given the existing workflows that may take it first.
export function matchAgainstExisting(
  draft: MatchWorkflow,
  mail: MatchMail,
  workflows: MatchWorkflow[],
  parents: ParentMap,
  tie: TieRule,
): MatchResult {
  return matcherFor(draft, workflows, parents, tie)(mail) ?? matchCovered(draft, false, mail);
}

function listOf<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value.filter(isObject) as T[]) : [];
}

// The suggestion's estimate: the mails the proposed rule would take, and the rules that take some
// of them first (the three with the most, ties in the order first met).
export function suggestionEstimate(matching: Json): WorkflowEstimate {
  const parents = parentMap(matching.catalog);
  const draft: MatchWorkflow = { id: "draft", enabled: true, ...(isObject(matching.draft) ? matching.draft : {}) };
  const match = matcherFor(draft, listOf<MatchWorkflow>(matching.workflows), parents, "existing");
  let taken = 0;
  const lost = new Map<string, number>();
  for (const mail of listOf<MatchMail>(matching.emails)) {
    const result = match(mail);
    if (result === null) continue;
    if (result.in) taken += 1;
    else if (result.lostToName !== undefined) {
      const name = typeof result.lostToName === "string" ? result.lostToName : "";
      lost.set(name, (lost.get(name) ?? 0) + 1);
    }
  }
  return { days: Number(matching.days), in: taken, lost: mostLost(lost) };
}

// The three rules that take the most, ties in the order first met. A function of its own: the
// engine then keeps the loop over the mails compiled when the ranking's code has to be redone.
function mostLost(lost: Map<string, number>): { name: string; count: number }[] {
  const ranked = [...lost.entries()].map(([name, count]) => ({ name, count }));
  ranked.sort((a, b) => b.count - a.count);
  return ranked.slice(0, 3);
}

// The preview's lists: the draft's candidate mails with whether it takes each and why.
export function previewLists(body: Json, matching: Json): Json {
  const parents = parentMap(matching.catalog);
  const draft: MatchWorkflow = isObject(matching.draft) ? matching.draft : {};
  const match = matcherFor(draft, listOf<MatchWorkflow>(matching.workflows), parents, "name");
  const all: Json[] = [];
  for (const mail of listOf<MatchMail>(matching.emails)) {
    const result = match(mail);
    if (result === null) continue;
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
