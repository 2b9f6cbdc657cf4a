import { Bell, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useLanguage, useTexts } from "../../i18n/LanguageProvider";
import { badgeText, type NotificationItem, relativeAge } from "./center";
import { type CenterOptions, useNotificationCenter } from "./useNotificationCenter";

const text = (value: unknown) => (typeof value === "string" ? value : "");

// The frame's bell with the unread badge, its panel of recent notifications and the toasts of new
// ones. The frame mounts one per organization and space (see `NotificationCenterOfSpace`).
export function NotificationCenter(options: CenterOptions) {
  const texts = useTexts().notifications;
  const { language } = useLanguage();
  const center = useNotificationCenter(options);
  const [open, setOpen] = useState(false);
  const panel = useRef<HTMLDivElement>(null);
  const bell = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") setOpen(false);
    };
    const onPress = (event: MouseEvent) => {
      const target = event.target as Node | null;
      if (panel.current?.contains(target) || bell.current?.contains(target)) return;
      setOpen(false);
    };
    window.addEventListener("keydown", onKey);
    document.addEventListener("mousedown", onPress);
    return () => {
      window.removeEventListener("keydown", onKey);
      document.removeEventListener("mousedown", onPress);
    };
  }, [open]);

  const badge = badgeText(center.unreadCount);
  const toggle = () => {
    if (!open) center.openPanel();
    setOpen(!open);
  };
  const openRow = (item: NotificationItem) => {
    setOpen(false);
    center.openItem(item);
  };

  return (
    <>
      {/* The badge stands over the bell but outside it: the bell's name already says how many are
          unread, and a name must hold the text its button shows ("99+" is not the count). */}
      <div className="relative ml-auto flex">
        <button
          ref={bell}
          type="button"
          aria-label={center.unreadCount > 0 ? texts.bellUnread(center.unreadCount) : texts.title}
          aria-expanded={open}
          onClick={toggle}
          className="rounded-lg p-1.5 text-slate-600 hover:bg-slate-200"
        >
          <Bell className="size-4" />
        </button>
        {badge !== "" && (
          <span
            aria-hidden="true"
            data-testid="notification-badge"
            className="pointer-events-none absolute -right-1 -top-1 min-w-4 rounded-full bg-rose-600 px-1 text-center text-[10px] font-medium leading-4 text-white"
          >
            {badge}
          </span>
        )}
      </div>
      {open && (
        <div
          ref={panel}
          role="dialog"
          aria-label={texts.title}
          className="fixed left-4 top-14 z-40 flex max-h-[min(480px,70vh)] w-[360px] flex-col rounded-xl border border-slate-200 bg-white shadow-xl"
        >
          <div className="flex items-center justify-between border-b border-slate-100 px-4 py-2.5">
            <h2 className="text-sm font-semibold">{texts.title}</h2>
            <button
              type="button"
              disabled={center.unreadCount <= 0}
              onClick={center.markAllRead}
              className="text-xs text-emerald-700 hover:underline disabled:text-slate-400 disabled:no-underline"
            >
              {texts.markAll}
            </button>
          </div>
          {center.items.length === 0 ? (
            <p className="px-4 py-8 text-center text-sm text-slate-500">{center.failed ? texts.failed : texts.empty}</p>
          ) : (
            <ul className="min-h-0 flex-1 overflow-y-auto py-1">
              {center.items.map((item) => (
                <li key={item.id}>
                  <button
                    type="button"
                    data-notification-id={item.id}
                    onClick={() => openRow(item)}
                    className="flex w-full items-start gap-2 px-4 py-2 text-left hover:bg-slate-50"
                  >
                    <span
                      aria-label={item.read ? undefined : texts.unread}
                      className={`mt-1.5 size-2 shrink-0 rounded-full ${item.read ? "" : "bg-emerald-500"}`}
                    />
                    <span className="min-w-0 flex-1">
                      <span
                        className={`block text-sm ${item.read ? "text-slate-700" : "font-semibold text-slate-900"}`}
                      >
                        {text(item.title)}
                      </span>
                      {text(item.body) !== "" && (
                        <span className="line-clamp-2 block text-xs text-slate-500">{text(item.body)}</span>
                      )}
                      <span className="block text-[11px] text-slate-400">
                        {relativeAge(item.createdAt, center.openedAt, texts, language)}
                      </span>
                    </span>
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
      {center.toasts.length > 0 && (
        // Top right, but below the row where pages keep their own buttons.
        <div className="fixed right-5 top-20 z-50 flex w-80 flex-col gap-2" data-testid="notification-toasts">
          {center.toasts.map((item) => (
            <div
              key={item.id}
              role="status"
              className="flex items-start gap-2 rounded-xl border border-slate-200 bg-white px-4 py-3 text-sm shadow-lg"
            >
              <button type="button" className="min-w-0 flex-1 text-left" onClick={() => center.openItem(item)}>
                <span className="block font-medium text-slate-900">{text(item.title)}</span>
                {text(item.body) !== "" && <span className="block text-xs text-slate-500">{text(item.body)}</span>}
              </button>
              <button
                type="button"
                aria-label={texts.close}
                onClick={() => center.dismissToast(item.id)}
                className="rounded p-0.5 text-slate-500 hover:bg-slate-100"
              >
                <X className="size-4" />
              </button>
            </div>
          ))}
        </div>
      )}
    </>
  );
}

// One center per organization and space: a change of either mounts a new one with empty state.
export function NotificationCenterOfSpace({
  organizationId,
  spaceId,
  ...options
}: { organizationId: unknown; spaceId: unknown } & CenterOptions) {
  return <NotificationCenter key={`${String(organizationId ?? "")}\n${String(spaceId ?? "")}`} {...options} />;
}
