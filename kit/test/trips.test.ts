// The trips app: its rules as tables (recognising a flight mail, reading the AI's answer, the
// matter key), the golden texts of its presentation, summary and reminders in both languages,
// the carrier table as the back end reads it, and trips claimed end to end through the kit
// against the gateway stand-in.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { CARRIERS } from "../src/apps/trips/shared/carriers";
import {
  airlineIdOf,
  carrierOfSender,
  looksLikeTrip,
  presentTrip,
  readClock,
  readFlightNumber,
  readPnr,
  summarizeTrips,
  tripExtraction,
  tripFallbackExtraction,
  tripKindOfSubject,
  tripMatterKey,
  tripReminderText,
} from "../src/apps/trips/shared/trip-rules";
import { loadKit, useStandin } from "./harness";
import { M, type Row, enabled, fixtureMail, mail, personalSpace, plain } from "./claims-fixture";
import { KIT_DIR } from "./paths";

const carrier = (id: string) => CARRIERS.find((c) => c.id === id)!;

describe("recognising a flight mail", () => {
  it.each([
    ["service@ceair.com", "mu"],
    ["Air China <news@mail.airchina.com.cn>", "ca"],
    ["x@fakeceair.com", null],
    ["orders@trip.com", "ctrip"],
  ])("sender %s is carrier %s", (address, id) => {
    expect(carrierOfSender(address)?.id ?? null).toBe(id);
  });

  it.each([
    ["您的酒店预订已确认", "ota", false],
    ["高铁与航班联程行程", "ota", true],
    ["MU5101 起飞时间提醒", "airline", true],
    ["MU5101 起飞时间提醒", "ota", false],
    ["Your flight itinerary", "ota", true],
    ["Hotel booking confirmed", "airline", false],
    ["会员积分到账", "airline", false],
  ] as const)("subject %s from an %s: trip %s", (subject, kind, trip) => {
    expect(looksLikeTrip(subject, kind)).toBe(trip);
  });

  it.each([
    ["航班已取消通知", "cancelled"],
    ["网上值机已开放", "checkin"],
    ["Schedule change for your flight", "change"],
    ["电子客票行程单", "itinerary"],
  ])("subject %s is kind %s", (subject, kind) => {
    expect(tripKindOfSubject(subject)).toBe(kind);
  });
});

describe("reading the AI's answer", () => {
  it.each([
    [12345, null],
    ["3u 8888", "3U8888"],
    ["ca-1234", "CA1234"],
    ["CA12345", null],
  ])("flight number %j gives %j", (value, want) => {
    expect(readFlightNumber(value)).toBe(want);
  });
  it.each([
    ["ca1234", null],
    ["ABC12", "ABC12"],
    ["12345", null],
    ["abc-123-xy", "ABC123XY"],
    ["ABCDEFGHI", null],
  ])("booking reference %j gives %j", (value, want) => {
    expect(readPnr(value)).toBe(want);
  });
  it.each([
    ["7:05", "07:05"],
    [" 23:59 ", "23:59"],
    ["24:00", null],
    ["12:60", null],
    ["0705", null],
  ])("time %j gives %j", (value, want) => {
    expect(readClock(value)).toBe(want);
  });
  it.each([
    ["MU5101", "mu"],
    ["东航", "mu"],
    ["china eastern", "mu"],
    ["CZ", "cz"],
    ["Ctrip", "ctrip"],
    ["nothing", null],
  ])("airline named %s is %s", (value, want) => {
    expect(airlineIdOf(value)).toBe(want);
  });

  it("keeps the sending airline, and takes the named airline from an agency's mail", () => {
    expect(tripExtraction({ mailType: "itinerary", airline: "cz" }, { carrier: carrier("mu") }).fields.airline).toBe("mu");
    expect(tripExtraction({ mailType: "itinerary", airline: "MU5101" }, { carrier: carrier("ctrip") }).fields.airline).toBe("mu");
    expect(tripExtraction({ mailType: "itinerary", airline: "东航" }, { carrier: carrier("ctrip") }).fields.airline).toBe("mu");
    expect(tripExtraction({ mailType: "itinerary" }, { carrier: carrier("ctrip") }).fields.airline).toBe("ctrip");
  });

  it("cleans places, gives each type its status, and ignores other mail", () => {
    const read = tripExtraction(
      { mailType: "change", origin: " 上海\n虹桥 ", destination: "NULL", gate: "A".repeat(30), date: "2026-02-30", status: "nonsense" },
      { carrier: carrier("mu") },
    );
    expect(read.disposition).toBe("create");
    expect(read.fields).toMatchObject({ origin: "上海 虹桥", destination: null, gate: "A".repeat(20), date: null, status: "changed" });
    expect(tripExtraction({ mailType: "cancelled", status: "confirmed" }, { carrier: carrier("mu") }).fields.status).toBe("cancelled");
    expect(tripExtraction({ mailType: "itinerary", status: "delayed" }, { carrier: carrier("mu") }).fields.status).toBe("delayed");
    expect(tripExtraction({ mailType: "checkin" }, { carrier: carrier("mu") }).fields.status).toBe("checkin_open");
    expect(tripExtraction("nonsense", { carrier: carrier("mu") })).toMatchObject({ disposition: "ignore", fields: { mailType: "other", status: null } });
    expect(tripFallbackExtraction({ carrier: carrier("ca"), kind: "checkin" })).toMatchObject({
      disposition: "create",
      fields: { mailType: "checkin", airline: "ca", status: "checkin_open", flightNumber: null, pnr: null },
    });
  });

  it.each([
    [{ pnr: "ABC12", flightNumber: "MU5101", date: "2026-05-01" }, "pnr:ABC12"],
    [{ flightNumber: "MU5101", date: "2026-05-01" }, "flight:MU5101:2026-05-01"],
    [{ flightNumber: "MU5101" }, null],
    [{}, null],
  ])("matter key of %j is %s", (fields, key) => {
    expect(tripMatterKey(fields)).toBe(key);
  });
});

