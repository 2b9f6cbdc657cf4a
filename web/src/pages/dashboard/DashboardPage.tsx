import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { page_json_request, replyError } from "../../bridge/jsonRequest";
import { isPersonalShell, shellCanManageTeam, shellUserName, useShellData } from "../../frame/shellData";
import { useWindowWidth } from "../../frame/useWindowWidth";
import { useLanguage, useTexts } from "../../i18n/LanguageProvider";
import { FeedbackChatDialog } from "../feedback/FeedbackChatDialog";
import { useSkipFeedback } from "../feedback/useSkipFeedback";
import { LoadSequence } from "../inbox/refresh";
import { modalOpen, wideWidth, worksChangedEvent, worksKeyAction } from "../works/worksKeys";
import { RowContextMenu, type RowMenu } from "../works/WorksRows";
import { useWorkNotice, WorkNoticeToast } from "../works/WorkNotice";
import { useTeamWorkContext } from "../works/teamContext";
import { WorkDetail } from "../works/WorkDetail";
import { actionNotice, closeAction, runUndo, runWorkAction, undoable, type WorkAction } from "../works/workActions";
import { useSpaceTimeZone } from "../works/spaceZone";
import { app_filter_options, can_act_on_work, week_bucket } from "../works/workUtils";
import type { WorkItem, WorksSummary } from "../works/workTypes";
import { DashboardSections, DashboardSide } from "./DashboardSections";
import {
  clockMs,
  dashboardRequests,
  emptyState,
  filteredFocus,
  type StatsFilter,
  sectionShown,
  summaryIds,
  type TeamScope,
  withSummaries,
} from "./dashboardState";


export interface DashboardLists {
  focus: WorkItem[];
  upcoming: WorkItem[];
  anytime: WorkItem[];
  recentDone: WorkItem[];
  summary: WorksSummary | null;
}

const emptyLists: DashboardLists = { focus: [], upcoming: [], anytime: [], recentDone: [], summary: null };

const itemsOf = (data: Record<string, unknown>) => (Array.isArray(data.items) ? data.items : []) as WorkItem[];

