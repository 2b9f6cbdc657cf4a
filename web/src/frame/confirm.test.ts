import { describe, expect, it } from "vitest";
import { answerConfirm, onConfirmRequest, requestConfirm } from "./confirm";

describe("confirmations", () => {
  it("answer once; a newer request declines the open one", async () => {
    const shown: Array<string | null> = [];
    const stop = onConfirmRequest((request) => shown.push(request?.action ?? null));
    const first = requestConfirm({ action: "删除" });
    const second = requestConfirm({ action: "彻底删除", danger: true });
    await expect(first).resolves.toBe(false);
    answerConfirm(true);
    await expect(second).resolves.toBe(true);
    const third = requestConfirm({ action: "归档" });
    answerConfirm(false);
    await expect(third).resolves.toBe(false);
    expect(shown).toEqual([null, "删除", "彻底删除", null, "归档", null]);
    stop();
  });

  it("keeps the dialog open and busy while a confirmed action runs, refusing to cancel", async () => {
    const shown: Array<{ action: string; busy: boolean } | null> = [];
    const stop = onConfirmRequest((request) => shown.push(request === null ? null : { action: request.action, busy: request.busy === true }));
    let finish = () => {};
    const ran: string[] = [];
    const answer = requestConfirm({
      action: "解绑",
      run: () =>
        new Promise<void>((done) => {
          ran.push("started");
          finish = done;
        }),
    });
    answerConfirm(true);
    expect(ran).toEqual(["started"]);
    answerConfirm(false);
    expect(shown.at(-1)).toEqual({ action: "解绑", busy: true });
    finish();
    await expect(answer).resolves.toBe(true);
    expect(shown.at(-1)).toBeNull();
    const declined = requestConfirm({ action: "移除", run: async () => void ran.push("never") });
    answerConfirm(false);
    await expect(declined).resolves.toBe(false);
    expect(ran).toEqual(["started"]);
    stop();
  });
});
