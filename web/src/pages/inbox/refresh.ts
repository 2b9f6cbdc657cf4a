// The list's timing: a sequence number that drops replies of older loads, and the refresh
// scheduler that folds a burst of change events into one reload after the push delay.

export class LoadSequence {
  private current = 0;
  next(): number {
    this.current += 1;
    return this.current;
  }
  isCurrent(n: number): boolean {
    return n === this.current;
  }
}

export const defaultPushDelayMs = 5000;
export const timerRefreshMs = 60_000;
export const autoReadMs = 2000;
export const searchPauseMs = 300;

// The shell data's delay when it is a positive number, else 5000 ms.
export function pushDelay(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : defaultPushDelayMs;
}

// At most one pending refresh: events before it fires add nothing.
export class ChangeRefresh {
  private timer: ReturnType<typeof setTimeout> | null = null;
  constructor(
    private readonly delayMs: () => number,
    private readonly refresh: () => void,
  ) {}
  changed(): void {
    if (this.timer !== null) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.refresh();
    }, this.delayMs());
  }
  stop(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
