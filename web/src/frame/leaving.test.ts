// The question every way out of a page asks while it holds unsaved work: nothing held leaves at
// once; a held page decides, staying keeps the hold and leaving releases it; an open composer
// with unsent content holds through the frame's confirmation.
import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { composeZh } from "../pages/inbox/compose/texts";
import { useComposer } from "../pages/inbox/compose/MailComposers";
import { answerConfirm, onConfirmRequest, type ConfirmRequest } from "./confirm";
import { confirmLeaving, heldLeaving, holdLeaving, type LeaveAsk, leaveThen } from "./leaving";

let release: (() => void) | null = null;
afterEach(() => {
  release?.();
  release = null;
});

describe("leaving", () => {
  it("leaves at once when nothing holds, and after the page's answer when one does", async () => {
    const gone: string[] = [];
    leaveThen(() => gone.push("now"));
    expect(gone).toEqual(["now"]);
    await expect(confirmLeaving()).resolves.toBe(true);

    const answers: [() => void, () => void][] = [];
    const ask: LeaveAsk = (leave, stay) => answers.push([leave, stay]);
    release = holdLeaving(ask);
    leaveThen(() => gone.push("kept"));
    answers[0]![1]();
    await Promise.resolve();
    expect(gone).toEqual(["now"]);
    expect(heldLeaving()).toBe(ask);

    const asked = confirmLeaving();
    answers[1]![0]();
    // A second answer to the same question changes nothing.
    answers[1]![1]();
    await expect(asked).resolves.toBe(true);
    expect(heldLeaving()).toBeNull();
  });

  it("an open composer with unsent content asks through the frame's confirmation", async () => {
    const shown: (ConfirmRequest | null)[] = [];
    const stop = onConfirmRequest((request) => shown.push(request));
    const { result } = renderHook(() => useComposer(composeZh));
    await act(() => result.current.request({ kind: "reply", mode: "reply" }));
    expect(heldLeaving()).toBeNull();
    act(() => result.current.setUnsent(true));
    expect(heldLeaving()).not.toBeNull();

    const staying = confirmLeaving();
    expect(shown.at(-1)?.title).toBe(composeZh.leaveUnsent);
    answerConfirm(false);
    await expect(staying).resolves.toBe(false);
    expect(heldLeaving()).not.toBeNull();

    const leaving = confirmLeaving();
    answerConfirm(true);
    await expect(leaving).resolves.toBe(true);
    // Closing the composer (as leaving the page does) lets every way out go at once.
    act(() => result.current.close());
    expect(heldLeaving()).toBeNull();
    stop();
  });
});
