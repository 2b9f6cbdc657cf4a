import { LoaderCircle, RefreshCw, Search, X } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useLocation, useNavigate } from "react-router-dom";
import { analytics_track } from "../../bridge/analytics";
import { page_json_request, replyError } from "../../bridge/jsonRequest";
import { ResizableListColumn } from "../../frame/ResizableListColumn";
import { isPersonalShell, useShellData } from "../../frame/shellData";
import { FeedbackChatDialog } from "../feedback/FeedbackChatDialog";
import { useSkipFeedback } from "../feedback/useSkipFeedback";
import { useWindowWidth } from "../../frame/useWindowWidth";
import { useLanguage, useTexts } from "../../i18n/LanguageProvider";
import { LoadSequence } from "../inbox/refresh";
import { FilterChips, FilterSheetButton, InlineFilters } from "./WorksFilters";
import { WorksOverview } from "./WorksOverview";
import { RowContextMenu, type RowMenu, WorksRows } from "./WorksRows";
import { useWorkNotice, WorkNoticeToast } from "./WorkNotice";
import { actionNotice, closeAction, runUndo, runWorkAction, sendWorkAction, undoable, type WorkAction } from "./workActions";
import { useTeamWorkContext } from "./teamContext";
import { WorkDetail } from "./WorkDetail";
import { bulkOutcome, keepListed, setChecked, withoutIds } from "./worksList";
import { modalOpen, wideWidth, worksChangedEvent, worksKeyAction } from "./worksKeys";
import {
  app_filter_options,
  can_act_on_work,
  merge_pages,
  neighbour_id,
  range_selection,
  read_open_work,
  read_owner_scope,
  read_work_list_state,
  searchDebounceMs,
  searchMaxLength,
  works_api_url,
  worksPageSize,
  with_open_work,
  works_list_url,
  type WorkListState,
  type WorkListStatus,
  type WorkOwnerScope,
} from "./workUtils";
import type { WorkItem, WorksSummary } from "./workTypes";

const listWidthKey = "works:list-width";
const clockMs = 60_000;

const statusTabs: WorkListStatus[] = ["todo", "done", "dismissed"];

function isApple(): boolean {
  return /Mac|iPhone|iPad/i.test(navigator.platform || navigator.userAgent);
}

