// The page's response cache for local API reads (stale-while-revalidate), partitioned by owner
// (the signed-in user and space). Every API request of the page passes `ApiCache.fetch`.
//
// - Reads of a known data group are answered from an earlier 200 JSON answer younger than 24 h;
//   one at least 15 s old, or older than its group's stale mark, is refreshed in the background
//   and its group's change event is dispatched when the body changed ("serverNow" ignored).
// - Writes mark every group stale, when they are sent and when they are answered; answers older
//   than the last write are fetched, never served: an answer stored before one of the page's own
//   actions would show that action undone until its refresh came. A change of the page's
//   language counts as a write: the back end writes some texts in the language. Answers read
//   while the page lives also keep the language they were read in and are served only in it.
//   The time of the last write is also kept in local storage and taken back when the page loads
//   again: the persistent copy below outlives the page, so a reload right after a save would
//   otherwise be served the answer stored before it.
// - Sign-in, sign-out, invitations and context switches pause the cache; afterwards the owner is
//   asked again. The "x-corvane-owner" header of answers switches the partition and dispatches
//   "desktop:refresh".
// - At most 200 answers are kept in memory over all owners; the persistent copy lives in the back
//   end's page cache, reached through the four `page_cache_*` commands.
//
// Everything runs on the page's single event loop. The generation number is raised by every owner
// switch and pause, so answers of requests started before are not stored.

import { pageLanguage } from "./language";

export type CacheGroup =
  | "works"
  | "inbox"
  | "labels"
  | "tidy"
  | "guidance"
  | "mailboxes"
  | "billing"
  | "notify"
  | "integrations"
  | "teams"
  | "rules"
  | "spaceExtras";

export interface CachedAnswer {
  group: CacheGroup;
  status: number;
  contentType: string;
  body: string;
  // Milliseconds since the Unix epoch at which the request was sent.
  at: number;
  // The page language the request was sent in ("x-ui-lang"), for answers read while the page lives.
  language?: string;
}

export interface CacheEntry extends CachedAnswer {
  path: string;
}

// The back end's page cache. Failures count as misses or are ignored.
export interface CachePersistence {
  get(path: string): Promise<unknown>;
  put(entry: CacheEntry): Promise<unknown>;
  remove(path: string): Promise<unknown>;
  owner(): Promise<unknown>;
}

export type Perform = () => Promise<Response>;
// Gives the attempt function for a background GET of a path (through the bridge's retries).
export type BackgroundFetcher = (path: string) => Perform;

export const memoryLimit = 200;
export const maximumAge = 24 * 60 * 60 * 1000;
export const refreshAge = 15_000;
export const failedDetailHold = 60_000;
export const prefetchCount = 8;
export const prefetchWorkers = 2;
export const groupRefreshCount = 6;
export const inFlightPoll = 100;
export const inFlightLimit = 30_000;
// The local-storage key of the last write's time (milliseconds since the Unix epoch).
export const lastWriteKey = "corvane:api-cache:last-write";
// The local-storage key of the page language the stored answers were written in.
export const languageKey = "corvane:api-cache:language";
// The local-storage key of the time the page's language last changed.
export const languageChangeKey = "corvane:api-cache:language-changed";

const uuid = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";
const workDetail = new RegExp(`^/api/works/(${uuid})$`, "i");

const groupRules: [RegExp, CacheGroup][] = [
  [new RegExp(`^/api/works(/summary|/summaries|/${uuid})?$`, "i"), "works"],
  [new RegExp(`^/api/inbox(/${uuid})?$`, "i"), "inbox"],
  [new RegExp(`^/api/emails/${uuid}/(reply|attachments)$`, "i"), "inbox"],
  [/^\/api\/email-labels$/, "labels"],
  [/^\/api\/mail-tidy\/current$/, "tidy"],
  [/^\/api\/ai-guidance$/, "guidance"],
  [/^\/api\/mailboxes$/, "mailboxes"],
  [/^\/api\/billing\/overview$/, "billing"],
  [/^\/api\/me\/work-notify$/, "notify"],
  [/^\/api\/(alerts\/channels|alerts\/rules|tenant\/im-apps)$/, "integrations"],
  [/^\/api\/teams$/, "teams"],
  [/^\/api\/team-assign-rules$/, "rules"],
  [/^\/api\/(invitations|alert-levels|works\/assignees)$/, "spaceExtras"],
];

