// The bills app's wording in both languages: field labels, days and periods, titles, next steps,
// the close suggestion, the home summary and the reminder sentence. Pure; the page uses the same
// module.
import { defineAppText } from "../../define";

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const mon = (month: number) => MONTHS[month - 1] ?? String(month);
const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export interface BillsText {
  labels: Record<"bank" | "last4" | "period" | "amountDue" | "minimumDue" | "dueDate" | "paidOn" | "notice", string>;
  bankFallback: string;
  day(month: number, day: number): string;
  period(year: number, month: number): string;
  card(bank: string, last4: string | null): string;
  titleWithPeriod(card: string, month: number): string;
  titleWithoutPeriod(card: string, bank: string, hasLast4: boolean): string;
  payBy(amounts: string, day: string): string;
  payWithoutDate(amounts: string): string;
  amountMissing(day: string): string;
  nothingRead: string;
  nothingDue: string;
  paid(day: string): string;
  doneLabel: string;
  cardNotRecognised: string;
  thisMonth(count: number, overdue: number, list: string): string;
  cards(cards: string[]): string;
  banks(banks: string[], cards: number): string;
  none: string;
  total(amounts: string): string;
  nearest(day: string, card: string | null): string;
  dueOn(day: string): string;
  later(n: number): string;
  noDue(n: number): string;
  join: string;
  comma: string;
  reminder(bank: string, last4: string | null, daysBefore: number): string;
}

const zh: BillsText = {
  labels: {
    bank: "银行",
    last4: "卡号末四位",
    period: "账期",
    amountDue: "应还金额",
    minimumDue: "最低还款",
    dueDate: "最后还款日",
    paidOn: "还款日期",
    notice: "提示",
  },
  bankFallback: "银行",
  day: (m, d) => `${m} 月 ${d} 日`,
  period: (y, m) => `${y} 年 ${m} 月`,
  card: (bank, last4) => (last4 ? `${bank} 尾号 ${last4}` : `${bank} 信用卡`),
  titleWithPeriod: (card, m) => `${card} · ${m} 月账单`,
  titleWithoutPeriod: (card, bank, hasLast4) => (hasLast4 ? `${card} 信用卡账单` : `${bank} 信用卡账单`),
  payBy: (amounts, day) => `还款 ${amounts}，${day}前`,
  payWithoutDate: (amounts) => `还款 ${amounts}，没读出还款日，请打开邮件确认`,
  amountMissing: (day) => `金额未识别，${day}前还款`,
  nothingRead: "金额和还款日未识别，打开邮件查看",
  nothingDue: "本期无需还款",
  paid: (day) => `银行显示 ${day}已还款`,
  doneLabel: "已还款",
  cardNotRecognised: "没认出是哪张卡哪一期，同一期的邮件可能分成几项",
  thisMonth: (count, overdue, list) => `本月待还 ${count} 笔（${list}${overdue > 0 ? `，含逾期 ${overdue} 笔` : ""}）`,
  cards: (cards) => cards.join("、"),
  banks: (banks, cards) =>
    banks.length <= 2 ? `${banks.join("、")} ${cards} 张卡` : `${banks.slice(0, 2).join("、")}等 ${banks.length} 家银行`,
  none: "本月没有待还的账单",
  total: (amounts) => `合计 ${amounts}`,
  nearest: (day, card) => (card ? `最近一笔 ${day}（${card}）` : `最近一笔 ${day}`),
  dueOn: (day) => `${day}到期`,
  later: (n) => `下月还有 ${n} 笔`,
  noDue: (n) => `${n} 笔没读出还款日`,
  join: "；",
  comma: "，",
  reminder: (bank, last4, days) => {
    const when = days < 0 ? `已逾期 ${-days} 天，请尽快处理` : days === 0 ? "今天到期" : days === 1 ? "明天到期" : ` ${days} 天后到期`;
    return `${last4 ? `${bank} 尾号 ${last4}` : bank} 的信用卡账单${when}，打开 CORVANE 查看`;
  },
};

const en: BillsText = {
  labels: {
    bank: "Bank",
    last4: "Card ending",
    period: "Statement period",
    amountDue: "Amount due",
    minimumDue: "Minimum payment",
    dueDate: "Payment due date",
    paidOn: "Paid on",
    notice: "Note",
  },
  bankFallback: "Bank",
  day: (m, d) => `${mon(m)} ${d}`,
  period: (y, m) => `${mon(m)} ${y}`,
  card: (bank, last4) => (last4 ? `${bank} card ending ${last4}` : `${bank} credit card`),
  titleWithPeriod: (card, m) => `${card} · ${mon(m)} statement`,
  titleWithoutPeriod: (card) => `${card} statement`,
  payBy: (amounts, day) => `Pay ${amounts} by ${day}`,
  payWithoutDate: (amounts) => `Pay ${amounts}; due date not found, please check the email`,
  amountMissing: (day) => `Amount not found; pay by ${day}`,
  nothingRead: "Amount and due date not found; open the email to check",
  nothingDue: "Nothing to pay this period",
  paid: (day) => `The bank says it was paid on ${day}`,
  doneLabel: "Paid",
  cardNotRecognised: "Couldn't tell which card or period this is; mail for the same period may show up as separate items",
  thisMonth: (count, overdue, list) =>
    `Due this month: ${plural(count, "bill")} (${list}${overdue > 0 ? `; ${overdue} overdue` : ""})`,
  cards: (cards) => cards.join(", "),
  banks: (banks, cards) =>
    banks.length <= 2
      ? `${cards} cards at ${banks.join(" and ")}`
      : `${banks.slice(0, 2).join(", ")} and ${banks.length - 2} more banks`,
  none: "No bills due this month",
  total: (amounts) => `total ${amounts}`,
  nearest: (day, card) => (card ? `next on ${day} (${card})` : `next on ${day}`),
  dueOn: (day) => `due ${day}`,
  later: (n) => `${n} more next month`,
  noDue: (n) => `${n} without a due date`,
  join: "; ",
  comma: ", ",
  reminder: (bank, last4, days) => {
    const when =
      days < 0 ? `overdue by ${plural(-days, "day")}, please pay soon` : days === 0 ? "due today" : days === 1 ? "due tomorrow" : `due in ${days} days`;
    return `${last4 ? `${bank} card ending ${last4}` : `${bank} credit card`}: bill ${when}. Open CORVANE to view.`;
  },
};

export const billsText = defineAppText({ zh, en });