export function WorksPage() {
  const texts = useTexts().works;
  const frameTexts = useTexts().shell.frame;
  const { language } = useLanguage();
  const shell = useShellData();
  const team = !isPersonalShell(shell);
  const navigate = useNavigate();
  const location = useLocation();
  const wide = useWindowWidth() >= wideWidth;

  const opening = useMemo(
    () => ({
      state: read_work_list_state(location.search),
      scope: read_owner_scope(location.search),
      open: read_open_work(location.search),
    }),
    [],
  );
  const [state, setState] = useState<WorkListState>(opening.state);
  const [scope, setScope] = useState<WorkOwnerScope>(opening.scope);
  const [searchText, setSearchText] = useState(opening.state.q);
  const [items, setItems] = useState<WorkItem[]>([]);
  const [hasMore, setHasMore] = useState(false);
  const [loading, setLoading] = useState(true);
  const [checked, setCheckedIds] = useState<Set<string>>(new Set());
  const [anchor, setAnchor] = useState<string | null>(null);
  const [cursor, setCursor] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [bulkBusy, setBulkBusy] = useState(false);
  const [summary, setSummary] = useState<WorksSummary | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const [openId, setOpenId] = useState<string | null>(opening.open);
  const [formerIndex, setFormerIndex] = useState<number | null>(null);
  const [sheetOpen, setSheetOpen] = useState(false);
  const [menu, setMenu] = useState<RowMenu | null>(null);
  const [detailVersion, setDetailVersion] = useState(0);
  const [notice, showNotice] = useWorkNotice();
  const teamContext = useTeamWorkContext(team);
  // After a single dismiss, the dashboard's second action: skip mails like this one from now on.
  const showError = useCallback(
    (text: string | null) => showNotice(text === null ? null : { text, tone: "error" }),
    [showNotice],
  );
  const skip = useSkipFeedback(shell, !team, texts.loadFailed, showError);
  const { offered: skipOffered, offerSkip } = skip;
  // Works dismissed here: their detail offers the skip feedback too.
  const [dismissedHere, setDismissedHere] = useState<Set<string>>(new Set());

  const sequence = useRef(new LoadSequence());
  const searchBox = useRef<HTMLInputElement>(null);
  const listBox = useRef<HTMLDivElement>(null);
  const sentinel = useRef<HTMLDivElement>(null);
  const owner = team && scope !== "all" ? scope : null;
  const live = useRef({ state, owner, items, checked, anchor, loading, hasMore });
  live.current = { state, owner, items, checked, anchor, loading, hasMore };

  const mayAct = useCallback((work: WorkItem) => can_act_on_work(work, teamContext), [teamContext]);

  // `pages` pages from `offset` on, asked side by side and shown together: a list read again
  // (`reloadAll`) asks every page it lists, so a person who had scrolled on keeps the rows they
  // were at rather than the list falling back to its first page.
  const load = useCallback(
    async (offset: number, pages = 1) => {
      const seq = sequence.current.next();
      const { state: current, owner: currentOwner } = live.current;
      setLoading(true);
      const replies = await Promise.all(
        Array.from({ length: pages }, (_, i) =>
          page_json_request(works_api_url(current, offset + i * worksPageSize, currentOwner)),
        ),
      );
      if (!sequence.current.isCurrent(seq)) return;
      setLoading(false);
      const failed = replies.find((reply) => !reply.ok);
      if (failed) {
        showNotice({ text: replyError(failed, texts.loadFailed), tone: "error", retry: true });
        return;
      }
      let read: WorkItem[] = [];
      let more = false;
      for (const [i, reply] of replies.entries()) {
        const page = (Array.isArray(reply.data.items) ? reply.data.items : []) as WorkItem[];
        read = merge_pages(read, page, i * worksPageSize);
        more = reply.data.hasMore === true;
        if (!more) break;
      }
      setItems((before) => merge_pages(before, read, offset));
      setHasMore(more);
      if (offset === 0) {
        const kept = keepListed(read, live.current.checked, live.current.anchor);
        setCheckedIds(kept.checked);
        setAnchor(kept.anchor);
      }
    },
    [texts, showNotice],
  );

  const loadSummary = useCallback(async () => {
    const reply = await page_json_request("/api/works/summary");
    if (reply.ok) setSummary(reply.data as unknown as WorksSummary);
  }, []);

  const reloadAll = useCallback(() => {
    void load(0, Math.max(1, Math.ceil(live.current.items.length / worksPageSize)));
    void loadSummary();
    setDetailVersion((v) => v + 1);
  }, [load, loadSummary]);

  // Opening: the usage event, the summary and the clock.
  useEffect(() => {
    analytics_track("feature_used", { feature: "works" });
    void loadSummary();
    const clock = window.setInterval(() => setNow(Date.now()), clockMs);
    return () => window.clearInterval(clock);
  }, []);

  useEffect(() => {
    window.addEventListener(worksChangedEvent, reloadAll);
    return () => window.removeEventListener(worksChangedEvent, reloadAll);
  }, [reloadAll]);

  // The address follows the state and the scope, in place, once either changes; opening or
  // closing a work sets only its own key.
  const listChanged = useRef(false);
  useEffect(() => {
    if (!listChanged.current) {
      listChanged.current = true;
      return;
    }
    const search = works_list_url(state, openId, team ? scope : null);
    if (search !== location.search) navigate({ pathname: "/works", search }, { replace: true });
  }, [state, scope]);
  useEffect(() => {
    if (read_open_work(location.search) === openId) return;
    navigate({ pathname: "/works", search: with_open_work(location.search, openId) }, { replace: true });
  }, [openId]);

  // A work named by the address from elsewhere (a link followed while the page is shown).
  useEffect(() => {
    const named = read_open_work(location.search);
    if (named !== null && named !== openId) {
      setOpenId(named);
      setFormerIndex(null);
    }
  }, [location.search]);

  // A new list: the checks, the cursor and the anchor go, and the first page loads.
  useEffect(() => {
    setItems([]);
    setHasMore(false);
    setCheckedIds(new Set());
    setAnchor(null);
    setCursor(null);
    void load(0);
  }, [state, scope]);

  // The typed search applies after a pause.
  useEffect(() => {
    if (searchText === state.q) return;
    const timer = window.setTimeout(() => setState((before) => ({ ...before, q: searchText })), searchDebounceMs);
    return () => window.clearTimeout(timer);
  }, [searchText]);

  // The next page once the sentinel comes near the end of the scrolled list. An observer's entries
  // are delivered after the layout they describe and even after it is disconnected: one taken
  // while a new list was still empty would otherwise load its second page once the first has
  // come, the person not having scrolled. Only the observer of the list as drawn now is heard.
  useEffect(() => {
    const target = sentinel.current;
    if (!target || typeof IntersectionObserver === "undefined") return;
    let current = true;
    const observer = new IntersectionObserver(
      (entries) => {
        if (!current) return;
        const { loading: busyNow, hasMore: more, items: loaded } = live.current;
        if (entries.some((entry) => entry.isIntersecting) && more && !busyNow) void load(loaded.length);
      },
      { root: listBox.current, rootMargin: "240px" },
    );
    observer.observe(target);
    return () => {
      current = false;
      observer.disconnect();
    };
  }, [load, items.length, hasMore, loading]);

  const order = useMemo(() => items.map((work) => work.id), [items]);

  const openWork = useCallback((id: string | null) => {
    setOpenId(id);
    setFormerIndex(null);
    if (id !== null) setCursor(id);
  }, []);

  // Rows that leave the list; the open one leaves its place behind for previous and next.
  const removeRows = useCallback(
    (ids: string[]) => {
      const { items: loaded } = live.current;
      const at = openId === null ? -1 : loaded.findIndex((w) => w.id === openId);
      if (at >= 0 && ids.includes(openId!)) setFormerIndex(withoutIds(loaded.slice(0, at), ids).length);
      setItems((before) => withoutIds(before, ids));
      setCheckedIds((before) => setChecked(before, ids, false));
    },
    [openId],
  );

  const undo = useCallback(
    async (ids: string[]) => {
      await runUndo(ids, texts, showNotice);
      reloadAll();
    },
    [texts, reloadAll, showNotice],
  );

  const act = useCallback(
    async (work: WorkItem, action: WorkAction, note?: string) => {
      if (!(await runWorkAction(work, action, note, texts, setBusy, showNotice))) return false;
      removeRows([work.id]);
      void loadSummary();
      if (work.id === openId) setDetailVersion((v) => v + 1);
      if (action === "dismiss") setDismissedHere((before) => new Set(before).add(work.id));
      showNotice({
        text: actionNotice(action, texts),
        tone: "success",
        undoIds: undoable(action) ? [work.id] : [],
        skipFor: action === "dismiss" ? work : undefined,
      });
      return true;
    },
    [texts, openId, removeRows, loadSummary, showNotice],
  );

  const bulk = useCallback(
    async (action: "done" | "dismiss") => {
      const chosen = items.filter((work) => checked.has(work.id));
      const closable = chosen.filter(mayAct);
      if (closable.length === 0) {
        showNotice({ text: team ? texts.notices.noneClosable : texts.actions.failed, tone: "error" });
        return;
      }
      setBulkBusy(true);
      const sent = await Promise.all(
        closable.map(async (work) => {
          const reply = await sendWorkAction(work.id, action);
          return { id: work.id, ok: reply.ok, error: reply.ok ? undefined : replyError(reply, texts.actions.failed) };
        }),
      );
      setBulkBusy(false);
      const outcome = bulkOutcome(sent);
      if (outcome.kind === "none") {
        showNotice({ text: outcome.error ?? texts.actions.failed, tone: "error" });
        return;
      }
      removeRows(outcome.done);
      void loadSummary();
      if (outcome.kind === "all") {
        const n = outcome.done.length;
        const text = action === "done" ? texts.actions.doneBatchNotice(n) : texts.actions.dismissBatchNotice(n);
        showNotice({ text, tone: "success", undoIds: outcome.done });
      } else {
        showNotice({
          text: texts.actions.batchPartialNotice(outcome.done.length, outcome.failed),
          tone: "warning",
          undoIds: outcome.done,
        });
      }
    },
    [items, checked, mayAct, team, texts, removeRows, loadSummary, showNotice],
  );

  const check = useCallback(
    (id: string, shift: boolean) => {
      const on = !checked.has(id);
      const ids = shift ? range_selection(order, anchor, id) : [id];
      setCheckedIds(setChecked(checked, ids, on));
      setAnchor(id);
    },
    [checked, order, anchor],
  );

  const step = useCallback(
    (direction: -1 | 1) => {
      if (openId !== null) {
        const next = neighbour_id(order, openId, formerIndex, direction);
        if (next !== null) openWork(next);
        return;
      }
      if (order.length === 0) return;
      const at = cursor === null ? -1 : order.indexOf(cursor);
      const index = at < 0 ? 0 : Math.min(order.length - 1, Math.max(0, at + direction));
      const id = order[index]!;
      setCursor(id);
      listBox.current?.querySelector(`[data-work-id="${id}"]`)?.scrollIntoView?.({ block: "nearest" });
    },
    [openId, order, formerIndex, cursor, openWork],
  );

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const key = worksKeyAction(event, sheetOpen || menu !== null || modalOpen());
      if (key === null) return;
      const target = cursor ?? openId;
      const work = target === null ? undefined : items.find((w) => w.id === target);
      switch (key) {
        case "search":
          event.preventDefault();
          searchBox.current?.focus();
          searchBox.current?.select();
          return;
        case "escape":
          if (checked.size > 0) setCheckedIds(new Set());
          else if (openId !== null) openWork(null);
          else return;
          event.preventDefault();
          return;
        case "done":
          if (work && work.status === "todo" && mayAct(work)) {
            event.preventDefault();
            void act(work, closeAction(work));
          }
          return;
        case "check":
          if (work && state.status === "todo") {
            event.preventDefault();
            check(work.id, false);
          }
          return;
        case "open": {
          const onBody = document.activeElement === null || document.activeElement === document.body;
          if (onBody && openId === null && cursor !== null) {
            event.preventDefault();
            openWork(cursor);
          }
          return;
        }
        case "next":
        case "previous":
          event.preventDefault();
          step(key === "next" ? 1 : -1);
          return;
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [sheetOpen, menu, cursor, openId, items, checked, state.status, mayAct, act, check, step, openWork]);

  const apps = useMemo(() => app_filter_options(summary, state.app, texts), [summary, state.app, texts]);
  const filtered = state.q.trim() !== "" || (state.status === "todo" && state.due !== "all") || state.app !== "all";
  const checking = state.status === "todo";
  const openWorkRow = openId === null ? undefined : items.find((w) => w.id === openId);
  const openIndex = openId === null ? -1 : order.indexOf(openId);
  const changeState = (change: Partial<WorkListState>) => setState((before) => ({ ...before, ...change }));
  const menuWork = menu === null ? undefined : items.find((w) => w.id === menu.id);

  const applySearch = (text: string) => {
    setSearchText(text);
    changeState({ q: text });
  };

  const header = (
    <div className="flex flex-col gap-3 border-b border-slate-100 px-4 py-3">
      <div className="flex flex-wrap items-center gap-2">
        <div role="tablist" className="flex gap-1 rounded-lg bg-slate-100 p-0.5">
          {statusTabs.map((status) => (
            <button
              key={status}
              type="button"
              role="tab"
              aria-selected={state.status === status}
              className={`rounded-md px-3 py-1 text-sm ${
                state.status === status ? "bg-white font-medium text-slate-800 shadow-sm" : "text-slate-500"
              }`}
              onClick={() => changeState({ status })}
            >
              {status === "todo" ? texts.side.todo : status === "done" ? texts.closed.done : texts.closed.dismissed}
            </button>
          ))}
        </div>
        <button
          type="button"
          aria-label={texts.list.refresh}
          title={texts.list.refresh}
          className="rounded-md p-1.5 text-slate-500 hover:bg-slate-100"
          onClick={() => void load(0)}
        >
          <RefreshCw className="size-4" />
        </button>
        {/* The box is never narrower than its placeholder: an invisible copy of the text, padded
            as the input is, sets its least width (the input itself asks for none), and the
            header wraps it onto its own line when the row has no room for it. */}
        <div className="relative grid min-w-max flex-1 items-center">
          <span aria-hidden="true" className="invisible col-start-1 row-start-1 h-0 min-w-48 whitespace-nowrap border border-transparent pl-8 pr-16 text-sm">
            {texts.list.searchPlaceholder}
          </span>
          <Search className="pointer-events-none absolute left-2 size-4 text-slate-400" />
          <input
            ref={searchBox}
            type="search"
            size={1}
            value={searchText}
            maxLength={searchMaxLength}
            placeholder={texts.list.searchPlaceholder}
            aria-label={texts.list.searchPlaceholder}
            className="col-start-1 row-start-1 w-full min-w-0 rounded-md border border-slate-200 py-1 pl-8 pr-16 text-sm"
            onChange={(event) => setSearchText(event.target.value.slice(0, searchMaxLength))}
            onKeyDown={(event) => {
              if (event.key !== "Escape") return;
              event.preventDefault();
              if (searchText !== "") applySearch("");
              else event.currentTarget.blur();
            }}
          />
          {searchText !== "" ? (
            <button
              type="button"
              aria-label={texts.list.clearSearch}
              className="absolute right-2 rounded p-0.5 text-slate-400 hover:text-slate-700"
              onClick={() => applySearch("")}
            >
              <X className="size-4" />
            </button>
          ) : (
            <kbd className="pointer-events-none absolute right-2 text-xs text-slate-400">{isApple() ? "⌘K" : "Ctrl K"}</kbd>
          )}
        </div>
      </div>
      <div className="flex flex-wrap items-center gap-3">
        {wide ? (
          <InlineFilters state={state} apps={apps} texts={texts} onChange={changeState} />
        ) : (
          <FilterSheetButton
            state={state}
            apps={apps}
            texts={texts}
            open={sheetOpen}
            onOpen={() => setSheetOpen(true)}
            onClose={() => setSheetOpen(false)}
            onApply={(change) => {
              setSheetOpen(false);
              changeState(change);
            }}
          />
        )}
        {team && (
          <div role="group" aria-label={texts.team.title} className="flex gap-1">
            {(["me", "unassigned", "all"] as const).map((value) => (
              <button
                key={value}
                type="button"
                aria-pressed={scope === value}
                className={`rounded-md px-2.5 py-1 text-sm ${
                  scope === value ? "bg-emerald-600 text-white" : "text-slate-600 hover:bg-slate-100"
                }`}
                onClick={() => setScope(value)}
              >
                {value === "me" ? texts.team.mine : value === "unassigned" ? texts.team.unassigned : texts.team.all}
              </button>
            ))}
          </div>
        )}
      </div>
    </div>
  );

  const allChecked = items.length > 0 && items.every((work) => checked.has(work.id));
  const toolbar = checking && checked.size > 0 && (
    <div
      role="toolbar"
      aria-label={texts.list.batchLabel}
      className="flex flex-wrap items-center gap-2 border-b border-slate-100 bg-emerald-50 px-4 py-2 text-sm"
    >
      <span className="text-slate-700">{texts.list.selected(checked.size, items.length)}</span>
      <button
        type="button"
        className="rounded px-2 py-0.5 text-emerald-700 hover:bg-emerald-100"
        onClick={() => setCheckedIds(allChecked ? new Set() : new Set(order))}
      >
        {allChecked ? texts.list.deselectAll : texts.list.selectAll}
      </button>
      <span className="flex-1" />
      <button
        type="button"
        disabled={bulkBusy}
        className="rounded-md bg-emerald-600 px-3 py-1 text-white hover:bg-emerald-700 disabled:opacity-50"
        onClick={() => void bulk("done")}
      >
        {texts.actions.done}
      </button>
      <button
        type="button"
        disabled={bulkBusy}
        className="rounded-md border border-slate-200 bg-white px-3 py-1 text-slate-700 hover:bg-slate-50 disabled:opacity-50"
        onClick={() => void bulk("dismiss")}
      >
        {texts.actions.dismiss}
      </button>
      <button type="button" className="rounded px-2 py-0.5 text-slate-600 hover:bg-white" onClick={() => setCheckedIds(new Set())}>
        {texts.list.clearSelection}
      </button>
    </div>
  );

  const listBody = (
    <div ref={listBox} className="relative min-h-0 flex-1 overflow-y-auto" data-testid="works-list">
      {loading && items.length > 0 && (
        <div className="absolute inset-x-0 top-0 h-0.5 animate-pulse bg-emerald-400" role="progressbar" aria-label={texts.loading} />
      )}
      {loading && items.length === 0 ? (
        <ul aria-label={texts.loading} aria-busy="true">
          {Array.from({ length: 6 }, (_, i) => (
            <li key={i} className="mx-4 my-3 h-10 animate-pulse rounded-md bg-slate-100" />
          ))}
        </ul>
      ) : items.length === 0 ? (
        <div className="flex flex-col items-center gap-3 px-4 py-16 text-sm text-slate-500">
          <p>{filtered ? texts.list.noMatch : texts.list.empty}</p>
          {filtered && (
            <button
              type="button"
              className="rounded-md border border-slate-200 px-3 py-1 text-slate-700 hover:bg-slate-50"
              onClick={() => {
                setSearchText("");
                changeState({ q: "", due: "all", app: "all" });
              }}
            >
              {texts.list.clearFilters}
            </button>
          )}
        </div>
      ) : (
        <>
          <WorksRows
            items={items}
            texts={texts}
            language={language}
            now={now}
            checking={checking}
            checked={checked}
            cursor={cursor}
            openId={openId}
            busy={busy}
            mayAct={mayAct}
            team={teamContext}
            onCheck={check}
            onOpen={openWork}
            onAct={(work, action) => void act(work, action)}
            onMenu={setMenu}
          />
          <div className="px-4 py-3 text-center text-xs text-slate-400">
            {hasMore ? (
              loading ? (
                texts.list.loadingMore
              ) : (
                <button type="button" className="underline" onClick={() => void load(items.length)}>
                  {texts.list.loadMore}
                </button>
              )
            ) : (
              texts.list.loadedAll
            )}
          </div>
        </>
      )}
      <div ref={sentinel} className="h-px" />
    </div>
  );

  const list = (
    <div className="flex min-h-0 flex-1 flex-col">
      {header}
      <FilterChips
        state={state}
        apps={apps}
        texts={texts}
        language={language}
        onRemove={(key) => changeState(key === "due" ? { due: "all" } : { app: "all" })}
      />
      {toolbar}
      {listBody}
    </div>
  );

  const pane =
    openId !== null ? (
      <WorkDetail
        key={openId}
        workId={openId}
        row={openWorkRow ?? null}
        version={detailVersion}
        position={openIndex >= 0 ? { index: openIndex + 1, count: items.length } : null}
        team={teamContext}
        layout="pane"
        onClose={() => openWork(null)}
        onStep={step}
        onAct={(work, action, note) => act(work, action, note)}
        onFeedback={skipOffered && dismissedHere.has(openId) ? (work) => void offerSkip(work) : undefined}
        feedbackLabel={texts.actions.skipKindOffer}
      />
    ) : null;

  return (
    <div className="flex h-full min-h-0 flex-col">
      {wide ? (
        <ResizableListColumn
          storageKey={listWidthKey}
          label={texts.list.resize}
          list={list}
          detail={
            pane ?? (
              <WorksOverview
                summary={summary}
                texts={texts}
                onPick={(due) => changeState({ status: "todo", due })}
              />
            )
          }
        />
      ) : (
        <>
          {list}
          {pane && <div className="fixed inset-0 z-30 flex flex-col bg-white">{pane}</div>}
        </>
      )}
      {menu && menuWork && (
        <RowContextMenu
          menu={menu}
          work={menuWork}
          texts={texts}
          allowed={mayAct(menuWork)}
          onOpen={openWork}
          onAct={(work, action) => void act(work, action)}
          onClose={() => setMenu(null)}
        />
      )}
      {bulkBusy && (
        <div className="fixed bottom-5 right-5 text-slate-400">
          <LoaderCircle className="size-5 animate-spin" />
        </div>
      )}
      <WorkNoticeToast
        notice={notice}
        labels={{ undo: texts.actions.undo, retry: texts.retry, dismiss: frameTexts.dismiss }}
        onUndo={(ids) => void undo(ids)}
        onRetry={() => {
          showNotice(null);
          void load(items.length);
        }}
        onDismiss={() => showNotice(null)}
        skipOffer={skipOffered ? { label: texts.actions.skipKindOffer, run: (work) => void offerSkip(work) } : undefined}
      />
      {skip.feedback && (
        <FeedbackChatDialog
          open
          emailId={skip.feedback.emailId}
          subject={skip.feedback.subject}
          intent={skip.feedback.intent}
          onClose={skip.closeFeedback}
          onChanged={reloadAll}
        />
      )}
    </div>
  );
}
