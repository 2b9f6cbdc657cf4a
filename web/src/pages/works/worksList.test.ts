import { describe, expect, it } from "vitest";
import { keyInput as key } from "../../testing/keys";
import { bulkOutcome, keepListed, setChecked } from "./worksList";
import { worksKeyAction } from "./worksKeys";

const works = (...ids: string[]) => ids.map((id) => ({ id, title: id }));

describe("works list checks and bulk results", () => {
  it("keeps the listed checks and anchor after a fresh first page", () => {
    const kept = keepListed(works("a", "c"), new Set(["a", "b"]), "b");
    expect([...kept.checked]).toEqual(["a"]);
    expect(kept.anchor).toBe(null);
    expect(keepListed(works("a"), new Set(), "a").anchor).toBe("a");
  });

  it("sets a range of checks on or off", () => {
    expect([...setChecked(new Set(["a"]), ["b", "c"], true)].sort()).toEqual(["a", "b", "c"]);
    expect([...setChecked(new Set(["a", "b", "c"]), ["a", "b"], false)]).toEqual(["c"]);
  });

  it.each([
    { sent: [{ id: "a", ok: true }, { id: "b", ok: true }], want: { kind: "all", done: ["a", "b"] } },
    {
      sent: [{ id: "a", ok: true }, { id: "b", ok: false, error: "忙" }, { id: "c", ok: true }],
      want: { kind: "partial", done: ["a", "c"], failed: 1 },
    },
    { sent: [{ id: "a", ok: false }, { id: "b", ok: false, error: "无权" }], want: { kind: "none", error: "无权" } },
    { sent: [{ id: "a", ok: false }], want: { kind: "none", error: null } },
  ])("sums up a bulk action: $want.kind", ({ sent, want }) => {
    expect(bulkOutcome(sent)).toEqual(want);
  });
});


describe("works keys", () => {
  it.each([
    ["j", "next"],
    ["ArrowDown", "next"],
    ["k", "previous"],
    ["ArrowUp", "previous"],
    ["Enter", "open"],
    ["e", "done"],
    ["x", "check"],
    ["Escape", "escape"],
    ["/", "search"],
    ["q", null],
  ])("%s on the page body is %s", (k, want) => {
    expect(worksKeyAction(key(k), false)).toBe(want);
  });

  it("ignores typing, modifiers and open overlays, but not a checkbox", () => {
    const input = document.createElement("input");
    const box = document.createElement("input");
    box.type = "checkbox";
    for (const k of ["e", "x", "Enter", "Escape", "j"]) {
      expect(worksKeyAction(key(k, { target: input }), false)).toBe(null);
      expect(worksKeyAction(key(k, { target: document.createElement("textarea") }), false)).toBe(null);
      expect(worksKeyAction(key(k, { altKey: true }), false)).toBe(null);
      expect(worksKeyAction(key(k, { ctrlKey: true }), false)).toBe(null);
      expect(worksKeyAction(key(k), true)).toBe(null);
    }
    expect(worksKeyAction(key("e", { target: box }), false)).toBe("done");
    expect(worksKeyAction(key("k", { metaKey: true, target: input }), false)).toBe("search");
  });
});
