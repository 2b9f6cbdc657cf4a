// The local gateway's rule-based readers of the life apps' mail (see local_ai.ts for the switch):
// the bill extraction ("tessaline-bill-extraction"), the trip extraction
// ("tessaline-trip-extraction") and a user scene's extraction ("tessaline-custom-extraction").
// Each reads the mail's subject and text with plain patterns, in Chinese and English:
// - a bill: its kind (a statement, a reminder, a paid notice, else other), the card's last four
//   digits, the period, the amount due and the minimum, the due date, the day it was paid;
// - a trip: its kind (itinerary, change, check-in, cancelled, else other), the flight number, the
//   date, the route, the departure and arrival times, the gate, the seat and the booking code;
// - a user scene: each field by its type (the first date of the mail, else a day it names relative
//   to its receipt; its first amount or number; a time, place or reference field by its own reader
//   in local_ai_scene_fields.ts; another text field takes the words after its hint, else the
//   subject).
// A value the text does not hold is null, as a model answers what it cannot read.

import { foundWord, registerRuleBased, text } from "./local_ai.js";
import { JsonObject, isObject } from "./util.js";
import { askedTextValue, relativeDateIn } from "./local_ai_scene_fields.js";

interface Mail {
  subject: string;
  /** Subject and text, lower-cased, for the kind words. */
  lower: string;
  /** Subject and text as written, for the values. */
  whole: string;
  receivedAt: string;
}

function mailOf(input: JsonObject): Mail {
  const email = isObject(input.email) ? input.email : {};
  const subject = text(email.subject);
  const body = text(email.body_text) || text(email.body_preview);
  const attachments = (Array.isArray(input.attachments) ? input.attachments : [])
    .filter(isObject)
    .map((a) => text(a.text) || text(a.summary))
    .join("\n");
  const whole = `${subject}\n${body}\n${attachments}`;
  return { subject, lower: whole.toLowerCase(), whole, receivedAt: text(email.received_at) };
}

const MONTHS = ["jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"];

function pad(n: number): string {
  return String(n).padStart(2, "0");
}

function validDay(year: number, month: number, day: number): string | null {
  const date = new Date(Date.UTC(year, month - 1, day));
  if (date.getUTCFullYear() !== year || date.getUTCMonth() !== month - 1 || date.getUTCDate() !== day) return null;
  return `${year}-${pad(month)}-${pad(day)}`;
}

const DATE_PATTERN =
  /(\d{4})[-/.](\d{1,2})[-/.](\d{1,2})|(\d{4})年\s*(\d{1,2})月\s*(\d{1,2})[日号]|(?<![\d年])(\d{1,2})月\s*(\d{1,2})[日号]|\b(jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)[a-z]*\.?\s+(\d{1,2})(?:st|nd|rd|th)?,?\s+(\d{4})|\b(\d{1,2})\s+(jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)[a-z]*\.?,?\s+(\d{4})/giu;

/** Every date of the text as "YYYY-MM-DD", in order; a day without a year takes the mail's year. */
function datesIn(textValue: string, receivedAt: string): string[] {
  const year = Number(receivedAt.slice(0, 4)) || new Date().getUTCFullYear();
  const out: string[] = [];
  for (const m of textValue.matchAll(DATE_PATTERN)) {
    let day: string | null = null;
    if (m[1] !== undefined) day = validDay(Number(m[1]), Number(m[2]), Number(m[3]));
    else if (m[4] !== undefined) day = validDay(Number(m[4]), Number(m[5]), Number(m[6]));
    else if (m[7] !== undefined) day = validDay(year, Number(m[7]), Number(m[8]));
    else if (m[9] !== undefined) day = validDay(Number(m[11]), MONTHS.indexOf(m[9].toLowerCase()) + 1, Number(m[10]));
    else if (m[12] !== undefined) day = validDay(Number(m[14]), MONTHS.indexOf(m[13]!.toLowerCase()) + 1, Number(m[12]));
    if (day !== null) out.push(day);
  }
  return out;
}

/** The first date after one of the cue words (within a short stretch), else null. */
function dateAfter(mail: Mail, cues: RegExp): string | null {
  for (const m of mail.whole.matchAll(cues)) {
    const stretch = mail.whole.slice(m.index! + m[0].length, m.index! + m[0].length + 40);
    const [first] = datesIn(stretch, mail.receivedAt);
    if (first !== undefined) return first;
  }
  return null;
}

