// The app registry: the catalogue, the registration checks (the same cases the C++ tests run in
// the engine) and the enabled apps read from the stand-in.
import { describe, expect, it } from "vitest";
import { allApps, appById, catalogRank, registeredScenes } from "../src/apps/registry";
import type { SceneEntry } from "../src/apps/define";
import { pickScene } from "../src/lib/works/claim";
import { loadKit, ORG, runCases, TestHost, useStandin } from "./harness";

describe("catalogue", () => {
  it("lists ten apps in order, the available ones usable", () => {
    expect(allApps.map((a) => `${a.id}:${a.status}`)).toEqual([
      "smart-inbox:available",
      "important-supervision:coming",
      "finance:available",
      "invoice:coming",
      "legal:coming",
      "security:coming",
      "support:coming",
      "digest:coming",
      "bills:available",
      "trips:available",
    ]);
    expect(appById("bills")?.name).toEqual({ zh: "账单管家", en: "Bill Keeper" });
    expect(appById("nothing")).toBeNull();
    expect(catalogRank("bills")).toBeLessThan(catalogRank("trips"));
    expect(catalogRank("us:00000000-0000-4000-8000-000000000000")).toBe(10);
    expect(registeredScenes().map((entry) => entry.app.id)).toEqual(["bills", "trips"]);
  });

  it("stops the load at the first broken registration, with its text", async () => {
    const results = await runCases(new TestHost(), "registry.cases.js", "registryCases", "test");
    expect(results.length).toBeGreaterThan(15);
    for (const { name, got, want } of results) expect.soft(got, name).toEqual(want);
  });
});

describe("the claim order", () => {
  // The two built-in scenes as registered, but each taking any mail: the tables share no sender
  // today, so only a scene that would take everything shows which one wins.
  const greedy = (id: string): SceneEntry => {
    const entry = registeredScenes().find((e) => e.app.id === id)!;
    return { app: entry.app, scene: { ...entry.scene, claim: { match: () => true } } };
  };
  const mail = { senderAddress: "both@shared.example", senderName: "", subject: "招商银行信用卡账单 航班行程单" };

  it.each([
    [["trips", "bills"], ["bills", "trips"], "bills"],
    [["bills", "trips"], ["bills", "trips"], "bills"],
    [["trips", "bills"], ["trips"], "trips"],
    [["trips", "bills"], [], null],
  ])("scenes given as %j, enabled %j: %s takes the mail", (given, enabled, want) => {
    expect(pickScene(given.map(greedy), mail, enabled)?.app.id ?? null).toBe(want);
  });

  it("passes over a scene whose rule throws", () => {
    const bills = greedy("bills");
    const throwing = () => {
      throw new Error("bad rule");
    };
    const broken: SceneEntry = { app: bills.app, scene: { ...bills.scene, claim: { match: throwing } } };
    expect(pickScene([broken, greedy("trips")], mail, ["bills", "trips"])?.app.id).toBe("trips");
  });
});

describe("enabled apps", () => {
  const world = useStandin();
  const purchase = (app_id: string, enabled?: boolean) => ({
    id: crypto.randomUUID(),
    organization_id: ORG,
    app_id,
    ...(enabled === undefined ? {} : { enabled }),
  });
  const enabled = () => loadKit(world.host).kit.registry.readEnabledAppIds(ORG) as Promise<string[]>;

  it("reads the switched-on apps in the gateway's order, at most 50 rows", async () => {
    const rows = [purchase("trips", true), purchase("bills", false), purchase("finance", true)];
    for (let i = 0; i < 50; i++) rows.push(purchase(`extra-${i}`, true));
    await world.standin.reset({ organization_app_purchases: rows });
    const ids = await enabled();
    expect(ids.slice(0, 2)).toEqual(["trips", "finance"]);
    expect(ids).toHaveLength(49);
    expect(ids).not.toContain("smart-inbox");
    const [request] = await world.standin.requests("*/organization_app_purchases");
    expect(request.query).toEqual([
      ["select", "app_id,enabled"],
      ["organization_id.eq", ORG],
      ["limit", "50"],
      ["id.neq", expect.any(String)],
    ]);
  });

  it("reads an older table without the switch as every app enabled, and no table as the core app", async () => {
    await world.standin.reset();
    await world.standin.control("POST", "tables", [
      { name: "organization_app_purchases", scope: "organization", columns: ["id", "organization_id", "app_id"] },
    ]);
    await world.standin.control("POST", "rows/organization_app_purchases", [purchase("bills"), purchase("smart-inbox"), purchase("trips")]);
    expect(await enabled()).toEqual(["smart-inbox", "bills", "trips"]);

    await world.standin.control("DELETE", "tables/organization_app_purchases");
    expect(await enabled()).toEqual(["smart-inbox"]);
  });

  it("passes other failures on", async () => {
    await world.standin.reset();
    await world.standin.control("POST", "faults", { path: "*/organization_app_purchases", status: 503, times: 1 });
    await expect(enabled()).rejects.toMatchObject({ name: "OrviaDbError", status: 503 });
  });
});