export const groupEvents: Record<CacheGroup, string> = {
  works: "corvane:works-changed",
  inbox: "corvane:inbox-changed",
  labels: "corvane:labels-changed",
  tidy: "corvane:tidy-changed",
  guidance: "corvane:guidance-changed",
  mailboxes: "corvane:mailboxes-changed",
  billing: "corvane:billing-changed",
  notify: "corvane:notify-changed",
  integrations: "corvane:integrations-changed",
  teams: "corvane:teams-changed",
  rules: "corvane:rules-changed",
  spaceExtras: "corvane:space-extras-changed",
};

const allGroups = Object.keys(groupEvents) as CacheGroup[];

function withoutQuery(path: string): string {
  const at = path.indexOf("?");
  return at < 0 ? path : path.slice(0, at);
}

// The data group of a path (its query is not looked at), or null when it is never cached.
export function groupOf(path: string): CacheGroup | null {
  const bare = withoutQuery(path);
  for (const [rule, group] of groupRules) if (rule.test(bare)) return group;
  return null;
}

// Writes that change who is signed in or which space is shown.
function pausesCache(bare: string): boolean {
  return (
    bare === "/api/email-login/verify" ||
    bare === "/api/orvia-sso/logout" ||
    bare === "/api/invitations/accept" ||
    /^\/api\/context\/[a-z-]+$/.test(bare)
  );
}

