// The bills app: its rules as tables (recognising a bill, reading the AI's answer, the matter
// key, money), the golden texts of its presentation, summary and reminders in both languages,
// the bank table as the back end reads it, and bills claimed end to end through the kit
// against the gateway stand-in.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { BANKS } from "../src/apps/bills/shared/banks";
import {
  bankOfSender,
  billExtraction,
  billFallbackExtraction,
  billKindOfSubject,
  billMatterKey,
  billReminderText,
  formatMoney2,
  looksLikeBill,
  presentBill,
  readMoney,
  summarizeBills,
} from "../src/apps/bills/shared/bill-rules";
import { HostError, loadKit, useStandin } from "./harness";
import { M, type Row, enabled, fixtureMail, mail, personalSpace, plain } from "./claims-fixture";
import { KIT_DIR } from "./paths";

describe("recognising a bill", () => {
  it.each([
    ["statements@cmbchina.com", "cmb"],
    ["Card Centre <cc@creditcard.cmbchina.com>", "cmb"],
    ["x@notcmbchina.com", null],
    ["x@cmbchina.com.evil.test", null],
    ["x@HSBC.com.hk", "hsbc"],
    ["no at sign", null],
  ])("sender %s is bank %s", (address, bank) => {
    expect(bankOfSender(address)?.id ?? null).toBe(bank);
  });

  it.each([
    ["招商银行信用卡电子账单", true, "statement"],
    ["Payment due reminder", true, "reminder"],
    ["Thank you for your payment", false, "paid"],
    ["Statement: thank you for your payment", true, "paid"],
    ["积分兑换好礼", false, "statement"],
  ])("subject %s: bill %s, kind %s", (subject, bill, kind) => {
    expect(looksLikeBill(subject)).toBe(bill);
    expect(billKindOfSubject(subject)).toBe(kind);
  });
});

describe("reading the AI's answer", () => {
  const read = (answer: unknown, receivedAt = "2026-03-05T08:00:00.000Z") => billExtraction(answer, { bank: "cmb", receivedAt });
  it.each([
    ["last4 from a long card number", { mailType: "statement", last4: "6222 0212 3456 7890" }, "last4", "7890"],
    ["last4 from a number", { mailType: "statement", last4: 41234 }, "last4", "1234"],
    ["too few digits", { mailType: "statement", last4: 123 }, "last4", null],
    ["a short month", { mailType: "statement", period: " 2026-3 " }, "period", "2026-03"],
    ["month 13", { mailType: "statement", period: "2026-13" }, "period", null],
    ["a real due date", { mailType: "statement", dueDate: "2026-03-20" }, "dueDate", "2026-03-20"],
    ["no such day", { mailType: "statement", dueDate: "2026-02-30" }, "dueDate", null],
    ["the answer's bank is not taken", { mailType: "statement", bank: "icbc" }, "bank", "cmb"],
    ["an unknown type", { mailType: "invoice" }, "mailType", "other"],
    ["a paid mail without a date", { mailType: "paid" }, "paidOn", "2026-03-05"],
    ["a paid mail with its date", { mailType: "paid", paidOn: "2026-03-04" }, "paidOn", "2026-03-04"],
    ["no payment day on a statement", { mailType: "statement", paidOn: "2026-03-04" }, "paidOn", null],
    ["not an object", "nonsense", "mailType", "other"],
  ])("%s", (_, answer, field, want) => {
    expect(read(answer).fields[field]).toEqual(want);
  });

  it.each([
    [{ mailType: "statement" }, "create"],
    [{ mailType: "reminder", last4: "1234", period: "2026-03" }, "create"],
    [{ mailType: "reminder" }, "attach"],
    [{ mailType: "paid", last4: "1234", period: "2026-03" }, "attach"],
    [{ mailType: "other" }, "ignore"],
  ])("disposition of %j is %s", (answer, disposition) => {
    expect(read(answer).disposition).toBe(disposition);
  });

  it("keeps one amount per currency, reading texts with commas", () => {
    const money = readMoney([
      { amount: "1,234.5", currency: "￥" },
      { amount: 10, currency: "cny" },
      { amount: 5, currency: "US$" },
      { amount: "x", currency: "EUR" },
      { amount: 7, currency: "dollars" },
    ]);
    expect(money).toEqual([
      { amount: 1234.5, currency: "CNY" },
      { amount: 5, currency: "USD" },
    ]);
    expect(formatMoney2(money!.slice(0, 1))).toBe("¥1,234.50");
    expect(readMoney({ amount: 3, currency: "人民币" })).toEqual([{ amount: 3, currency: "CNY" }]);
    expect(readMoney([])).toBeNull();
  });

  it.each([
    [[{ amount: -1200.5, currency: "CNY" }], "-¥1,200.50"],
    [[{ amount: 5000, currency: "JPY" }], "JPY 5,000"],
    [[{ amount: 1234567, currency: "HKD" }, { amount: 0.5, currency: "USD" }], "HK$1,234,567 + $0.50"],
  ])("shows %j as %s", (money, text) => {
    expect(formatMoney2(money)).toBe(text);
  });

  it("falls back to the subject's kind, and keys a bill by card and period only", () => {
    expect(billFallbackExtraction({ bank: "cmb", kind: "paid", receivedAt: "2026-03-05T08:00:00Z" })).toEqual({
      disposition: "attach",
      fields: { mailType: "paid", bank: "cmb", last4: null, period: null, amountDue: null, minimumDue: null, dueDate: null, paidOn: "2026-03-05" },
    });
    expect(billFallbackExtraction({ bank: "cmb", kind: "reminder" }).disposition).toBe("create");
    expect(billMatterKey({ bank: "cmb", last4: "1234", period: "2026-03" })).toBe("cmb:1234:2026-03");
    for (const fields of [{ bank: "cmb", last4: "123", period: "2026-03" }, { bank: "", last4: "1234", period: "2026-03" }, { bank: "cmb", last4: "1234", period: "2026-3" }]) {
      expect(billMatterKey(fields)).toBeNull();
    }
  });
});

