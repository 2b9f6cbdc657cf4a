import { Download, Forward, RefreshCw, Reply, ReplyAll, Search } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Link, useNavigate } from "react-router-dom";
import { showNotice } from "../../bridge/notice";
import { Banner } from "../../frame/Banner";
import { ResizableListColumn } from "../../frame/ResizableListColumn";
import { shellEnabledAppIds, useShellData } from "../../frame/shellData";
import { useWindowWidth } from "../../frame/useWindowWidth";
import { useLanguage, useTexts } from "../../i18n/LanguageProvider";
import { FeedbackChatHost } from "../feedback/FeedbackChatHost";
import { emptySelection, selectAll, type Selection, suggestsNoAction, toggleTick, withoutIds as untick, assignableMembers } from "./actions";
import { BatchBar, UndoBanner } from "./BatchBar";
import { type DetailActions, type DetailReply, InboxDetail } from "./InboxDetail";
import { inboxReloadEvent, inboxSlots, type ComposeMode, type InboxSlots } from "./slots";
import { SenderView, SuggestionBar } from "./Suggestions";
import { notify, useInboxActions } from "./useInboxActions";
import { FilterPanel } from "./FilterPanel";
import { InboxList, listRows } from "./InboxList";
import { type SyncHealth, useShownHealth } from "./syncHealth";
import { exportPath, fetchDetail, fetchList, listPath, sendReadMark, viewQuery } from "./inboxRequests";
import { keyAction, stepSelection } from "./keyboard";
import {
  appendPage,
  applyLabelOverrides,
  applyPendingRemovals,
  automaticTab,
  findItem,
  type InboxItem,
  type InboxMeta,
  type InboxReply,
  type LabelOverride,
  navigationList,
  pageSize,
  type PendingRemoval,
  pendingWindowMs,
  reloadLimit,
  rememberNextSelection,
  selectionAfterLoad,
  visibleItems,
  withoutIds as withoutMails,
  withReadMark,
} from "./listState";
import { autoReadMs, ChangeRefresh, LoadSequence, pushDelay, searchPauseMs, timerRefreshMs } from "./refresh";
import type { InboxTexts } from "./texts";
import {
  addressBarQuery,
  changeTab,
  clearFilters,
  type InboxFilters,
  type InboxTab,
  type InboxView,
  hasFilters,
  inboxTabs,
  isWorkScoped,
  listParams,
  type NamedRange,
  queryText,
  rangeDates,
  readAddressBar,
  startView,
} from "./viewState";

const onlyMineKey = "inbox.onlyMine";
const sidebarKey = "inbox.labelSidebar";
const narrowWidth = 1024;
// The members and labels of a list without any, the same each time: the detail pane draws again
// only when what it is given changed.
const noMembers: NonNullable<InboxMeta["members"]> = [];
const noLabels: NonNullable<InboxMeta["labels"]> = [];

type LoadKind = "fresh" | "next" | "reload";

function syncAlert(texts: InboxTexts, health: SyncHealth | null): string | null {
  if (!health || health.ok !== false) return null;
  const problems = health.problems ?? [];
  const head =
    problems.length === 1
      ? texts.syncOne(problems[0]!.email, problems[0]!.reason)
      : texts.syncMany(
          problems.length,
          problems.map((p) => texts.syncItem(p.email, p.reason)).join(texts.syncItemJoin),
        );
  return head + texts.syncTail;
}

