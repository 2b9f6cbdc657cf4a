// The prelude: the globals the kit's modules expect of a server environment (console, process,
// crypto, Buffer, timers, URL and its parameters, fetch, Intl), built on the host function. The
// build wraps this file in one function scope and writes it after `__kitHost`, before the modules.
//
// Timers do not wait: the engine drops a call's pending work once its export has settled, so a
// delay could never be honoured; a callback runs as the next promise job.

import { PLACEHOLDER_DATA_BASE_URL, PLACEHOLDER_DATA_KEY } from "./constants";

type Global = Record<string, unknown>;
const global = globalThis as unknown as Global;

// ---- console ------------------------------------------------------------------------------

function argumentText(value: unknown): string {
  if (value instanceof Error) return value.stack ? value.stack : value.message;
  if (typeof value === "string") return value;
  try {
    const json = JSON.stringify(value);
    return json === undefined ? String(value) : json;
  } catch {
    return String(value);
  }
}

function logger(level: string) {
  return (...args: unknown[]): void => {
    __kitHost("log", { level, text: args.map(argumentText).join(" ") });
  };
}

global.console = {
  log: logger("log"),
  info: logger("info"),
  debug: logger("debug"),
  warn: logger("warn"),
  error: logger("error"),
};

// ---- process, crypto, Buffer, timers --------------------------------------------------------

global.process = {
  env: { ORVIA_DB_REST_BASE_URL: PLACEHOLDER_DATA_BASE_URL, ORVIA_DB_API_KEY: PLACEHOLDER_DATA_KEY },
};

global.crypto = { randomUUID: (): string => __kitHost("uuid") as string };

global.Buffer = { isBuffer: (): boolean => false };

global.setTimeout = (callback: (...args: unknown[]) => void, _delay?: number, ...args: unknown[]): number => {
  void Promise.resolve().then(() => callback(...args));
  return 0;
};
global.clearTimeout = (): void => {};

// ---- URLSearchParams ------------------------------------------------------------------------

function decodePart(text: string): string {
  const spaced = text.replace(/\+/g, " ");
  try {
    return decodeURIComponent(spaced);
  } catch {
    // A stray "%" stays as written rather than failing the whole address.
    return spaced;
  }
}

