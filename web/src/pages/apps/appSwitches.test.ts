import { describe, expect, it } from "vitest";
import { appIsOn, type Purchases, type PurchasesLoad, purchasesOf, switchBlock, withSwitch } from "./appSwitches";

const purchases = (rows: Purchases["rows"], fields: Partial<Purchases> = {}): Purchases => ({
  rows,
  legacy: false,
  migrationRequired: false,
  ...fields,
});

describe("which app reads as on", () => {
  const smartInbox = { id: "smart-inbox", status: "available" as const };
  const bills = { id: "bills", status: "available" as const };
  const coming = { id: "digest", status: "coming" as const };

  it.each([
    ["a row that is on", bills, purchases([{ id: "bills", enabled: true }]), true],
    ["a row that is off", bills, purchases([{ id: "bills", enabled: false }]), false],
    ["no row", bills, purchases([]), false],
    ["no row under legacy: smart-inbox is on", smartInbox, purchases([], { legacy: true }), true],
    ["no row under legacy: another app is not", bills, purchases([], { legacy: true }), false],
    [
      "legacy, but smart-inbox's own row says off",
      smartInbox,
      purchases([{ id: "smart-inbox", enabled: false }], { legacy: true }),
      false,
    ],
    ["without legacy smart-inbox needs its row", smartInbox, purchases([]), false],
    [
      "a coming app, even with a row that is on",
      coming,
      purchases([{ id: "digest", enabled: true }], { legacy: true }),
      false,
    ],
    [
      "the first of two rows decides",
      bills,
      purchases([
        { id: "bills", enabled: true },
        { id: "bills", enabled: false },
      ]),
      true,
    ],
  ])("%s", (_, app, given, on) => {
    expect(appIsOn(app, given)).toBe(on);
  });

  it("reads only the boolean true as on, and needs a list of rows", () => {
    const read = purchasesOf({
      rows: [
        { id: "bills", enabled: "true" },
        { id: "trips", enabled: 1 },
        { id: "finance", enabled: true },
        { enabled: true },
        "x",
      ],
      legacy: "yes",
      migrationRequired: true,
    });
    expect(read).toEqual({
      rows: [
        { id: "bills", enabled: false },
        { id: "trips", enabled: false },
        { id: "finance", enabled: true },
      ],
      legacy: false,
      migrationRequired: true,
    });
    expect(appIsOn({ id: "bills", status: "available" }, read!)).toBe(false);
    expect(purchasesOf({ rows: null, error: "down" })).toBeNull();
    expect(purchasesOf({})).toBeNull();
  });

  it("switches the first row of an app, or adds one", () => {
    const before = purchases(
      [
        { id: "bills", enabled: false },
        { id: "bills", enabled: false },
      ],
      { legacy: true },
    );
    expect(withSwitch(before, "bills", true).rows).toEqual([
      { id: "bills", enabled: true },
      { id: "bills", enabled: false },
    ]);
    expect(withSwitch(before, "trips", true)).toEqual({
      ...before,
      rows: [...before.rows, { id: "trips", enabled: true }],
    });
    expect(before.rows[0]!.enabled).toBe(false);
  });
});

describe("when switches can be used", () => {
  const ready = (fields: Partial<Purchases> = {}): PurchasesLoad => ({
    state: "ready",
    purchases: purchases([], fields),
  });

  it.each([
    ["rows still loading", { state: "loading" } as PurchasesLoad, true, null, "loading"],
    ["rows that failed to load", { state: "failed", error: "down" } as PurchasesLoad, true, null, "unloaded"],
    ["the switch table not ready", ready({ migrationRequired: true }), true, null, "migration"],
    ["a user who may not manage the account", ready(), false, null, "notAdmin"],
    ["another switch in flight", ready(), true, "bills", "busy"],
    ["everything in place", ready(), true, null, null],
    // The first reason that holds is the one told.
    ["not loaded and no admin", { state: "loading" } as PurchasesLoad, false, "bills", "loading"],
    ["migration and no admin", ready({ migrationRequired: true }), false, null, "migration"],
  ])("%s", (_, load, admin, switching, reason) => {
    expect(switchBlock(load, admin, switching)).toBe(reason);
  });
});