describe("the bills texts", () => {
  const full = {
    mailType: "statement",
    bank: "cmb",
    last4: "1234",
    period: "2026-03",
    amountDue: [{ amount: 1234.5, currency: "CNY" }, { amount: 20, currency: "USD" }],
    minimumDue: [{ amount: 123.45, currency: "CNY" }],
    dueDate: "2026-03-20",
    paidOn: null,
  };
  it.each([
    ["zh", full, { title: "招行 尾号 1234 · 3 月账单", nextStep: "还款 ¥1,234.50 + $20，3 月 20 日前", suggestClose: null, doneLabel: "已还款" }],
    ["en", full, { title: "CMB card ending 1234 · Mar statement", nextStep: "Pay ¥1,234.50 + $20 by Mar 20", suggestClose: null, doneLabel: "Paid" }],
    ["zh", { bank: "ccb", amountDue: [{ amount: 10, currency: "CNY" }] }, { title: "建行 信用卡账单", nextStep: "还款 ¥10，没读出还款日，请打开邮件确认" }],
    ["en", { bank: "ccb", amountDue: [{ amount: 10, currency: "CNY" }] }, { title: "CCB credit card statement", nextStep: "Pay ¥10; due date not found, please check the email" }],
    ["zh", { bank: "boc", last4: "5678", dueDate: "2026-04-02" }, { title: "中行 尾号 5678 信用卡账单", nextStep: "金额未识别，4 月 2 日前还款" }],
    ["en", { bank: "boc", last4: "5678", dueDate: "2026-04-02" }, { title: "BOC card ending 5678 statement", nextStep: "Amount not found; pay by Apr 2" }],
    ["zh", { bank: "someotherbank" }, { title: "someotherbank 信用卡账单", nextStep: "金额和还款日未识别，打开邮件查看" }],
    ["en", {}, { title: "Bank credit card statement", nextStep: "Amount and due date not found; open the email to check" }],
    ["zh", { bank: "cmb", amountDue: [{ amount: 0, currency: "CNY" }] }, { nextStep: "本期无需还款", suggestClose: "本期无需还款" }],
    ["en", { bank: "cmb", amountDue: [{ amount: -3, currency: "CNY" }] }, { nextStep: "Nothing to pay this period", suggestClose: "Nothing to pay this period" }],
    ["zh", { bank: "cmb", paidOn: "2026-03-05" }, { suggestClose: "银行显示 3 月 5 日已还款" }],
    ["en", { bank: "cmb", paidOn: "2026-03-05" }, { suggestClose: "The bank says it was paid on Mar 5" }],
  ] as Array<["zh" | "en", Row, Row]>)("%s presentation of %j", (lang, fields, want) => {
    expect(presentBill(fields, lang)).toMatchObject(want);
  });

  it.each([
    ["zh", [["提示", "没认出是哪张卡哪一期，同一期的邮件可能分成几项"], ["银行", "招行"], ["应还金额", "¥5"]]],
    ["en", [["Note", "Couldn't tell which card or period this is; mail for the same period may show up as separate items"], ["Bank", "CMB"], ["Amount due", "¥5"]]],
  ] as Array<["zh" | "en", string[][]]>)("%s facts of a bill without its card", (lang, facts) => {
    const shown = presentBill({ bank: "cmb", amountDue: [{ amount: 5, currency: "CNY" }] }, lang).facts;
    expect(shown.map((f) => [f.label, f.value])).toEqual(facts);
  });

  it("lists every fact of a full bill, positive amounts only when there are some", () => {
    const zh = presentBill({ ...full, amountDue: [{ amount: 0, currency: "USD" }, { amount: 9, currency: "CNY" }], mailType: "paid", paidOn: "2026-03-19" }, "zh");
    expect(zh.facts.map((f) => [f.field, f.label, f.value])).toEqual([
      ["bank", "银行", "招行"],
      ["last4", "卡号末四位", "1234"],
      ["period", "账期", "2026 年 3 月"],
      ["amountDue", "应还金额", "¥9"],
      ["minimumDue", "最低还款", "¥123.45"],
      ["dueDate", "最后还款日", "3 月 20 日"],
      ["paidOn", "还款日期", "3 月 19 日"],
    ]);
    const en = presentBill(full, "en");
    expect(en.facts.map((f) => [f.label, f.value])).toEqual([
      ["Bank", "CMB"],
      ["Card ending", "1234"],
      ["Statement period", "Mar 2026"],
      ["Amount due", "¥1,234.50 + $20"],
      ["Minimum payment", "¥123.45"],
      ["Payment due date", "Mar 20"],
    ]);
  });

  const bill = (bank: string, last4: string, dueDate: string | null, amount: number | null, overdue = false) => ({
    fields: { bank, last4, ...(amount === null ? {} : { amountDue: [{ amount, currency: "CNY" }] }) },
    dueDate,
    overdue,
  });
  const TODAY = "2026-03-10";
  it.each([
    [
      "zh",
      [bill("cmb", "1111", "2026-03-20", 100), bill("ccb", "2222", "2026-03-15", 200.255), bill("cmb", "3333", "2026-03-25", 50), bill("icbc", "4444", "2026-03-12", 1000)],
      "本月待还 4 笔（工行、建行等 3 家银行），合计 ¥1,350.26，最近一笔 3 月 12 日（工行 尾号 4444）",
    ],
    [
      "en",
      [bill("cmb", "1111", "2026-03-20", 100), bill("ccb", "2222", "2026-03-15", 200), bill("cmb", "3333", "2026-03-25", 50), bill("icbc", "4444", "2026-03-12", 1000)],
      "Due this month: 4 bills (ICBC, CCB and 1 more banks), total ¥1,350, next on Mar 12 (ICBC card ending 4444)",
    ],
    ["zh", [bill("cmb", "1111", "2026-03-20", 100), bill("cmb", "2222", "2026-03-21", 5), bill("ccb", "3333", "2026-03-22", 5), bill("ccb", "4444", "2026-03-23", 5)], "本月待还 4 笔（招行、建行 4 张卡），合计 ¥115，最近一笔 3 月 20 日（招行 尾号 1111）"],
    ["en", [bill("cmb", "1111", "2026-03-20", 100), bill("cmb", "2222", "2026-03-21", 5), bill("ccb", "3333", "2026-03-22", 5), bill("ccb", "4444", "2026-03-23", 5)], "Due this month: 4 bills (4 cards at CMB and CCB), total ¥115, next on Mar 20 (CMB card ending 1111)"],
    ["zh", [bill("cmb", "1111", "2026-03-20", 100)], "本月待还 1 笔（招行 尾号 1111），合计 ¥100，3 月 20 日到期"],
    ["en", [bill("cmb", "1111", "2026-03-20", 100)], "Due this month: 1 bill (CMB card ending 1111), total ¥100, due Mar 20"],
    ["zh", [bill("cmb", "1111", "2026-03-01", 100, true), bill("ccb", "2222", "2026-04-05", 1), bill("abc", "3333", null, null)], "本月待还 1 笔（招行 尾号 1111，含逾期 1 笔），合计 ¥100；下月还有 1 笔；1 笔没读出还款日"],
    ["en", [bill("cmb", "1111", "2026-03-01", 100, true), bill("ccb", "2222", "2026-04-05", 1), bill("abc", "3333", null, null)], "Due this month: 1 bill (CMB card ending 1111; 1 overdue), total ¥100; 1 more next month; 1 without a due date"],
    ["zh", [bill("ccb", "2222", "2026-04-05", 1), bill("cmb", "1", "2026-03-05", 0)], "本月没有待还的账单；下月还有 1 笔"],
    ["en", [bill("ccb", "2222", "2026-04-05", 1)], "No bills due this month; 1 more next month"],
    ["zh", [bill("cmb", "1", "2026-03-05", 0)], null],
    ["en", [], null],
  ] as Array<["zh" | "en", ReturnType<typeof bill>[], string | null]>)("%s summary %#", (lang, works, want) => {
    expect(summarizeBills(works, { lang, today: TODAY })).toBe(want);
  });

  it.each([
    [-2, "招行 尾号 1234 的信用卡账单已逾期 2 天，请尽快处理，打开 CORVANE 查看", "CMB card ending 1234: bill overdue by 2 days, please pay soon. Open CORVANE to view."],
    [-1, "招行 尾号 1234 的信用卡账单已逾期 1 天，请尽快处理，打开 CORVANE 查看", "CMB card ending 1234: bill overdue by 1 day, please pay soon. Open CORVANE to view."],
    [0, "招行 尾号 1234 的信用卡账单今天到期，打开 CORVANE 查看", "CMB card ending 1234: bill due today. Open CORVANE to view."],
    [1, "招行 尾号 1234 的信用卡账单明天到期，打开 CORVANE 查看", "CMB card ending 1234: bill due tomorrow. Open CORVANE to view."],
    [3, "招行 尾号 1234 的信用卡账单 3 天后到期，打开 CORVANE 查看", "CMB card ending 1234: bill due in 3 days. Open CORVANE to view."],
  ])("reminder %i days before", (days, zh, en) => {
    expect(billReminderText({ bank: "cmb", last4: "1234" }, days, "zh")).toBe(zh);
    expect(billReminderText({ bank: "cmb", last4: "1234" }, days, "en")).toBe(en);
  });

  it("names the bank alone in a reminder without the card", () => {
    expect(billReminderText({ bank: "cmb" }, 0, "zh")).toBe("招行 的信用卡账单今天到期，打开 CORVANE 查看");
    expect(billReminderText({ bank: "cmb" }, 0, "en")).toBe("CMB credit card: bill due today. Open CORVANE to view.");
  });
});

