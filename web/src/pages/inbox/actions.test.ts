import { describe, expect, it } from "vitest";
import { actionsEn, actionsZh } from "./actionTexts";
import type { BatchReply } from "./actionRequests";
import {
  batchOutcome,
  deleteOutcome,
  emptySelection,
  oneByOne,
  selectAll,
  suggestsNoAction,
  toggleTick,
  undoInChunks,
  undoOutcome,
  type UndoRecord,
} from "./actions";
import type { Answer } from "./inboxRequests";

const ids = (n: number, from = 0) => Array.from({ length: n }, (_, i) => `m${i + from}`);
const ok = <T extends object>(body: T): Answer<T> => ({ status: 200, body });

describe("ticking", () => {
  it("stops at 100: the 101st tick warns and leaves 100", () => {
    const order = ids(120);
    let selection = emptySelection;
    for (const id of order.slice(0, 100)) {
      const result = toggleTick(selection, id, order, false);
      expect(result.limited).toBe(false);
      selection = result.selection;
    }
    const over = toggleTick(selection, "m100", order, false);
    expect(over.limited).toBe(true);
    expect(over.selection.ids).toHaveLength(100);
    expect(over.selection.ids).not.toContain("m100");
    // Unticking still works at the limit.
    expect(toggleTick(over.selection, "m5", order, false).selection.ids).toHaveLength(99);
  });

  it("ticks a shift range both ways, and a range past the limit only up to it", () => {
    const order = ids(150);
    const first = toggleTick(emptySelection, "m10", order, false).selection;
    expect(toggleTick(first, "m14", order, true).selection.ids).toEqual(["m10", "m11", "m12", "m13", "m14"]);
    expect(toggleTick(first, "m7", order, true).selection.ids).toEqual(["m10", "m7", "m8", "m9"]);
    const wide = toggleTick(first, "m140", order, true);
    expect(wide.limited).toBe(true);
    expect(wide.selection.ids).toHaveLength(100);
    // Without an anchor a shift-click is a plain tick.
    expect(toggleTick(emptySelection, "m3", order, true).selection.ids).toEqual(["m3"]);
  });

  it("selects the first hundred visible mails", () => {
    expect(selectAll(ids(130)).selection.ids).toEqual(ids(100));
    expect(selectAll(ids(3)).selection.ids).toEqual(ids(3));
  });
});

describe("suggestions of no action", () => {
  const base = { id: "x", handlingState: "triaging", ai: { actionType: "fyi" }, importance: "low" };
  it.each([
    [{}, true],
    [{ ai: { actionType: "noise" }, importance: "medium" }, true],
    [{ importance: "high" }, false],
    [{ ai: { actionType: "reply" } }, false],
    [{ handlingState: "open" }, false],
    [{ mailWorkflow: { runId: "r" } }, false],
    [{ workflow: { runId: "r" } }, false],
  ])("%j → %s", (over, expected) => {
    expect(suggestsNoAction({ ...base, ...over })).toBe(expected);
  });
});

describe("batch outcomes", () => {
  const reply = (over: BatchReply): Answer<BatchReply> => ok({ succeeded: 0, failed: 0, results: [], ...over });

  it("offers an undo after a clean no-action batch, with the answer's notice or its own text", () => {
    expect(batchOutcome(actionsZh, "no_action", reply({ succeeded: 2, undoIds: ["a", "b"] }), false)).toEqual({
      show: "undo",
      undo: { kind: "no_action", ids: ["a", "b"], message: "已确认无需处理 2 封" },
    });
    const noticed = batchOutcome(actionsEn, "no_action", reply({ succeeded: 1, undoIds: ["a"], notice: "N" }), false);
    expect(noticed).toMatchObject({ show: "undo", undo: { message: "N" } });
    expect(batchOutcome(actionsEn, "no_action", reply({ succeeded: 1, undoIds: ["a"] }), false)).toMatchObject({
      undo: { message: "Confirmed no action for 1 email" },
    });
  });

  it("offers an undo after marking done, reopening the mails that did not fail", () => {
    const answer = reply({ succeeded: 2, failed: 1, results: [{ emailId: "a" }, { emailId: "b", error: "x" }, { emailId: "c" }] });
    expect(batchOutcome(actionsZh, "done", answer, false, ["a", "b", "c"])).toMatchObject({
      show: "undo",
      undo: { kind: "done", ids: ["a", "c"] },
    });
  });

  it("summarises moves and partial failures with the first error, as a warning", () => {
    const partial = reply({
      succeeded: 3,
      failed: 2,
      results: [{ emailId: "a" }, { emailId: "b", error: "已被别人处理" }, { emailId: "c", error: "x" }],
    });
    expect(batchOutcome(actionsZh, "no_action", partial, false)).toEqual({
      show: "notice",
      text: "已确认无需处理 3 封，2 封没办成（已被别人处理）",
      tone: "warning",
    });
    expect(batchOutcome(actionsEn, "triage", reply({ succeeded: 1 }), true)).toEqual({
      show: "notice",
      text: "Moved: 1 email",
      tone: "success",
    });
  });

  it("shows a refused batch's error, else its own", () => {
    expect(batchOutcome(actionsZh, "done", { status: 500, body: { error: "网关出错" } }, false)).toEqual({
      show: "error",
      text: "网关出错",
    });
    expect(batchOutcome(actionsEn, "done", { status: 0, body: null }, false)).toEqual({
      show: "error",
      text: "Bulk action failed",
    });
  });
});

