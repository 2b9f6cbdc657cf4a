import { describe, expect, it } from "vitest";
import { localeShortDateTime } from "../../i18n/dates";
import { uiDictionary } from "../../i18n/dictionary";
import {
  active_filter_count,
  app_filter_options,
  can_act_on_work,
  detail_fields,
  due_text,
  due_time_text,
  field_value_text,
  file_size_text,
  greeting_text,
  merge_pages,
  month_day_time,
  neighbour_id,
  range_selection,
  read_open_work,
  read_owner_scope,
  read_work_list_state,
  row_time_text,
  section_totals,
  week_bucket,
  with_open_work,
  work_due_kind,
  work_due_tone,
  work_line_text,
  works_api_url,
  works_list_url,
  works_page_link,
  type WorkListState,
} from "./workUtils";
import type { WorksSummary } from "./workTypes";
import { work } from "./worksTesting";

const zh = uiDictionary.zh.works;
const en = uiDictionary.en.works;

// Due times are read in the space's zone; the cases give wall-clock times of that zone, so they
// hold in any zone the tests run in. Mail times are the computer's own (`local`).
const zone = "Asia/Shanghai";
const at = (y: number, m: number, d: number, h = 0, min = 0) => Date.UTC(y, m - 1, d, h - 8, min);
const local = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime();
const iso = (ms: number) => new Date(ms).toISOString();
// Wednesday 16 December 2026, 09:00 in the space's zone.
const now = at(2026, 12, 16, 9);


describe("due kinds, tones and wording", () => {
  it.each([
    ["no due time", null, "none", "", "", "none"],
    ["a text that is no time", "soon", "none", "", "", "none"],
    ["23:00 yesterday, seen in the morning", iso(at(2026, 12, 15, 23)), "overdue", "逾期 1 天", "1 day overdue", "overdue"],
    ["an hour ago today", iso(at(2026, 12, 16, 8)), "overdue", "已逾期", "Overdue", "overdue"],
    ["three days ago", iso(at(2026, 12, 13, 10)), "overdue", "逾期 3 天", "3 days overdue", "overdue"],
    ["in one minute", iso(at(2026, 12, 16, 9, 1)), "today", "今天到期", "Due today", "soon"],
    ["tomorrow late", iso(at(2026, 12, 17, 23, 59)), "tomorrow", "明天到期", "Due tomorrow", "soon"],
    ["6 days ahead", iso(at(2026, 12, 22, 12)), "weekday", "周二到期", "Due Tue", "normal"],
    ["7 days ahead", iso(at(2026, 12, 23, 12)), "date", "12月23日到期", "Due Dec 23", "normal"],
    ["next year", iso(at(2027, 1, 5, 12)), "date", "2027年1月5日到期", "Due Jan 5, 2027", "normal"],
  ])("%s", (_name, dueAt, kind, zhText, enText, tone) => {
    const due = work_due_kind(dueAt, now, zone);
    expect(due.kind).toBe(kind);
    expect(due_text(due, zh, "zh", zone)).toBe(zhText);
    expect(due_text(due, en, "en", zone)).toBe(enText);
    expect(work_due_tone(dueAt, now)).toBe(tone);
  });

  // A bill due on the 8th is due at the end of the 8th in the space's zone; a computer whose clock
  // stands elsewhere still reads the 8th, with the hour of that zone and its offset beside it.
  it("reads the due day and hour in the space's zone, whatever the computer's zone", () => {
    const dueAt = "2027-01-08T15:59:59.000Z";
    const morningOfThe8th = Date.parse("2027-01-08T01:00:00.000Z");
    expect(work_due_kind(dueAt, morningOfThe8th, zone).kind).toBe("today");
    expect(work_due_kind(dueAt, morningOfThe8th, "America/Los_Angeles").kind).toBe("tomorrow");
    const here = Intl.DateTimeFormat().resolvedOptions().timeZone;
    if (!here.startsWith("America/")) {
      expect(due_time_text(dueAt, "zh", "America/Los_Angeles")).toBe("1月8日 07:59（洛杉矶时间）");
      expect(due_time_text(dueAt, "en", "America/Los_Angeles")).toBe("Jan 8, 7:59 AM (PT)");
    }
    expect(due_time_text(dueAt, "zh", here)).toBe(month_day_time(dueAt, "zh"));
    expect(due_time_text(dueAt, "zh", zone)).toMatch(/^1月8日 23:59(（中国时间）)?$/);
    expect(row_time_text(work({ status: "todo", dueAt }), Date.parse("2027-01-07T17:00:00.000Z"), zh, "zh", zone)).toBe(
      "今天到期",
    );
  });

  it("calls due soon up to three days ahead, to the millisecond", () => {
    expect(work_due_tone(iso(now + 259_200_000), now)).toBe("soon");
    expect(work_due_tone(iso(now + 259_200_001), now)).toBe("normal");
  });
});

