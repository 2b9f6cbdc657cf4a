import type { Language } from "../bridge/language";

// Dates and times in the formats of the page's two locales (local time zone): one form per
// language everywhere, so that one screen never mixes "12/18/2026, 7:42:14 AM" and "18/12, 07:51".
export function localeOf(language: Language): string {
  return language === "en" ? "en-US" : "zh-CN";
}

// Making a formatter costs far more than formatting with one (a list of a few dozen rows spent
// most of a keystroke's frame making them), so each form is made once per language. The local
// zone is read when a formatter is made: the key holds the zone's present offset, so a machine
// moved to another zone gets new ones.
const formatters = new Map<string, Intl.DateTimeFormat>();
function dateFormat(language: Language, options: Intl.DateTimeFormatOptions = {}): Intl.DateTimeFormat {
  const key = `${language} ${new Date().getTimezoneOffset()} ${JSON.stringify(options)}`;
  let format = formatters.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat(localeOf(language), options);
    formatters.set(key, format);
  }
  return format;
}

// The local date of a time: "12/17/2026" (en-US), "2026/12/17" (zh-CN).
export function localeDate(ms: number, language: Language): string {
  return dateFormat(language).format(new Date(ms));
}

// The local date and time to the minute of a time text; a text that does not parse is shown as
// it stands, anything else as nothing.
export function localeDateTime(value: unknown, language: Language): string {
  if (typeof value !== "string") return "";
  const ms = Date.parse(value);
  if (Number.isNaN(ms)) return value;
  return dateFormat(language, { dateStyle: "medium", timeStyle: "short" }).format(new Date(ms));
}

// Month, day, hour and minute of a time text, the year too when it is not the current one:
// "Dec 18, 7:51 AM" (en-US), "12月18日 07:51" (zh-CN). A text that does not parse is shown as it
// stands, anything else as nothing.
export function localeShortDateTime(value: unknown, language: Language, now: Date = new Date()): string {
  if (typeof value !== "string") return "";
  const at = new Date(value);
  if (Number.isNaN(at.getTime())) return value;
  return dateFormat(language, {
    ...(at.getFullYear() === now.getFullYear() ? {} : { year: "numeric" }),
    month: "short",
    day: "numeric",
    // As the short time style of each locale writes the hour: "07:51" in Chinese, "7:51 AM" in English.
    hour: language === "zh" ? "2-digit" : "numeric",
    minute: "2-digit",
  }).format(at);
}
