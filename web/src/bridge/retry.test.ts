import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { settle } from "../testing/fakeShell";
import { pageLoad } from "./pageLoad";
import { retryWhileStarting } from "./retry";

const starting = () =>
  new Response('{"code":"starting","error":"正在启动，请稍候"}', {
    status: 503,
    headers: { "x-corvane-starting": "1" },
  });

describe("retryWhileStarting", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(pageLoad, "assign").mockImplementation(() => {});
    history.replaceState(null, "", "/dashboard");
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("repeats a starting answer every 250 ms until the back end is ready", async () => {
    let calls = 0;
    const attempt = vi.fn(async () => (++calls < 5 ? starting() : new Response("ok")));
    const result = retryWhileStarting(attempt, () => {});
    await settle();
    expect(attempt).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(249);
    expect(attempt).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(attempt).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(750);
    expect(await (await result).text()).toBe("ok");
    expect(attempt).toHaveBeenCalledTimes(5);
  });

  it("gives the starting answer itself after the 41st attempt", async () => {
    const attempt = vi.fn(async () => starting());
    let settled: Response | undefined;
    void retryWhileStarting(attempt, () => {}).then((response) => (settled = response));
    await vi.advanceTimersByTimeAsync(40 * 250 - 1);
    expect(settled).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(attempt).toHaveBeenCalledTimes(41);
    expect(settled?.status).toBe(503);
    expect(await settled?.json()).toEqual({ code: "starting", error: "正在启动，请稍候" });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(attempt).toHaveBeenCalledTimes(41);
  });

  it("gives a 503 without the starting header at once", async () => {
    const attempt = vi.fn(async () => new Response("", { status: 503 }));
    expect((await retryWhileStarting(attempt, () => {})).status).toBe(503);
    expect(attempt).toHaveBeenCalledTimes(1);
  });

  it("does not repeat an attempt that failed without a response", async () => {
    const attempt = vi.fn(async (): Promise<Response> => {
      throw new TypeError("Load failed");
    });
    await expect(retryWhileStarting(attempt, () => {})).rejects.toThrow("Load failed");
    expect(attempt).toHaveBeenCalledTimes(1);
  });

  it("loads the sign-in page with the current path and query when the session is gone", async () => {
    history.replaceState(null, "", "/works?work=abc#top");
    const signedOut = vi.fn();
    const answer = new Response("{}", { status: 401, headers: { "x-corvane-login": "required" } });
    expect(await retryWhileStarting(async () => answer, signedOut)).toBe(answer);
    expect(signedOut).toHaveBeenCalledTimes(1);
    expect(pageLoad.assign).toHaveBeenCalledWith("/login?next=%2Fworks%3Fwork%3Dabc");
  });

  it("stays on the sign-in page when it is shown", async () => {
    history.replaceState(null, "", "/login?next=%2Fworks");
    const signedOut = vi.fn();
    const answer = new Response("{}", { status: 401, headers: { "x-corvane-login": "required" } });
    await retryWhileStarting(async () => answer, signedOut);
    expect(signedOut).toHaveBeenCalledTimes(1);
    expect(pageLoad.assign).not.toHaveBeenCalled();
  });
});
