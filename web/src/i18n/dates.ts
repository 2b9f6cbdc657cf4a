import type { Language } from "../bridge/language";

// Dates and times in the formats of the page's two locales (local time zone).
export function localeOf(language: Language): string {
  return language === "en" ? "en-US" : "zh-CN";
}

// The local date of a time: "12/17/2026" (en-US), "2026/12/17" (zh-CN).
export function localeDate(ms: number, language: Language): string {
  return new Intl.DateTimeFormat(localeOf(language)).format(new Date(ms));
}

// The local date and time to the minute of a time text; a text that does not parse is shown as
// it stands, anything else as nothing.
export function localeDateTime(value: unknown, language: Language): string {
  if (typeof value !== "string") return "";
  const ms = Date.parse(value);
  if (Number.isNaN(ms)) return value;
  return new Intl.DateTimeFormat(localeOf(language), { dateStyle: "medium", timeStyle: "short" }).format(new Date(ms));
}
