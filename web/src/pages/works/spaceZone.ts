// The time zone a due time is shown in. A work's due time is the end of its due day in the
// space's time zone, and its reminders go out by that zone's clock, so every page that shows a
// due time (works, work detail, dashboard, the inbox's handling panel) reads the day and the hour
// in that zone, not in the computer's: a space in Asia/Shanghai shows a bill due on the 8th as due
// on the 8th at 23:59 on any machine. The zone is the one GET "/api/me/work-notify" names (the
// reminders page shows the same one); until it is in, or when the read fails, the back end's own
// default zone stands in.
import { useContext, useEffect, useState } from "react";
import { page_json_request } from "../../bridge/jsonRequest";
import { type ShellData, ShellDataContext } from "../../frame/shellData";

export const defaultSpaceTimeZone = "Asia/Shanghai";

// The last zone each space answered with, and when it was asked, shared by every badge and row
// that shows a due time: one read per space a minute at most, however many are on screen.
const known = new Map<string, string>();
const askedAt = new Map<string, number>();
const listeners = new Set<() => void>();
const askAgainMs = 60_000;

function spaceKey(shell: ShellData | null): string {
  if (shell === null) return "";
  return `${String(shell.activeTenantId ?? "")}|${String(shell.activeTeamId ?? "")}`;
}

// A zone name the page's date formatter accepts, else null.
export function usable_time_zone(value: unknown): string | null {
  if (typeof value !== "string" || value === "") return null;
  try {
    new Intl.DateTimeFormat("en-US", { timeZone: value });
    return value;
  } catch {
    return null;
  }
}

function ask(key: string): void {
  const last = askedAt.get(key);
  if (last !== undefined && Date.now() - last < askAgainMs) return;
  askedAt.set(key, Date.now());
  void page_json_request("/api/me/work-notify").then((reply) => {
    const named = reply.ok ? usable_time_zone(reply.data.timeZone) : null;
    if (named === null || known.get(key) === named) return;
    known.set(key, named);
    for (const listener of listeners) listener();
  });
}

// Forgets what was read (tests start each case afresh).
export function forget_space_time_zones(): void {
  known.clear();
  askedAt.clear();
}

export function useSpaceTimeZone(): string {
  const shell = useContext(ShellDataContext);
  const key = spaceKey(shell);
  const [, setSeen] = useState(0);
  useEffect(() => {
    const listener = () => setSeen((n) => n + 1);
    listeners.add(listener);
    ask(key);
    return () => {
      listeners.delete(listener);
    };
  }, [key]);
  return known.get(key) ?? defaultSpaceTimeZone;
}
