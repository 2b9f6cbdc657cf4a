import { afterEach, describe, expect, it, vi } from "vitest";
import { jsonResponse, settle } from "../../testing/fakeShell";
import { onboardingProgressEvent, onboardingStatusEvent, refresh_onboarding } from "./progress";

describe("refresh_onboarding", () => {
  afterEach(() => vi.unstubAllGlobals());

  function listen() {
    const events: [string, unknown][] = [];
    const record = (event: Event) => events.push([event.type, (event as CustomEvent).detail]);
    window.addEventListener(onboardingProgressEvent, record);
    window.addEventListener(onboardingStatusEvent, record);
    return {
      events,
      stop: () => {
        window.removeEventListener(onboardingProgressEvent, record);
        window.removeEventListener(onboardingStatusEvent, record);
      },
    };
  }

  it("shares one request between overlapping calls and passes progress and status on", async () => {
    let answer: (response: Response) => void = () => {};
    const fetch = vi.fn(() => new Promise<Response>((resolve) => (answer = resolve)));
    vi.stubGlobal("fetch", fetch);
    const { events, stop } = listen();
    const first = refresh_onboarding();
    const second = refresh_onboarding();
    await settle();
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(fetch.mock.calls[0]).toEqual(["/api/onboarding/status", expect.objectContaining({ cache: "no-store" })]);
    answer(jsonResponse({ progress: { done: 1, total: 2 }, status: { facts: { mailboxes: 1 } } }));
    await Promise.all([first, second]);
    expect(events).toEqual([
      [onboardingProgressEvent, { done: 1, total: 2 }],
      [onboardingStatusEvent, { facts: { mailboxes: 1 } }],
    ]);

    // Once answered, the next call asks again.
    fetch.mockImplementation(() => Promise.resolve(jsonResponse({ status: { facts: { mailboxes: 1 } } })));
    await refresh_onboarding();
    expect(fetch).toHaveBeenCalledTimes(2);
    stop();
  });

  it.each([
    ["a reply without progress", () => Promise.resolve(jsonResponse({ status: {} }))],
    ["a refused request", () => Promise.resolve(jsonResponse({ error: "down", progress: {} }, 502))],
    ["no reply at all", () => Promise.reject(new TypeError("Failed to fetch"))],
  ])("sends no event for %s", async (_, reply) => {
    vi.stubGlobal("fetch", vi.fn(reply));
    const { events, stop } = listen();
    await expect(refresh_onboarding()).resolves.toBeUndefined();
    expect(events).toEqual([]);
    stop();
  });
});
