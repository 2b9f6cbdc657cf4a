// The signature's autosave: a change is saved 1,500 ms after the last one, at once when asked
// (the editor lost focus, the page is being left), never twice for the same text.
// A picture upload holds it: the back end keeps only the pictures the saved text names, so a save
// of older text that reached it after the upload would drop the new picture for good.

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
  let inFlight: Promise<void> | null = null;
  let holds = 0;
  const show = (next: SaveStatus) => {
    status = next;
    onView({ status, error });
  };
  const stopTimer = () => {
    if (timer !== null) timers.clearTimeout(timer);
    timer = null;
  };
  const schedule = () => {
    stopTimer();
    timer = timers.setTimeout(() => void save(), autosaveDelayMs);
  };
  const save = async (leaving = false): Promise<void> => {
    stopTimer();
    if (latest === null || latest === lastSaved) return;
    if ((inFlight !== null || holds > 0) && !leaving) return;
    const sending = latest;
    let done = () => {};
    const flight = new Promise<void>((resolve) => (done = resolve));
    inFlight = flight;
    show("saving");
    const failure = await send(sending, leaving);
    if (inFlight === flight) inFlight = null;
    done();
    if (failure === null) {
      lastSaved = sending;
      error = "";
      if (latest === sending) show("saved");
      else {
        show("pending");
        schedule();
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
      schedule();
    },
    // Waits for the save on its way, then keeps new saves back until the returned release is
    // called; edits made meanwhile are saved after it.
    async hold(): Promise<() => void> {
      holds++;
      while (inFlight !== null) await inFlight;
      let released = false;
      return () => {
        if (released) return;
        released = true;
        holds--;
        if (holds === 0 && latest !== null && latest !== lastSaved && status !== "failed") schedule();
      };
    },
    saveNow: () => save(false),
    saveLeaving: () => save(true),
    status: () => status,
    dispose: stopTimer,
  };
}