// A work's times sit beside the inbox's on the same page: one form per language, the English
// hour on its 12-hour clock as the inbox writes it.
describe("times of day", () => {
  it.each([
    ["morning", iso(local(2026, 12, 18, 7, 51)), "12月18日 07:51", "Dec 18, 7:51 AM"],
    ["evening", iso(local(2026, 12, 18, 19, 5)), "12月18日 19:05", "Dec 18, 7:05 PM"],
    ["midnight", iso(local(2026, 12, 18, 0, 30)), "12月18日 00:30", "Dec 18, 12:30 AM"],
  ])("%s", (_name, time, zhText, enText) => {
    expect(month_day_time(time, "zh")).toBe(zhText);
    expect(month_day_time(time, "en")).toBe(enText);
    expect(month_day_time(time, "zh")).toBe(localeShortDateTime(time, "zh", new Date(now)));
    expect(month_day_time(time, "en")).toBe(localeShortDateTime(time, "en", new Date(now)));
    const open = work({ status: "todo", dueAt: null, lastEmailAt: time });
    expect(row_time_text(open, now, en, "en", zone)).toBe(enText);
  });

  it("shows nothing for a text that is no time", () => {
    expect(month_day_time("soon", "en")).toBe("");
    expect(month_day_time(null, "zh")).toBe("");
  });
});

describe("the works page's address", () => {
  const state = (over: Partial<WorkListState> = {}): WorkListState => ({ q: "", status: "todo", due: "all", app: "all", ...over });
  const openId = "22222222-2222-4222-8222-222222222222";

  it.each([
    ["all defaults", state(), null, null, "", "/api/works?status=todo&limit=50&offset=0"],
    [
      "every key, in order",
      state({ q: "  账单 ", due: "focus", app: "bills" }),
      openId,
      "unassigned",
      `?owner=unassigned&q=%E8%B4%A6%E5%8D%95&due=focus&app=bills&work=${openId}`,
      "/api/works?status=todo&limit=50&offset=0&owner=unassigned&q=%E8%B4%A6%E5%8D%95&due=focus&app=bills",
    ],
    [
      "done with focus drops due",
      state({ status: "done", due: "focus" }),
      null,
      null,
      "?status=done",
      "/api/works?status=done&limit=50&offset=0",
    ],
    ["a blank search is left out", state({ q: "   ", app: "generic" }), null, null, "?app=generic", "/api/works?status=todo&limit=50&offset=0&app=generic"],
    ["a search with & and =", state({ q: "a&b=c" }), null, null, "?q=a%26b%3Dc", "/api/works?status=todo&limit=50&offset=0&q=a%26b%3Dc"],
  ])("%s", (_name, listState, open, owner, page, api) => {
    expect(works_list_url(listState, open, owner)).toBe(page);
    expect(works_api_url(listState, 0, owner)).toBe(api);
  });

  it("asks later pages from their offset", () => {
    expect(works_api_url(state({ status: "dismissed" }), 100)).toBe("/api/works?status=dismissed&limit=50&offset=100");
  });

  it.each([
    ["", state()],
    ["?status=done&due=later&app=trips&q=x", state({ status: "done", due: "later", app: "trips", q: "x" })],
    ["?app=Foo", state()],
    ["?app=us:ABCDEF01-2345-4678-9ABC-DEF012345678", state({ app: "us:ABCDEF01-2345-4678-9ABC-DEF012345678" })],
    ["?app=us:not-a-uuid&status=open&due=soon", state()],
    ["?app=-bills", state()],
    [`?q=${"长".repeat(60)}`, state({ q: "长".repeat(50) })],
  ])("reads %s", (search, want) => {
    expect(read_work_list_state(search)).toEqual(want);
  });

  it("reads the owner scope and the open work, and keeps other keys when setting it", () => {
    expect(read_owner_scope("?owner=unassigned")).toBe("unassigned");
    expect(read_owner_scope("?owner=all")).toBe("all");
    expect(read_owner_scope("?owner=someone")).toBe("me");
    expect(read_open_work(`?work=${openId}`)).toBe(openId);
    expect(read_open_work("?work=123")).toBeNull();
    expect(with_open_work("?status=done&work=old", openId)).toBe(`?status=done&work=${openId}`);
    expect(with_open_work(`?work=${openId}`, null)).toBe("");
  });

  it("links the dashboard to the open works of a due choice and an app", () => {
    expect(works_page_link("focus", "us:abcdef01-2345-4678-9abc-def012345678")).toBe(
      "/works?due=focus&app=us%3Aabcdef01-2345-4678-9abc-def012345678",
    );
    expect(works_page_link("all", "Bad App")).toBe("/works");
  });

  it("counts active filters", () => {
    expect(active_filter_count(state({ due: "focus", app: "bills" }))).toBe(2);
    expect(active_filter_count(state({ status: "done", due: "focus" }))).toBe(0);
  });
});

