// The inbox view as the address bar and the list request carry it: tab, filter record, sort.
// Pure functions: the page keeps the state, these read it from and write it to query strings.

export const inboxTabs = ["todo", "triaging", "no_action", "done", "all"] as const;
export type InboxTab = (typeof inboxTabs)[number];
export const inboxReasons = ["suggested", "needs_human", "analyzing", "failed"] as const;
export type InboxReason = (typeof inboxReasons)[number];
export const namedRanges = ["3d", "7d", "30d", "180d", "year"] as const;
export type NamedRange = (typeof namedRanges)[number];
export type InboxSort = "received" | "deadline";

export interface InboxFilters {
  flow: string;
  level: string;
  owner: string;
  mailboxId: string;
  label: string;
  q: string;
  unread: boolean;
  from: string;
  to: string;
  range: NamedRange | "";
  failed: boolean;
  ids: string;
  reason: InboxReason | "";
}

export interface InboxView {
  tab: InboxTab;
  filters: InboxFilters;
  sort: InboxSort;
}

export const emptyFilters: InboxFilters = {
  flow: "",
  level: "",
  owner: "",
  mailboxId: "",
  label: "",
  q: "",
  unread: false,
  from: "",
  to: "",
  range: "",
  failed: false,
  ids: "",
  reason: "",
};

export const startView: InboxView = { tab: "todo", filters: emptyFilters, sort: "received" };

export function isTab(value: string | null): value is InboxTab {
  return value !== null && (inboxTabs as readonly string[]).includes(value);
}

// Only the digit layout: an impossible month still passes.
export function isDateText(value: string | null): value is string {
  return value !== null && /^\d{4}-\d{2}-\d{2}$/.test(value);
}

export function localDateText(day: Date): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${day.getFullYear()}-${pad(day.getMonth() + 1)}-${pad(day.getDate())}`;
}

// The dates of a named range, ending today (local time).
export function rangeDates(range: NamedRange, today: Date): { from: string; to: string } {
  const back = { "3d": 2, "7d": 6, "30d": 29, "180d": 179 } as const;
  const start =
    range === "year"
      ? new Date(today.getFullYear(), 0, 1)
      : new Date(today.getFullYear(), today.getMonth(), today.getDate() - back[range]);
  return { from: localDateText(start), to: localDateText(today) };
}

// Where the owner filter and the deadline sort take effect.
export function isWorkScoped(tab: InboxTab, filters: InboxFilters): boolean {
  return tab === "todo" || tab === "done" || tab === "all" || filters.q.trim() !== "" || filters.failed;
}

// The list parameters in their fixed order, each only when set.
export function listParams(view: InboxView, personal: boolean): [string, string][] {
  const { filters } = view;
  const scoped = isWorkScoped(view.tab, filters);
  const params: [string, string][] = [];
  const add = (key: string, value: string) => {
    if (value !== "") params.push([key, value]);
  };
  add("flow", filters.flow);
  add("level", filters.level);
  if (scoped && !personal) add("owner", filters.owner);
  add("mailboxId", filters.mailboxId);
  add("label", filters.label);
  add("from", filters.from);
  add("to", filters.to);
  if (filters.failed) add("filter", "failed");
  add("ids", filters.ids);
  add("reason", filters.reason);
  add("q", filters.q.trim());
  if (view.sort === "deadline" && scoped) add("sort", "deadline");
  return params;
}

export function queryText(pairs: [string, string][]): string {
  return new URLSearchParams(pairs).toString();
}

export interface AddressBarView {
  view: InboxView;
  // The address held view state (the automatic tab choice is then off).
  hasViewState: boolean;
  focus: string | null;
  resolved: boolean;
}

export function readAddressBar(search: string, today: Date): AddressBarView {
  const params = new URLSearchParams(search);
  const get = (key: string) => params.get(key);
  const filters: InboxFilters = { ...emptyFilters };
  let tab: InboxTab = "todo";
  let hasViewState = false;
  const rawTab = get("tab");
  if (rawTab === "mine") {
    filters.owner = "me";
    hasViewState = true;
  } else if (isTab(rawTab)) {
    tab = rawTab;
    hasViewState = true;
  }
  for (const key of ["owner", "level", "flow", "label", "q", "mailboxId", "ids"] as const) {
    const value = get(key);
    if (value !== null && value !== "") {
      filters[key] = value;
      hasViewState = true;
    }
  }
  const range = get("range");
  if (range !== null && (namedRanges as readonly string[]).includes(range)) {
    Object.assign(filters, rangeDates(range as NamedRange, today));
    filters.range = range as NamedRange;
    hasViewState = true;
  } else {
    for (const key of ["from", "to"] as const) {
      const value = get(key);
      if (isDateText(value)) {
        filters[key] = value;
        hasViewState = true;
      }
    }
  }
  if (get("filter") === "failed") {
    filters.failed = true;
    hasViewState = true;
  }
  const reason = get("reason");
  if (reason !== null && (inboxReasons as readonly string[]).includes(reason)) {
    filters.reason = reason as InboxReason;
    hasViewState = true;
  }
  let sort: InboxSort = "received";
  if (get("sort") === "deadline") {
    sort = "deadline";
    hasViewState = true;
  }
  const focus = get("focus") || get("email") || get("mail") || null;
  if (focus !== null) hasViewState = true;
  return { view: { tab, filters, sort }, hasViewState, focus, resolved: get("workspace") === "resolved" };
}

// The query string of a view: "tab", the filter keys ("range" in place of its dates), and
// "mail" while the detail is open over the list.
export function addressBarQuery(view: InboxView, openMail: string | null): string {
  const { filters } = view;
  const pairs: [string, string][] = [["tab", view.tab]];
  const add = (key: string, value: string) => {
    if (value !== "") pairs.push([key, value]);
  };
  add("flow", filters.flow);
  add("level", filters.level);
  add("owner", filters.owner);
  add("mailboxId", filters.mailboxId);
  add("label", filters.label);
  if (filters.range !== "") {
    add("range", filters.range);
  } else {
    add("from", filters.from);
    add("to", filters.to);
  }
  if (filters.failed) add("filter", "failed");
  add("ids", filters.ids);
  add("reason", filters.reason);
  add("q", filters.q.trim());
  if (view.sort === "deadline") add("sort", "deadline");
  if (openMail) add("mail", openMail);
  return queryText(pairs);
}

// What a tab change keeps: the search and the failed filter go; outside "todo", "done" and "all"
// the sort returns to "received" and level, flow and owner (unless "me") go; the reason stays
// only for "triaging".
export function changeTab(view: InboxView, tab: InboxTab): InboxView {
  const workTab = tab === "todo" || tab === "done" || tab === "all";
  const f = view.filters;
  return {
    tab,
    sort: workTab ? view.sort : "received",
    filters: {
      ...f,
      q: "",
      failed: false,
      owner: workTab || f.owner === "me" ? f.owner : "",
      level: workTab ? f.level : "",
      flow: workTab ? f.flow : "",
      reason: tab === "triaging" ? f.reason : "",
    },
  };
}

export function clearFilters(view: InboxView, onlyMine: boolean): InboxView {
  return { ...view, filters: { ...emptyFilters, owner: onlyMine ? "me" : "" } };
}

// Any filter other than only-mine.
export function hasFilters(filters: InboxFilters): boolean {
  return (
    (Object.keys(emptyFilters) as (keyof InboxFilters)[]).some(
      (key) => key !== "owner" && filters[key] !== emptyFilters[key],
    ) ||
    (filters.owner !== "" && filters.owner !== "me")
  );
}