describe("deletes and undo", () => {
  it("sends deletes one after another, never two at once", async () => {
    let open = 0;
    let most = 0;
    const seen: string[] = [];
    const result = await oneByOne(ids(5), async (id) => {
      open++;
      most = Math.max(most, open);
      seen.push(id);
      await new Promise((resolve) => setTimeout(resolve, 1));
      open--;
      return id === "m2" ? { status: 403, body: { error: "不能删" } } : ok({});
    });
    expect(most).toBe(1);
    expect(seen).toEqual(ids(5));
    expect(result.done).toEqual(["m0", "m1", "m3", "m4"]);
    expect(deleteOutcome(actionsZh, result)).toEqual({
      show: "notice",
      text: "已删除 4 封，1 封没办成（不能删）",
      tone: "warning",
    });
    expect(deleteOutcome(actionsZh, { done: ["a", "b"], failed: [] })).toEqual({
      show: "undo",
      undo: { kind: "delete", ids: ["a", "b"], message: "已删除 2 封，30 天内可恢复" },
    });
    expect(deleteOutcome(actionsEn, { done: [], failed: [{ id: "a", error: "" }] })).toEqual({
      show: "error",
      text: "Delete failed",
    });
  });

  it("undoes 250 ids in three chunks in turn and stops after a failed second one", async () => {
    const record: UndoRecord = { kind: "no_action", ids: ids(250), message: "" };
    const sent: { size: number; action: string }[] = [];
    const progress = await undoInChunks(record, async (chunk, action) => {
      sent.push({ size: chunk.length, action });
      return sent.length === 2 ? { status: 502, body: { error: "连不上" } } : ok({ succeeded: chunk.length, failed: 0 });
    });
    expect(sent).toEqual([
      { size: 100, action: "undo_no_action" },
      { size: 100, action: "undo_no_action" },
    ]);
    expect(progress).toEqual({ succeeded: 100, failed: 100, error: "连不上", reached: 200 });
    // The summary counts the unsent ids among those not undone.
    expect(undoOutcome(actionsZh, record, progress)).toEqual({
      show: "notice",
      text: "已撤销 100 封，150 封没办成（连不上）",
      tone: "warning",
    });

    const all: number[] = [];
    const whole = await undoInChunks({ kind: "done", ids: ids(250), message: "" }, async (chunk, action) => {
      expect(action).toBe("reopen");
      all.push(chunk.length);
      return ok({ succeeded: chunk.length });
    });
    expect(all).toEqual([100, 100, 50]);
    expect(whole.succeeded).toBe(250);
  });

  it("says the undo failed when nothing came back", () => {
    const none = { succeeded: 0, failed: 3, error: "", reached: 3 };
    expect(undoOutcome(actionsZh, { kind: "no_action", ids: ids(3), message: "" }, none)).toEqual({
      show: "error",
      text: "撤销失败",
    });
    expect(undoOutcome(actionsEn, { kind: "delete", ids: ids(3), message: "" }, { ...none, error: "x" })).toEqual({
      show: "error",
      text: "Could not undo the delete",
    });
  });
});
