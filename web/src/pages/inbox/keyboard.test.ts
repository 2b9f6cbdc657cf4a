import { describe, expect, it } from "vitest";
import { keyInput as key } from "../../testing/keys";
import { keyAction, stepSelection } from "./keyboard";


describe("inbox keys", () => {
  it("maps j, k, arrows, x and the search keys", () => {
    expect(keyAction(key("j"), false)).toBe("next");
    expect(keyAction(key("ArrowDown"), false)).toBe("next");
    expect(keyAction(key("k"), false)).toBe("previous");
    expect(keyAction(key("x"), false)).toBe("tick");
    expect(keyAction(key("/"), false)).toBe("search");
    expect(keyAction(key("k", { ctrlKey: true }), false)).toBe("search");
    expect(keyAction(key("K", { metaKey: true }), false)).toBe("search");
  });

  it("leaves text fields, modifiers, handled events and open overlays alone", () => {
    const input = document.createElement("input");
    const box = document.createElement("input");
    box.type = "checkbox";
    expect(keyAction(key("j", { target: input }), false)).toBe(null);
    expect(keyAction(key("j", { target: box }), false)).toBe("next");
    expect(keyAction(key("j", { target: document.createElement("textarea") }), false)).toBe(null);
    expect(keyAction(key("j", { altKey: true }), false)).toBe(null);
    expect(keyAction(key("j", { defaultPrevented: true }), false)).toBe(null);
    expect(keyAction(key("j"), true)).toBe(null);
  });

  it("steps within the list and starts at the first", () => {
    const nav = [{ id: "a" }, { id: "b" }, { id: "c" }];
    expect(stepSelection(nav, "", 1)).toBe("a");
    expect(stepSelection(nav, "b", 1)).toBe("c");
    expect(stepSelection(nav, "c", 1)).toBe("c");
    expect(stepSelection(nav, "a", -1)).toBe("a");
    expect(stepSelection([], "x", 1)).toBe("x");
  });
});
