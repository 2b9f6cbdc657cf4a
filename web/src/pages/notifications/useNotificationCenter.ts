import { useCallback, useEffect, useRef, useState } from "react";
import { useLocation, useNavigate } from "react-router-dom";
import { confirmLeaving } from "../../frame/leaving";
import {
  answerItems,
  mergeNotifications,
  nextCursor,
  nextToasts,
  type NotificationItem,
  pollIntervalMs,
  toastLifetimeMs,
} from "./center";
import { linkTarget, type OpenWorkAnswer, openWorkPath, workLinkOutcome } from "./links";

const listPath = "/api/notifications";
const readPath = "/api/notifications/read";

interface ListAnswer {
  items: NotificationItem[];
  unreadCount: number | null;
  serverTime: unknown;
}

// GET of the list; null for a failed request, an error status or an answer without "items".
async function fetchList(after: string | null): Promise<ListAnswer | null> {
  try {
    const response = await fetch(after === null ? listPath : `${listPath}?after=${encodeURIComponent(after)}`);
    if (!response.ok) return null;
    const body = (await response.json()) as Record<string, unknown> | null;
    const items = answerItems(body?.items);
    if (items === null) return null;
    const count = body!.unreadCount;
    return { items, unreadCount: typeof count === "number" ? count : null, serverTime: body!.serverTime };
  } catch {
    return null;
  }
}