describe("the list", () => {
  const row = (id: string) => ({ id });

  it("replaces on the first page and adds only new items later", () => {
    const loaded = [row("a"), row("b")];
    expect(merge_pages(loaded, [row("c")], 0)).toEqual([row("c")]);
    expect(merge_pages(loaded, [row("b"), row("c")], 2)).toEqual([row("a"), row("b"), row("c")]);
  });

  it("offers user scenes before other apps, then the current value", () => {
    const summary = {
      plugins: [{ appId: "bills", appName: "账单" }],
      apps: [
        { appId: "trips", appName: "trips" },
        { appId: "us:abcdef01-2345-4678-9abc-def012345678", appName: "合同" },
        { appId: null, appName: null },
      ],
    } as unknown as WorksSummary;
    const values = (current: string) => app_filter_options(summary, current, zh).map((o) => `${o.value}=${o.label}`);
    expect(values("finance")).toEqual([
      "all=全部",
      "generic=通用",
      "us:abcdef01-2345-4678-9abc-def012345678=合同",
      "bills=账单",
      "trips=trips",
      "finance=finance",
    ]);
    expect(values("Foo")).toHaveLength(5);
  });

  it.each([
    ["forwards", "b", "d", ["b", "c", "d"]],
    ["backwards", "d", "b", ["b", "c", "d"]],
    ["the same row", "c", "c", ["c"]],
    ["no anchor", null, "c", ["c"]],
    ["an anchor that left", "x", "c", ["c"]],
  ])("selects a range %s", (_name, anchor, target, want) => {
    expect(range_selection(["a", "b", "c", "d", "e"], anchor, target)).toEqual(want);
  });

  it.each([
    ["next of an open row", "b", null, 1, "c"],
    ["previous of an open row", "b", null, -1, "a"],
    ["past the end", "c", null, 1, null],
    ["next after the open row left from place 1", "gone", 1, 1, "c"],
    ["previous after the open row left from place 1", "gone", 1, -1, "a"],
    ["previous after the first row left", "gone", 0, -1, null],
    ["next after the last row left", "gone", 3, 1, null],
    ["nothing open", null, null, 1, null],
  ])("steps to the %s", (_name, open, former, step, want) => {
    const order = open === "gone" ? ["a", "c", "d"] : ["a", "b", "c"];
    expect(neighbour_id(order, open, former, step as 1 | -1)).toBe(want);
  });
});

describe("the line under a title", () => {
  const fact = (field: string, label: string, value: string) => ({ field, label, value });

  it.each([
    ["nothing to say", work(), ""],
    ["the next step", work({ nextStep: "回复报价单" }), "回复报价单"],
    ["a next step that repeats the title", work({ nextStep: "回复供应商报价" }), ""],
    [
      "a fact that repeats the title gives way to the summary",
      work({ facts: [fact("vendor", "供应商", "供应商报价")], summary: "对方问下周能否签约", nextStep: "回复" }),
      "对方问下周能否签约",
    ],
    [
      "the only fact repeats the title, no summary: the next step",
      work({ facts: [fact("vendor", "供应商", "回复供应商报价")], nextStep: "回复" }),
      "回复",
    ],
    [
      "highlighted facts first",
      work({
        facts: [fact("bank", "银行", "招商银行"), fact("amountDue", "应还", "¥100"), fact("dueDate", "到期", "3月20日")],
        highlight: ["amountDue", "dueDate"],
      }),
      "应还 ¥100 · 到期 3月20日 · 银行 招商银行",
    ],
    [
      "amounts and dates only give way to a longer summary",
      work({
        facts: [fact("amountDue", "应还", "¥100"), fact("dueDate", "到期", "3月20日")],
        summary: "招商银行信用卡本期账单已出，请按时还款",
      }),
      "招商银行信用卡本期账单已出，请按时还款",
    ],
    [
      "the summary fact is dropped beside others",
      work({ facts: [fact("summary", "摘要", "很长的一段摘要"), fact("vendor", "供应商", "甲公司")] }),
      "供应商 甲公司",
    ],
    ["a closed work shows its close note", work({ status: "done", closeNote: " 已转账 ", nextStep: "付款" }), "已转账"],
  ])("%s", (_name, item, want) => {
    expect(work_line_text(item)).toBe(want);
  });
});

