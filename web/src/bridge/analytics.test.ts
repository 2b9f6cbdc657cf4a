import { renderHook } from "@testing-library/react";
import { StrictMode, createElement, type ReactNode } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { FakeShell, settle } from "../testing/fakeShell";
import { analytics_track, useAnalyticsOnMount } from "./analytics";
import { setShellTransport } from "./shell";

afterEach(() => setShellTransport(null));

describe("usage events from the page", () => {
  it("sends the event and swallows a failing command", async () => {
    const shell = new FakeShell({}).install(); // no such command: every call fails
    analytics_track("feature_used", { feature: "works" });
    analytics_track("billing_page_viewed");
    await settle();
    expect(shell.callsOf("analytics_track")).toEqual([
      { name: "feature_used", properties: { feature: "works" } },
      { name: "billing_page_viewed", properties: null },
    ]);
  });

  it("sends once per mount, after the microtask, and not for a mount undone at once", async () => {
    const shell = new FakeShell({ analytics_track: () => null }).install();
    const strict = ({ children }: { children: ReactNode }) => createElement(StrictMode, null, children);
    const { rerender } = renderHook(() => useAnalyticsOnMount("feature_used", { feature: "works" }), {
      wrapper: strict,
    });
    expect(shell.callsOf("analytics_track")).toEqual([]);
    await settle();
    rerender();
    await settle();
    expect(shell.callsOf("analytics_track")).toEqual([{ name: "feature_used", properties: { feature: "works" } }]);

    const { unmount } = renderHook(() => useAnalyticsOnMount("billing_page_viewed", { source: "home" }));
    unmount();
    await settle();
    expect(shell.callsOf("analytics_track")).toHaveLength(1);
  });
});