// POST of read marks; the answered count, or null.
async function postRead(body: unknown): Promise<number | null> {
  try {
    const response = await fetch(readPath, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
    const answer = (await response.json()) as { unreadCount?: unknown } | null;
    return response.ok && typeof answer?.unreadCount === "number" ? answer.unreadCount : null;
  } catch {
    return null;
  }
}

async function fetchOpenWork(workId: string): Promise<OpenWorkAnswer> {
  try {
    const response = await fetch(openWorkPath(workId));
    if (!response.ok) return null;
    const body = (await response.json()) as unknown;
    return typeof body === "object" && body !== null ? (body as OpenWorkAnswer) : null;
  } catch {
    return null;
  }
}

export interface NotificationCenterState {
  items: NotificationItem[];
  unreadCount: number;
  toasts: NotificationItem[];
  failed: boolean;
  // When the panel was last opened (milliseconds), the reference of the ages it shows.
  openedAt: number;
  openPanel: () => void;
  openItem: (item: NotificationItem) => void;
  dismissToast: (id: string) => void;
  markAllRead: () => void;
}

export interface CenterOptions {
  // A full page load at an in-app address (tests pass their own).
  reloadPage?: (address: string) => void;
}

// The state of one notification center: the list, the unread count, the toasts, the polling with
// its time cursor and the read marks. The frame mounts one per organization and space, so a new
// space starts from nothing.
export function useNotificationCenter(options: CenterOptions = {}): NotificationCenterState {
  const navigate = useNavigate();
  const location = useLocation();
  const [items, setItems] = useState<NotificationItem[]>([]);
  const [unreadCount, setUnreadCount] = useState(0);
  const [toasts, setToasts] = useState<NotificationItem[]>([]);
  const [failed, setFailed] = useState(false);
  const [openedAt, setOpenedAt] = useState(() => Date.now());

  const alive = useRef(true);
  const running = useRef(false);
  const loaded = useRef(false);
  const cursor = useRef<string | null>(null);
  const seen = useRef(new Set<string>());
  const timers = useRef(new Set<number>());
  // Counts the read marks made here: a list read or a mark's answer that a later mark overtook
  // holds the unread state from before it and must not put that back.
  const marks = useRef(0);
  const current = useRef({ items, location, navigate, reloadPage: options.reloadPage });
  current.current = { items, location, navigate, reloadPage: options.reloadPage };

  const remember = (list: readonly NotificationItem[]) => {
    for (const item of list) seen.current.add(item.id);
  };

  const poll = useCallback(async () => {
    if (running.current) return;
    running.current = true;
    const first = !loaded.current;
    const marksBefore = marks.current;
    try {
      const answer = await fetchList(first ? null : cursor.current);
      if (!alive.current || marks.current !== marksBefore) return;
      if (answer === null) {
        if (first) setFailed(true);
        return;
      }
      if (!first) {
        const seenBefore = new Set(seen.current);
        const fresh = nextToasts([], answer.items, seenBefore, Number.MAX_SAFE_INTEGER);
        if (fresh.length > 0) {
          setToasts((shown) => nextToasts(shown, answer.items, seenBefore));
          for (const item of fresh) {
            const timer = window.setTimeout(() => {
              timers.current.delete(timer);
              setToasts((shown) => shown.filter((t) => t.id !== item.id));
            }, toastLifetimeMs);
            timers.current.add(timer);
          }
        }
      }
      setItems((old) => mergeNotifications(old, answer.items));
      remember(answer.items);
      if (answer.unreadCount !== null) setUnreadCount(answer.unreadCount);
      cursor.current = nextCursor(cursor.current, answer.items, answer.serverTime, first);
      loaded.current = true;
      setFailed(false);
    } finally {
      running.current = false;
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void poll();
    const timer = window.setInterval(() => {
      if (document.visibilityState === "visible") void poll();
    }, pollIntervalMs);
    const visibility = () => {
      if (document.visibilityState === "visible") void poll();
    };
    const changed = () => void poll();
    document.addEventListener("visibilitychange", visibility);
    window.addEventListener("corvane:notifications-changed", changed);
    return () => {
      alive.current = false;
      window.clearInterval(timer);
      document.removeEventListener("visibilitychange", visibility);
      window.removeEventListener("corvane:notifications-changed", changed);
      for (const t of timers.current) window.clearTimeout(t);
      timers.current.clear();
    };
  }, [poll]);

  // Marks one read at once and on the back end; the answered count wins. Failures are ignored.
  const markRead = useCallback(async (id: string): Promise<void> => {
    const known = current.current.items.find((item) => item.id === id);
    const mark = ++marks.current;
    setItems((list) => list.map((item) => (item.id === id ? { ...item, read: true } : item)));
    if (known === undefined || !known.read) setUnreadCount((count) => Math.max(0, count - 1));
    const count = await postRead({ ids: [id] });
    if (alive.current && count !== null && marks.current === mark) setUnreadCount(count);
  }, []);

  const markAllRead = useCallback(() => {
    const mark = ++marks.current;
    setItems((list) => list.map((item) => ({ ...item, read: true })));
    setUnreadCount(0);
    void postRead({ all: true }).then((count) => {
      if (alive.current && count !== null && marks.current === mark) setUnreadCount(count);
    });
  }, []);

  // Follows a link. From the panel or a toast (`fromPanel`), an unread item's mark starts first;
  // from a system notification it starts just before the page moves, and not at all when the work
  // link leads nowhere. A full reload waits for the mark.
  const follow = useCallback(
    async (id: string, link: unknown, unread: boolean, fromPanel: boolean) => {
      const marking = fromPanel && unread ? markRead(id) : null;
      const target = linkTarget(link);
      if (target === null) {
        if (!fromPanel && unread) void markRead(id);
        return;
      }
      // A page with unsaved work asks first; staying follows nothing.
      if (!(await confirmLeaving())) return;
      const { navigate: go, reloadPage } = current.current;
      if (target.kind === "path") {
        if (!fromPanel && unread) void markRead(id);
        go(target.to);
        return;
      }
      const answer = await fetchOpenWork(target.workId);
      if (!alive.current) return;
      const { pathname, search } = current.current.location;
      const outcome = workLinkOutcome(target.workId, answer, { pathname, search });
      if (outcome.kind === "reload") {
        await (marking ?? (unread ? markRead(id) : null));
        (reloadPage ?? ((address: string) => window.location.assign(address)))(outcome.to);
        return;
      }
      if (!fromPanel && unread && outcome.markRead) void markRead(id);
      go(outcome.to);
    },
    [markRead],
  );

  const openItem = useCallback(
    (item: NotificationItem) => {
      setToasts((shown) => shown.filter((t) => t.id !== item.id));
      void follow(item.id, item.link, !item.read, true);
    },
    [follow],
  );

  // A click on a system notification.
  useEffect(() => {
    const opened = (event: Event) => {
      const detail = (event as CustomEvent<{ id?: unknown; link?: unknown } | null>).detail;
      if (typeof detail?.id !== "string" || detail.id === "") return;
      const known = current.current.items.find((item) => item.id === detail.id);
      void follow(detail.id, detail.link ?? null, known?.read !== true, false);
    };
    window.addEventListener("corvane:notification-open", opened);
    return () => window.removeEventListener("corvane:notification-open", opened);
  }, [follow]);

  const openPanel = useCallback(() => {
    setOpenedAt(Date.now());
    const marksBefore = marks.current;
    void fetchList(null).then((answer) => {
      if (!alive.current || marks.current !== marksBefore) return;
      if (answer === null) {
        setFailed(true);
        return;
      }
      setItems(mergeNotifications([], answer.items));
      remember(answer.items);
      if (answer.unreadCount !== null) setUnreadCount(answer.unreadCount);
      setFailed(false);
    });
  }, []);

  const dismissToast = useCallback((id: string) => setToasts((shown) => shown.filter((t) => t.id !== id)), []);

  return { items, unreadCount, toasts, failed, openedAt, openPanel, openItem, dismissToast, markAllRead };
}
