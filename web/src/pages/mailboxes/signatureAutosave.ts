// The signature's autosave: a change is saved 1,500 ms after the last one, at once when asked
// (the editor lost focus, the page is being left), never twice for the same text.

export type SaveStatus = "saved" | "pending" | "saving" | "failed";
export const autosaveDelayMs = 1_500;

export interface AutosaveTimers {
  setTimeout: (run: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

// Sends one stored form; resolves with null on success or the failure text. `leaving` asks the
// sender to keep the request alive past the page.
export type SaveSender = (html: string, leaving: boolean) => Promise<string | null>;

export interface AutosaveView {
  status: SaveStatus;
  error: string;
}

export function createAutosave(
  loaded: string,
  send: SaveSender,
  timers: AutosaveTimers,
  onView: (view: AutosaveView) => void,
) {
  let lastSaved = loaded;
  let latest: string | null = null;
  let timer: unknown = null;
  let status: SaveStatus = "saved";
  let error = "";
  let inFlight = false;
  const show = (next: SaveStatus) => {
    status = next;
    onView({ status, error });
  };
  const stopTimer = () => {
    if (timer !== null) timers.clearTimeout(timer);
    timer = null;
  };
  const save = async (leaving = false): Promise<void> => {
    stopTimer();
    if (latest === null || latest === lastSaved) return;
    if (inFlight && !leaving) return;
    const sending = latest;
    inFlight = true;
    show("saving");
    const failure = await send(sending, leaving);
    inFlight = false;
    if (failure === null) {
      lastSaved = sending;
      error = "";
      if (latest === sending) show("saved");
      else {
        show("pending");
        timer = timers.setTimeout(() => void save(), autosaveDelayMs);
      }
    } else {
      error = failure;
      show("failed");
    }
  };
  return {
    change(html: string) {
      latest = html;
      if (html === lastSaved) return;
      show("pending");
      stopTimer();
      timer = timers.setTimeout(() => void save(), autosaveDelayMs);
    },
    saveNow: () => save(false),
    saveLeaving: () => save(true),
    status: () => status,
    dispose: stopTimer,
  };
}
