// What the prelude gives the kit's modules (the engine itself has none of it), typed as narrowly
// as the modules use it.

declare interface Console {
  log(...args: unknown[]): void;
  info(...args: unknown[]): void;
  debug(...args: unknown[]): void;
  warn(...args: unknown[]): void;
  error(...args: unknown[]): void;
}
declare const console: Console;

declare const process: { env: Record<string, string | undefined> };

declare const crypto: { randomUUID(): string };

declare function setTimeout(callback: (...args: unknown[]) => void, delay?: number, ...args: unknown[]): number;
declare function clearTimeout(id?: number): void;

declare class URLSearchParams implements Iterable<[string, string]> {
  constructor(init?: string | Record<string, unknown> | URLSearchParams | null);
  readonly size: number;
  append(key: string, value: unknown): void;
  set(key: string, value: unknown): void;
  get(key: string): string | null;
  getAll(key: string): string[];
  has(key: string): boolean;
  delete(key: string): void;
  entries(): IterableIterator<[string, string]>;
  keys(): IterableIterator<string>;
  values(): IterableIterator<string>;
  [Symbol.iterator](): IterableIterator<[string, string]>;
  forEach(callback: (value: string, key: string, params: URLSearchParams) => void): void;
  toString(): string;
}

declare class URL {
  constructor(input: string | URL, base?: string | URL);
  readonly protocol: string;
  readonly host: string;
  readonly hostname: string;
  readonly pathname: string;
  readonly hash: string;
  readonly searchParams: URLSearchParams;
  readonly origin: string;
  readonly search: string;
  readonly href: string;
  toString(): string;
  toJSON(): string;
}

declare function fetch(input: string | URL, init?: KitRequestInit): Promise<KitResponse>;
