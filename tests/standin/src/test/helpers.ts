// A stand-in per test file, and small clients for its three faces: tables, workflows, control.

import { after, before, beforeEach } from "node:test";
import { Standin, StandinOptions, startStandin } from "../standin.js";
import { Json } from "../util.js";

export interface Answer {
  status: number;
  headers: Headers;
  text: string;
  /** The body parsed as JSON, or undefined when it is empty or not JSON. */
  json: any;
}

async function answer(res: Response): Promise<Answer> {
  const text = await res.text();
  let json: any;
  try {
    json = text === "" ? undefined : JSON.parse(text);
  } catch {
    json = undefined;
  }
  return { status: res.status, headers: res.headers, text, json };
}

export interface TableCall {
  query?: Array<[string, string]> | Record<string, string>;
  token?: string;
  prefer?: string;
  body?: Json;
  headers?: Record<string, string>;
}

export class Harness {
  standin!: Standin;

  get url(): string {
    return this.standin.url;
  }

  async table(method: string, path: string, call: TableCall = {}): Promise<Answer> {
    const pairs = Array.isArray(call.query) ? call.query : Object.entries(call.query ?? {});
    const search = new URLSearchParams(pairs).toString();
    const headers: Record<string, string> = { Accept: "application/json", "Content-Type": "application/json" };
    if (call.token !== undefined) {
      headers.Authorization = `Bearer ${call.token}`;
      headers["X-Mail-Session"] = call.token;
    }
    if (call.prefer !== undefined) headers.Prefer = call.prefer;
    Object.assign(headers, call.headers);
    const res = await fetch(`${this.standin.tableBase}/${path}${search === "" ? "" : `?${search}`}`, {
      method,
      headers,
      body: call.body === undefined ? undefined : JSON.stringify(call.body),
    });
    return answer(res);
  }

  /** Posts to the workflow base the way the desktop does; with a token, also as "access_token" for desktop functions. */
  async workflow(name: string, body: Record<string, Json> = {}, token?: string, extra: Record<string, string> = {}): Promise<Answer> {
    const headers: Record<string, string> = {
      Accept: "application/json",
      "Content-Type": "application/json",
      "X-Corvane-Version": "0.1.9",
      ...extra,
    };
    let input = body;
    if (token !== undefined) {
      headers.Authorization = `Bearer ${token}`;
      headers["X-Mail-Session"] = token;
      if (name.startsWith("desktop-") && !("access_token" in body)) input = { ...body, access_token: token };
    }
    const res = await fetch(`${this.standin.workflowBase}/${name}`, { method: "POST", headers, body: JSON.stringify(input) });
    return answer(res);
  }

  async control(method: string, path: string, body?: Json): Promise<Answer> {
    const res = await fetch(`${this.standin.url}/__standin/${path}`, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const a = await answer(res);
    if (a.status !== 200) throw new Error(`control ${method} ${path} answered ${a.status}: ${a.text}`);
    return a;
  }

  /** Seeds a user with a live token and team memberships; answers the access token. */
  async signedIn(email: string, profileId: string, memberships: Array<[string, string, string]> = []): Promise<string> {
    const seeded = await this.control("POST", "seed", {
      users: [{ email, profile_id: profileId }],
      memberships: memberships.map(([organization_id, team_id, role]) => ({
        profile_id: profileId,
        organization_id,
        team_id,
        role,
      })),
      tokens: [{ profile_id: profileId }],
    });
    return seeded.json.tokens[0].access_token;
  }
}

/** One stand-in for the file, reset before each test. */
export function useStandin(options: Partial<StandinOptions> = {}): Harness {
  const harness = new Harness();
  before(async () => {
    harness.standin = await startStandin({ maxSeconds: 300, ...options });
  });
  beforeEach(async () => {
    await harness.control("POST", "reset");
  });
  after(async () => {
    await harness.standin.stop();
  });
  return harness;
}

export function ids(rows: Array<{ id: Json }>): Json[] {
  return rows.map((r) => r.id);
}
