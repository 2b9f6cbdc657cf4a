import { ChevronDown, ChevronRight, RotateCcw } from "lucide-react";
import { useState } from "react";
import { Link } from "react-router-dom";
import type { Language } from "../../bridge/language";
import { localeOf } from "../../i18n/dates";
import type { TeamWorkContext } from "../works/teamContext";
import type { WorksTexts } from "../works/texts";
import type { WorkAction } from "../works/workActions";
import { SourceChoice } from "../works/WorksFilters";
import { type RowMenu, WorksRows } from "../works/WorksRows";
import {
  type AppOption,
  greeting_text,
  month_day,
  section_totals,
  type WeekBuckets,
  type WorkListDue,
  works_list_url,
  works_page_link,
} from "../works/workUtils";
import type { WorkItem } from "../works/workTypes";
import type { DashboardLists } from "./DashboardPage";
import {
  collapsedKeyPrefix,
  type EmptyState,
  type SectionKey,
  sectionShown,
  showWeekHeadings,
  type StatsFilter,
  type TeamScope,
} from "./dashboardState";

interface RowHandlers {
  texts: WorksTexts;
  team: TeamWorkContext | null;
  language: Language;
  now: number;
  cursor: string | null;
  openId: string | null;
  busy: string | null;
  mayAct: (work: WorkItem) => boolean;
  onOpen: (id: string) => void;
  onAct: (work: WorkItem, action: WorkAction) => void;
  onMenu: (menu: RowMenu) => void;
}

function Rows({ items, cards, label, ...handlers }: RowHandlers & { items: WorkItem[]; cards?: boolean; label: string }) {
  return (
    <WorksRows
      items={items}
      checking={false}
      checked={new Set()}
      onCheck={() => {}}
      cards={cards}
      label={label}
      {...handlers}
    />
  );
}

// One collapsible section: its title and total, its works, and the link to all of them when the
// total is more than what is shown. Collapsing is remembered per section.
function Section({
  id,
  title,
  total,
  shown,
  due,
  source,
  texts,
  children,
}: {
  id: SectionKey;
  title: string;
  total: number;
  shown: number;
  due: WorkListDue;
  source: string;
  texts: WorksTexts;
  children: React.ReactNode;
}) {
  const key = collapsedKeyPrefix + id;
  const [collapsed, setCollapsed] = useState(() => window.localStorage.getItem(key) === "1");
  const toggle = () => {
    if (collapsed) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, "1");
    setCollapsed(!collapsed);
  };
  return (
    <section aria-label={title} className="mb-6" data-testid={`section-${id}`}>
      <div className="mb-2 flex items-center gap-2">
        <button
          type="button"
          aria-expanded={!collapsed}
          aria-label={collapsed ? texts.list.expand(title) : texts.list.collapse(title)}
          className="rounded p-0.5 text-slate-500 hover:bg-slate-100"
          onClick={toggle}
        >
          {collapsed ? <ChevronRight className="size-4" /> : <ChevronDown className="size-4" />}
        </button>
        <h2 className="font-medium text-slate-800">{title}</h2>
        <span className="rounded-full bg-slate-100 px-2 text-xs text-slate-600" data-testid="section-total">
          {total}
        </span>
        <span className="flex-1" />
        {total > shown && (
          <Link to={works_page_link(due, source)} className="text-sm text-emerald-700 hover:underline">
            {texts.viewAllCount(total)}
          </Link>
        )}
      </div>
      {!collapsed && children}
    </section>
  );
}

