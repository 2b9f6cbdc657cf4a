import { describe, expect, it, vi } from "vitest";
import { REGION_CODES, matchRegions, regions } from "./countries";
import { checkout_id_of, format_long_date, format_money, format_tokens, join_description } from "./format";
import { billing_overview_model, overview_from, pack_state } from "./model";
import { billingEn, billingZh } from "./texts";

const NOW = Date.parse("2026-06-15T00:00:00Z");
const DAY = 86_400_000;
const iso = (ms: number) => new Date(ms).toISOString();

describe("format_tokens", () => {
  it.each([
    [12_345, "1.2 万", "12.3K"],
    [999, "999", "999"],
    [19_990, "1.9 万", "19.9K"],
    [10_000, "1 万", "10K"],
    [100_000_000, "1 亿", "100M"],
    [1_000_000, "100 万", "1M"],
    [1_500, "1,500", "1.5K"],
    [999.6, "1,000", "1000"],
    [-12_345, "-1.2 万", "-12.3K"],
    [Number.NaN, "0", "0"],
    [Number.POSITIVE_INFINITY, "0", "0"],
    ["12", "0", "0"],
    [undefined, "0", "0"],
  ])("%s reads %s and %s", (value, zh, en) => {
    expect(format_tokens(value, "zh")).toBe(zh);
    expect(format_tokens(value, "en")).toBe(en);
  });
});

describe("money and dates", () => {
  it("formats with the engine's own currency data, code upper-cased and narrow symbol", () => {
    for (const locale of ["zh-CN", "en"]) {
      const expected = new Intl.NumberFormat(locale, { style: "currency", currency: "CNY", currencyDisplay: "narrowSymbol" }).format(49);
      expect(format_money(4900, "cny", locale)).toBe(expected);
    }
  });

  it("falls back to two decimals and the code when the platform cannot format", () => {
    expect(format_money(1234, "not a code", "en")).toBe("12.34 NOT A CODE");
    const spy = vi.spyOn(Intl, "NumberFormat").mockImplementation(function () {
      throw new RangeError("no");
    });
    expect(format_money(500, "usd", "en")).toBe("5.00 USD");
    spy.mockRestore();
  });

  it("writes long dates of the locale and nothing for what is no date", () => {
    const expected = new Intl.DateTimeFormat("en", { year: "numeric", month: "long", day: "numeric" }).format(new Date("2026-03-04T10:00:00Z"));
    expect(format_long_date("2026-03-04T10:00:00Z", "en")).toBe(expected);
    for (const value of [undefined, null, "", "soon", {}]) expect(format_long_date(value, "en")).toBe("");
  });
});

describe("descriptions and checkout ids", () => {
  it.each([
    ["a\nb", "a；b", "a; b"],
    ["  a \n\n b  ", "a；b", "a; b"],
    ["a;\nb", "a;b", "a;b"],
    ["a；\nb", "a；b", "a；b"],
    ["only", "only", "only"],
  ])("%j joins as %j and %j", (text, zh, en) => {
    expect(join_description(text, "zh")).toBe(zh);
    expect(join_description(text, "en")).toBe(en);
  });

  it.each([
    ["https://checkout.stripe.com/c/pay/cs_test_a1B2#frag", "cs_test_a1B2"],
    ["http://127.0.0.1:5000/pay/cs_standin_0f", "cs_standin_0f"],
    ["https://pay.example/?session=cs_live_9", "cs_live_9"],
    ["https://pay.example/xcs_live_9", null],
    ["https://pay.example/cs_", null],
    ["https://pay.example/order/1", null],
  ])("%s gives %s", (address, id) => {
    expect(checkout_id_of(address)).toBe(id);
  });
});

describe("pack_state", () => {
  it.each([
    [{ status: "failed", remaining: 5 }, "failed"],
    [{ status: "refunded", remaining: 5 }, "refunded"],
    [{ status: "pending", remaining: 5 }, "failed"],
    [{ status: "fulfilled", remaining: 5, periodEnd: iso(NOW - DAY) }, "expired"],
    [{ status: "fulfilled", remaining: 5, periodEnd: iso(NOW) }, "expired"],
    [{ status: "fulfilled", remaining: 0, periodEnd: iso(NOW + DAY) }, "used"],
    [{ status: "fulfilled", remaining: 5, periodEnd: iso(NOW + DAY) }, "active"],
    [{ status: "fulfilled", remaining: null }, "active"],
  ])("%j is %s", (order, state) => {
    expect(pack_state(order, NOW)).toBe(state);
  });
});

