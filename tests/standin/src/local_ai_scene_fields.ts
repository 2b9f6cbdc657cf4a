// The fields a person asks a user scene to keep, as the local gateway's rule-based AI reads them
// from the scene's words, and the plain patterns by which it then fills the kinds that have no
// reader of their own in the extraction (a time of day, a place, a reference number).
//
// The words name the kinds: a date, a due date, a time, an amount, a place, a count, a reference
// ("记下停水的日期和时间", "keep the amount and the due date"). Each kind asked becomes one field
// with a fixed name, in the order the words name them; a longer word wins over a shorter one it
// holds ("截止日期" is the due date, not also a date).

import { JsonObject } from "./util.js";

interface Kind {
  name: string;
  type: "text" | "number" | "date" | "money";
  words: string[];
  label: { zh: string; en: string };
  hint: { zh: string; en: string };
}

const KINDS: Kind[] = [
  {
    name: "dueDate",
    type: "date",
    words: ["截止日期", "截止时间", "到期日", "最后期限", "缴费期限", "截止", "due date", "deadline", "due by"],
    label: { zh: "截止日期", en: "Due date" },
    hint: { zh: "要在哪天前办好，写成 YYYY-MM-DD", en: "The day it must be done by, as YYYY-MM-DD" },
  },
  {
    name: "date",
    type: "date",
    words: ["日期", "哪天", "几号", "哪一天", "date", "day"],
    label: { zh: "日期", en: "Date" },
    hint: { zh: "邮件里说的日子，写成 YYYY-MM-DD", en: "The day the mail names, as YYYY-MM-DD" },
  },
  {
    name: "time",
    type: "text",
    words: ["时间", "几点", "时段", "钟点", "time", "hours", "what time"],
    label: { zh: "时间", en: "Time" },
    hint: { zh: "几点到几点，写成 HH:MM", en: "The time of day, as HH:MM" },
  },
  {
    name: "amount",
    type: "money",
    words: ["金额", "多少钱", "费用", "价格", "总额", "amount", "price", "cost", "total", "fee"],
    label: { zh: "金额", en: "Amount" },
    hint: { zh: "金额，按币种分开", en: "The amount, by currency" },
  },
  {
    name: "place",
    type: "text",
    words: ["地点", "地址", "位置", "在哪", "会场", "place", "location", "address", "venue", "where"],
    label: { zh: "地点", en: "Place" },
    hint: { zh: "在哪里，地点或地址", en: "Where, the place or address" },
  },
  {
    name: "count",
    type: "number",
    words: ["数量", "件数", "人数", "几个", "多少个", "count", "quantity", "how many"],
    label: { zh: "数量", en: "Count" },
    hint: { zh: "数量，一个数", en: "How many, as a number" },
  },
  {
    name: "reference",
    type: "text",
    words: ["编号", "单号", "订单号", "号码", "reference", "order number", "tracking number", "number"],
    label: { zh: "编号", en: "Reference" },
    hint: { zh: "编号或单号", en: "The reference or order number" },
  },
];

const LATIN = /^[a-z ]+$/;

/** Where `word` stands in `lower` (Latin words as whole words), from `from` on; -1 when nowhere. */
function wordAt(lower: string, word: string, from: number): number {
  for (let at = lower.indexOf(word, from); at >= 0; at = lower.indexOf(word, at + 1)) {
    if (!LATIN.test(word)) return at;
    const before = at === 0 ? "" : lower[at - 1]!;
    const after = lower[at + word.length] ?? "";
    if (!/[a-z0-9]/.test(before) && !/[a-z0-9]/.test(after)) return at;
  }
  return -1;
}

