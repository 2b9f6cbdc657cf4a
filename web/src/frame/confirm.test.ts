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
});
