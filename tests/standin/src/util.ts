// Small helpers shared by the stand-in's modules: ids, secrets, times, comparisons.

import { randomBytes, randomUUID } from "node:crypto";

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type JsonObject = { [key: string]: Json };
export type Row = JsonObject;

export function isObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function clone<T extends Json>(value: T): T {
  return structuredClone(value);
}

export function uuid(): string {
  return randomUUID();
}

/** An unguessable URL-safe secret of `bytes` random bytes (43 characters for 32 bytes). */
export function secret(bytes = 32): string {
  return randomBytes(bytes).toString("base64url");
}

/** A six-digit sign-in code, leading zeros kept. */
export function sixDigitCode(): string {
  return String(randomBytes(4).readUInt32BE(0) % 1_000_000).padStart(6, "0");
}

/** The current moment the way the gateway's database writes timestamps: microseconds and "+00:00". */
export function dbTimestamp(ms: number = Date.now()): string {
  const iso = new Date(ms).toISOString(); // 2024-05-01T10:20:30.123Z
  return `${iso.slice(0, 23)}000+00:00`;
}

const TIMESTAMP =
  /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?(?:([Zz])|([+-])(\d{2}):?(\d{2}))$/;

/**
 * Nanoseconds since the epoch of an RFC 3339 date-time with a zone, or undefined when the
 * text is not one. Lets "2024-01-01T00:00:00Z" and "2024-01-01T00:00:00.000+00:00" compare
 * equal, as the database compares instants rather than texts.
 */
export function timestampNanos(text: string): bigint | undefined {
  // Most texts compared are ids and names: the pattern needs at least 20 characters and a "-" after
  // the year, and this check is far cheaper than the pattern on every row of a large table.
  if (text.length < 20 || text.charCodeAt(4) !== 45) return undefined;
  const m = TIMESTAMP.exec(text);
  if (!m) return undefined;
  const [year, month, day, hour, minute, second] = m.slice(1, 7).map(Number) as [
    number, number, number, number, number, number,
  ];
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return undefined;
  }
  let ms = Date.UTC(year, month - 1, day, hour, minute, second);
  if (m[9] !== undefined) {
    const offset = Number(m[10]) * 60 + Number(m[11]);
    ms -= (m[9] === "+" ? 1 : -1) * offset * 60_000;
  }
  const fraction = BigInt((m[7] ?? "").padEnd(9, "0"));
  return BigInt(ms) * 1_000_000n + fraction;
}

/** Compares two texts by Unicode code point, the order of a "C" collation over UTF-8. */
export function compareCodePoints(a: string, b: string): number {
  // UTF-16 units walked without iterators: ids with a long common prefix are compared on every row
  // of a paged read. Below the surrogates a unit is its code point; at the first differing unit
  // from there on, the code points starting at it decide (the units before it are equal, so both
  // sides are at the same place of a pair).
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) {
    const x = a.charCodeAt(i);
    const y = b.charCodeAt(i);
    if (x === y) continue;
    if (x < 0xd800 && y < 0xd800) return x < y ? -1 : 1;
    return a.codePointAt(i)! < b.codePointAt(i)! ? -1 : 1;
  }
  return a.length === b.length ? 0 : a.length < b.length ? -1 : 1;
}

/** Matches `text` against a glob where "*" stands for any run of characters (slashes too). */
export function globMatch(pattern: string, text: string): boolean {
  const parts = pattern.split("*");
  if (parts.length === 1) return pattern === text;
  const first = parts[0]!;
  const last = parts[parts.length - 1]!;
  if (!text.startsWith(first) || text.length < first.length + last.length) return false;
  let at = first.length;
  for (let i = 1; i < parts.length - 1; i++) {
    const found = text.indexOf(parts[i]!, at);
    if (found < 0) return false;
    at = found + parts[i]!.length;
  }
  return text.length - last.length >= at && text.endsWith(last);
}

export function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