describe("field values and sizes", () => {
  it.each([
    ["  甲公司 ", "甲公司", "甲公司"],
    ["   ", null, null],
    [1234.5, "1,234.5", "1,234.5"],
    [true, "true", "true"],
    [[{ amount: 1234.5, currency: "CNY" }, { amount: 20, currency: "USD" }], "¥1,234.50 / US$20.00", "CN¥1,234.50 / $20.00"],
    [[{ amount: 5, currency: "元" }], "元 5", "元 5"],
    [[], null, null],
    [{ a: [1, 2] }, '{"a":[1,2]}', '{"a":[1,2]}'],
    [null, null, null],
  ])("%j", (value, zhText, enText) => {
    expect(field_value_text(value, "zh")).toBe(zhText);
    expect(field_value_text(value, "en")).toBe(enText);
  });

  it("lists facts with their updated mark, or the raw fields when there are none", () => {
    const changed = [{ field: "amountDue" }];
    expect(
      detail_fields(work({ facts: [{ field: "amountDue", label: "应还", value: "¥1" }, { field: "bank", label: "银行", value: " " }], fieldChanges: changed }), "zh"),
    ).toEqual([{ field: "amountDue", label: "应还", value: "¥1", updated: true }]);
    expect(detail_fields(work({ fields: { vendor: "甲", empty: "", total: 3 }, fieldChanges: changed }), "zh")).toEqual([
      { field: "vendor", label: "vendor", value: "甲", updated: false },
      { field: "total", label: "total", value: "3", updated: false },
    ]);
  });

  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "1.5 KB"],
    [1_048_575, "1024 KB"],
    [1_048_576, "1 MB"],
    [5_400_000, "5.1 MB"],
    [null, ""],
  ])("%j bytes read %s", (bytes, want) => {
    expect(file_size_text(bytes)).toBe(want);
  });
});

describe("week groups", () => {
  // Monday 21 December 2026 starts next week.
  const item = (dueAt: string | null) => ({ dueAt });
  it.each([
    ["Sunday 23:59 is this week", iso(at(2026, 12, 20, 23, 59)), "thisWeek"],
    ["Monday 00:00 is next week", iso(at(2026, 12, 21, 0, 0)), "nextWeek"],
    ["Sunday after next is next week", iso(at(2026, 12, 27, 23, 59)), "nextWeek"],
    ["the Monday after that is later", iso(at(2026, 12, 28, 0, 0)), "later"],
    ["an overdue item is this week", iso(at(2026, 12, 1)), "thisWeek"],
    ["no date is this week", null, "thisWeek"],
  ])("%s", (_name, dueAt, bucket) => {
    const buckets = week_bucket([item(dueAt)], now, zone) as unknown as Record<string, unknown[]>;
    expect(buckets[bucket]).toHaveLength(1);
  });

  it("counts the summary, or the app's entry, but never fewer than loaded", () => {
    const summary = {
      overdue: 2,
      dueSoon: 1,
      upcoming: 4,
      anytime: 0,
      apps: [{ appId: null, appName: null, todo: 3, overdue: 1, dueSoon: 0, upcoming: 2, anytime: 0 }],
    } as unknown as WorksSummary;
    expect(section_totals(summary, "all", { focus: 1, upcoming: 0, anytime: 2 })).toEqual({ focus: 3, upcoming: 4, anytime: 2 });
    expect(section_totals(summary, "generic", { focus: 0, upcoming: 0, anytime: 0 })).toEqual({ focus: 1, upcoming: 2, anytime: 0 });
    expect(section_totals(summary, "bills", { focus: 0, upcoming: 1, anytime: 0 })).toEqual({ focus: 0, upcoming: 1, anytime: 0 });
  });
});

describe("the greeting", () => {
  it.each([
    [5, "王小明", "早上好，王小明", "Good morning, 王小明"],
    [11, " ", "早上好", "Good morning"],
    [12, "ann@example.com", "下午好", "Good afternoon"],
    [17, "+86 138-0013-8000", "下午好", "Good afternoon"],
    [18, "(1234)", "晚上好，(1234)", "Good evening, (1234)"],
    [4, "Ann", "晚上好，Ann", "Good evening, Ann"],
  ])("at %i with %j", (hour, name, zhText, enText) => {
    expect(greeting_text(hour, name, zh)).toBe(zhText);
    expect(greeting_text(hour, name, en)).toBe(enText);
  });
});

describe("who may act on a work", () => {
  const team = { canManage: false, meId: "me" };
  it.each([
    ["personal space, unowned", null, null, true],
    ["team, unowned", team, null, false],
    ["team, mine", team, "me", true],
    ["team, someone else's", team, "other", false],
    ["team manager, someone else's", { canManage: true, meId: "me" }, "other", true],
    ["team manager, unowned", { canManage: true, meId: "me" }, null, false],
  ])("%s", (_name, context, ownerId, want) => {
    expect(can_act_on_work({ ownerId }, context)).toBe(want);
  });
});
