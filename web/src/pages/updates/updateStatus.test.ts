import { describe, expect, it } from "vitest";
import {
  aboutError,
  aboutHint,
  downloadPercent,
  looksUnreachable,
  overlayChoice,
  requiredStatusLine,
  updateAction,
  type UpdateStatus,
} from "./updateStatus";

const idle: UpdateStatus = {
  current: "0.1.9",
  configured: true,
  state: "idle",
  version: null,
  notes: null,
  downloaded: 0,
  total: null,
  error: null,
  minVersion: null,
  required: false,
  sending: false,
  later: false,
};

describe("downloadPercent", () => {
  it.each<[number, number | null, number | null]>([
    [10, null, null],
    [10, 0, null],
    [99, 200, 50], // 49.5 % rounds half up
    [98, 200, 49],
    [300, 200, 100],
    [0, 200, 0],
  ])("%d of %j is %j", (downloaded, total, percent) => {
    expect(downloadPercent({ ...idle, downloaded, total })).toBe(percent);
  });
});

describe("overlayChoice", () => {
  it.each<[boolean, string, boolean, string | null]>([
    [false, "idle", false, null],
    [false, "ready", false, "banner"],
    [false, "ready", true, null],
    [false, "downloading", false, null],
    [false, "error", false, null],
    [true, "idle", false, "required"],
    [true, "ready", false, "required"],
    [true, "ready", true, "required"],
    [true, "error", true, "required"],
  ])("required %s, state %s, later %s: %j", (required, state, later, choice) => {
    expect(overlayChoice({ ...idle, required, state, later })).toBe(choice);
  });
  it("shows nothing before a status", () => {
    expect(overlayChoice(null)).toBeNull();
  });
});

describe("the required screen's line and button", () => {
  it.each<[Partial<UpdateStatus>, unknown, unknown]>([
    [{ configured: false, state: "idle" }, { kind: "notConfigured" }, null],
    [{ configured: false, state: "error", error: "x" }, { kind: "notConfigured" }, null],
    [{ state: "idle" }, { kind: "notFound" }, { kind: "retry", busy: false }],
    [{ state: "checking" }, { kind: "checking" }, { kind: "retry", busy: true }],
    [
      { state: "downloading", version: "0.2.0", downloaded: 1, total: 3 },
      { kind: "downloading", version: "0.2.0", percent: 33 },
      { kind: "retry", busy: true },
    ],
    [{ state: "error", error: "boom" }, { kind: "failed", error: "boom" }, { kind: "retry", busy: false }],
    [{ state: "ready", version: "0.2.0" }, null, { kind: "install" }],
    [{ state: "" }, null, { kind: "retry", busy: false }],
  ])("%j", (change, line, action) => {
    const status = { ...idle, required: true, minVersion: "0.2.0", ...change };
    expect(requiredStatusLine(status)).toEqual(line);
    expect(updateAction(status)).toEqual(action);
  });
});

describe("the About row's hint", () => {
  it.each<[Partial<UpdateStatus>, boolean, unknown]>([
    [{ configured: false }, true, { kind: "notConfigured" }],
    [{ state: "checking" }, false, { kind: "checking" }],
    [{ state: "downloading", version: "0.2.0", total: null }, false, { kind: "downloading", version: "0.2.0", percent: null }],
    [{ state: "ready", version: "0.2.0" }, false, { kind: "ready", version: "0.2.0" }],
    [{ state: "idle" }, true, { kind: "upToDate" }],
    [{ state: "idle" }, false, { kind: "updatesHint" }],
    [{ state: "error", error: "x" }, true, { kind: "updatesHint" }],
  ])("%j asked %s", (change, asked, hint) => {
    expect(aboutHint({ ...idle, ...change }, asked)).toEqual(hint);
  });
});

describe("looksUnreachable", () => {
  it.each<[string, boolean]>([
    ["Could not fetch a valid release JSON from the remote", true],
    ["error sending request for url (https://h/f): dns error: Could not resolve host: h", true],
    ["Failed to Connect to 127.0.0.1", true],
    ["CONNECT refused", true],
    ["Operation Timed Out after 900000 milliseconds", true],
    ["DNS failure", true],
    ["升级包的签名对不上", false],
    ["Download request failed with status: 404", false],
    ["", false],
  ])("%j: %s", (error, unreachable) => {
    expect(looksUnreachable(error)).toBe(unreachable);
    expect(aboutError({ ...idle, state: "error", error })).toEqual(
      unreachable ? { kind: "unreachable" } : { kind: "failed", error },
    );
  });
  it("has no error box outside the error state", () => {
    expect(aboutError({ ...idle, state: "ready", error: "connect" })).toBeNull();
  });
});