const CURRENCIES: [RegExp, string][] = [
  [/^(?:¥|￥|rmb|cny|人民币)$/iu, "CNY"],
  [/^(?:hk\$|hkd|港币)$/iu, "HKD"],
  [/^(?:\$|usd|us\$|美元)$/iu, "USD"],
  [/^(?:€|eur|欧元)$/iu, "EUR"],
  [/^(?:£|gbp|英镑)$/iu, "GBP"],
];

function currencyOf(sign: string | undefined, fallback: string): string {
  if (sign === undefined || sign === "") return fallback;
  return CURRENCIES.find(([pattern]) => pattern.test(sign.trim()))?.[1] ?? fallback;
}

const AMOUNT = /(¥|￥|rmb|cny|人民币|hk\$|hkd|us\$|usd|\$|€|eur|£|gbp)?\s*(-?\d{1,3}(?:,\d{3})+(?:\.\d{1,2})?|-?\d+(?:\.\d{1,2})?)\s*(元|rmb|cny|usd|hkd|eur|gbp)?/iu;

/** The first amount after one of the cue words (within a short stretch), as money, else null. */
function moneyAfter(mail: Mail, cues: RegExp): JsonObject[] | null {
  const fallback = /[\u3400-\u9fff]/u.test(mail.whole) ? "CNY" : "USD";
  for (const m of mail.whole.matchAll(cues)) {
    const stretch = mail.whole.slice(m.index! + m[0].length, m.index! + m[0].length + 30);
    const found = AMOUNT.exec(stretch);
    if (found === null) continue;
    const amount = Number(found[2]!.replace(/,/g, ""));
    if (!Number.isFinite(amount)) continue;
    return [{ amount, currency: currencyOf(found[1] ?? found[3], fallback) }];
  }
  return null;
}

// ---- bills ---------------------------------------------------------------------------------------

const PAID_WORDS = ["还款成功", "已还款", "已入账", "payment received", "thank you for your payment", "paid in full"];
const REMINDER_WORDS = ["还款提醒", "即将到期", "到期提醒", "payment reminder", "due soon", "reminder"];
const STATEMENT_WORDS = ["电子账单", "对账单", "账单", "statement", "bill"];

export function billExtractionAnswer(input: JsonObject): JsonObject {
  const mail = mailOf(input);
  const mailType =
    foundWord(mail.lower, PAID_WORDS) !== undefined
      ? "paid"
      : foundWord(mail.lower, REMINDER_WORDS) !== undefined
        ? "reminder"
        : foundWord(mail.lower, STATEMENT_WORDS) !== undefined
          ? "statement"
          : "other";
  const last4 = /(?:尾号|末四位|卡号末四位|ending(?:\s+in)?|card\s+no\.?\s*[*x]+|[*x]{4,}\s*)\s*[:：]?\s*(\d{4})(?!\d)/iu.exec(mail.whole);
  const period =
    /(\d{4})\s*年\s*(\d{1,2})\s*月(?:份)?(?:账单|对账单)/u.exec(mail.whole) ??
    /(?:statement|账单周期|账单月份)[^\d]{0,20}(\d{4})[-/年](\d{1,2})/iu.exec(mail.whole);
  const periodText = period === null ? null : `${period[1]}-${pad(Number(period[2]))}`;
  const dueDate = dateAfter(mail, /到期还款日|最后还款日|还款日|payment due date|due date|due by|due on/giu);
  return {
    mailType,
    last4: last4 === null ? null : last4[1],
    period: periodText,
    amountDue: moneyAfter(mail, /本期应还(?:款)?(?:金额|总额)?|应还(?:款)?(?:金额|总额)|new balance|amount due|total due|statement balance/giu),
    minimumDue: moneyAfter(mail, /最低还款(?:额|金额)?|minimum (?:payment|amount)? ?due|minimum payment/giu),
    dueDate,
    paidOn: mailType === "paid" ? dateAfter(mail, /还款日期|入账日期|paid on|received on/giu) : null,
  };
}

// ---- trips ---------------------------------------------------------------------------------------

const CANCEL_WORDS = ["取消", "cancelled", "canceled", "cancellation"];
const CHANGE_WORDS = ["变更", "改签", "延误", "调整", "schedule change", "changed", "delayed", "rescheduled"];
const CHECKIN_WORDS = ["值机", "check-in", "check in", "boarding pass", "登机牌"];
const ITINERARY_WORDS = ["行程单", "行程确认", "出票", "订单确认", "预订成功", "itinerary", "booking confirmation", "e-ticket", "confirmed"];

const CITY = "[\\u3400-\\u9fffA-Za-z ]{2,20}?";