describe("billing_overview_model", () => {
  const order = (id: string, extra: Record<string, unknown>) => ({
    id,
    nameZh: `包${id}`,
    nameEn: `Pack ${id}`,
    status: "fulfilled",
    createdAt: iso(NOW - 10 * DAY),
    periodEnd: iso(NOW + 100 * DAY),
    remaining: 50,
    tokens: 100,
    amount: 4900,
    currency: "cny",
    ...extra,
  });

  it("gives the notice of the first expiring period only and sums the other grants", () => {
    const overview = overview_from({
      balance: {
        granted: 300,
        used: 100,
        remaining: 200,
        periods: [
          { source: "free", remaining: 10, granted: 20, periodStart: iso(NOW - DAY), periodEnd: iso(NOW + 5 * DAY) },
          { source: "pack", remaining: 30, granted: 40, periodEnd: iso(NOW + 10 * DAY) },
          { source: "pack", remaining: 70, granted: 80, periodEnd: iso(NOW + 20 * DAY) },
          { source: "other", remaining: 1_000, periodEnd: iso(NOW + 200 * DAY) },
          { source: "other", remaining: 2_000, periodEnd: iso(NOW + 300 * DAY) },
          { source: "other", remaining: 0, periodEnd: iso(NOW + 1 * DAY) },
        ],
      },
    });
    const model = billing_overview_model(overview, billingEn, "en", "en", NOW);
    expect(model.notices).toEqual([
      billingEn.expiringSoon({ tokens: "30", date: format_long_date(iso(NOW + 10 * DAY), "en") }),
      billingEn.otherGrants({ tokens: "3K", date: format_long_date(iso(NOW + 200 * DAY), "en") }),
    ]);
    expect(model.balance).toBe("200");
    expect(model.used).toBe("100 used");
  });

  it.each([
    [true, billingZh.legacyEnding],
    [false, billingZh.legacyRenewing],
  ])("names a legacy subscription that ends (%s) or renews", (cancel, line) => {
    const overview = overview_from({
      legacySubscription: { nameZh: "专业版", nameEn: "Pro", cancelAtPeriodEnd: cancel, currentPeriodEnd: iso(NOW + DAY) },
    });
    const model = billing_overview_model(overview, billingZh, "zh-CN", "zh", NOW);
    expect(model.notices).toEqual([line({ name: "专业版", date: format_long_date(iso(NOW + DAY), "zh-CN") })]);
  });

  it("lists free periods, then active orders, then the rest, in the order received", () => {
    const overview = overview_from({
      balance: { granted: 0, periods: [{ source: "free", remaining: 0, granted: 0, periodStart: "2026-06-01T00:00:00Z", periodEnd: "2026-07-01T00:00:00Z" }] },
      orders: [
        order("a", { status: "refunded", amountRefunded: 4900, tokensRevoked: 50 }),
        order("b", {}),
        order("c", { status: "pending" }),
        order("d", { periodEnd: iso(NOW - DAY) }),
        order("e", { kind: "subscription", tokens: 0 }),
      ],
    });
    const model = billing_overview_model(overview, billingEn, "en", "en", NOW);
    expect(model.rows.map((r) => [r.id, r.state])).toEqual([
      ["free:2026-06-01T00:00:00Z", "used"],
      ["b", "active"],
      ["e", "active"],
      ["a", "refunded"],
      ["c", "failed"],
      ["d", "expired"],
    ]);
    const [free, b, e, a, c, d] = model.rows;
    expect(free!.percent).toBeNull(); // nothing granted: no percentage
    expect(b!.percent).toBe(50);
    expect(b!.remaining).toBe("50 / 100");
    expect(e!.item).toBe("Pack e (old subscription)");
    expect(e!.percent).toBeNull();
    expect(a!.note).toBe(`${format_money(4900, "cny", "en")} refunded · 50 revoked`);
    expect(a!.expires).toBe("");
    expect([c!.remaining, c!.percent]).toEqual(["", null]);
    expect(d!.expires).toBe(format_long_date(iso(NOW - DAY), "en"));
    expect(model.used).toBe("");
  });

  it("shows the free plan line only without a free period, and the buy link only with packs", () => {
    const withPlan = overview_from({ freePlan: { monthlyTokens: 200_000, nextGrantAt: iso(NOW + DAY) }, packs: [{ priceId: "p" }] });
    const model = billing_overview_model(withPlan, billingZh, "zh-CN", "zh", NOW);
    expect(model.freePlan).toEqual([billingZh.freeMonthly({ tokens: "20 万" }), billingZh.freeNextGrant({ date: format_long_date(iso(NOW + DAY), "zh-CN") })]);
    expect(model.showBuy).toBe(true);
    expect(billing_overview_model(overview_from({ freePlan: { monthlyTokens: 5 } }), billingZh, "zh-CN", "zh", NOW).freePlan).toEqual([
      billingZh.freeMonthly({ tokens: "5" }),
      billingZh.freePending,
    ]);
    expect(billing_overview_model(overview_from({ freePlan: { monthlyTokens: 0 } }), billingZh, "zh-CN", "zh", NOW).freePlan).toEqual([billingZh.freeOff]);
    const withFree = overview_from({ freePlan: { monthlyTokens: 5 }, balance: { periods: [{ source: "free", remaining: 1, granted: 5 }] } });
    expect(billing_overview_model(withFree, billingZh, "zh-CN", "zh", NOW).freePlan).toEqual([]);
    expect(billing_overview_model(overview_from({}), billingZh, "zh-CN", "zh", NOW).showBuy).toBe(false);
  });

  it("summarises the profile with the region's name and drops empty rows", () => {
    const overview = overview_from({
      profile: { legalName: "Ann GmbH", billingEmail: "", addressLine1: "Main 1", addressLine2: null, city: "Berlin", postalCode: " 10115 ", countryCode: "DE" },
    });
    const model = billing_overview_model(overview, billingEn, "en", "en", NOW);
    expect(model.profileRows).toEqual([
      { label: billingEn.legalName, value: "Ann GmbH" },
      { label: billingEn.address1, value: "Main 1 Berlin 10115" },
      { label: billingEn.country, value: new Intl.DisplayNames(["en"], { type: "region" }).of("DE") },
    ]);
    expect(billing_overview_model(overview_from({ profile: { countryCode: "Atlantis" } }), billingEn, "en", "en", NOW).profileRows).toEqual([
      { label: billingEn.country, value: "Atlantis" },
    ]);
  });
});

