import { Paperclip } from "lucide-react";
import { memo, useEffect, useLayoutEffect, useRef, useState } from "react";
import { localeShortDateTime } from "../../i18n/dates";
import type { Language } from "../../bridge/language";
import { useLanguage } from "../../i18n/LanguageProvider";
import type { InboxTexts } from "./texts";
import { groupKey, type InboxItem } from "./listState";

export const rowHeight = 84;
const windowed = 60;
const overscan = 8;
const nearEnd = 240;

export interface ListRow {
  item: InboxItem;
  child: boolean;
}

// The rows of the visible items, with the related mails of expanded groups under their head.
export function listRows(items: InboxItem[], expanded: ReadonlySet<string>): ListRow[] {
  const rows: ListRow[] = [];
  for (const item of items) {
    rows.push({ item, child: false });
    const key = groupKey(item);
    if (key !== "" && expanded.has(key))
      for (const related of item.relatedEmails ?? []) rows.push({ item: related, child: true });
  }
  return rows;
}

function groupSize(item: InboxItem): number {
  return (
    item.workflow?.emailCount ??
    item.mailWorkflow?.emailCount ??
    item.work?.emailCount ??
    item.conversation?.emailCount ??
    1
  );
}

// The row's colour follows the mail's importance: a coloured edge, strongest for urgent.
const importanceEdge: Record<string, string> = {
  urgent: "border-l-4 border-l-rose-500",
  high: "border-l-4 border-l-amber-400",
  medium: "border-l-2 border-l-sky-300",
  low: "border-l-2 border-l-slate-200",
};

// The list's callbacks as the rows call them: one object for the list's lifetime, reading the
// props of the list's latest render, so a new callback from the page re-renders no row.
interface RowHandlers {
  select: (id: string) => void;
  tick: (id: string, range: boolean) => void;
  toggleGroup: (key: string) => void;
}

// One row. A row renders again only when what it shows changed: a step of the selection redraws
// the row it leaves and the row it reaches, not every row in view.
const InboxRow = memo(function InboxRow({
  item,
  child,
  top,
  selected,
  tabStop,
  groupOpen,
  ticked,
  tickable,
  tickLabel,
  texts,
  language,
  manyMailboxes,
  rowAction,
  handlers,
}: {
  item: InboxItem;
  child: boolean;
  top: number;
  selected: boolean;
  tabStop: boolean;
  groupOpen: boolean;
  ticked: boolean;
  tickable: boolean;
  tickLabel: string;
  texts: InboxTexts;
  language: Language;
  manyMailboxes: boolean;
  rowAction?: (item: InboxItem) => React.ReactNode;
  handlers: RowHandlers;
}) {
  const key = groupKey(item);
  const size = groupSize(item);
  return (
    <div
      role="row"
      data-mail-id={item.id}
      aria-selected={selected}
      tabIndex={tabStop ? 0 : -1}
      onClick={() => handlers.select(item.id)}
      onKeyDown={(event) => {
        if (event.target !== event.currentTarget || (event.key !== "Enter" && event.key !== " ")) return;
        event.preventDefault();
        handlers.select(item.id);
      }}
      style={{ position: "absolute", top, left: 0, right: 0, height: rowHeight }}
      className={`cursor-pointer border-b border-slate-100 px-3 py-2 text-sm ${child ? "pl-8" : ""} ${
        selected ? "bg-emerald-50" : "hover:bg-slate-50"
      } ${importanceEdge[item.importance ?? ""] ?? "border-l-2 border-l-transparent"}`}
      data-importance={item.importance || undefined}
    >
      <div role="gridcell">
        <div className="flex items-center gap-2">
          {tickable && (
            <input
              type="checkbox"
              aria-label={`${tickLabel} ${item.subject || ""}`.trim()}
              data-testid="row-tick"
              checked={ticked}
              tabIndex={-1}
              onClick={(event) => {
                event.stopPropagation();
                handlers.tick(item.id, event.shiftKey);
              }}
              onChange={() => {}}
              className="shrink-0"
            />
          )}
          {!item.isRead && (
            <span
              role="img"
              aria-label={texts.unread}
              data-testid="unread-dot"
              className="size-2 shrink-0 rounded-full bg-emerald-500"
            />
          )}
          <span className={`truncate ${item.isRead ? "" : "font-semibold"}`}>{item.subject || "—"}</span>
          {item.hasAttachments && <Paperclip className="size-3.5 shrink-0 text-slate-400" />}
          <span className="ml-auto shrink-0 text-xs text-slate-500">{localeShortDateTime(item.receivedAt, language)}</span>
        </div>
        <p className="truncate text-xs text-slate-500">
          {item.ai?.summary || item.bodyPreview || (child ? texts.relatedMail : texts.noPreview)}
        </p>
        <div className="flex items-center gap-2 text-xs text-slate-500">
          <span className="truncate">{item.senderName || item.senderAddress}</span>
          {rowAction?.(item)}
          {manyMailboxes && item.mailboxEmail && <span className="truncate">{texts.toMailbox(item.mailboxEmail)}</span>}
          {!child && key !== "" && size > 1 && (
            <button
              type="button"
              className="ml-auto rounded border border-slate-200 px-1.5 text-slate-600 hover:bg-slate-100"
              tabIndex={-1}
              aria-expanded={groupOpen}
              onClick={(event) => {
                event.stopPropagation();
                handlers.toggleGroup(key);
              }}
            >
              {texts.groupCount(size)}
            </button>
          )}
        </div>
      </div>
    </div>
  );
});