describe("the trips texts", () => {
  const full = {
    mailType: "change",
    airline: "mu",
    flightNumber: "MU5101",
    date: "2026-05-01",
    origin: "上海",
    destination: "北京",
    departureTime: "07:05",
    arrivalTime: "09:20",
    previousDepartureTime: "06:30",
    gate: "A12",
    seat: "31C",
    pnr: "ABC12",
    status: "changed",
  };
  it.each([
    ["zh", full, { title: "东航 MU5101 · 5 月 1 日 上海→北京", nextStep: "周五 07:05 起飞（原 06:30）", dueDate: "2026-05-01", suggestClose: null, doneLabel: "已出行" }],
    ["en", full, { title: "China Eastern MU5101 · May 1 上海→北京", nextStep: "Fri 07:05 departure (was 06:30)", suggestClose: null, doneLabel: "Flown" }],
    ["zh", { airline: "ctrip", departureTime: "07:05" }, { title: "携程 行程", nextStep: "07:05 起飞" }],
    ["en", { airline: "ctrip", departureTime: "07:05" }, { title: "Ctrip trip", nextStep: "07:05 departure" }],
    ["zh", { ...full, mailType: "cancelled", status: "cancelled" }, { nextStep: "航班已取消", suggestClose: "航班已取消" }],
    ["en", { ...full, status: "cancelled" }, { nextStep: "Flight cancelled", suggestClose: "Flight cancelled" }],
    ["zh", { airline: "ca", mailType: "checkin", date: "2026-05-02" }, { title: "国航 行程 · 5 月 2 日", nextStep: "值机已开放" }],
    ["en", { airline: "ca", status: "checkin_open" }, { title: "Air China trip", nextStep: "Check-in is open" }],
    ["zh", { airline: "ca", date: "2026-05-02" }, { nextStep: "5 月 2 日出发" }],
    ["en", { airline: "ca", date: "2026-05-02" }, { nextStep: "Departs May 2" }],
    ["zh", {}, { title: "航司 行程", nextStep: "行程未识别，打开邮件查看", dueDate: null }],
    ["en", { airline: "zz" }, { title: "zz trip", nextStep: "Trip not recognized; open the email to check" }],
  ] as Array<["zh" | "en", Row, Row]>)("%s presentation of %j", (lang, fields, want) => {
    expect(presentTrip(fields, lang)).toMatchObject(want);
  });

  it("lists the facts in order in both languages, the notice first when the trip has no key", () => {
    expect(presentTrip(full, "zh").facts.map((f) => [f.label, f.value])).toEqual([
      ["航司", "东航"],
      ["航班号", "MU5101"],
      ["出发日", "5 月 1 日"],
      ["出发地", "上海"],
      ["到达地", "北京"],
      ["起飞", "07:05"],
      ["到达", "09:20"],
      ["登机口", "A12"],
      ["座位", "31C"],
      ["订座编码", "ABC12"],
      ["状态", "已变更"],
    ]);
    expect(presentTrip({ airline: "mu", status: "checkin_open" }, "en").facts.map((f) => [f.label, f.value])).toEqual([
      ["Note", "Couldn't tell which trip this is; mail for the same trip may show up as separate items"],
      ["Airline", "China Eastern"],
      ["Status", "Check-in open"],
    ]);
    expect(presentTrip({ airline: "mu", status: "odd" }, "zh").facts.at(-1)).toMatchObject({ label: "状态", value: "odd" });
    expect(
      ["confirmed", "changed", "delayed", "cancelled", "checkin_open"].map((status) => [
        presentTrip({ status }, "zh").facts.at(-1)?.value,
        presentTrip({ status }, "en").facts.at(-1)?.value,
      ]),
    ).toEqual([
      ["已确认", "Confirmed"],
      ["已变更", "Changed"],
      ["延误", "Delayed"],
      ["已取消", "Cancelled"],
      ["值机已开放", "Check-in open"],
    ]);
  });

  const trip = (dueDate: string | null, flightNumber: string | null, origin?: string) => ({
    fields: { airline: "mu", flightNumber, ...(origin ? { origin, destination: "北京" } : {}) },
    dueDate,
    overdue: false,
  });
  it.each([
    ["zh", [trip("2026-05-03", "MU3"), trip("2026-05-01", "MU1", "上海"), trip("2026-04-30", "MU0")], "即将出发 2 趟（今天 东航 MU1 上海→北京；5 月 3 日 东航 MU3）"],
    ["en", [trip("2026-05-02", "MU2"), trip("2026-05-01", "MU1")], "2 upcoming trips (today China Eastern MU1; tomorrow China Eastern MU2)"],
    ["en", [trip("2026-05-02", null)], "1 upcoming trip (tomorrow China Eastern)"],
    [
      "zh",
      [trip("2026-05-01", "MU1"), trip("2026-05-02", "MU2"), trip("2026-05-03", "MU3"), trip("2026-05-04", "MU4")],
      "即将出发 4 趟（今天 东航 MU1；明天 东航 MU2；5 月 3 日 东航 MU3 等）",
    ],
    ["en", [trip("2026-05-01", "MU1"), trip("2026-05-02", "MU2"), trip("2026-05-03", "MU3"), trip("2026-05-09", "MU4")], "4 upcoming trips (today China Eastern MU1; tomorrow China Eastern MU2; May 3 China Eastern MU3 more)"],
    ["zh", [trip("2026-04-30", "MU0"), trip(null, "MU9")], null],
  ] as Array<["zh" | "en", ReturnType<typeof trip>[], string | null]>)("%s summary %#", (lang, works, want) => {
    expect(summarizeTrips(works, { lang, today: "2026-05-01" })).toBe(want);
  });

  it.each([
    [0, "东航 MU5101 今天出发，打开 CORVANE 查看", "China Eastern MU5101 departs today. Open CORVANE to view."],
    [1, "东航 MU5101 明天出发，打开 CORVANE 查看", "China Eastern MU5101 departs tomorrow. Open CORVANE to view."],
    [3, "东航 MU5101  3 天后出发，打开 CORVANE 查看", "China Eastern MU5101 departs in 3 days. Open CORVANE to view."],
  ])("reminder %i days before", (days, zh, en) => {
    expect(tripReminderText({ airline: "mu", flightNumber: "MU5101" }, days, "zh")).toBe(zh);
    expect(tripReminderText({ airline: "mu", flightNumber: "MU5101" }, days, "en")).toBe(en);
    expect(tripReminderText({ airline: "mu" }, 0, "zh")).toBe("东航 今天出发，打开 CORVANE 查看");
  });
});