describe("regions", () => {
  it("offers the 249 ISO codes and XK, named by the engine in both languages", () => {
    expect(REGION_CODES).toHaveLength(250);
    expect(new Set(REGION_CODES).size).toBe(250);
    const list = regions("zh-CN", "en");
    const kosovo = list.find((r) => r.code === "XK")!;
    expect(kosovo.name).toBe(new Intl.DisplayNames(["zh-CN"], { type: "region" }).of("XK"));
    expect(kosovo.other).toBe(new Intl.DisplayNames(["en"], { type: "region" }).of("XK"));
    const collator = new Intl.Collator("zh-CN");
    expect(list.every((r, i) => i === 0 || collator.compare(list[i - 1]!.name, r.name) <= 0)).toBe(true);
  });

  it("matches by code, name and second name, at most eight", () => {
    const list = regions("en", "zh-CN");
    const german = new Intl.DisplayNames(["zh-CN"], { type: "region" }).of("DE")!;
    expect(matchRegions(list, "de").map((r) => r.code)).toContain("DE");
    expect(matchRegions(list, german).map((r) => r.code)).toContain("DE");
    expect(matchRegions(list, new Intl.DisplayNames(["en"], { type: "region" }).of("JP")!.toUpperCase()).map((r) => r.code)).toEqual(["JP"]);
    expect(matchRegions(list, "a")).toHaveLength(8);
    expect(matchRegions(list, "   ")).toEqual([]);
  });
});
