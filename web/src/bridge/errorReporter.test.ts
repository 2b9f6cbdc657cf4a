import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell, settle } from "../testing/fakeShell";
import {
  describeThrown,
  installErrorReporter,
  renderFailureHooks,
  reportUiError,
  resetErrorReporter,
} from "./errorReporter";

describe("reportUiError", () => {
  let shell: FakeShell;

  beforeEach(() => {
    vi.useFakeTimers({ now: 1_700_000_000_000 });
    resetErrorReporter();
    shell = new FakeShell({ ui_report: () => null }).install();
    history.replaceState(null, "", "/works?work=1");
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("sends the report with the page's path as route", async () => {
    reportUiError("error", "console", "boom");
    await settle();
    expect(shell.callsOf("ui_report")).toEqual([
      { level: "error", source: "console", message: "boom", stack: null, route: "/works" },
    ]);
  });

  it("sends at most 30 reports per 60 s window", async () => {
    for (let i = 1; i <= 31; i++) reportUiError("error", "console", `report ${i}`);
    await settle();
    expect(shell.callsOf("ui_report")).toHaveLength(30);
    vi.advanceTimersByTime(60_000);
    reportUiError("error", "console", "same window");
    await settle();
    expect(shell.callsOf("ui_report")).toHaveLength(30);
    vi.advanceTimersByTime(1);
    reportUiError("error", "console", "next window");
    await settle();
    expect(shell.callsOf("ui_report").at(-1)?.message).toBe("next window");
  });

  it("sends a repeated crash as an error and drops ResizeObserver noise", async () => {
    reportUiError("crash", "uncaught", "TypeError: x is undefined", "at f");
    reportUiError("crash", "uncaught", "TypeError: x is undefined", "at f");
    reportUiError("crash", "render", "TypeError: x is undefined");
    reportUiError("error", "console", "resizeobserver LOOP completed with undelivered notifications");
    await settle();
    expect(shell.callsOf("ui_report").map((args) => [args.level, args.source])).toEqual([
      ["crash", "uncaught"],
      ["error", "uncaught"],
      ["crash", "render"],
    ]);
  });

  it("ignores a failing ui_report", async () => {
    shell.commands.ui_report = () => {
      throw "命令通道不可用";
    };
    reportUiError("error", "console", "x");
    await settle();
    expect(shell.callsOf("ui_report")).toHaveLength(1);
  });

  it("reports uncaught errors, unhandled rejections and console errors", async () => {
    const win = { addEventListener: vi.fn() } as unknown as Window;
    const output = { error: vi.fn() } as unknown as Console;
    installErrorReporter(win, output);
    const on = (name: string) =>
      (win.addEventListener as ReturnType<typeof vi.fn>).mock.calls.find(([event]) => event === name)?.[1];
    on("error")({ error: null, message: "Script error.", filename: "app.js", lineno: 3, colno: 9 });
    on("unhandledrejection")({ reason: { code: 7 } });
    const error = new RangeError("too far");
    output.error("while saving", error);
    await settle();
    expect(
      shell.callsOf("ui_report").map(({ level, source, message, stack }) => ({ level, source, message, stack })),
    ).toEqual([
      { level: "crash", source: "uncaught", message: "Script error.", stack: "app.js:3:9" },
      { level: "error", source: "unhandledrejection", message: '{"code":7}', stack: null },
      { level: "error", source: "console", message: "while saving RangeError: too far", stack: error.stack },
    ]);
  });

  it("writes a render failure to the console once, without reporting that output", async () => {
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    installErrorReporter({ addEventListener: vi.fn() } as unknown as Window, console);
    const error = new Error("render broke");
    renderFailureHooks.onUncaughtError!(error, { componentStack: "\n    at Frame" });
    await settle();
    expect(consoleError).toHaveBeenCalledTimes(1);
    expect(shell.callsOf("ui_report")).toEqual([
      {
        level: "crash",
        source: "render",
        message: "Error: render broke",
        stack: `${error.stack}\n组件：\n    at Frame`,
        route: "/works",
      },
    ]);
    consoleError.mockRestore();
  });
});

describe("describeThrown", () => {
  it.each<[unknown, string]>([
    ["plain text", "plain text"],
    [42, "42"],
    [undefined, "undefined"],
    [{ a: [1] }, '{"a":[1]}'],
  ])("%j reads %j", (value, message) => {
    expect(describeThrown(value).message).toBe(message);
  });

  it("writes a circular value as its plain text", () => {
    const circular: Record<string, unknown> = {};
    circular.self = circular;
    expect(describeThrown(circular).message).toBe("[object Object]");
  });
});
