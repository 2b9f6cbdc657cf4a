// The mailboxes page's requests. Every failure comes back as a text (the reply's "error", else
// the caller's fallback), never as a throw.
import type { MailboxRow } from "./connectForm";

export type Outcome<T> = { ok: true; value: T } | { ok: false; error: string };

async function send(path: string, init: RequestInit = {}): Promise<{ status: number; reply: unknown }> {
  const response = await fetch(path, { cache: "no-store", ...init });
  let reply: unknown = null;
  try {
    reply = await response.json();
  } catch {
    reply = null;
  }
  return { status: response.status, reply };
}

function failure(reply: unknown, fallback: string): { ok: false; error: string } {
  const error = (reply as { error?: unknown } | null)?.error;
  return { ok: false, error: typeof error === "string" && error !== "" ? error : fallback };
}

function thrown(error: unknown, fallback: string): { ok: false; error: string } {
  const text = error instanceof Error ? error.message : "";
  return { ok: false, error: text !== "" ? text : fallback };
}

const providerLabels: Record<string, string> = { microsoft: "Microsoft 365", google: "Gmail" };

export function providerLabel(provider: string): string {
  return providerLabels[provider] ?? "IMAP";
}

export interface MailboxList {
  rows: MailboxRow[];
  teamId: string;
  teams: Array<{ id: string; name: string }>;
  canManage: boolean;
  spaceKind: string;
}

function rowOf(item: Record<string, unknown>): MailboxRow {
  const settings = item.settings;
  return {
    id: String(item.id ?? ""),
    provider: typeof item.provider === "string" ? item.provider : "",
    email: typeof item.email === "string" ? item.email : "",
    status: typeof item.status === "string" ? item.status : "",
    lastSyncedAt: typeof item.last_synced_at === "string" ? item.last_synced_at : null,
    lastError: typeof item.last_error === "string" && item.last_error.trim() !== "" ? item.last_error : null,
    settings:
      typeof settings === "object" && settings !== null && !Array.isArray(settings)
        ? (settings as Record<string, unknown>)
        : {},
    ...(typeof item.has_signature === "boolean" ? { hasSignature: item.has_signature } : {}),
  };
}

export async function loadMailboxes(fresh: boolean, fallback: string): Promise<Outcome<MailboxList>> {
  try {
    const { status, reply } = await send(fresh ? "/api/mailboxes?fresh=1" : "/api/mailboxes");
    const body = reply as {
      mailboxes?: unknown;
      currentTeam?: unknown;
      teams?: unknown;
      canManageTeam?: unknown;
    } | null;
    if (
      status !== 200 ||
      !Array.isArray(body?.mailboxes) ||
      typeof body?.currentTeam !== "object" ||
      body.currentTeam === null
    ) {
      return failure(reply, fallback);
    }
    const team = body.currentTeam as { id?: unknown; name?: unknown; space_kind?: unknown };
    const teamId = typeof team.id === "string" ? team.id : "";
    const teams = Array.isArray(body.teams)
      ? (body.teams as Array<{ id?: unknown; name?: unknown }>).map((t) => ({
          id: String(t.id ?? ""),
          name: String(t.name ?? ""),
        }))
      : [{ id: teamId, name: typeof team.name === "string" ? team.name : "" }];
    return {
      ok: true,
      value: {
        rows: (body.mailboxes as Array<Record<string, unknown>>)
          .filter((m) => typeof m === "object" && m !== null)
          .map(rowOf),
        teamId,
        teams,
        canManage: body.canManageTeam === true,
        spaceKind: typeof team.space_kind === "string" ? team.space_kind : "team",
      },
    };
  } catch (error) {
    return thrown(error, fallback);
  }
}

export async function connectMailbox(body: Record<string, unknown>, fallback: string): Promise<Outcome<string | null>> {
  try {
    const { status, reply } = await send("/api/mailboxes/imap", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
    const answer = reply as { connected?: unknown; mailboxId?: unknown } | null;
    if (status !== 200 || answer?.connected !== true) return failure(reply, fallback);
    return { ok: true, value: typeof answer.mailboxId === "string" ? answer.mailboxId : null };
  } catch (error) {
    return thrown(error, fallback);
  }
}

async function succeeded(path: string, init: RequestInit, fallback: string): Promise<Outcome<null>> {
  try {
    const { status, reply } = await send(path, init);
    if (status !== 200 || (reply as { success?: unknown } | null)?.success !== true) return failure(reply, fallback);
    return { ok: true, value: null };
  } catch (error) {
    return thrown(error, fallback);
  }
}

export function removeMailbox(id: string, fallback: string): Promise<Outcome<null>> {
  return succeeded(`/api/mailboxes?mailboxId=${encodeURIComponent(id)}`, { method: "DELETE" }, fallback);
}

// The onboarding status, or null when it cannot be read (its failures are ignored).
export async function readOnboardingStatus(): Promise<unknown> {
  try {
    const { status, reply } = await send("/api/onboarding/status");
    return status === 200 ? reply : null;
  } catch {
    return null;
  }
}

export interface SavedPassword {
  id: string;
  senderDomain: string;
  filenameKeyword: string | null;
  mailboxId: string | null;
  mailboxEmail: string | null;
  hitCount: number;
  lastUsedAt: string | null;
  createdBy: string | null;
  createdAt: string;
  canDelete: boolean;
}

function textOrNull(value: unknown): string | null {
  return typeof value === "string" ? value : null;
}

export async function loadSavedPasswords(fallback: string): Promise<Outcome<SavedPassword[]>> {
  try {
    const { status, reply } = await send("/api/mailboxes/attachment-passwords");
    const list = (reply as { passwords?: unknown } | null)?.passwords;
    if (status !== 200 || !Array.isArray(list)) return failure(reply, fallback);
    return {
      ok: true,
      value: (list as Array<Record<string, unknown>>).map((p) => ({
        id: String(p.id ?? ""),
        senderDomain: String(p.senderDomain ?? ""),
        filenameKeyword: textOrNull(p.filenameKeyword),
        mailboxId: textOrNull(p.mailboxId),
        mailboxEmail: textOrNull(p.mailboxEmail),
        hitCount: typeof p.hitCount === "number" ? p.hitCount : 0,
        lastUsedAt: textOrNull(p.lastUsedAt),
        createdBy: textOrNull(p.createdBy),
        createdAt: String(p.createdAt ?? ""),
        canDelete: p.canDelete === true,
      })),
    };
  } catch (error) {
    return thrown(error, fallback);
  }
}

export function saveKeyword(id: string, keyword: string, fallback: string): Promise<Outcome<null>> {
  return succeeded(
    "/api/mailboxes/attachment-passwords",
    {
      method: "PATCH",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ id, filenameKeyword: keyword }),
    },
    fallback,
  );
}

export function deleteSavedPassword(id: string, fallback: string): Promise<Outcome<null>> {
  return succeeded(`/api/mailboxes/attachment-passwords?id=${encodeURIComponent(id)}`, { method: "DELETE" }, fallback);
}