function countOf(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

export function DashboardSections({
  lists,
  focusShown,
  weeks,
  stats,
  source,
  apps,
  scope,
  loading,
  error,
  empty,
  personal,
  noMailbox,
  userName,
  wide,
  onStats,
  onSource,
  onScope,
  onRetry,
  ...handlers
}: RowHandlers & {
  wide: boolean;
  lists: DashboardLists;
  focusShown: WorkItem[];
  weeks: WeekBuckets<WorkItem>;
  stats: StatsFilter;
  source: string;
  apps: AppOption[];
  scope: TeamScope | null;
  loading: boolean;
  error: string;
  empty: EmptyState | null;
  personal: boolean;
  noMailbox: boolean;
  userName: string | null;
  onStats: (stats: StatsFilter) => void;
  onSource: (source: string) => void;
  onScope: (scope: TeamScope) => void;
  onRetry: () => void;
}) {
  const { texts, language, now } = handlers;
  const summary = lists.summary;
  const totals = section_totals(summary, source, {
    focus: lists.focus.length,
    upcoming: lists.upcoming.length,
    anytime: lists.anytime.length,
  });
  // Under a stats filter the focus total is the summary's count of that kind (of the chosen app).
  const counted =
    source === "all" || !summary
      ? summary
      : ((summary.apps ?? []).find((entry) => (source === "generic" ? entry.appId === null : entry.appId === source)) ??
        null);
  const focusTotal =
    stats === "overdue" ? countOf(counted?.overdue) : stats === "dueSoon" ? countOf(counted?.dueSoon) : totals.focus;
  const statCounts = { todo: countOf(summary?.todo), overdue: countOf(summary?.overdue), dueSoon: countOf(summary?.dueSoon) };
  const hasCounts = statCounts.todo + statCounts.overdue + statCounts.dueSoon > 0;
  const scene = source === "all" ? undefined : (summary?.sceneSummaries ?? []).find((entry) => entry.appId === source);
  const date = new Intl.DateTimeFormat(localeOf(language), { month: "long", day: "numeric", weekday: "long" }).format(
    new Date(now),
  );
  const weekGroups: [string, WorkItem[]][] = [
    [texts.thisWeek, weeks.thisWeek],
    [texts.nextWeek, weeks.nextWeek],
    [texts.later, weeks.later],
  ];
  const headings = showWeekHeadings(weekGroups.map(([, items]) => items));
  const pill = (on: boolean) =>
    `rounded-md px-2.5 py-1 text-sm ${on ? "bg-emerald-600 text-white" : "text-slate-600 hover:bg-slate-100"}`;

  return (
    <div>
      <header className="mb-4">
        <p className="text-sm text-slate-500" data-testid="dashboard-greeting">
          {date} · {greeting_text(new Date(now).getHours(), userName, texts)}
        </p>
        <div className="mt-3 flex flex-wrap items-center gap-4">
          {scope !== null && (
            <div role="group" aria-label={texts.team.title} className="flex gap-1">
              {(["me", "unassigned", "all"] as const).map((value) => (
                <button key={value} type="button" aria-pressed={scope === value} className={pill(scope === value)} onClick={() => onScope(value)}>
                  {value === "me" ? texts.team.mine : value === "unassigned" ? texts.team.unassigned : texts.team.all}
                </button>
              ))}
            </div>
          )}
          {hasCounts && !noMailbox && (
            <div role="group" aria-label={texts.list.statsLabel} className="flex gap-1">
              {(
                [
                  ["none", texts.side.todo, statCounts.todo],
                  ["overdue", texts.side.overdue, statCounts.overdue],
                  ["dueSoon", texts.side.dueSoon, statCounts.dueSoon],
                ] as const
              ).map(([value, label, count]) => (
                <button key={value} type="button" aria-pressed={stats === value} className={pill(stats === value)} onClick={() => onStats(value)}>
                  {label} {count}
                </button>
              ))}
            </div>
          )}
          {apps.length > 2 && (
            <SourceChoice value={source} apps={apps} texts={texts} onChange={onSource} />
          )}
        </div>
      </header>

      {error !== "" && (
        <div role="alert" className="mb-4 flex items-center gap-3 rounded-lg bg-red-50 px-4 py-2 text-sm text-red-700">
          <span className="flex-1">{error}</span>
          <button type="button" className="rounded px-2 py-0.5 font-medium hover:bg-red-100" onClick={onRetry}>
            {texts.retry}
          </button>
        </div>
      )}

      {scene && (
        <p className="mb-4 rounded-lg bg-emerald-50 px-4 py-2 text-sm text-emerald-900" data-testid="scene-summary">
          <span className="font-medium">{scene.appName}</span> {scene.text}
        </p>
      )}

      {loading ? (
        <ul aria-label={texts.loading} aria-busy="true">
          {Array.from({ length: 5 }, (_, i) => (
            <li key={i} className="my-3 h-10 animate-pulse rounded-md bg-slate-100" />
          ))}
        </ul>
      ) : empty !== null ? (
        <EmptyPage kind={empty} personal={personal} texts={texts} />
      ) : (
        <>
          <Section id="focus" title={texts.focusTitle} total={focusTotal} shown={focusShown.length} due="focus" source={source} texts={texts}>
            <Rows items={focusShown} cards={wide} label={texts.focusTitle} {...handlers} />
          </Section>
          {sectionShown("upcoming", stats) && (
            <Section id="upcoming" title={texts.upcomingTitle} total={totals.upcoming} shown={lists.upcoming.length} due="later" source={source} texts={texts}>
              {weekGroups.map(([title, items]) =>
                items.length === 0 ? null : (
                  <div key={title}>
                    {headings && <h3 className="mb-1 mt-2 text-xs font-medium text-slate-500">{title}</h3>}
                    <Rows items={items} label={title} {...handlers} />
                  </div>
                ),
              )}
            </Section>
          )}
          {sectionShown("anytime", stats) && (
            <Section id="anytime" title={texts.anytimeTitle} total={totals.anytime} shown={lists.anytime.length} due="none" source={source} texts={texts}>
              <Rows items={lists.anytime} label={texts.anytimeTitle} {...handlers} />
            </Section>
          )}
        </>
      )}
      {!wide && (
        <p className="mt-4 text-sm text-slate-500">
          {texts.side.recentDone} ·{" "}
          <Link to={recentDoneLink(source, scope)} className="text-emerald-700 hover:underline">
            {texts.side.viewAll}
          </Link>
        </p>
      )}
    </div>
  );
}

function EmptyPage({ kind, personal, texts }: { kind: EmptyState; personal: boolean; texts: WorksTexts }) {
  const box = "flex flex-col items-center gap-2 py-16 text-center";
  if (kind === "noMailbox")
    return (
      <div className={box}>
        <h2 className="font-medium text-slate-800">{texts.empty.noMailboxTitle}</h2>
        <p className="text-sm text-slate-500">{texts.empty.noMailboxBody}</p>
        <Link to={personal ? "/mailboxes" : "/teams"} className="mt-2 rounded-md bg-emerald-600 px-3 py-1.5 text-sm text-white">
          {texts.empty.connectMailbox}
        </Link>
      </div>
    );
  if (kind === "noMailboxMember")
    return (
      <div className={box}>
        <p className="text-sm text-slate-500">{texts.empty.noMailboxMember}</p>
      </div>
    );
  if (kind === "filtered")
    return (
      <div className={box}>
        <p className="text-sm text-slate-500">{texts.list.empty}</p>
      </div>
    );
  return (
    <div className={box}>
      <h2 className="font-medium text-slate-800">{texts.empty.title}</h2>
      <p className="text-sm text-slate-500">{texts.empty.body}</p>
    </div>
  );
}

function recentDoneLink(source: string, scope: TeamScope | null): string {
  return `/works${works_list_url({ q: "", status: "done", due: "all", app: source }, null, scope)}`;
}

// The side panel: mails waiting for a decision, the counts, the apps' summaries and the works
// finished lately. On a narrow window only its top part shows, above the sections.
export function DashboardSide({
  texts,
  language,
  lists,
  source,
  scope,
  wide,
  mayAct,
  busy,
  onAct,
}: {
  texts: WorksTexts;
  language: Language;
  lists: DashboardLists;
  source: string;
  scope: TeamScope | null;
  wide: boolean;
  mayAct: (work: WorkItem) => boolean;
  busy: string | null;
  onAct: (work: WorkItem, action: WorkAction) => void;
}) {
  const summary = lists.summary;
  const triaging = countOf(summary?.triagingEmails);
  const counts: { label: string; value: number; due: WorkListDue; tone: string }[] = [
    { label: texts.side.todo, value: countOf(summary?.todo), due: "all", tone: "text-slate-800" },
    { label: texts.side.overdue, value: countOf(summary?.overdue), due: "focus", tone: countOf(summary?.overdue) > 0 ? "text-red-600" : "text-slate-800" },
    { label: texts.side.dueSoon, value: countOf(summary?.dueSoon), due: "focus", tone: countOf(summary?.dueSoon) > 0 ? "text-amber-600" : "text-slate-800" },
  ];
  return (
    <div className={wide ? "flex flex-col gap-5 p-5" : "mb-5 flex flex-col gap-4"}>
      {triaging > 0 && (
        <section aria-label={texts.side.triageTitle} className="rounded-xl bg-amber-50 p-4 text-sm">
          <h2 className="font-medium text-amber-900">{texts.side.triageTitle}</h2>
          <p className="mt-1 text-amber-800">{texts.side.triage(triaging)}</p>
          <Link to="/inbox?tab=triaging" className="mt-2 inline-block font-medium text-amber-900 underline">
            {texts.side.triageGo}
          </Link>
        </section>
      )}
      {/* A count too narrow for its label moves to the next row rather than breaking the label. */}
      <div className="flex flex-wrap gap-2" data-testid="side-counts">
        {counts.map((entry) => (
          <Link
            key={entry.label}
            to={works_page_link(entry.due, source)}
            className="min-w-fit flex-1 whitespace-nowrap rounded-lg bg-slate-50 px-3 py-2 hover:bg-slate-100"
          >
            <div className={`text-lg font-semibold ${entry.tone}`}>{entry.value}</div>
            <div className="text-xs text-slate-500">{entry.label}</div>
          </Link>
        ))}
      </div>
      {(summary?.sceneSummaries ?? []).map((entry) => (
        <p key={entry.appId} className="text-sm text-slate-600">
          <span className="font-medium text-slate-800">{entry.appName}</span> {entry.text}
        </p>
      ))}
      {wide && (
        <section aria-label={texts.side.recentDone}>
          <div className="mb-2 flex items-center">
            <h2 className="flex-1 text-sm font-medium text-slate-700">{texts.side.recentDone}</h2>
            <Link to={recentDoneLink(source, scope)} className="text-xs text-emerald-700 hover:underline">
              {texts.side.viewAll}
            </Link>
          </div>
          {lists.recentDone.length === 0 ? (
            <p className="text-sm text-slate-400">{texts.side.noRecent}</p>
          ) : (
            <ul className="flex flex-col gap-1">
              {lists.recentDone.map((work) => (
                <li key={work.id} className="flex items-center gap-2 text-sm">
                  <span className="min-w-0 flex-1 truncate text-slate-700">{work.title}</span>
                  <span className="text-xs text-slate-400">{month_day(work.closedAt, language)}</span>
                  {mayAct(work) && (
                    <button
                      type="button"
                      aria-label={texts.actions.reopen}
                      title={texts.actions.reopen}
                      disabled={busy === work.id}
                      className="rounded p-1 text-slate-400 hover:bg-slate-100 hover:text-slate-700"
                      onClick={() => onAct(work, "reopen")}
                    >
                      <RotateCcw className="size-3.5" />
                    </button>
                  )}
                </li>
              ))}
            </ul>
          )}
        </section>
      )}
    </div>
  );
}