export function InboxPage({ slots = inboxSlots }: { slots?: InboxSlots } = {}) {
  const texts = useTexts().inbox;
  const shell = useShellData();
  const navigate = useNavigate();
  const personal = shell.activeTeamType === "personal";
  const windowWidth = useWindowWidth();
  const narrow = windowWidth < narrowWidth;

  const opening = useMemo(() => readAddressBar(window.location.search, new Date()), []);
  const [view, setView] = useState<InboxView>(() => {
    if (opening.hasViewState) return opening.view;
    const stored = window.localStorage.getItem(onlyMineKey);
    return stored === "1" ? { ...startView, filters: { ...startView.filters, owner: "me" } } : startView;
  });
  const [searchText, setSearchText] = useState(opening.view.filters.q);
  const [reply, setReply] = useState<InboxReply | null>(null);
  const [items, setItems] = useState<InboxItem[]>([]);
  // The tab whose list `items` holds: after a click on another tab the old tab's rows are not
  // shown under the new tab's name while its list comes (a row opened from them would close again
  // once the right list came).
  const [listedTab, setListedTab] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState("");
  const [banner, setBanner] = useState("");
  const [selected, setSelected] = useState(opening.focus ?? "");
  const [detail, setDetail] = useState<DetailReply | null>(null);
  const [detailOpen, setDetailOpen] = useState(false);
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [scrollTo, setScrollTo] = useState<{ id: string; seq: number } | null>(null);
  const [sidebarOpen, setSidebarOpen] = useState(() => window.localStorage.getItem(sidebarKey) === "open");
  const [filtersOpen, setFiltersOpen] = useState(false);
  // The deletion bin in place of list and detail (team managers only); any tab leaves it.
  const [deletedView, setDeletedView] = useState(false);
  const [ticks, setTicks] = useState<Selection>(emptySelection);
  const [compose, setCompose] = useState<ComposeMode | null>(null);
  // A composer opened from a row of the list, without the detail.
  const [quick, setQuick] = useState<{ emailId: string; mode: ComposeMode } | null>(null);
  const [repliesVersion, setRepliesVersion] = useState(0);
  const [sendersOpen, setSendersOpen] = useState(false);
  const [sendersVersion, setSendersVersion] = useState(0);

  const autoTab = useRef(!opening.hasViewState);
  const onlyMineChosen = useRef(window.localStorage.getItem(onlyMineKey) !== null || opening.hasViewState);
  const pendingFocus = useRef<string | null>(opening.focus);
  const resolved = useRef(opening.resolved);
  const sequence = useRef(new LoadSequence());
  const detailSequence = useRef(new LoadSequence());
  const abort = useRef<AbortController | null>(null);
  // The kind of the load under way. A next page cut short by a reload is asked for again once the
  // reload's rows are shown, since a reader waiting at the end of the list sends no further scroll.
  const running = useRef<LoadKind | null>(null);
  const nextCut = useRef(false);
  const resumeNext = useRef(false);
  const lastParams = useRef<string>("");
  const removals = useRef<PendingRemoval[]>([]);
  const overrides = useRef<LabelOverride[]>([]);
  const remembered = useRef<string[]>([]);
  const state = useRef({ view, items, reply, selected });
  state.current = { view, items, reply, selected };
  const searchBox = useRef<HTMLInputElement>(null);

  const onlyMine = view.filters.owner === "me";
  const params = queryText(listParams(view, personal));

  const load = useCallback(
    async (kind: LoadKind) => {
      const { view: current, items: loaded, reply: last } = state.current;
      abort.current?.abort();
      const controller = new AbortController();
      abort.current = controller;
      const seq = sequence.current.next();
      if (kind !== "reload") nextCut.current = false;
      else if (running.current === "next") nextCut.current = true;
      running.current = kind;
      const limit = kind === "reload" ? reloadLimit(last?.nextOffset, loaded.length) : pageSize;
      const offset = kind === "next" ? (last?.nextOffset ?? loaded.length) : 0;
      setLoading(true);
      const currentParams = queryText(listParams(current, personal));
      try {
        const answer = await fetchList(
          listPath(current, personal, offset, limit, pendingFocus.current),
          controller.signal,
        );
        if (!sequence.current.isCurrent(seq)) return;
        running.current = null;
        setLoading(false);
        if (answer.status < 200 || answer.status > 299 || answer.body === null) {
          setError(answer.body?.error || texts.loadFailed);
          return;
        }
        setError("");
        let next: InboxReply = applyPendingRemovals(
          answer.body,
          removals.current,
          Date.now(),
          current.tab,
          currentParams,
        );
        next = applyLabelOverrides(next, overrides.current, Date.now());
        if (kind === "fresh" && !onlyMineChosen.current) {
          onlyMineChosen.current = true;
          if (next.meta?.canManageTeam === false && current.filters.owner !== "me") {
            setView({ ...current, filters: { ...current.filters, owner: "me" } });
            return;
          }
        }
        if (kind === "fresh" && autoTab.current) {
          autoTab.current = false;
          const tab = automaticTab(next.stats, current.filters.owner === "me");
          if (tab !== null && tab !== current.tab) {
            setView(changeTab(current, tab));
            return;
          }
        }
        const nextItems = kind === "next" ? appendPage(loaded, next.items) : next.items;
        if (kind === "reload" && nextCut.current) {
          nextCut.current = false;
          resumeNext.current = true;
        }
        setReply(next);
        setItems(nextItems);
        setListedTab(current.tab);
        const focus = pendingFocus.current;
        if (focus !== null) {
          pendingFocus.current = null;
          if (next.focus?.emailId) {
            setSelected(next.focus.emailId);
            if (next.focus.runId) setExpanded((e) => new Set(e).add(next.focus!.runId!));
            setDetailOpen(true);
          } else if (resolved.current) {
            setBanner(texts.linkMailMissing);
          } else {
            navigate(`/open/mail/${encodeURIComponent(focus)}`, { replace: true });
            return;
          }
        } else if (kind !== "next") {
          const changed = lastParams.current !== `${current.tab}?${currentParams}`;
          setSelected((selectedNow) =>
            selectionAfterLoad({
              selected: selectedNow,
              focus: null,
              paramsChanged: changed,
              items: nextItems,
              remembered: remembered.current,
            }),
          );
          remembered.current = [];
        }
        lastParams.current = `${current.tab}?${currentParams}`;
      } catch (thrown) {
        if (!sequence.current.isCurrent(seq) || controller.signal.aborted) return;
        running.current = null;
        setLoading(false);
        setError(texts.loadFailed);
        void thrown;
      }
    },
    [personal, texts, navigate],
  );

  // Fresh load whenever the view changes; the address bar follows without a new history entry.
  // Only while the entry on screen is still the inbox's: a quick back or forward step can move
  // the browser to another page's entry before this page unmounts, and rewriting that entry
  // would turn it into the inbox for good.
  useEffect(() => {
    const query = addressBarQuery(view, narrow && detailOpen ? selected : null);
    if (window.location.pathname === "/inbox") window.history.replaceState(window.history.state, "", `/inbox?${query}`);
    const timer = setTimeout(() => void load("fresh"), 0);
    return () => clearTimeout(timer);
  }, [params, view.tab, view.sort]);

  // The search text reaches the filters after a pause in typing.
  useEffect(() => {
    if (searchText.trim() === view.filters.q.trim()) return;
    const timer = setTimeout(
      () => setView((v) => ({ ...v, filters: { ...v.filters, q: searchText.trim() } })),
      searchPauseMs,
    );
    return () => clearTimeout(timer);
  }, [searchText]);

  const loadDetail = useCallback(
    async (id: string, silent: boolean) => {
      const seq = detailSequence.current.next();
      try {
        const answer = await fetchDetail<DetailReply>(id);
        if (!detailSequence.current.isCurrent(seq)) return;
        if (answer.status === 404) {
          // A mail this person just deleted is expected to be gone: no news.
          if (!removals.current.some((r) => r.id === id)) setBanner(texts.mailGone);
          setSelected("");
          setDetailOpen(false);
          setDetail(null);
          return;
        }
        if (answer.status !== 200 || answer.body === null) {
          if (!silent) setError(answer.body?.error || texts.detailFailed);
          return;
        }
        setDetail(answer.body);
      } catch {
        if (detailSequence.current.isCurrent(seq) && !silent) setError(texts.detailFailed);
      }
    },
    [texts],
  );

  // The mail the detail pane shows follows the selection one task later: a step through the list
  // (j, k, a click) draws the moved selection in its own frame, and the open mail with its reads
  // (each widget of the pane asks for its part when it mounts) comes after it rather than holding
  // that frame back. A narrow window shows the detail in place of the list, so there it follows at
  // once. The pane's actions act on the mail it shows.
  const [shownId, setShownId] = useState(selected);
  const paneId = narrow ? selected : shownId;
  useEffect(() => {
    setCompose(null);
    if (selected !== "") {
      // The news of a vanished mail goes once another mail is open.
      setBanner((shown) => (shown === texts.mailGone ? "" : shown));
    }
    const timer = setTimeout(() => {
      setShownId(selected);
      setDetail(null);
      if (selected !== "") void loadDetail(selected, false);
    }, 0);
    return () => clearTimeout(timer);
  }, [selected]);

  const setReadMark = useCallback(
    async (id: string, isRead: boolean) => {
      const before = findItem(state.current.items, id)?.isRead ?? !isRead;
      setItems((list) => withReadMark(list, id, isRead));
      setDetail((d) => (d && d.item.id === id ? { ...d, item: { ...d.item, isRead } } : d));
      if (!(await sendReadMark(id, isRead))) {
        setItems((list) => withReadMark(list, id, before));
        setDetail((d) => (d && d.item.id === id ? { ...d, item: { ...d.item, isRead: before } } : d));
        showNotice(texts.readMarkFailed);
      }
    },
    [texts],
  );

  // An unread mail that stays selected for two seconds is marked read (once: a failed mark is
  // not tried again until the mail is selected anew).
  const shownItem = paneId === "" ? undefined : findItem(items, paneId);
  useEffect(() => {
    if (selected === "") return;
    const timer = setTimeout(() => {
      if (findItem(state.current.items, selected)?.isRead === false) void setReadMark(selected, true);
    }, autoReadMs);
    return () => clearTimeout(timer);
  }, [selected]);

  // Every minute, and after the push delay following a burst of change events.
  useEffect(() => {
    const reloadAll = () => {
      void load("reload");
      if (state.current.selected !== "") void loadDetail(state.current.selected, true);
    };
    const timer = setInterval(reloadAll, timerRefreshMs);
    const refresh = new ChangeRefresh(() => pushDelay(shell.inboxPushDelayMs), reloadAll);
    const changed = () => refresh.changed();
    window.addEventListener("corvane:inbox-changed", changed);
    return () => {
      clearInterval(timer);
      refresh.stop();
      window.removeEventListener("corvane:inbox-changed", changed);
    };
  }, [load, loadDetail, shell.inboxPushDelayMs]);

  const visible = useMemo(
    () => (listedTab === view.tab ? visibleItems(items, view.filters.unread) : []),
    [items, listedTab, view.tab, view.filters.unread],
  );
  const navigation = useMemo(() => navigationList(visible, expanded), [visible, expanded]);
  const rows = useMemo(() => listRows(visible, expanded), [visible, expanded]);

  const select = useCallback((id: string) => {
    setSelected(id);
    setDetailOpen(true);
  }, []);

  const reloadNow = useCallback(() => {
    void load("reload");
    if (state.current.selected !== "") void loadDetail(state.current.selected, true);
  }, [load, loadDetail]);
  // The back end writes some of what the list and the open mail show in the page's language (the
  // AI's verdict, the history's steps): after a change of language both are read again, or the
  // open mail would keep the old language beside the new one until it is opened anew.
  const { language } = useLanguage();
  const shownLanguage = useRef(language);
  useEffect(() => {
    if (shownLanguage.current === language) return;
    shownLanguage.current = language;
    reloadNow();
  }, [language, reloadNow]);
  const reloadSoon = useCallback(() => {
    reloadNow();
    window.setTimeout(() => void load("reload"), 3_000);
    window.setTimeout(() => void load("reload"), 10_000);
  }, [load, reloadNow]);

  // Widgets of other areas ask for a reload with this event.
  useEffect(() => {
    window.addEventListener(inboxReloadEvent, reloadNow);
    return () => window.removeEventListener(inboxReloadEvent, reloadNow);
  }, [reloadNow]);

  // Deleted mails leave the list at once, each lowering the counts it belonged to by one; the
  // records keep a reload within 15 seconds from bringing them back.
  const removed = useCallback(
    (ids: string[]) => {
      const { view: current, items: loaded, reply: last } = state.current;
      if (last === null) return;
      const currentParams = queryText(listParams(current, personal));
      const ownerIsMe = current.filters.owner === "me";
      const now = Date.now();
      let running = { ...last, stats: { ...last.stats } };
      const added: PendingRemoval[] = [];
      for (const id of ids) {
        const item = findItem(loaded, id);
        const countKey =
          current.tab === "todo" ? (ownerIsMe ? "mine" : "todo") : current.tab === "triaging" ? "triaging" : null;
        const removal: PendingRemoval = {
          id,
          at: now,
          tab: current.tab,
          params: currentParams,
          total: running.total ?? 0,
          emailTotal: running.emailTotal ?? 0,
          suggestedTotal: running.suggestedTotal ?? 0,
          suggestion: item !== undefined && suggestsNoAction(item),
          countKey,
          countValue: countKey === null ? 0 : (running.stats[countKey] ?? 0),
        };
        added.push(removal);
        running = applyPendingRemovals(running, [removal], now, current.tab, currentParams) as typeof running;
      }
      removals.current = [...removals.current.filter((r) => now - r.at < pendingWindowMs), ...added];
      if (ids.includes(state.current.selected)) remembered.current = rememberNextSelection(navigation, state.current.selected);
      setReply(running);
      setItems(withoutMails(loaded, new Set(ids)));
      setTicks((t) => untick(t, ids));
      reloadSoon();
    },
    [personal, navigation, reloadSoon],
  );
  const restored = useCallback(
    (ids: string[]) => {
      const back = new Set(ids);
      removals.current = removals.current.filter((r) => !back.has(r.id));
      reloadSoon();
    },
    [reloadSoon],
  );
  const actions = useInboxActions({
    texts,
    setError,
    reload: reloadNow,
    removed,
    restored,
    rememberNext: () => {
      if (state.current.selected !== "")
        remembered.current = rememberNextSelection(navigation, state.current.selected);
    },
  });
  const at = navigation.findIndex((item) => item.id === paneId);
  const tickOrder = useMemo(() => rows.map((row) => row.item.id), [rows]);
  const tick = (id: string, range: boolean) => {
    const result = toggleTick(ticks, id, tickOrder, range);
    if (result.limited) notify(texts.actions.selectLimit(100), "warning");
    setTicks(result.selection);
  };

  useEffect(() => {
    if (deletedView) return;
    const onKey = (event: KeyboardEvent) => {
      const overlay = document.querySelector("[role=dialog][aria-modal=true], [role=menu]") !== null;
      const action = keyAction(event, overlay);
      if (action === "next" || action === "previous") {
        event.preventDefault();
        const id = stepSelection(navigation, state.current.selected, action === "next" ? 1 : -1);
        if (id === "") return;
        setSelected(id);
        setScrollTo({ id, seq: Date.now() });
        window.dispatchEvent(new CustomEvent("inbox:scroll-to", { detail: id }));
      } else if (action === "search") {
        event.preventDefault();
        searchBox.current?.focus();
        searchBox.current?.select();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [navigation, deletedView]);

  // Narrow windows: the open detail is one history entry, closed by the browser's back.
  useEffect(() => {
    if (!narrow || !detailOpen) return;
    window.history.pushState({ ...window.history.state, inboxDetail: true }, "", window.location.href);
    const popped = () => setDetailOpen(false);
    window.addEventListener("popstate", popped);
    return () => window.removeEventListener("popstate", popped);
  }, [narrow, detailOpen]);
  const closeDetail = useCallback(() => {
    if (window.history.state?.inboxDetail) window.history.back();
    setDetailOpen(false);
  }, []);

  const setFilter = <K extends keyof InboxFilters>(key: K, value: InboxFilters[K]) => {
    autoTab.current = false;
    setView((v) => ({ ...v, filters: { ...v.filters, [key]: value } }));
  };
  const setRange = (range: NamedRange | "") => {
    autoTab.current = false;
    setView((v) => ({
      ...v,
      filters: { ...v.filters, range, ...(range === "" ? { from: "", to: "" } : rangeDates(range, new Date())) },
    }));
  };
  const switchTab = (tab: InboxTab) => {
    autoTab.current = false;
    setDeletedView(false);
    setBanner((shown) => (shown === texts.mailGone ? "" : shown));
    setSearchText("");
    setView((v) => changeTab(v, tab));
  };
  const toggleOnlyMine = () => {
    const on = !onlyMine;
    window.localStorage.setItem(onlyMineKey, on ? "1" : "0");
    onlyMineChosen.current = true;
    setFilter("owner", on ? "me" : "");
  };
  const toggleSidebar = () => {
    const open = !sidebarOpen;
    setSidebarOpen(open);
    window.localStorage.setItem(sidebarKey, open ? "open" : "collapsed");
    window.dispatchEvent(new Event(`collapse-store:${sidebarKey}`));
  };

  const meta = reply?.meta;
  const stats = reply?.stats ?? {};
  const tabCount = (tab: string): number | null =>
    tab === "todo" ? ((onlyMine ? stats.mine : stats.todo) ?? 0) : tab === "triaging" ? (stats.triaging ?? 0) : null;
  const searchAll = reply?.searchScope === "all";
  const mailboxes = meta?.mailboxes ?? [];
  const labels = meta?.labels ?? noLabels;
  const labelCount = (key: string) => reply?.labelCounts?.find((c) => c.label === key)?.count ?? 0;
  const [pointerOverList, setPointerOverList] = useState(false);
  const alert = syncAlert(texts, useShownHealth(reply?.syncHealth, pointerOverList));
  const total = reply?.total ?? 0;
  const loadedCount = reply?.nextOffset ?? items.length;
  const hasMore = loadedCount < total;
  useEffect(() => {
    if (!resumeNext.current) return;
    resumeNext.current = false;
    if (hasMore) void load("next");
  }, [items]);
  const scoped = isWorkScoped(view.tab, view.filters);
  const canAct = meta?.canAct !== false;
  const untaggedKey = meta?.untaggedLabel?.key ?? "__none__";
  const untaggedView = viewQuery(view, personal);
  const tickedSet = useMemo(() => new Set(ticks.ids), [ticks.ids]);

  const emptyText = (() => {
    if (searchAll && view.filters.q) return texts.nothingFound;
    if (alert) {
      const base =
        view.tab === "todo" ? texts.emptyTodoShort : view.tab === "all" ? texts.emptyAllShort : texts.empty[view.tab]!;
      return texts.emptySyncFailing(base);
    }
    if (onlyMine && view.tab === "todo") return texts.noWorkflowsForMe;
    return texts.empty[view.tab]!;
  })();
  const emptyButton = hasFilters(view.filters) ? (
    <button
      type="button"
      className="text-emerald-700 hover:underline"
      onClick={() => {
        setSearchText("");
        setView((v) => clearFilters(v, onlyMine));
      }}
    >
      {texts.clearFiltersAndSearch}
    </button>
  ) : onlyMine && view.tab === "todo" && (stats.todo ?? 0) > 0 ? (
    <button type="button" className="text-emerald-700 hover:underline" onClick={toggleOnlyMine}>
      {texts.seeAllTodo(stats.todo ?? 0)}
    </button>
  ) : view.tab === "todo" && (stats.triaging ?? 0) > 0 ? (
    <button type="button" className="text-emerald-700 hover:underline" onClick={() => switchTab("triaging")}>
      {texts.seeTriaging(stats.triaging ?? 0)}
    </button>
  ) : null;

  // The quick actions of a row: the same function while what they show stays the same, since a
  // new one draws every row in view again.
  const busy = actions.busy;
  const single = actions.single;
  const rowAction = useMemo(
    () =>
      canAct
        ? (item: InboxItem) => (
            <>
              {suggestsNoAction(item) ? (
                <button
                  type="button"
                  tabIndex={-1}
                  disabled={busy}
                  className="rounded border border-sky-200 px-1.5 text-sky-700 hover:bg-sky-50"
                  onClick={(event) => {
                    event.stopPropagation();
                    void single(item.id, "no_action");
                  }}
                >
                  {texts.actions.confirmNoAction}
                </button>
              ) : null}
              {(["reply", "reply_all", "forward"] as const).map((mode) => {
                const Icon = mode === "reply" ? Reply : mode === "reply_all" ? ReplyAll : Forward;
                const label =
                  mode === "reply" ? texts.actions.reply : mode === "reply_all" ? texts.actions.replyAll : texts.actions.forward;
                return (
                  <button
                    key={mode}
                    type="button"
                    tabIndex={-1}
                    aria-label={label}
                    title={label}
                    className="rounded p-0.5 text-slate-500 hover:bg-slate-100 hover:text-slate-700"
                    onClick={(event) => {
                      event.stopPropagation();
                      setQuick({ emailId: item.id, mode });
                    }}
                  >
                    <Icon className="size-3.5" />
                  </button>
                );
              })}
            </>
          )
        : undefined,
    [canAct, busy, single, texts],
  );
  const list = (
    <InboxList
      rows={rows}
      texts={texts}
      selected={selected}
      expanded={expanded}
      manyMailboxes={mailboxes.length > 1}
      loading={loading}
      hasMore={hasMore}
      remaining={Math.max(0, total - loadedCount)}
      scrollTo={scrollTo}
      onPointerOver={setPointerOverList}
      onSelect={select}
      onToggleGroup={(key) =>
        setExpanded((e) => {
          const next = new Set(e);
          if (next.has(key)) next.delete(key);
          else next.add(key);
          return next;
        })
      }
      onMore={() => void load("next")}
      ticked={tickedSet}
      onTick={canAct ? tick : undefined}
      tickLabel={texts.actions.select}
      rowAction={rowAction}
      empty={
        <div className="flex flex-col items-center gap-2">
          <span>{emptyText}</span>
          {emptyButton}
        </div>
      }
    />
  );
  // Kept while nothing it holds changed, so that a step of the selection, which the pane follows
  // only in the next task, does not draw the pane again meanwhile.
  const members = meta?.members ?? noMembers;
  const canManageTeam = meta?.canManageTeam === true;
  const previous = at > 0 ? navigation[at - 1]!.id : null;
  const next = at >= 0 && at < navigation.length - 1 ? navigation[at + 1]!.id : null;
  const feedbackEnabled = canAct && shellEnabledAppIds(shell).includes("smart-inbox");
  const { cancelOne, reassignOne, deleteOne, share } = actions;
  const detailActions = useMemo<DetailActions>(
    () => ({
      busy,
      canAct,
      canManageTeam,
      personal,
      members,
      catalogue: labels,
      previous,
      next,
      compose,
      repliesVersion,
      feedbackEnabled,
      onStep: (id) => {
        setSelected(id);
        setScrollTo({ id, seq: Date.now() });
      },
      onAction: (action, fields, offer) => single(paneId, action, fields, offer),
      onCancelRun: cancelOne,
      onReassign: reassignOne,
      onDelete: async () => {
        await deleteOne(paneId);
      },
      onReadMark: (isRead) => void setReadMark(paneId, isRead),
      onShare: () => void share(paneId),
      onCompose: setCompose,
      onSent: () => {
        setCompose(null);
        setRepliesVersion((v) => v + 1);
        reloadNow();
      },
      onLabelsSaved: (keys) => {
        overrides.current = [...overrides.current, { id: paneId, labels: keys, at: Date.now() }];
        setItems((list) => list.map((item) => (item.id === paneId ? { ...item, labels: keys } : item)));
        reloadNow();
      },
      onChanged: reloadNow,
      notify,
    }),
    [
      busy,
      canAct,
      canManageTeam,
      personal,
      members,
      labels,
      previous,
      next,
      compose,
      repliesVersion,
      feedbackEnabled,
      paneId,
      single,
      cancelOne,
      reassignOne,
      deleteOne,
      share,
      setReadMark,
      reloadNow,
    ],
  );
  const detailPane = (
    <InboxDetail
      texts={texts}
      item={shownItem ?? null}
      detail={detail && detail.item?.id === paneId ? detail : null}
      onClose={narrow ? closeDetail : null}
      onSelect={select}
      actions={detailActions}
      slots={slots}
      narrow={narrow}
    />
  );
  const suggestions = visible.filter(suggestsNoAction);
  const senderTab = view.tab === "triaging" && view.filters.q === "";
  const showSuggestions =
    canAct && ticks.ids.length === 0 && (senderTab ? (reply?.suggestedTotal ?? 0) > 0 || suggestions.length > 0 : suggestions.length > 0);
  const reassignable =
    meta?.canManageTeam === true && !personal && (scoped || searchAll) ? assignableMembers(meta?.members) : null;
  const listColumn = (
    <div className="flex min-h-0 flex-1 flex-col">
      {ticks.ids.length > 0 && (
        <BatchBar
          texts={texts.actions}
          count={ticks.ids.length}
          busy={actions.busy}
          canDelete={meta?.canManageTeam === true}
          reassignTo={reassignable}
          onSelectAll={() => {
            const result = selectAll(tickOrder);
            setTicks(result.selection);
          }}
          onClear={() => setTicks(emptySelection)}
          onDone={async () => {
            const ids = ticks.ids;
            if (await actions.batch(ids, "done")) setTicks((t) => untick(t, ids));
          }}
          onMove={async (action) => {
            const ids = ticks.ids;
            if (await actions.batch(ids, action, true)) setTicks((t) => untick(t, ids));
          }}
          onReassign={async (profileId) => {
            if (await actions.reassign(ticks.ids, profileId)) setTicks(emptySelection);
          }}
          onDelete={() => void actions.askDelete(ticks.ids)}
        />
      )}
      {view.filters.label === untaggedKey && meta?.canAct === true && (
        <slots.batchLabelling key={untaggedView} total={labelCount(untaggedKey)} inbox={untaggedView} onDone={reloadNow} />
      )}
      {showSuggestions && (
        <SuggestionBar
          texts={texts.actions}
          total={reply?.suggestedTotal ?? null}
          onPage={suggestions.length}
          busy={actions.busy}
          withSenders={senderTab}
          sendersOpen={sendersOpen}
          onConfirmPage={() => void actions.batch(suggestions.slice(0, 100).map((item) => item.id), "no_action")}
          onToggleSenders={() => setSendersOpen((o) => !o)}
        />
      )}
      {senderTab && sendersOpen && canAct && ticks.ids.length === 0 && (
        <SenderView
          texts={texts.actions}
          params={params}
          version={sendersVersion}
          busy={actions.busy}
          canManageTeam={meta?.canManageTeam === true}
          onView={(address) => setSearchText(address)}
          onConfirm={async (address) => {
            const done = await actions.confirmSender(address);
            setSendersVersion((v) => v + 1);
            return done;
          }}
          onRule={async (address, alsoConfirm) => {
            const made = await actions.senderRule(address);
            if (made && alsoConfirm) await actions.confirmSender(address);
            setSendersVersion((v) => v + 1);
            return made;
          }}
        />
      )}
      {list}
    </div>
  );

  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="inbox-page">
      <header className="border-b border-slate-200 px-4 pt-3">
        {loading && <div className="h-0.5 animate-pulse bg-emerald-400" data-testid="inbox-loading" />}
        <div className="flex flex-wrap items-center gap-2">
          <nav role="tablist" className="flex gap-1">
            {(meta?.tabs ?? inboxTabs.map((key) => ({ key, label: key }))).map(({ key, label }) => {
              const count = tabCount(key);
              return (
                <button
                  key={key}
                  role="tab"
                  type="button"
                  aria-selected={!deletedView && view.tab === key}
                  onClick={() => (inboxTabs as readonly string[]).includes(key) && switchTab(key as InboxTab)}
                  className={`rounded-t px-3 py-1.5 text-sm ${!deletedView && view.tab === key ? "border-b-2 border-emerald-600 font-medium" : "text-slate-600"}`}
                >
                  {texts.tabs[key] ?? label}
                  {count !== null && <span className="ml-1 text-xs text-slate-500">{count}</span>}
                </button>
              );
            })}
            {meta?.canManageTeam === true && (
              <button
                role="tab"
                type="button"
                aria-selected={deletedView}
                title={texts.deletedHint}
                onClick={() => {
                  setSearchText("");
                  setDeletedView(true);
                }}
                className={`rounded-t px-3 py-1.5 text-sm ${deletedView ? "border-b-2 border-emerald-600 font-medium" : "text-slate-600"}`}
              >
                {texts.deleted}
              </button>
            )}
          </nav>
          <div className="ml-auto flex items-center gap-2 text-sm">
            {!personal && (
              <label
                title={scoped || searchAll ? texts.onlyMineHint : texts.onlyMineIdle}
                className="flex items-center gap-1"
              >
                <input type="checkbox" checked={onlyMine} onChange={toggleOnlyMine} />
                {texts.onlyMine}
              </label>
            )}
            {windowWidth >= 1280 && (
              <span className="text-xs text-slate-500">
                {texts.todayAndWeek(stats.todayNew ?? 0, stats.weekDone ?? 0)}
              </span>
            )}
            <button
              type="button"
              title={view.filters.mailboxId ? texts.markMailboxReadHint : texts.markAllReadHint}
              className="rounded border border-slate-200 px-2 py-1 hover:bg-slate-100"
              disabled={actions.busy}
              onClick={() => void actions.markAllRead(view.filters.mailboxId)}
            >
              {texts.markAllRead}
            </button>
            <a
              href={exportPath(view, personal)}
              title={texts.exportHint}
              className="flex items-center gap-1 rounded border border-slate-200 px-2 py-1 hover:bg-slate-100"
            >
              <Download className="size-3.5" />
              {texts.export}
            </a>
            <button
              type="button"
              aria-label={texts.refresh}
              className="rounded p-1 hover:bg-slate-100"
              onClick={() => void load("reload")}
            >
              <RefreshCw className="size-4" />
            </button>
          </div>
        </div>
        <div className="flex flex-wrap items-center gap-2 py-2">
          {/* The field draws no outline of its own: its box shows the focus, plainly. */}
          <label className="flex min-w-64 flex-1 items-center gap-2 rounded border border-slate-200 px-2 focus-within:border-emerald-600 focus-within:ring-2 focus-within:ring-emerald-500/40">
            <Search className="size-4 text-slate-400" />
            <input
              ref={searchBox}
              type="search"
              value={searchText}
              placeholder={texts.search}
              aria-label={texts.search}
              onChange={(event) => setSearchText(event.target.value)}
              onKeyDown={(event) => {
                if (event.key !== "Escape") return;
                if (searchText !== "") setSearchText("");
                else if (filtersOpen) setFiltersOpen(false);
                else event.currentTarget.blur();
              }}
              className="min-w-0 flex-1 py-1 text-sm outline-none"
            />
          </label>
          {searchAll && view.filters.q && (
            <span className="rounded bg-amber-50 px-2 py-0.5 text-xs text-amber-700">{texts.searchingAll}</span>
          )}
          {view.filters.failed && (
            <button
              type="button"
              className="rounded bg-rose-50 px-2 py-0.5 text-xs text-rose-700"
              onClick={() => setFilter("failed", false)}
            >
              {texts.failedChip} ×
            </button>
          )}
          <button
            type="button"
            aria-expanded={filtersOpen}
            className="rounded border border-slate-200 px-2 py-1 text-sm"
            onClick={() => setFiltersOpen((o) => !o)}
          >
            {texts.filters}
          </button>
          {view.tab === "all" && (
            <span className="text-xs text-slate-500">
              {view.filters.unread ? texts.unreadOnPage(visible.length) : texts.emailCount(reply?.emailTotal ?? total)}
            </span>
          )}
        </div>
        {filtersOpen && (
          <FilterPanel
            texts={texts}
            view={view}
            reply={reply}
            personal={personal}
            scoped={scoped || searchAll}
            setFilter={setFilter}
            setRange={setRange}
            setSort={(sort) => setView((v) => ({ ...v, sort }))}
            clear={() => {
              setSearchText("");
              setView((v) => clearFilters(v, onlyMine));
            }}
          />
        )}
      </header>
      <Banner text={error} tone="alert" dismissLabel={texts.dismiss} onDismiss={() => setError("")} />
      <Banner text={banner} tone="status" dismissLabel={texts.dismiss} onDismiss={() => setBanner("")} />
      {alert && (
        <div role="alert" data-testid="sync-alert" className="bg-amber-50 px-4 py-2 text-sm text-amber-800">
          {alert}
          {meta?.canManageTeam ? (
            <Link to={personal ? "/mailboxes" : "/teams"} className="ml-1 underline">
              {personal ? texts.toMailboxes : texts.toTeams}
            </Link>
          ) : (
            texts.syncAskAdmin
          )}
        </div>
      )}
      <div className="flex min-h-0 flex-1">
        {!narrow && (
          <aside
            className={`shrink-0 border-r border-slate-200 ${sidebarOpen ? "w-52" : "w-8"} overflow-y-auto`}
            aria-label={texts.labels}
          >
            <button
              type="button"
              aria-label={texts.labels}
              aria-expanded={sidebarOpen}
              className="w-full px-2 py-2 text-left text-xs text-slate-500"
              onClick={toggleSidebar}
            >
              {sidebarOpen ? texts.labels : "›"}
            </button>
            {sidebarOpen && (
              <ul className="px-1 text-sm">
                {[
                  { key: "", name: texts.all, parentKey: null },
                  { key: untaggedKey, name: texts.untagged, parentKey: null },
                  ...labels,
                ].map((label) => (
                  <li key={label.key || "all"}>
                    <button
                      type="button"
                      aria-pressed={view.filters.label === label.key}
                      className={`flex w-full justify-between rounded px-2 py-1 ${label.parentKey ? "pl-5" : ""} ${view.filters.label === label.key ? "bg-emerald-50 text-emerald-700" : "hover:bg-slate-50"}`}
                      onClick={() => setFilter("label", label.key)}
                    >
                      <span className="truncate">{label.name}</span>
                      {label.key !== "" && <span className="text-xs text-slate-400">{labelCount(label.key)}</span>}
                    </button>
                  </li>
                ))}
                {reply !== null &&
                  labels.length === 0 &&
                  (meta?.canManageTeam ? (
                    <li>
                      <Link className="block px-2 py-1 text-emerald-700" to="/onboarding/labels">
                        {texts.generateLabels}
                      </Link>
                    </li>
                  ) : (
                    <li className="px-2 py-1 text-xs text-slate-500">{texts.noLabels}</li>
                  ))}
                {labels.length > 0 && (
                  <li>
                    <Link className="block px-2 py-1 text-xs text-emerald-700" to="/email-labels">
                      {meta?.canManageTeam ? texts.manageLabels : texts.viewLabels}
                    </Link>
                  </li>
                )}
                {reply?.labelCountsCapped && <li className="px-2 py-1 text-xs text-slate-400">{texts.countsCapped}</li>}
              </ul>
            )}
          </aside>
        )}
        {quick !== null && (
          <slots.quickCompose
            key={`${quick.emailId}:${quick.mode}`}
            emailId={quick.emailId}
            mode={quick.mode}
            onDone={(sent) => {
              setQuick(null);
              if (sent) reloadNow();
            }}
          />
        )}
        {deletedView && meta?.canManageTeam === true ? (
          <slots.deletionBin onChanged={reloadNow} />
        ) : narrow ? (
          detailOpen && selected !== "" ? (
            detailPane
          ) : (
            listColumn
          )
        ) : (
          <ResizableListColumn storageKey="inbox:list-width" label={texts.listWidth} list={listColumn} detail={detailPane} />
        )}
      </div>
      {actions.undo !== null && (
        <UndoBanner
          texts={texts.actions}
          undo={actions.undo}
          busy={actions.busy}
          onUndo={() => void actions.undoNow()}
          onDismiss={actions.dismissUndo}
          dismissLabel={texts.dismiss}
        />
      )}
      <FeedbackChatHost onChanged={reloadNow} />
    </div>
  );
}