// The home page: the open works by urgency beside the counts, the apps' summaries and what was
// finished lately; acting on a work reloads it all.
export function DashboardPage() {
  const texts = useTexts().works;
  const frameTexts = useTexts().shell.frame;
  const { language } = useLanguage();
  const zone = useSpaceTimeZone();
  const shell = useShellData();
  const personal = isPersonalShell(shell);
  const canManage = shellCanManageTeam(shell);
  const wide = useWindowWidth() >= wideWidth;

  const [lists, setLists] = useState<DashboardLists>(emptyLists);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState<string | null>(null);
  const [openId, setOpenId] = useState<string | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const [stats, setStats] = useState<StatsFilter>("none");
  const [source, setSource] = useState("all");
  const [scope, setScope] = useState<TeamScope>("me");
  const [cursor, setCursor] = useState<string | null>(null);
  const [menu, setMenu] = useState<RowMenu | null>(null);
  const [detailVersion, setDetailVersion] = useState(0);
  const [notice, showNotice] = useWorkNotice();
  const teamContext = useTeamWorkContext(!personal);
  // Works dismissed here: their detail offers the skip feedback too.
  const [dismissedHere, setDismissedHere] = useState<Set<string>>(new Set());
  const sequence = useRef(new LoadSequence());
  const teamScope = personal ? null : scope;

  const load = useCallback(async () => {
    const seq = sequence.current.next();
    const paths = dashboardRequests(source, teamScope);
    const [focus, upcoming, anytime, summary, recentDone] = await Promise.all(
      [paths.focus, paths.upcoming, paths.anytime, paths.summary, paths.recentDone].map((path) => page_json_request(path)),
    );
    if (!sequence.current.isCurrent(seq)) return;
    setLoading(false);
    const failed = [focus, upcoming, anytime, summary, recentDone].find((reply) => !reply!.ok);
    if (failed) {
      setError(replyError(failed, texts.loadFailed));
      return;
    }
    setError("");
    const next: DashboardLists = {
      focus: itemsOf(focus!.data),
      upcoming: itemsOf(upcoming!.data),
      anytime: itemsOf(anytime!.data),
      recentDone: itemsOf(recentDone!.data),
      summary: summary!.data as unknown as WorksSummary,
    };
    setLists(next);
    const ids = summaryIds([next.focus, next.upcoming, next.anytime, next.recentDone]);
    if (ids.length === 0) return;
    const summaries = await page_json_request(`/api/works/summaries?ids=${ids.map(encodeURIComponent).join(",")}`);
    const map = summaries.data.summaries;
    if (!sequence.current.isCurrent(seq) || !summaries.ok || typeof map !== "object" || map === null) return;
    const texts_ = map as Record<string, unknown>;
    setLists((before) => ({
      ...before,
      focus: withSummaries(before.focus, texts_),
      upcoming: withSummaries(before.upcoming, texts_),
      anytime: withSummaries(before.anytime, texts_),
      recentDone: withSummaries(before.recentDone, texts_),
    }));
  }, [source, teamScope, texts]);

  useEffect(() => {
    void load();
  }, [load]);

  useEffect(() => {
    const changed = () => {
      void load();
      setDetailVersion((v) => v + 1);
    };
    const visible = () => {
      if (document.visibilityState === "visible") void load();
    };
    window.addEventListener(worksChangedEvent, changed);
    document.addEventListener("visibilitychange", visible);
    const clock = window.setInterval(() => setNow(Date.now()), clockMs);
    return () => {
      window.removeEventListener(worksChangedEvent, changed);
      document.removeEventListener("visibilitychange", visible);
      window.clearInterval(clock);
    };
  }, [load]);

  const mayAct = useCallback((work: WorkItem) => can_act_on_work(work, teamContext), [teamContext]);

  // The skip offer after a dismiss: the work's first mail goes to the feedback dialog.
  const showError = useCallback(
    (text: string | null) => showNotice(text === null ? null : { text, tone: "error" }),
    [showNotice],
  );
  const skip = useSkipFeedback(shell, personal, texts.loadFailed, showError);
  const { offered: skipOffered, offerSkip, feedback } = skip;

  const act = useCallback(
    async (work: WorkItem, action: WorkAction, note?: string) => {
      if (!(await runWorkAction(work, action, note, texts, setBusy, showNotice))) return false;
      void load();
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
    [texts, openId, load, showNotice],
  );

  const undo = useCallback(
    async (ids: string[]) => {
      await runUndo(ids, texts, showNotice);
      void load();
      setDetailVersion((v) => v + 1);
    },
    [texts, load, showNotice],
  );

  const focusShown = filteredFocus(lists.focus, stats);
  const weeks = week_bucket(lists.upcoming, now, zone);
  const order = useMemo(() => {
    const ids = focusShown.map((w) => w.id);
    if (sectionShown("upcoming", stats)) ids.push(...[...weeks.thisWeek, ...weeks.nextWeek, ...weeks.later].map((w) => w.id));
    if (sectionShown("anytime", stats)) ids.push(...lists.anytime.map((w) => w.id));
    return ids;
  }, [focusShown, weeks, lists.anytime, stats]);
  const allWorks = [...lists.focus, ...lists.upcoming, ...lists.anytime, ...lists.recentDone];
  const findWork = (id: string | null) => (id === null ? undefined : allWorks.find((w) => w.id === id));

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const key = worksKeyAction(event, menu !== null || feedback !== null || modalOpen());
      if (key === null) return;
      const work = findWork(cursor ?? openId);
      if (key === "escape" && openId !== null) {
        event.preventDefault();
        setOpenId(null);
      } else if (key === "done" && work && work.status === "todo" && mayAct(work)) {
        event.preventDefault();
        void act(work, closeAction(work));
      } else if (key === "open" && cursor !== null) {
        const onBody = document.activeElement === null || document.activeElement === document.body;
        if (onBody && openId === null) {
          event.preventDefault();
          setOpenId(cursor);
        }
      } else if ((key === "next" || key === "previous") && order.length > 0) {
        event.preventDefault();
        const from = openId ?? cursor;
        const at = from === null ? -1 : order.indexOf(from);
        const index = at < 0 ? 0 : Math.min(order.length - 1, Math.max(0, at + (key === "next" ? 1 : -1)));
        setCursor(order[index]!);
        if (openId !== null) setOpenId(order[index]!);
        document.querySelector(`[data-work-id="${order[index]}"]`)?.scrollIntoView?.({ block: "nearest" });
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  const summary = lists.summary;
  const empty = !loading && error === "" && lists.focus.length + lists.upcoming.length + lists.anytime.length === 0;
  const emptyKind = emptyState({
    mailboxes: typeof summary?.mailboxes === "number" ? summary.mailboxes : null,
    personal,
    canManage,
    stats,
    app: source,
    scope: teamScope,
  });
  const noMailbox = empty && (emptyKind === "noMailbox" || emptyKind === "noMailboxMember");
  const apps = app_filter_options(summary, source, texts);
  const openWorkRow = findWork(openId) ?? null;
  const openIndex = openId === null ? -1 : order.indexOf(openId);

  const pane =
    openId !== null ? (
      <WorkDetail
        key={openId}
        workId={openId}
        row={openWorkRow}
        version={detailVersion}
        position={openIndex >= 0 ? { index: openIndex + 1, count: order.length } : null}
        team={teamContext}
        layout="panel"
        backLabel={texts.list.backToSummary}
        onFeedback={skipOffered && dismissedHere.has(openId) ? (work) => void offerSkip(work) : undefined}
        feedbackLabel={texts.actions.skipKindOffer}
        onClose={() => setOpenId(null)}
        onStep={(direction) => {
          const at = order.indexOf(openId);
          const next = order[at + direction];
          if (next !== undefined) setOpenId(next);
        }}
        onAct={(work, action, note) => act(work, action, note)}
      />
    ) : null;

  const sections = (
    <DashboardSections
      texts={texts}
      language={language}
      now={now}
      wide={wide}
      lists={lists}
      focusShown={focusShown}
      weeks={weeks}
      stats={stats}
      source={source}
      apps={apps}
      scope={teamScope}
      loading={loading}
      error={error}
      empty={empty ? emptyKind : null}
      personal={personal}
      noMailbox={noMailbox}
      userName={shellUserName(shell)}
      cursor={cursor}
      openId={openId}
      busy={busy}
      mayAct={mayAct}
      team={teamContext}
      onStats={setStats}
      onSource={setSource}
      onScope={setScope}
      onRetry={() => void load()}
      onOpen={(id) => {
        setCursor(id);
        setOpenId(id);
      }}
      onAct={(work, action) => void act(work, action)}
      onMenu={setMenu}
    />
  );
  const side = (
    <DashboardSide
      texts={texts}
      language={language}
      lists={lists}
      source={source}
      scope={teamScope}
      wide={wide}
      mayAct={mayAct}
      busy={busy}
      onAct={(work, action) => void act(work, action)}
    />
  );

  const menuWork = menu === null ? undefined : findWork(menu.id);
  return (
    <div className="flex h-full min-h-0 flex-col">
      <div className="flex min-h-0 flex-1 overflow-y-auto">
        <div className="min-w-0 flex-1 px-6 py-5">
          {!wide && side}
          {sections}
        </div>
        {wide && (
          <aside className="flex w-80 shrink-0 flex-col border-l border-slate-100" data-testid="dashboard-side">
            {pane ?? side}
          </aside>
        )}
      </div>
      {!wide && pane && <div className="fixed inset-0 z-30 flex flex-col bg-white">{pane}</div>}
      {menu && menuWork && (
        <RowContextMenu
          menu={menu}
          work={menuWork}
          texts={texts}
          allowed={mayAct(menuWork)}
          onOpen={(id) => setOpenId(id)}
          onAct={(work, action) => void act(work, action)}
          onClose={() => setMenu(null)}
        />
      )}
      <WorkNoticeToast
        notice={notice}
        labels={{ undo: texts.actions.undo, retry: texts.retry, dismiss: frameTexts.dismiss }}
        onUndo={(ids) => void undo(ids)}
        onDismiss={() => showNotice(null)}
        skipOffer={skipOffered ? { label: texts.actions.skipKindOffer, run: (work) => void offerSkip(work) } : undefined}
      />
      {feedback && (
        <FeedbackChatDialog
          open
          emailId={feedback.emailId}
          subject={feedback.subject}
          intent={feedback.intent}
          onClose={skip.closeFeedback}
          onChanged={() => void load()}
        />
      )}
    </div>
  );
}