// The mail list: every row while there are at most 60, else only those in view. The next page is
// asked for when the end comes within 240 px.
export function InboxList({
  rows,
  texts,
  selected,
  expanded,
  manyMailboxes,
  loading,
  hasMore,
  remaining,
  scrollTo,
  onPointerOver,
  onSelect,
  onToggleGroup,
  onMore,
  empty,
  ticked,
  onTick,
  tickLabel = "",
  rowAction,
}: {
  rows: ListRow[];
  texts: InboxTexts;
  selected: string;
  expanded: ReadonlySet<string>;
  manyMailboxes: boolean;
  loading: boolean;
  hasMore: boolean;
  remaining: number;
  scrollTo: { id: string; seq: number } | null;
  // Told when the pointer comes over the list and when it leaves it.
  onPointerOver?: (over: boolean) => void;
  onSelect: (id: string) => void;
  onToggleGroup: (key: string) => void;
  onMore: () => void;
  empty: React.ReactNode;
  // Batch selection: the ticked ids and the tick of one row (with shift held for a range).
  ticked?: ReadonlySet<string>;
  onTick?: (id: string, range: boolean) => void;
  tickLabel?: string;
  // A quick action shown on a row (the confirm of an AI suggestion).
  rowAction?: (item: InboxItem) => React.ReactNode;
}) {
  const { language } = useLanguage();
  const box = useRef<HTMLDivElement>(null);
  const latest = useRef({ onSelect, onTick, onToggleGroup });
  latest.current = { onSelect, onTick, onToggleGroup };
  const [handlers] = useState<RowHandlers>(() => ({
    select: (id) => latest.current.onSelect(id),
    tick: (id, range) => latest.current.onTick?.(id, range),
    toggleGroup: (key) => latest.current.onToggleGroup(key),
  }));
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(800);

  useEffect(() => {
    const element = box.current;
    if (!element) return;
    setHeight(element.clientHeight || 800);
    const observer =
      typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => setHeight(element.clientHeight || 800));
    observer?.observe(element);
    return () => observer?.disconnect();
  }, []);

  // The focus follows the selection while it is in the list, so the arrows move it row by row.
  useEffect(() => {
    const element = box.current;
    if (!element || !element.contains(document.activeElement) || selected === "") return;
    const row = [...element.querySelectorAll<HTMLElement>('[role="row"]')].find((r) => r.dataset.mailId === selected);
    if (row && row !== document.activeElement) row.focus({ preventScroll: true });
  }, [selected, scrollTop]);

  useEffect(() => {
    if (!scrollTo || !box.current) return;
    const at = rows.findIndex((row) => row.item.id === scrollTo.id);
    if (at < 0) return;
    const top = at * rowHeight;
    const element = box.current;
    if (top < element.scrollTop) element.scrollTop = top;
    else if (top + rowHeight > element.scrollTop + element.clientHeight)
      element.scrollTop = top + rowHeight - element.clientHeight;
    setScrollTop(element.scrollTop);
  }, [scrollTo]);

  // Nothing moves under the pointer: while it is over the list, a reload that adds mails above the
  // row it points at (a new mail at the top) or takes some away scrolls by the same number of
  // rows, so that row stays where the person is about to click. The rows are placed by their
  // index, so the shift is the change of that row's index. A list too short to scroll that far
  // gets room below its rows (`reserve`), given back once the person scrolls to the top, where
  // the new mail is. (The browser's own scroll anchoring is off for the list: it would not see
  // these absolutely placed rows, or shift them twice.)
  const pointerY = useRef<number | null>(null);
  const shownRows = useRef<ListRow[]>(rows);
  const grid = useRef<HTMLDivElement>(null);
  const [reserve, setReserve] = useState(0);
  useLayoutEffect(() => {
    const before = shownRows.current;
    shownRows.current = rows;
    const element = box.current;
    if (!element || pointerY.current === null || before === rows) return;
    const offset = pointerY.current - element.getBoundingClientRect().top + element.scrollTop;
    const under = before[Math.floor(offset / rowHeight)];
    if (!under) return;
    const now = rows.findIndex((row) => row.item.id === under.item.id && row.child === under.child);
    if (now < 0) return;
    const shift = (now - before.indexOf(under)) * rowHeight;
    if (shift === 0) return;
    const top = Math.max(0, element.scrollTop + shift);
    const room = top + element.clientHeight;
    if (grid.current && room > rows.length * rowHeight) {
      grid.current.style.minHeight = `${room}px`;
      setReserve(room);
    }
    element.scrollTop = top;
    setScrollTop(element.scrollTop);
  }, [rows]);

  // A list that empties or goes away takes the pointer off it as well.
  const noRows = rows.length === 0;
  useEffect(() => {
    const off = () => {
      if (pointerY.current === null) return;
      pointerY.current = null;
      onPointerOver?.(false);
    };
    if (noRows) off();
    return off;
  }, [noRows]);

  // A scroll to the end while a load runs is kept and answered once that load has ended: at the
  // end of the list no further scroll event comes.
  const wanted = useRef(false);
  const atEnd = (element: HTMLDivElement) =>
    element.scrollTop + element.clientHeight >= element.scrollHeight - nearEnd;
  const onScroll = () => {
    const element = box.current;
    if (!element) return;
    setScrollTop(element.scrollTop);
    if (reserve > 0 && element.scrollTop === 0) setReserve(0);
    if (!hasMore || !atEnd(element)) return;
    if (loading) wanted.current = true;
    else onMore();
  };
  useEffect(() => {
    if (loading || !wanted.current) return;
    wanted.current = false;
    const element = box.current;
    if (hasMore && element && atEnd(element)) onMore();
  }, [loading]);

  if (rows.length === 0) {
    return (
      <div className="flex flex-1 items-center justify-center p-6 text-sm text-slate-500">
        {loading ? texts.loading : empty}
      </div>
    );
  }
  const windowing = rows.length > windowed;
  const first = windowing ? Math.max(0, Math.floor(scrollTop / rowHeight) - overscan) : 0;
  const last = windowing ? Math.min(rows.length, Math.ceil((scrollTop + height) / rowHeight) + overscan) : rows.length;
  const shown = rows.slice(first, last);
  // One tab stop for the whole list (the selected row, else the first shown): Tab leaves the list
  // for the next region, the arrows walk it, Enter opens.
  const tabStop = Math.max(0, shown.findIndex((row) => row.item.id === selected));

  return (
    <div
      ref={box}
      onScroll={onScroll}
      onPointerMove={(event) => {
        if (pointerY.current === null) onPointerOver?.(true);
        pointerY.current = event.clientY;
      }}
      onPointerLeave={() => {
        pointerY.current = null;
        onPointerOver?.(false);
      }}
      data-testid="inbox-list"
      className="min-h-0 flex-1 overflow-y-auto"
      style={{ overflowAnchor: "none" }}
    >
      {/* A grid of one-cell rows: a row may be the selected one, which a list item cannot say. */}
      <div
        ref={grid}
        role="grid"
        aria-label={texts.listLabel}
        style={{ position: "relative", height: rows.length * rowHeight, minHeight: reserve || undefined }}
      >
        {shown.map((row, i) => {
          const { item, child } = row;
          const key = groupKey(item);
          return (
            <InboxRow
              key={`${child ? "c" : "r"}:${item.id}`}
              item={item}
              child={child}
              top={(first + i) * rowHeight}
              selected={item.id === selected}
              tabStop={i === tabStop}
              groupOpen={key !== "" && expanded.has(key)}
              ticked={ticked?.has(item.id) ?? false}
              tickable={onTick !== undefined}
              tickLabel={tickLabel}
              texts={texts}
              language={language}
              manyMailboxes={manyMailboxes}
              rowAction={rowAction}
              handlers={handlers}
            />
          );
        })}
      </div>
      <div className="p-3 text-center text-xs text-slate-500">
        {hasMore ? (
          <button
            type="button"
            onClick={onMore}
            className="rounded border border-slate-200 px-2 py-1 hover:bg-slate-100"
          >
            {texts.loadMore(remaining)}
          </button>
        ) : (
          texts.allLoaded
        )}
      </div>
    </div>
  );
}