describe("the bank table", () => {
  it("holds 20 banks and 23 lower-case domains, as the back end reads them from the source", () => {
    expect(BANKS).toHaveLength(20);
    const source = readFileSync(`${KIT_DIR}/src/apps/bills/shared/banks.ts`, "utf8");
    // The back end's reading: every `domains:` array's double-quoted texts.
    const read = Array.from(source.matchAll(/domains:\s*\[([^\]]*)\]/g)).flatMap((m) => Array.from(m[1].matchAll(/"([^"]+)"/g), (q) => q[1]));
    expect(read).toEqual(BANKS.flatMap((bank) => bank.domains));
    expect(read).toHaveLength(23);
    for (const domain of read) expect(domain).toBe(domain.toLowerCase());
  });
});

describe("bills claimed end to end", () => {
  const world = useStandin();
  const statement = (n: number, extra: Row = {}) =>
    mail(n, { ...fixtureMail("cmb-statement"), handling_state: "triaging", ...extra });
  const answer = { mailType: "statement", last4: "1234", period: "2026-03", amountDue: [{ amount: "2,000", currency: "¥" }], dueDate: "2030-03-20" };

  async function setup(rows: Record<string, Row[]>, replies: unknown[]) {
    await world.standin.reset({ teams: [personalSpace()], organization_app_purchases: enabled("bills", "trips"), ...rows });
    world.host.operations.set("attachments", () => []);
    const asked: Row[] = [];
    world.host.operations.set("extract", (payload) => {
      asked.push(payload);
      const reply = replies.shift();
      if (reply instanceof Error) throw new HostError(reply.message, "AI_TIMEOUT", 504);
      return reply;
    });
    return { kit: loadKit(world.host).kit, asked };
  }
  const rows = async (table: string) => (await world.standin.control("GET", `rows/${table}`)) as Row[];

  it("makes one work per card and period, with its reminders, and a payment of the same card joins it", async () => {
    const paid = { mailType: "paid", last4: "1234", period: "2026-03", paidOn: "2030-03-15" };
    const { kit, asked } = await setup({ email_messages: [statement(1)] }, [answer, paid]);
    expect(plain(await kit.claimEmail(M(1), {}))).toMatchObject({ action: "created", appId: "bills" });
    expect(asked[0]).toMatchObject({ kind: "bill", mode: "execute", input: { bank: { id: "cmb", name: "招行" }, email: { id: M(1) } } });
    const [made] = await rows("works");
    expect(made).toMatchObject({ title: "招行 尾号 1234 · 3 月账单", matter_key: "cmb:1234:2026-03", next_step: "还款 ¥2,000，3 月 20 日前" });
    const reminders = (await rows("work_reminders")).map((r) => [r.days_before, r.remind_at, r.status]).sort((a, b) => Number(b[0]) - Number(a[0]));
    expect(reminders).toEqual([
      [3, "2030-03-17T01:00:00.000Z", "pending"],
      [1, "2030-03-19T01:00:00.000Z", "pending"],
      [0, "2030-03-20T01:00:00.000Z", "pending"],
      [-1, "2030-03-21T01:00:00.000Z", "pending"],
    ]);
    expect((await rows("email_messages"))[0]).toMatchObject({ handling_state: "open", state_reason: "「账单管家」建成了工作" });

    await world.standin.control("POST", "rows/email_messages", mail(2, fixtureMail("cmb-payment")));
    expect(plain(await loadKit(world.host).kit.claimEmail(M(2), {}))).toMatchObject({ action: "merged", workId: made.id, via: "matter_key" });
    expect((await rows("works"))[0]).toMatchObject({ suggest_close: true, suggest_close_reason: "银行显示 3 月 15 日已还款", email_count: 2 });
  });

  it("still makes the work from the subject when the reading fails on the last attempt", async () => {
    let { kit } = await setup({ email_messages: [statement(1)] }, [new Error("AI timed out")]);
    await expect(kit.claimEmail(M(1), {})).rejects.toThrow("AI timed out");
    ({ kit } = await setup({ email_messages: [statement(1)] }, [new Error("AI timed out")]));
    expect(plain(await kit.claimEmail(M(1), { finalAttempt: true }))).toMatchObject({ action: "created", appId: "bills" });
    expect((await rows("works"))[0]).toMatchObject({ title: "招行 信用卡账单", matter_key: null, fields: { mailType: "statement", bank: "cmb" } });
  });

  it("leaves a reminder without card or period to its thread, and never claims in a team space", async () => {
    let { kit } = await setup({ email_messages: [statement(1, { subject: "还款提醒" })] }, [{ mailType: "reminder" }]);
    expect(plain(await kit.claimEmail(M(1), {}))).toEqual({ action: "skipped", reason: "attach_no_work", appId: "bills" });
    ({ kit } = await setup({ teams: [personalSpace({ space_kind: "team" })], email_messages: [statement(1, { handling_state: "open" })] }, [answer]));
    expect(plain(await kit.claimEmail(M(1), {}))).toMatchObject({ action: "created", appId: null });
  });
});
