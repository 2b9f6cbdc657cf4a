import { trimWhiteSpace } from "../../text";

// The team's four alert levels and its nudge window as the back end keeps them, brought to the
// same normal form the back end applies, so what the editor shows is what a save stores.

export const levelKeys = ["P0", "P1", "P2", "P3"] as const;
export type LevelKey = (typeof levelKeys)[number];

export const levelColors = ["rose", "orange", "amber", "sky", "emerald", "violet", "slate"] as const;
export type LevelColor = (typeof levelColors)[number];

export interface AlertLevel {
  name: string;
  color: LevelColor;
}
export type AlertLevels = Record<LevelKey, AlertLevel>;

export interface NudgeWindow {
  timeZone: string;
  startMinute: number;
  endMinute: number;
}

export const defaultLevels: AlertLevels = {
  P0: { name: "立即", color: "rose" },
  P1: { name: "当天", color: "orange" },
  P2: { name: "3 天内", color: "sky" },
  P3: { name: "1 周内", color: "slate" },
};

// A level's name as the page shows it: a name the team never changed is the stored default, in
// Chinese, and reads in the page's language; a name the team gave is shown as given.
export function shownLevelName(key: LevelKey, name: string, names: Record<LevelKey, string>): string {
  return name === defaultLevels[key].name ? names[key] : name;
}

// The levels as the editor shows them (unchanged defaults in the page's language) and back as
// they are stored: a default the person left as it was is saved as the default it is, unless
// another level carries the same name (then both go as typed, and the save is refused as any
// two equal names are).
export function levelsShown(levels: AlertLevels, names: Record<LevelKey, string>): AlertLevels {
  const out = { ...levels };
  for (const key of levelKeys) out[key] = { ...levels[key], name: shownLevelName(key, levels[key].name, names) };
  return out;
}

export function levelsStored(levels: AlertLevels, names: Record<LevelKey, string>): AlertLevels {
  const out = { ...levels };
  for (const key of levelKeys) {
    const same = levelKeys.filter((other) => levels[other].name === levels[key].name).length;
    if (levels[key].name === names[key] && same === 1) out[key] = { ...levels[key], name: defaultLevels[key].name };
  }
  return out;
}

export const defaultNudge: NudgeWindow = { timeZone: "Asia/Shanghai", startMinute: 570, endMinute: 1140 };

export const nameMaxUnits = 8;

export const listedZones = [
  "Asia/Shanghai",
  "Asia/Singapore",
  "Asia/Tokyo",
  "UTC",
  "Europe/London",
  "America/Los_Angeles",
] as const;

// Unicode white space and U+FEFF at both ends, as the back end trims level names.
export function trimName(text: string): string {
  let current = text;
  for (;;) {
    const next = trimWhiteSpace(current).replace(/^\uFEFF+|\uFEFF+$/g, "");
    if (next === current) return current;
    current = next;
  }
}

// The longest run of whole characters from the start that fits in `units` UTF-16 code units.
export function firstUtf16Units(text: string, units: number): string {
  let out = "";
  for (const character of text) {
    if (out.length + character.length > units) break;
    out += character;
  }
  return out;
}

function member(value: unknown, key: string): unknown {
  return typeof value === "object" && value !== null && !Array.isArray(value)
    ? (value as Record<string, unknown>)[key]
    : undefined;
}

export function normalizeLevels(value: unknown): AlertLevels {
  const out = {} as AlertLevels;
  for (const key of levelKeys) {
    const level = member(value, key);
    const name = member(level, "name");
    const color = member(level, "color");
    const shown = typeof name === "string" ? firstUtf16Units(trimName(name), nameMaxUnits) : "";
    out[key] = {
      name: shown === "" ? defaultLevels[key].name : shown,
      color: levelColors.includes(color as LevelColor) ? (color as LevelColor) : defaultLevels[key].color,
    };
  }
  return out;
}

export function normalizeNudge(value: unknown): NudgeWindow {
  const zone = member(value, "timeZone");
  const start = member(value, "startMinute");
  const end = member(value, "endMinute");
  return {
    timeZone: typeof zone === "string" && zone !== "" ? zone : defaultNudge.timeZone,
    startMinute: Number.isInteger(start) ? (start as number) : defaultNudge.startMinute,
    endMinute: Number.isInteger(end) ? (end as number) : defaultNudge.endMinute,
  };
}

// "HH:MM" of a minute of the day, clamped to 00:00–23:59 (1440 shows 23:59).
export function clockText(minute: number): string {
  const clamped = Math.min(Math.max(Math.trunc(minute), 0), 1439);
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${pad(Math.floor(clamped / 60))}:${pad(clamped % 60)}`;
}

// The minutes a picker offers: 00–55 in steps of 5, and the current one when it is not among them.
export function minuteChoices(current: number): number[] {
  const choices = Array.from({ length: 12 }, (_, i) => i * 5);
  if (!choices.includes(current)) choices.push(current);
  return choices.sort((a, b) => a - b);
}

// The zones the list offers: the known six, and the current one when it is none of them.
export function zoneChoices(current: string): string[] {
  const zones: string[] = [...listedZones];
  if (current !== "" && !zones.includes(current)) zones.push(current);
  return zones;
}