// Writes that change no cached data: previews, tests, suggestions, keep-alive, read marks.
function leavesDataAlone(bare: string): boolean {
  return (
    /\/(body|preview|suggest|test)$/.test(bare) ||
    bare === "/api/orvia-sso/refresh" ||
    bare === "/api/notifications/read"
  );
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

// The value without "serverNow" members, its objects' members in name order.
function withoutServerNow(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(withoutServerNow);
  if (typeof value === "object" && value !== null) {
    const kept: Record<string, unknown> = {};
    for (const key of Object.keys(value).sort()) {
      if (key !== "serverNow") kept[key] = withoutServerNow((value as Record<string, unknown>)[key]);
    }
    return kept;
  }
  return value;
}

// Whether two bodies differ in anything but "serverNow" (bodies that are not JSON compare as text).
export function bodiesDiffer(before: string, after: string): boolean {
  const a = parseJson(before);
  const b = parseJson(after);
  if (a === undefined || b === undefined) return before !== after;
  return JSON.stringify(withoutServerNow(a)) !== JSON.stringify(withoutServerNow(b));
}

// A running tidy job's answer is never served from the cache.
function tidyInProgress(body: string): boolean {
  const job = (parseJson(body) as { job?: { state?: unknown; groupProgress?: { settled?: unknown } } } | undefined)
    ?.job;
  if (typeof job !== "object" || job === null) return false;
  return job.state === "running" || job.state === "paused" || job.groupProgress?.settled === false;
}

function readEntry(value: unknown, group: CacheGroup): CachedAnswer | null {
  if (typeof value !== "object" || value === null) return null;
  const entry = value as Partial<CacheEntry>;
  if (entry.group !== group) return null;
  if (typeof entry.status !== "number" || typeof entry.contentType !== "string") return null;
  if (typeof entry.body !== "string" || typeof entry.at !== "number") return null;
  return { group, status: entry.status, contentType: entry.contentType, body: entry.body, at: entry.at };
}

function decodeOwner(value: string): string | null | undefined {
  try {
    const owner = decodeURIComponent(value.replace(/\+/g, " "));
    return owner === "" ? null : owner;
  } catch {
    return undefined;
  }
}

function answerResponse(answer: CachedAnswer): Response {
  return new Response(answer.body, { status: answer.status, headers: { "Content-Type": answer.contentType } });
}

function touch<K, V>(map: Map<K, V>, key: K, value: V): void {
  map.delete(key);
  map.set(key, value);
}

export class ApiCache {
  // owner → (path → answer); both least recently used first.
  private partitions = new Map<string, Map<string, CachedAnswer>>();
  private owner: string | null = null;
  private answers = new Map<string, CachedAnswer>();
  private running = new Set<string>();
  private failedAt = new Map<string, number>();
  private generation = 0;
  private pauses = 0;
  private stale = new Map<CacheGroup, number>();
  private lastWrite = 0;
  private language: string | null = null;
  private languageChanged = 0;
  private queue: string[] = [];
  private workers = 0;
  private persistence: CachePersistence | null = null;
  private fetcher: BackgroundFetcher | null = null;
  private ownerLookup: Promise<void> | null = null;

  constructor(
    private readonly target: EventTarget = window,
    private readonly now: () => number = Date.now,
  ) {}

  install(persistence: CachePersistence, fetcher: BackgroundFetcher): void {
    this.persistence = persistence;
    this.fetcher = fetcher;
    // An older version kept the cache in local storage.
    try {
      localStorage.removeItem("corvane:api-cache:v1");
    } catch {
      // storage switched off
    }
    this.restoreLastWrite();
    this.restoreLanguageChange();
  }

  // A write made before this page loaded still marks the persistent copy's older answers. A time
  // in the future (the clock was set back) is not taken: it would bypass the cache until then.
  private restoreLastWrite(): void {
    const at = this.storedTime(lastWriteKey);
    if (at === null || at <= this.lastWrite) return;
    this.lastWrite = at;
    for (const group of allGroups) this.stale.set(group, Math.max(this.stale.get(group) ?? 0, at));
  }

  private restoreLanguageChange(): void {
    const at = this.storedTime(languageChangeKey);
    if (at !== null) this.languageChanged = Math.max(this.languageChanged, at);
  }

  // A time kept in local storage; none when unreadable or in the future.
  private storedTime(key: string): number | null {
    let stored: string | null = null;
    try {
      stored = localStorage.getItem(key);
    } catch {
      return null;
    }
    const at = Number(stored);
    return stored === null || !Number.isFinite(at) || at > this.now() ? null : at;
  }

  // The back end writes some texts in the page's language, so answers stored in the other
  // language count as written before a change: a switch of language (kept across reloads in
  // local storage) is handled like a write.
  private followLanguage(): void {
    const current = pageLanguage();
    if (this.language === current) return;
    let stored: string | null = this.language;
    try {
      stored ??= localStorage.getItem(languageKey);
      localStorage.setItem(languageKey, current);
    } catch {
      // storage switched off: the language is followed while the page lives
    }
    if (stored !== null && stored !== current) {
      const now = this.now();
      this.markWrite(now);
      this.languageChanged = now;
      try {
        localStorage.setItem(languageChangeKey, String(now));
      } catch {
        // storage switched off: the change counts while the page lives
      }
    }
    this.language = current;
  }

  private markWrite(now: number): void {
    this.lastWrite = now;
    for (const group of allGroups) this.stale.set(group, now);
    try {
      localStorage.setItem(lastWriteKey, String(now));
    } catch {
      // storage switched off: the mark lives as long as the page
    }
  }

  currentOwner(): string | null {
    return this.owner;
  }

  // Nobody is signed in any more.
  signedOut(): void {
    this.switchOwner(null);
  }

  async fetch(method: string, path: string, perform: Perform): Promise<Response> {
    const bare = withoutQuery(path);
    if (method !== "GET" && method !== "HEAD") {
      if (pausesCache(bare)) return this.pausedWrite(perform);
      const changesData = !leavesDataAlone(bare);
      if (changesData) this.markWrite(this.now());
      const response = await perform();
      // A read sent while the write was on its way may hold what was there before it: the write
      // counts from its answer too.
      if (changesData) this.markWrite(this.now());
      this.applyOwnerHeader(response);
      return response;
    }
    if (this.pauses > 0) return perform();
    this.followLanguage();

    this.ownerLookup ??= this.askOwner().then((owner) => this.switchOwner(owner));
    await this.ownerLookup;

    if (bare === "/api/billing/checkout-result") {
      const response = await perform();
      this.applyOwnerHeader(response);
      if (response.ok) {
        response
          .clone()
          .json()
          .then((body: { state?: unknown } | null) => {
            if (body?.state === "fulfilled") this.refreshGroup("billing");
          })
          .catch(() => {});
      }
      return response;
    }

    const group = groupOf(bare);
    if (!group) {
      const response = await perform();
      this.applyOwnerHeader(response);
      return response;
    }

    const query = path.slice(bare.length + 1);
    if (path.length > bare.length && query.split("&").includes("fresh=1")) {
      const rest = query.split("&").filter((piece) => piece !== "fresh=1");
      return this.networkFetch(rest.length ? `${bare}?${rest.join("&")}` : bare, group, perform);
    }

    const found = await this.lookUp(path, group);
    const now = this.now();
    if (found && now - found.at < maximumAge && !(group === "tidy" && tidyInProgress(found.body))) {
      // An answer from before one of the page's own writes may show what the write changed (a
      // mail marked done still open and unread): it is never shown again, however long ago the
      // write was.
      if (found.at < this.languageChanged || found.at < this.lastWrite || !this.inLanguage(found)) {
        return this.networkFetch(path, group, perform);
      }
      if (found.at < (this.stale.get(group) ?? 0) || now - found.at >= refreshAge) {
        this.backgroundRefresh(path, group, found.body, perform);
      }
      return answerResponse(found);
    }

    const detail = workDetail.exec(bare);
    if (detail && !(now - (this.failedAt.get(path) ?? -Infinity) < failedDetailHold)) {
      const item = this.listedWork(detail[1]);
      if (item !== undefined) {
        if (this.running.has(path)) this.waitForRefresh(path, group, perform);
        else this.backgroundRefresh(path, group, null, perform);
        const provisional = { work: item, emails: [], events: [], attachments: [], provisional: true };
        return new Response(JSON.stringify(provisional), {
          status: 200,
          headers: { "Content-Type": "application/json" },
        });
      }
    }
    return this.networkFetch(path, group, perform);
  }

  // Whether an answer was read in the page's language. The time of the switch alone cannot tell an
  // answer sent in the same millisecond; answers from the persistent copy carry no language and
  // are judged by that time.
  private inLanguage(answer: CachedAnswer): boolean {
    return answer.language === undefined || answer.language === this.language;
  }

  // Marks a group stale and refreshes its most recently used answers in the background.
  refreshGroup(group: CacheGroup): void {
    this.stale.set(group, this.now());
    const fetcher = this.fetcher;
    if (!fetcher) return;
    const recent = Array.from(this.answers).filter(([, answer]) => answer.group === group);
    for (const [path, answer] of recent.slice(-groupRefreshCount).reverse()) {
      this.backgroundRefresh(path, group, answer.body, fetcher(path));
    }
  }

  private async pausedWrite(perform: Perform): Promise<Response> {
    this.pauses++;
    this.generation++;
    this.queue.length = 0;
    try {
      return await perform();
    } finally {
      this.switchOwner(await this.askOwner());
      this.pauses--;
    }
  }

  private async askOwner(): Promise<string | null> {
    if (!this.persistence) return null;
    try {
      const owner = await this.persistence.owner();
      return typeof owner === "string" && owner !== "" ? owner : null;
    } catch {
      return null;
    }
  }

  private switchOwner(owner: string | null): void {
    if (owner === this.owner && owner !== null) return;
    this.generation++;
    this.queue.length = 0;
    this.owner = owner;
    if (owner === null) {
      this.answers = new Map();
      return;
    }
    let answers = this.partitions.get(owner);
    if (!answers) this.partitions.set(owner, (answers = new Map()));
    this.answers = answers;
  }

  private applyOwnerHeader(response: Response): void {
    if (this.pauses > 0) return;
    const header = response.headers.get("x-corvane-owner");
    if (header === null) return;
    const owner = decodeOwner(header);
    if (owner === undefined || owner === this.owner) return;
    this.switchOwner(owner);
    this.target.dispatchEvent(new Event("desktop:refresh"));
  }

  private async lookUp(path: string, group: CacheGroup): Promise<CachedAnswer | null> {
    const hit = this.answers.get(path);
    if (hit) {
      touch(this.answers, path, hit);
      return hit;
    }
    if (!this.persistence || this.owner === null) return null;
    const generation = this.generation;
    let stored: unknown;
    try {
      stored = await this.persistence.get(path);
    } catch {
      return null;
    }
    if (generation !== this.generation) return null;
    const arrived = this.answers.get(path);
    if (arrived) return arrived;
    const answer = readEntry(stored, group);
    if (answer) this.remember(path, answer);
    return answer;
  }

  private remember(path: string, answer: CachedAnswer): void {
    if (this.owner === null) return;
    touch(this.answers, path, answer);
    touch(this.partitions, this.owner, this.answers);
    let total = 0;
    for (const answers of this.partitions.values()) total += answers.size;
    while (total > memoryLimit) {
      const victim = Array.from(this.partitions).find(([owner, answers]) => owner !== this.owner || answers.size > 1);
      if (!victim) break;
      const [owner, answers] = victim;
      answers.delete(answers.keys().next().value as string);
      total--;
      if (answers.size === 0 && owner !== this.owner) this.partitions.delete(owner);
    }
  }

  // Stores an accepted answer (200 with a JSON content type) for the current owner. Null when the
  // answer is not accepted; else its body.
  private async accept(
    path: string,
    group: CacheGroup,
    response: Response,
    sent: number,
    language: string,
  ): Promise<string | null> {
    const contentType = response.headers.get("content-type") ?? "";
    if (response.status !== 200 || !contentType.includes("json")) return null;
    this.applyOwnerHeader(response);
    const generation = this.generation;
    const body = await response.clone().text();
    if (this.owner !== null && generation === this.generation) {
      this.remember(path, { group, status: 200, contentType, body, at: sent, language });
      this.persistence?.put({ path, group, status: 200, contentType, body, at: sent }).catch(() => {});
      if (withoutQuery(path) === "/api/works") this.prefetch(body);
    }
    return body;
  }

  private async networkFetch(path: string, group: CacheGroup, perform: Perform): Promise<Response> {
    const generation = this.generation;
    const sent = this.now();
    const language = pageLanguage();
    const response = await perform();
    if (generation === this.generation) await this.accept(path, group, response, sent, language);
    return response;
  }

  private backgroundRefresh(path: string, group: CacheGroup, cachedBody: string | null, perform: Perform): void {
    if (this.running.has(path)) return;
    this.running.add(path);
    const generation = this.generation;
    const sent = this.now();
    const language = pageLanguage();
    void (async () => {
      try {
        const response = await perform();
        if (generation !== this.generation) return;
        const body = await this.accept(path, group, response, sent, language);
        if (body === null) {
          this.answers.delete(path);
          this.persistence?.remove(path).catch(() => {});
          this.failedAt.set(path, this.now());
          if (cachedBody === null) this.announce(path, group);
        } else if (cachedBody === null || bodiesDiffer(cachedBody, body)) {
          this.announce(path, group);
        }
      } catch {
        // a failed refresh leaves the cached answer as it was
      } finally {
        this.running.delete(path);
      }
    })();
  }

  private waitForRefresh(path: string, group: CacheGroup, perform: Perform): void {
    const started = this.now();
    const check = () => {
      if (this.running.has(path) && this.now() - started < inFlightLimit) {
        setTimeout(check, inFlightPoll);
      } else if (this.answers.has(path)) {
        this.announce(path, group);
      } else {
        this.backgroundRefresh(path, group, null, perform);
      }
    };
    setTimeout(check, inFlightPoll);
  }

  private announce(path: string, group: CacheGroup): void {
    if (workDetail.test(withoutQuery(path))) {
      this.target.dispatchEvent(new CustomEvent("corvane:api-refreshed", { detail: { path } }));
    } else {
      this.target.dispatchEvent(new Event(groupEvents[group]));
    }
  }

  // The item of the current owner's works lists (most recently used first) with this id.
  private listedWork(id: string): unknown {
    for (const [path, answer] of Array.from(this.answers).reverse()) {
      if (withoutQuery(path) !== "/api/works" || answer.at < this.languageChanged || !this.inLanguage(answer)) continue;
      const items = (parseJson(answer.body) as { items?: unknown } | undefined)?.items;
      if (!Array.isArray(items)) continue;
      const item = items.find((candidate) => (candidate as { id?: unknown } | null)?.id === id);
      if (item !== undefined) return item;
    }
    return undefined;
  }

  private prefetch(listBody: string): void {
    if (!this.fetcher) return;
    const items = (parseJson(listBody) as { items?: unknown } | undefined)?.items;
    if (!Array.isArray(items)) return;
    const paths = items
      .map((item) => (item as { id?: unknown } | null)?.id)
      .filter((id): id is string => typeof id === "string")
      .map((id) => `/api/works/${id}`)
      .filter((path) => !this.running.has(path) && !this.queue.includes(path) && !this.answers.has(path));
    this.queue.push(...paths.slice(0, prefetchCount));
    while (this.workers < prefetchWorkers && this.queue.length > 0) void this.prefetchWorker(this.fetcher);
  }

  private async prefetchWorker(fetcher: BackgroundFetcher): Promise<void> {
    this.workers++;
    try {
      for (let path = this.queue.shift(); path !== undefined; path = this.queue.shift()) {
        if (this.running.has(path) || this.answers.has(path)) continue;
        const generation = this.generation;
        const sent = this.now();
        const language = pageLanguage();
        let accepted = false;
        try {
          const response = await fetcher(path)();
          accepted =
            generation !== this.generation || (await this.accept(path, "works", response, sent, language)) !== null;
        } catch {
          accepted = false;
        }
        if (!accepted) this.failedAt.set(path, this.now());
      }
    } finally {
      this.workers--;
    }
  }
}
