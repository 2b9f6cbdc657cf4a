// How the billing pages write token counts, money and dates for the page's language.
import type { Language } from "../../bridge/language";

// The locale the page formats in.
export function billingLocale(language: Language): string {
  return language === "zh" ? "zh-CN" : "en";
}

// One decimal cut down (never rounded up), without a trailing ".0".
function oneDecimalDown(value: number): string {
  // The small lift keeps 1.1 × 10 from landing just under 11.
  const tenths = Math.floor(value * 10 + 1e-9);
  return tenths % 10 === 0 ? String(tenths / 10) : (tenths / 10).toFixed(1);
}

// A token count: 万/亿 in Chinese, K/M in English, a leading "-" for negatives; an absent value
// reads 0 and one that is no finite number "0".
export function format_tokens(value: unknown, language: Language): string {
  const n = typeof value === "number" ? value : value === undefined || value === null ? 0 : Number.NaN;
  if (!Number.isFinite(n)) return "0";
  if (n < 0) return `-${format_tokens(-n, language)}`;
  if (language === "zh") {
    if (n >= 100_000_000) return `${oneDecimalDown(n / 100_000_000)} 亿`;
    if (n >= 10_000) return `${oneDecimalDown(n / 10_000)} 万`;
    return Math.round(n).toLocaleString("zh-CN");
  }
  if (n >= 1_000_000) return `${oneDecimalDown(n / 1_000_000)}M`;
  if (n >= 1_000) return `${oneDecimalDown(n / 1_000)}K`;
  return String(Math.round(n));
}

// An amount in minor units as money of the locale (narrow symbol); two decimals and the code when
// the platform cannot format that currency.
export function format_money(amount: unknown, currency: unknown, locale: string): string {
  const value = (typeof amount === "number" && Number.isFinite(amount) ? amount : 0) / 100;
  const code = typeof currency === "string" ? currency.toUpperCase() : "";
  try {
    return new Intl.NumberFormat(locale, { style: "currency", currency: code, currencyDisplay: "narrowSymbol" }).format(value);
  } catch {
    return `${value.toFixed(2)} ${code}`;
  }
}

// The long date of the locale (year, month name, day); empty for a missing or unreadable value.
export function format_long_date(value: unknown, locale: string): string {
  if (typeof value !== "string" && typeof value !== "number") return "";
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return "";
  return new Intl.DateTimeFormat(locale, { year: "numeric", month: "long", day: "numeric" }).format(date);
}

// Every {name} replaced by its value, or by nothing when there is none.
export function fill_template(text: string, values: Record<string, string | number>): string {
  return text.replace(/\{(\w+)\}/g, (_, name: string) => (name in values ? String(values[name]) : ""));
}

// Lines of a pack's description trimmed and joined ("；" in Chinese, "; " in English), with
// nothing added after a line that already ends in a semicolon.
export function join_description(text: unknown, language: Language): string {
  if (typeof text !== "string") return "";
  const lines = text
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "");
  const separator = language === "zh" ? "；" : "; ";
  return lines.map((line, i) => (i < lines.length - 1 && !/[;；]$/.test(line) ? line + separator : line)).join("");
}

// The checkout id in a payment page address: "cs_" and letters, digits or underscores, as a
// whole word; null without one.
export function checkout_id_of(address: string): string | null {
  const found = /(?<![A-Za-z0-9_])cs_[A-Za-z0-9_]+/.exec(address);
  return found ? found[0] : null;
}