function encodePart(text: string): string {
  return encodeURIComponent(text)
    .replace(/[!'()~]/g, (c) => "%" + c.charCodeAt(0).toString(16).toUpperCase())
    .replace(/%20/g, "+");
}

class URLSearchParams {
  private pairs: Array<[string, string]> = [];

  constructor(init?: string | Record<string, unknown> | URLSearchParams | null) {
    if (typeof init === "string") {
      const text = init.startsWith("?") ? init.slice(1) : init;
      for (const piece of text.split("&")) {
        if (piece === "") continue;
        const at = piece.indexOf("=");
        this.pairs.push(
          at < 0 ? [decodePart(piece), ""] : [decodePart(piece.slice(0, at)), decodePart(piece.slice(at + 1))],
        );
      }
    } else if (init instanceof URLSearchParams) {
      this.pairs = init.entriesCopy();
    } else if (init !== null && init !== undefined && typeof init === "object") {
      for (const key of Object.keys(init)) this.pairs.push([key, String(init[key])]);
    }
  }

  private entriesCopy(): Array<[string, string]> {
    return this.pairs.map(([k, v]) => [k, v]);
  }

  get size(): number {
    return this.pairs.length;
  }

  append(key: string, value: unknown): void {
    this.pairs.push([String(key), String(value)]);
  }

  set(key: string, value: unknown): void {
    const name = String(key);
    const first = this.pairs.findIndex(([k]) => k === name);
    if (first < 0) {
      this.pairs.push([name, String(value)]);
      return;
    }
    this.pairs[first] = [name, String(value)];
    this.pairs = this.pairs.filter(([k], i) => i <= first || k !== name);
  }

  get(key: string): string | null {
    const found = this.pairs.find(([k]) => k === String(key));
    return found === undefined ? null : found[1];
  }

  getAll(key: string): string[] {
    return this.pairs.filter(([k]) => k === String(key)).map(([, v]) => v);
  }

  has(key: string): boolean {
    return this.get(key) !== null;
  }

  delete(key: string): void {
    this.pairs = this.pairs.filter(([k]) => k !== String(key));
  }

  entries(): IterableIterator<[string, string]> {
    return this.entriesCopy()[Symbol.iterator]();
  }

  keys(): IterableIterator<string> {
    return this.pairs.map(([k]) => k)[Symbol.iterator]();
  }

  values(): IterableIterator<string> {
    return this.pairs.map(([, v]) => v)[Symbol.iterator]();
  }

  [Symbol.iterator](): IterableIterator<[string, string]> {
    return this.entries();
  }

  forEach(callback: (value: string, key: string, params: URLSearchParams) => void): void {
    for (const [k, v] of this.entriesCopy()) callback(v, k, this);
  }

  toString(): string {
    return this.pairs.map(([k, v]) => encodePart(k) + "=" + encodePart(v)).join("&");
  }
}

// ---- URL --------------------------------------------------------------------------------------

const ABSOLUTE = /^[a-z][a-z0-9+.-]*:\/\//i;
const PARTS = /^([a-z][a-z0-9+.-]*):\/\/([^/?#]*)([^?#]*)(\?[^#]*)?(#.*)?$/i;

class URL {
  readonly protocol: string;
  readonly host: string;
  readonly hostname: string;
  readonly pathname: string;
  readonly hash: string;
  readonly searchParams: URLSearchParams;

  constructor(input: string | URL, base?: string | URL) {
    let text = input instanceof URL ? input.href : String(input);
    if (!ABSOLUTE.test(text)) {
      if (base === undefined || base === null) throw new TypeError("Invalid URL: " + text);
      const baseText = (base instanceof URL ? base.href : String(base)).replace(/[?#].*$/s, "");
      if (text.startsWith("/")) {
        const origin = PARTS.exec(baseText);
        if (origin === null) throw new TypeError("Invalid URL: " + baseText);
        text = origin[1] + "://" + origin[2] + text;
      } else {
        text = baseText.slice(0, baseText.lastIndexOf("/") + 1) + text;
      }
    }
    const parts = PARTS.exec(text);
    if (parts === null) throw new TypeError("Invalid URL: " + text);
    this.protocol = parts[1].toLowerCase() + ":";
    this.host = parts[2];
    this.hostname = parts[2].replace(/:\d*$/, "");
    this.pathname = parts[3] === "" ? "/" : parts[3];
    this.searchParams = new URLSearchParams(parts[4] ?? "");
    this.hash = parts[5] ?? "";
  }

  get origin(): string {
    return this.protocol + "//" + this.host;
  }

  get search(): string {
    const params = this.searchParams.toString();
    return params === "" ? "" : "?" + params;
  }

  get href(): string {
    return this.origin + this.pathname + this.search + this.hash;
  }

  toString(): string {
    return this.href;
  }

  toJSON(): string {
    return this.href;
  }
}

global.URLSearchParams = URLSearchParams;
global.URL = URL;

// ---- fetch ------------------------------------------------------------------------------------

interface FetchInit {
  method?: string;
  headers?: Record<string, string> | Array<[string, string]>;
  body?: unknown;
}

interface HostResponse {
  status?: number;
  headers?: Record<string, unknown>;
  body?: string;
}

function lowerCaseHeaders(headers: FetchInit["headers"]): Record<string, string> {
  const out: Record<string, string> = {};
  const entries = Array.isArray(headers) ? headers : Object.entries(headers ?? {});
  for (const [name, value] of entries) out[String(name).toLowerCase()] = String(value);
  return out;
}

global.fetch = (input: string | URL, init: FetchInit = {}) =>
  new Promise((resolve) => {
    const headers = lowerCaseHeaders(init.headers);
    const reply = __kitHost("fetch", {
      url: input instanceof URL ? input.href : String(input),
      method: init.method === undefined ? "GET" : String(init.method).toUpperCase(),
      prefer: headers["prefer"] ?? null,
      body: typeof init.body === "string" ? init.body : null,
    }) as HostResponse;
    const status = Number(reply?.status ?? 0);
    const body = typeof reply?.body === "string" ? reply.body : "";
    const replyHeaders = reply?.headers ?? {};
    resolve({
      ok: status >= 200 && status <= 299,
      status,
      headers: {
        get(name: string): string | null {
          const wanted = String(name).toLowerCase();
          for (const [key, value] of Object.entries(replyHeaders)) {
            if (key.toLowerCase() === wanted) return typeof value === "string" && value !== "" ? value : null;
          }
          return null;
        },
      },
      text: () => Promise.resolve(body),
      json: () => Promise.resolve().then(() => JSON.parse(body) as unknown),
    });
  });

// ---- Intl -------------------------------------------------------------------------------------

interface DateTimeFormatOptions {
  timeZone?: string;
}

function two(n: number): string {
  return String(n).padStart(2, "0");
}

function wallClock(zone: string, at: number): number[] {
  try {
    return __kitHost("tz", { zone, at }) as number[];
  } catch (error) {
    const failure = error as Error & { code?: unknown };
    if (failure.code !== "RangeError") throw error;
    throw Object.assign(new RangeError(failure.message), failure);
  }
}

function DateTimeFormat(_locale?: unknown, options?: DateTimeFormatOptions) {
  const timeZone = options?.timeZone ?? "UTC";
  wallClock(timeZone, 0);
  const formatToParts = (date?: unknown) => {
    const at = date === undefined ? Date.now() : Number(date);
    if (!Number.isFinite(at)) throw new RangeError("Invalid time value");
    const [year, month, day, hour, minute, second] = wallClock(timeZone, at);
    return [
      { type: "month", value: two(month) },
      { type: "literal", value: "/" },
      { type: "day", value: two(day) },
      { type: "literal", value: "/" },
      { type: "year", value: String(year).padStart(4, "0") },
      { type: "literal", value: ", " },
      { type: "hour", value: two(hour) },
      { type: "literal", value: ":" },
      { type: "minute", value: two(minute) },
      { type: "literal", value: ":" },
      { type: "second", value: two(second) },
    ];
  };
  return {
    formatToParts,
    format: (date?: unknown) =>
      formatToParts(date)
        .map((part) => part.value)
        .join(""),
    resolvedOptions: () => ({ locale: "en-US", timeZone }),
  };
}

interface NumberFormatOptions {
  maximumFractionDigits?: number;
  minimumFractionDigits?: number;
}

// x times ten to the k, through the decimal text, so that 1.005 moves as written.
function scaled(x: number, k: number): number {
  const [mantissa, exponent] = String(x).split("e");
  return Number(mantissa + "e" + (Number(exponent ?? 0) + k));
}

function NumberFormat(_locale?: unknown, options?: NumberFormatOptions) {
  const max = options?.maximumFractionDigits ?? 3;
  const min = Math.min(options?.minimumFractionDigits ?? 0, max);
  return {
    format(value: unknown): string {
      const n = Number(value);
      if (!Number.isFinite(n)) return String(n);
      const rounded = scaled(Math.floor(scaled(Math.abs(n), max) + 0.5), -max);
      const fixed = rounded.toFixed(max);
      const point = fixed.indexOf(".");
      const whole = point < 0 ? fixed : fixed.slice(0, point);
      let fraction = point < 0 ? "" : fixed.slice(point + 1);
      while (fraction.length > min && fraction.endsWith("0")) fraction = fraction.slice(0, -1);
      const grouped = whole.replace(/\B(?=(\d{3})+$)/g, ",");
      const sign = n < 0 && rounded !== 0 ? "-" : "";
      return sign + grouped + (fraction === "" ? "" : "." + fraction);
    },
    resolvedOptions: () => ({ locale: "en-US", maximumFractionDigits: max, minimumFractionDigits: min }),
  };
}

global.Intl = { DateTimeFormat, NumberFormat };
