// The dashboard's reading of its replies: the five requests of a load, which works each section
// shows under the stats filter, the order the keys walk, and which empty state applies.

export type StatsFilter = "none" | "overdue" | "dueSoon";
export type TeamScope = "me" | "unassigned" | "all";
export type SectionKey = "focus" | "upcoming" | "anytime";

export const sectionKeys: SectionKey[] = ["focus", "upcoming", "anytime"];
export const collapsedKeyPrefix = "workbench:collapsed:";
export const clockMs = 60_000;

// The keys every list request of one load carries after its own: the source (left out for all
// apps), the team scope in a team space, and the summaries read afterwards.
function extraKeys(app: string, scope: TeamScope | null): string {
  let keys = "";
  if (app !== "all") keys += `&app=${encodeURIComponent(app)}`;
  if (scope !== null) keys += `&owner=${scope}`;
  return `${keys}&summaries=later`;
}

export interface DashboardRequests {
  focus: string;
  upcoming: string;
  anytime: string;
  summary: string;
  recentDone: string;
}

// `scope` is null in a personal space.
export function dashboardRequests(app: string, scope: TeamScope | null): DashboardRequests {
  const extra = extraKeys(app, scope);
  return {
    focus: `/api/works?status=todo&due=focus&limit=20${extra}`,
    upcoming: `/api/works?status=todo&due=later&limit=8${extra}`,
    anytime: `/api/works?status=todo&due=none&limit=10${extra}`,
    summary: scope === null ? "/api/works/summary" : `/api/works/summary?owner=${scope}`,
    recentDone: `/api/works?status=done&limit=5${extra}`,
  };
}

// The distinct ids of the listed works, in list order, for the summaries request.
export function summaryIds(lists: { id: string }[][]): string[] {
  return [...new Set(lists.flat().map((work) => work.id))];
}

// Each listed work's summary replaced by the one the summaries reply holds for it.
export function withSummaries<T extends { id: string; summary?: string | null }>(
  works: T[],
  summaries: Record<string, unknown>,
): T[] {
  return works.map((work) => {
    const text = summaries[work.id];
    return typeof text === "string" ? { ...work, summary: text } : work;
  });
}

// "需要关注" under the stats filter: only the overdue works, or only those due soon.
export function filteredFocus<T extends { overdue?: boolean }>(focus: T[], stats: StatsFilter): T[] {
  if (stats === "overdue") return focus.filter((work) => work.overdue === true);
  if (stats === "dueSoon") return focus.filter((work) => work.overdue !== true);
  return focus;
}

// The stats filter hides the two later sections.
export function sectionShown(section: SectionKey, stats: StatsFilter): boolean {
  return section === "focus" || stats === "none";
}

// Week headings only when more than one week group holds works.
export function showWeekHeadings(groups: unknown[][]): boolean {
  return groups.filter((group) => group.length > 0).length > 1;
}

export type EmptyState = "noMailbox" | "noMailboxMember" | "filtered" | "nothingYet";

export function emptyState(input: {
  mailboxes: number | null;
  personal: boolean;
  canManage: boolean;
  stats: StatsFilter;
  app: string;
  scope: TeamScope | null;
}): EmptyState {
  if (input.mailboxes === 0) return input.personal || input.canManage ? "noMailbox" : "noMailboxMember";
  if (input.stats !== "none" || input.app !== "all" || (input.scope !== null && input.scope !== "all")) return "filtered";
  return "nothingYet";
}
