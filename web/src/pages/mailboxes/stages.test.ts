import { describe, expect, it } from "vitest";
import { connectStages, idleStrip, onFailure, onProgress, stageState } from "./stages";

const states = (strip: Parameters<typeof stageState>[0]) => connectStages.map((stage) => stageState(strip, stage));

describe("the stage strip", () => {
  it("moves with this request's events only", () => {
    let strip = onProgress(idleStrip, "mine", { id: "mine", stage: "imap" });
    expect(states(strip)).toEqual(["running", "pending", "pending"]);
    strip = onProgress(strip, "mine", { id: "another-window", stage: "save" });
    expect(states(strip)).toEqual(["running", "pending", "pending"]);
    strip = onProgress(strip, "mine", { id: "mine", stage: "bogus" });
    strip = onProgress(strip, "mine", { id: "mine", stage: "save" });
    expect(states(strip)).toEqual(["done", "done", "running"]);
    expect(onProgress(idleStrip, null, { id: "mine", stage: "imap" })).toBe(idleStrip);
  });

  it("marks the stage last announced as failed, and nothing before any stage", () => {
    const atSmtp = onProgress(onProgress(idleStrip, "p", { id: "p", stage: "imap" }), "p", { id: "p", stage: "smtp" });
    expect(states(onFailure(atSmtp))).toEqual(["done", "failed", "pending"]);
    expect(states(onFailure(idleStrip))).toEqual(["pending", "pending", "pending"]);
  });
});