/** The fields the words ask for, in the order they name them; empty when they name none. */
export function askedSceneFields(prompt: string, zh: boolean): JsonObject[] {
  const lower = prompt.toLowerCase();
  const taken: [number, number][] = [];
  const found: { at: number; kind: Kind }[] = [];
  // Longer words first, so that a word inside a longer one already taken is not counted again.
  const words = KINDS.flatMap((kind) => kind.words.map((word) => ({ kind, word }))).sort((a, b) => b.word.length - a.word.length);
  for (const { kind, word } of words) {
    for (let at = wordAt(lower, word, 0); at >= 0; at = wordAt(lower, word, at + 1)) {
      const end = at + word.length;
      if (taken.some(([s, e]) => at < e && end > s)) continue;
      taken.push([at, end]);
      if (!found.some((f) => f.kind === kind)) found.push({ at, kind });
      else {
        const seen = found.find((f) => f.kind === kind)!;
        seen.at = Math.min(seen.at, at);
      }
    }
  }
  return found
    .sort((a, b) => a.at - b.at)
    .map(({ kind }) => ({
      name: kind.name,
      type: kind.type,
      hint: zh ? kind.hint.zh : kind.hint.en,
      label: zh ? kind.label.zh : kind.label.en,
    }));
}

// ---- reading the asked kinds out of a mail -------------------------------------------------------

const CN_DIGITS: Record<string, number> = { 零: 0, 〇: 0, 一: 1, 二: 2, 两: 2, 三: 3, 四: 4, 五: 5, 六: 6, 七: 7, 八: 8, 九: 9 };

/** A number written in digits or in Chinese numerals up to ninety-nine; NaN otherwise. */
function numberOf(written: string): number {
  if (/^\d+$/.test(written)) return Number(written);
  if (written === "十") return 10;
  const ten = written.indexOf("十");
  if (ten < 0) return written.length === 1 && written in CN_DIGITS ? CN_DIGITS[written]! : NaN;
  const tens = ten === 0 ? 1 : CN_DIGITS[written.slice(0, ten)] ?? NaN;
  const ones = ten === written.length - 1 ? 0 : CN_DIGITS[written.slice(ten + 1)] ?? NaN;
  return tens * 10 + ones;
}

const pad = (n: number) => String(n).padStart(2, "0");

const NUM = "\\d{1,2}|[零〇一二两三四五六七八九十]{1,3}";
const PART_OF_DAY = "上午|早上|早晨|凌晨|中午|下午|傍晚|晚上|夜里";
const CN_CLOCK = `(${PART_OF_DAY})?\\s*(${NUM})\\s*[点時时](?:\\s*(半|(?:${NUM})\\s*分?))?`;
const LATIN_CLOCK = "(\\d{1,2})(?::([0-5]\\d))?\\s*(am|pm|a\\.m\\.|p\\.m\\.)(?![a-z])|(?<![\\d:])([01]?\\d|2[0-3]):([0-5]\\d)(?![\\d:])";
const CLOCK = new RegExp(`${CN_CLOCK}|${LATIN_CLOCK}`, "iu");
const RANGE_SIGN = /^\s*(?:至|到|~|～|-|–|—|to|until)\s*/iu;

/** The first clock time at the start of the text's match, as "HH:MM", and where it ends. */
function clockIn(textValue: string, part?: string): { time: string; start: number; end: number } | null {
  const m = CLOCK.exec(textValue);
  if (m === null) return null;
  let hour: number;
  let minute = 0;
  if (m[2] !== undefined) {
    hour = numberOf(m[2]);
    const said = m[1] ?? part;
    if (m[3] === "半") minute = 30;
    else if (m[3] !== undefined) minute = numberOf(m[3].replace(/\s*分$/u, "").trim());
    if (said !== undefined && /下午|傍晚|晚上|夜里/u.test(said) && hour < 12) hour += 12;
    if (said === "中午" && hour < 6) hour += 12;
  } else if (m[4] !== undefined) {
    hour = Number(m[4]) % 12;
    minute = m[5] === undefined ? 0 : Number(m[5]);
    if (/^p/i.test(m[6]!)) hour += 12;
  } else {
    hour = Number(m[7]);
    minute = Number(m[8]);
  }
  if (!(hour >= 0 && hour <= 24 && minute >= 0 && minute < 60)) return null;
  return { time: `${pad(hour)}:${pad(minute)}`, start: m.index, end: m.index + m[0].length };
}

