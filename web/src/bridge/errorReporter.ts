import type { ErrorInfo, RootOptions } from "react-dom/client";
import { invokeCommand } from "./shell";

// The page's error reports, sent to the back end's log with the command `ui_report`; reports of
// level "crash" also become crash records there. At most 30 reports leave the page per 60 s
// window, and a crash already sent in this page load is sent again only as an "error", so a
// failing page cannot flood the log or the crash folder.

export type ReportLevel = "crash" | "error";

export const reportWindow = 60_000;
export const reportsPerWindow = 30;

interface ReporterState {
  windowStart: number;
  count: number;
  sentCrashes: Set<string>;
  // On while the reporter itself writes a render failure to the console.
  writingToConsole: boolean;
}

const state: ReporterState = { windowStart: 0, count: 0, sentCrashes: new Set(), writingToConsole: false };

// Forgets the rate window and the crashes sent; for tests.
export function resetErrorReporter(): void {
  state.windowStart = 0;
  state.count = 0;
  state.sentCrashes.clear();
  state.writingToConsole = false;
}

export function reportUiError(level: ReportLevel, source: string, message: string, stack?: string | null): void {
  if (state.writingToConsole || /ResizeObserver loop/i.test(message)) return;
  const now = Date.now();
  if (now - state.windowStart > reportWindow) {
    state.windowStart = now;
    state.count = 0;
  }
  state.count++;
  if (state.count > reportsPerWindow) return;
  if (level === "crash") {
    const key = `${source} ${message}`;
    if (state.sentCrashes.has(key)) level = "error";
    state.sentCrashes.add(key);
  }
  invokeCommand("ui_report", { level, source, message, stack: stack ?? null, route: location.pathname }).catch(
    () => {},
  );
}

// The message and stack of any thrown value: an error object gives its name, ": " and its
// message, with its own stack; a text is the message; anything else its JSON (or plain) text.
export function describeThrown(value: unknown): { message: string; stack: string | null } {
  if (value instanceof Error) return { message: `${value.name}: ${value.message}`, stack: value.stack ?? null };
  if (typeof value === "string") return { message: value, stack: null };
  let text: string | undefined;
  try {
    text = JSON.stringify(value);
  } catch {
    text = undefined;
  }
  return { message: text ?? String(value), stack: null };
}

// Hooks for uncaught window errors, unhandled rejections and console error output.
export function installErrorReporter(win: Window, output: Console = console): void {
  win.addEventListener("error", (event: ErrorEvent) => {
    let { message, stack } =
      event.error !== undefined && event.error !== null
        ? describeThrown(event.error)
        : { message: event.message, stack: null as string | null };
    if (!stack) stack = event.filename ? `${event.filename}:${event.lineno}:${event.colno}` : "";
    reportUiError("crash", "uncaught", message, stack);
  });
  win.addEventListener("unhandledrejection", (event: PromiseRejectionEvent) => {
    const { message, stack } = describeThrown(event.reason);
    reportUiError("error", "unhandledrejection", message, stack);
  });
  const consoleError = output.error.bind(output);
  output.error = (...values: unknown[]) => {
    consoleError(...values);
    const described = values.map(describeThrown);
    const stack = described.find((item) => item.stack)?.stack ?? null;
    reportUiError("error", "console", described.map((item) => item.message).join(" "), stack);
  };
}

function renderReporter(level: ReportLevel, source: string) {
  return (error: unknown, info: ErrorInfo) => {
    state.writingToConsole = true;
    try {
      console.error(error, info.componentStack);
    } finally {
      state.writingToConsole = false;
    }
    const { message, stack } = describeThrown(error);
    const parts = [stack ?? "", info.componentStack ? `组件：${info.componentStack}` : ""];
    reportUiError(level, source, message, parts.filter((part) => part !== "").join("\n"));
  };
}

// The three render-failure hooks of the UI root.
export const renderFailureHooks: Pick<RootOptions, "onUncaughtError" | "onCaughtError" | "onRecoverableError"> = {
  onUncaughtError: renderReporter("crash", "render"),
  onCaughtError: renderReporter("error", "render-caught"),
  onRecoverableError: renderReporter("error", "render-recovered"),
};