export function tripExtractionAnswer(input: JsonObject): JsonObject {
  const mail = mailOf(input);
  const mailType =
    foundWord(mail.lower, CANCEL_WORDS) !== undefined
      ? "cancelled"
      : foundWord(mail.lower, CHANGE_WORDS) !== undefined
        ? "change"
        : foundWord(mail.lower, CHECKIN_WORDS) !== undefined
          ? "checkin"
          : foundWord(mail.lower, ITINERARY_WORDS) !== undefined
            ? "itinerary"
            : "other";
  const flight = /(?<![A-Za-z0-9])([A-Z][A-Z0-9]|[0-9][A-Z])\s?(\d{3,4})(?![0-9])/u.exec(mail.whole);
  const route =
    new RegExp(`从\\s*(${CITY})\\s*(?:飞往|到|至)\\s*(${CITY})(?=[\\s，,。.]|$)`, "u").exec(mail.whole) ??
    new RegExp(`(${CITY})\\s*(?:—|–|-|→|->|至|到)\\s*(${CITY})(?=[\\s，,。.0-9]|$)`, "u").exec(mail.subject) ??
    new RegExp(`from\\s+(${CITY})\\s+to\\s+(${CITY})(?=[\\s,.]|$)`, "iu").exec(mail.whole);
  const clocks = [...mail.whole.matchAll(/(?<![\d:])([01]?\d|2[0-3]):([0-5]\d)(?![\d:])/gu)].map((m) => `${pad(Number(m[1]))}:${m[2]}`);
  const labelled = (pattern: RegExp) => pattern.exec(mail.whole)?.[1] ?? null;
  const [date] = datesIn(mail.whole, mail.receivedAt);
  return {
    mailType,
    flightNumber: flight === null ? null : `${flight[1]}${flight[2]}`,
    date: date ?? null,
    origin: route === null ? null : route[1]!.trim(),
    destination: route === null ? null : route[2]!.trim(),
    departureTime: clocks[0] ?? null,
    arrivalTime: clocks[1] ?? null,
    gate: labelled(/(?:登机口|gate)\s*[:：]?\s*([A-Z]?\d{1,3}[A-Z]?)/iu),
    seat: labelled(/(?:座位号?|seat)\s*[:：]?\s*(\d{1,2}[A-K])(?![A-Za-z0-9])/iu),
    pnr: labelled(/(?:PNR|订座记录(?:编号)?|预订编号|booking (?:reference|code)|record locator)\s*[:：]?\s*([A-Z0-9]{5,8})(?![A-Za-z0-9])/iu),
  };
}

// ---- user scenes ---------------------------------------------------------------------------------

export function customExtractionAnswer(input: JsonObject): JsonObject {
  const mail = mailOf(input);
  const fields = (Array.isArray(input.fields) ? input.fields : []).filter(isObject);
  const out: JsonObject = {};
  const [firstDate] = datesIn(mail.whole, mail.receivedAt);
  for (const field of fields) {
    const name = text(field.name);
    if (name === "") continue;
    const hint = text(field.hint).trim();
    const cue = hint === "" ? null : new RegExp(hint.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"), "giu");
    switch (field.type) {
      case "date":
        out[name] = (cue === null ? null : dateAfter(mail, cue)) ?? firstDate ?? relativeDateIn(mail.whole, mail.receivedAt);
        break;
      case "money":
        out[name] = (cue === null ? null : moneyAfter(mail, cue)) ?? moneyAfter(mail, /(?=¥|￥|\$|€|£|rmb|cny|usd)/giu);
        break;
      case "number": {
        const found = /-?\d+(?:\.\d+)?/u.exec(cue === null ? mail.whole : (mail.whole.split(cue)[1] ?? mail.whole));
        out[name] = found === null ? null : Number(found[0]);
        break;
      }
      default: {
        const asked = askedTextValue(field, mail.whole);
        if (asked !== undefined) {
          out[name] = asked;
          break;
        }
        const after = cue === null ? undefined : mail.whole.split(cue)[1];
        const line = after?.replace(/^[\s:：]+/u, "").split(/[\n。；;]/u)[0]?.trim();
        out[name] = line !== undefined && line !== "" ? [...line].slice(0, 80).join("") : mail.subject.trim() || null;
      }
    }
  }
  return { fields: out };
}

registerRuleBased({
  "tessaline-bill-extraction": billExtractionAnswer,
  "tessaline-trip-extraction": tripExtractionAnswer,
  "tessaline-custom-extraction": customExtractionAnswer,
});