/** The mail's first time of day, "HH:MM", or a span "HH:MM–HH:MM" when one follows at once. */
export function timeOfDayIn(textValue: string): string | null {
  const first = clockIn(textValue);
  if (first === null) return null;
  const rest = textValue.slice(first.end);
  const sign = RANGE_SIGN.exec(rest);
  if (sign !== null) {
    const said = /上午|早上|早晨|凌晨|中午|下午|傍晚|晚上|夜里/u.exec(textValue.slice(first.start, first.end))?.[0];
    const second = clockIn(rest.slice(sign[0].length), said);
    if (second !== null && second.start === 0) return `${first.time}–${second.time}`;
  }
  return first.time;
}

const WEEKDAYS: Record<string, number> = { 日: 0, 天: 0, 一: 1, 二: 2, 三: 3, 四: 4, 五: 5, 六: 6 };
const RELATIVE_DAY = /(今天|今日|明天|明日|后天)|(本|这|下|下个)?(?:周|星期|礼拜)([一二三四五六日天])/u;

/** A day named relative to the mail's receipt ("本周六", "明天"), as "YYYY-MM-DD"; null when none. */
export function relativeDateIn(textValue: string, receivedAt: string): string | null {
  const m = RELATIVE_DAY.exec(textValue);
  if (m === null) return null;
  const received = new Date(receivedAt);
  const base = Number.isNaN(received.getTime()) ? new Date() : received;
  const day = new Date(Date.UTC(base.getUTCFullYear(), base.getUTCMonth(), base.getUTCDate()));
  let add: number;
  if (m[1] !== undefined) add = m[1].startsWith("今") ? 0 : m[1].startsWith("明") ? 1 : 2;
  else {
    // Weeks start on Monday: "本周日" is the Sunday that ends this week.
    const wanted = (WEEKDAYS[m[3]!]! + 6) % 7;
    const today = (day.getUTCDay() + 6) % 7;
    add = wanted - today + (m[2]?.startsWith("下") ? 7 : 0);
    if (m[2] === undefined && add < 0) add += 7;
  }
  day.setUTCDate(day.getUTCDate() + add);
  return `${day.getUTCFullYear()}-${pad(day.getUTCMonth() + 1)}-${pad(day.getUTCDate())}`;
}

/** The words after a place cue, up to the end of their sentence; null when the mail names no place. */
export function placeIn(textValue: string): string | null {
  const m = /(?:地点|地址|位置|会场|venue|location|address|place)\s*[:：]?\s*([^\n。；;,，]{2,60})/iu.exec(textValue);
  return m === null ? null : m[1]!.trim();
}

/** A reference after its cue word: letters, digits and dashes, at least four. */
export function referenceIn(textValue: string): string | null {
  const m = /(?:编号|单号|订单号|号码|reference|order(?: number| no\.?)?|tracking(?: number)?|no\.)\s*[:：#]?\s*([A-Za-z0-9][A-Za-z0-9-]{3,39})/iu.exec(textValue);
  return m === null ? null : m[1]!;
}

/** The value of a text field of one of the asked kinds that have their own reader; undefined for
 * any other field, which the extraction reads its usual way. */
export function askedTextValue(field: JsonObject, whole: string): string | null | undefined {
  const name = typeof field.name === "string" ? field.name : "";
  const hint = typeof field.hint === "string" ? field.hint : "";
  if (name === "time" || hint.includes("HH:MM")) return timeOfDayIn(whole);
  if (name === "place") return placeIn(whole);
  if (name === "reference") return referenceIn(whole);
  return undefined;
}