describe("the carrier table", () => {
  it("holds 33 carriers and 36 lower-case domains, as the back end reads them from the source", () => {
    expect(CARRIERS).toHaveLength(33);
    expect(CARRIERS.filter((c) => c.kind === "airline")).toHaveLength(29);
    const source = readFileSync(`${KIT_DIR}/src/apps/trips/shared/carriers.ts`, "utf8");
    const read = Array.from(source.matchAll(/domains:\s*\[([^\]]*)\]/g)).flatMap((m) => Array.from(m[1].matchAll(/"([^"]+)"/g), (q) => q[1]));
    expect(read).toEqual(CARRIERS.flatMap((c) => c.domains));
    expect(read).toHaveLength(36);
    for (const domain of read) expect(domain).toBe(domain.toLowerCase());
  });
});

describe("trips claimed end to end", () => {
  const world = useStandin();
  const booking = (n: number, extra: Row = {}) =>
    mail(n, { ...fixtureMail("ceair-outbound"), handling_state: "triaging", ...extra });

  async function setup(rows: Record<string, Row[]>, replies: unknown[]) {
    await world.standin.reset({ teams: [personalSpace()], organization_app_purchases: enabled("bills", "trips"), ...rows });
    world.host.operations.set("attachments", () => []);
    world.host.operations.set("extract", () => replies.shift());
  }
  const rows = async (table: string) => (await world.standin.control("GET", `rows/${table}`)) as Row[];

  it("puts two mails of one booking with different flights into one work, and a cancellation overrides the known time", async () => {
    const outbound = { mailType: "itinerary", flightNumber: "MU5101", date: "2030-05-01", departureTime: "07:05", pnr: "abc12" };
    const back = { mailType: "itinerary", flightNumber: "MU5102", date: "2030-05-05", pnr: "ABC12" };
    await setup({ email_messages: [booking(1), booking(2)] }, [outbound, back, { mailType: "cancelled", pnr: "ABC12" }]);
    const first = plain(await loadKit(world.host).kit.claimEmail(M(1), {}));
    expect(first).toMatchObject({ action: "created", appId: "trips" });
    expect(plain(await loadKit(world.host).kit.claimEmail(M(2), {}))).toMatchObject({ action: "merged", workId: first.workId, via: "matter_key" });
    const [made] = await rows("works");
    expect(made).toMatchObject({ matter_key: "pnr:ABC12", email_count: 2, fields: { flightNumber: "MU5102", pnr: "ABC12" } });
    // The work's departure moved with the return flight's mail, and its reminders with it.
    const reminders = (await rows("work_reminders")).map((r) => [r.days_before, r.remind_at, r.status]).sort();
    expect(reminders).toEqual([
      [0, "2030-05-01T01:00:00.000Z", "cancelled"],
      [0, "2030-05-05T01:00:00.000Z", "pending"],
      [1, "2030-04-30T01:00:00.000Z", "cancelled"],
      [1, "2030-05-04T01:00:00.000Z", "pending"],
    ]);

    await world.standin.control("POST", "rows/email_messages", booking(3, { subject: "航班已取消通知" }));
    expect(plain(await loadKit(world.host).kit.claimEmail(M(3), {}))).toMatchObject({ action: "merged", workId: first.workId });
    expect((await rows("works"))[0]).toMatchObject({ next_step: "航班已取消", suggest_close_reason: "航班已取消" });
  });

  it("makes the trip from the subject when the reading fails on the last attempt, and never claims in a team space", async () => {
    await setup({ email_messages: [booking(1)] }, []);
    expect(plain(await loadKit(world.host).kit.claimEmail(M(1), { finalAttempt: true }))).toMatchObject({ action: "created", appId: "trips" });
    expect((await rows("works"))[0]).toMatchObject({ title: "东航 行程", fields: { mailType: "itinerary", airline: "mu", status: "confirmed" } });

    await setup({ teams: [personalSpace({ space_kind: "team" })], email_messages: [booking(1, { handling_state: "open" })] }, []);
    expect(plain(await loadKit(world.host).kit.claimEmail(M(1), {}))).toMatchObject({ action: "created", appId: null });
  });
});
