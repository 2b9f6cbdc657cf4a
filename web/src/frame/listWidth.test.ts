import { describe, expect, it } from "vitest";
import { clampListWidth, storedWidth, widthAfterKey } from "./listWidth";

describe("list width", () => {
  it("stays between 240 px and what leaves 360 px for the detail, from a 1024 px window", () => {
    expect(clampListWidth(100, 1200, 1280)).toBe(240);
    expect(clampListWidth(1000, 1200, 1280)).toBe(840);
    expect(clampListWidth(500.4, 1200, 1280)).toBe(500);
    expect(clampListWidth(100, 900, 1000)).toBe(100);
    expect(clampListWidth(300, 500, 1024)).toBe(240);
  });

  it("moves by 16 px with the arrows and back to automatic with Home or Escape", () => {
    expect(widthAfterKey("ArrowLeft", 400)).toBe(384);
    expect(widthAfterKey("ArrowRight", 400)).toBe(416);
    expect(widthAfterKey("Home", 400)).toBe(null);
    expect(widthAfterKey("Escape", 400)).toBe(null);
    expect(widthAfterKey("a", 400)).toBe(undefined);
  });

  it("reads a stored width", () => {
    localStorage.setItem("k", "420");
    expect(storedWidth(localStorage, "k")).toBe(420);
    localStorage.setItem("k", "wide");
    expect(storedWidth(localStorage, "k")).toBe(null);
    localStorage.removeItem("k");
    expect(storedWidth(localStorage, "k")).toBe(null);
  });
});
