import { createContext, useCallback, useContext, useEffect, useRef, useState } from "react";
import { type OnboardingProgress, progressOf } from "../pages/onboarding/progress";
import { trimWhiteSpace } from "../text";

// The desktop shell data (GET "/api/desktop/shell"): the signed-in user, the account's mail
// addresses, the spaces and the user's rights in the active one. Pages read what they need.
export interface ShellData {
  user: unknown;
  accountEmails?: unknown;
  [key: string]: unknown;
}

export type ShellLoad =
  | { state: "loading" }
  | { state: "ready"; shell: ShellData }
  | { state: "signedOut" }
  | { state: "failed"; error: string };

interface Answer {
  status: number;
  body: unknown;
}

async function read(path: string): Promise<Answer> {
  const response = await fetch(path);
  let body: unknown = null;
  try {
    body = await response.json();
  } catch {
    body = null;
  }
  return { status: response.status, body };
}

function isShell(answer: Answer): answer is { status: number; body: ShellData } {
  return answer.status === 200 && typeof answer.body === "object" && answer.body !== null;
}

// Loads the shell data: the local copy ("cached=1") and the gateway's answer side by side; the
// local copy shows the frame at once, the fresh answer replaces it. `reload` loads both again and
// keeps what is shown meanwhile. Without any shell data a 401 means signed out; any other failure
// shows its text.
export function useShellLoad(): [ShellLoad, () => void] {
  const [load, setLoad] = useState<ShellLoad>({ state: "loading" });
  const round = useRef(0);

  const reload = useCallback(() => {
    const mine = ++round.current;
    let shown = false;
    const current = () => round.current === mine;
    // The enabled apps have a gateway read of their own, whose answer the shell's next answers
    // also carry (the route keeps a copy); what the frame and the pages offer by app follows it
    // as soon as it is in. A failed read keeps what the shell said.
    const readExtras = () =>
      read("/api/desktop/shell/extras")
        .then((extras) => {
          const ids = (extras.body as { enabledAppIds?: unknown } | null)?.enabledAppIds;
          if (!current() || extras.status !== 200 || !Array.isArray(ids)) return;
          setLoad((before) =>
            before.state === "ready" ? { state: "ready", shell: { ...before.shell, enabledAppIds: ids } } : before,
          );
        })
        .catch(() => {});
    read("/api/desktop/shell?cached=1")
      .then((answer) => {
        if (current() && !shown && isShell(answer)) setLoad({ state: "ready", shell: answer.body });
      })
      .catch(() => {});
    read("/api/desktop/shell")
      .then((answer) => {
        if (!current()) return;
        if (isShell(answer)) {
          shown = true;
          setLoad({ state: "ready", shell: answer.body });
          readExtras();
          return;
        }
        setLoad((before) => {
          if (before.state === "ready") return before;
          if (answer.status === 401) return { state: "signedOut" };
          const error = (answer.body as { error?: unknown } | null)?.error;
          return {
            state: "failed",
            error: typeof error === "string" && error !== "" ? error : `HTTP ${answer.status}`,
          };
        });
      })
      .catch((failure: unknown) => {
        if (!current()) return;
        const error = failure instanceof Error ? failure.message : String(failure);
        setLoad((before) => (before.state === "ready" ? before : { state: "failed", error }));
      });
  }, []);

  useEffect(() => {
    reload();
    window.addEventListener("desktop:refresh", reload);
    return () => window.removeEventListener("desktop:refresh", reload);
  }, [reload]);

  return [load, reload];
}

export const ShellDataContext = createContext<ShellData | null>(null);

// The shell data inside the frame's content.
export function useShellData(): ShellData {
  const shell = useContext(ShellDataContext);
  if (!shell) throw new Error("useShellData outside the page frame");
  return shell;
}

// The name the account menu shows: the name saved in the profile dialog once there is one, else
// the user's name, else the account's first address, else the user's address, else `fallback`.
export function accountName(shell: ShellData, savedName: string | null, fallback: string): string {
  if (savedName !== null) return savedName;
  const user = (typeof shell.user === "object" && shell.user !== null ? shell.user : {}) as {
    name?: unknown;
    email?: unknown;
  };
  const name = typeof user.name === "string" ? trimWhiteSpace(user.name) : "";
  if (name !== "") return name;
  const first = Array.isArray(shell.accountEmails) ? shell.accountEmails[0] : undefined;
  if (typeof first === "string" && first !== "") return first;
  if (typeof user.email === "string" && user.email !== "") return user.email;
  return fallback;
}

// ---- typed readers of the shell state the pages rely on ----------------------------------------

function objectOf(value: unknown): Record<string, unknown> | null {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

function textOf(value: unknown): string | null {
  return typeof value === "string" && trimWhiteSpace(value) !== "" ? trimWhiteSpace(value) : null;
}

// The active space's kind: the shell's `spaceKind` when it gives one, else "personal" when the
// active space's entry in the space list is the personal space, else "team".
export function shellSpaceKind(shell: ShellData): string {
  const kind = textOf(shell.spaceKind) ?? textOf(objectOf(shell.activeSpace)?.spaceKind);
  if (kind !== null) return kind;
  const spaces = Array.isArray(shell.spaces) ? shell.spaces : [];
  const active = spaces.map(objectOf).find((entry) => entry !== null && entry.id === shell.activeTeamId);
  return active?.relationship === "personal" ? "personal" : "team";
}

export function isPersonalShell(shell: ShellData): boolean {
  return shellSpaceKind(shell) === "personal";
}

export function shellCanManageTeam(shell: ShellData): boolean {
  return shell.canManageTeam === true;
}

// The user may act in the active space: a personal space, or a writing role in the team.
export function shellCanActInSpace(shell: ShellData): boolean {
  return shell.canActInSpace === true;
}

export function shellCanManageTenant(shell: ShellData): boolean {
  return shell.canManageTenant === true;
}

// The account's owner, who alone sees billing.
export function shellCanManageBilling(shell: ShellData): boolean {
  return shell.canManageBilling === true;
}

// The signed-in user's own name, or null when the shell gives none.
export function shellUserName(shell: ShellData): string | null {
  return textOf(objectOf(shell.user)?.name);
}

// The account's enabled app ids; an empty list when the shell gives none.
export function shellEnabledAppIds(shell: ShellData): string[] {
  const ids = Array.isArray(shell.enabledAppIds) ? shell.enabledAppIds : [];
  return ids.filter((id): id is string => typeof id === "string" && id !== "");
}

// The onboarding progress the shell brought ("onboarding"), or null: a complete checklist, a
// team-less answer, or a shell served from the local copy.
export function shellOnboarding(shell: ShellData): OnboardingProgress | null {
  return progressOf(shell.onboarding);
}

export interface AccountOwner {
  name: string | null;
  email: string | null;
}

// The owner of the account, or null when the shell names none.
export function shellAccountOwner(shell: ShellData): AccountOwner | null {
  const owner = objectOf(shell.accountOwner);
  if (owner === null) return null;
  return { name: textOf(owner.name), email: textOf(owner.email) };
}

export interface SpaceEntry {
  id: string;
  // The name the shell gives; the personal space's is the back end's own word for it.
  name: string;
  // "personal", "created" or "joined".
  relationship: string;
  // The account's owner, for a team joined in another person's account, when the shell names one.
  ownerName: string | null;
}

// The spaces the user may enter, in the shell's order; entries without an id are skipped.
export function shellSpaces(shell: ShellData): SpaceEntry[] {
  const spaces = Array.isArray(shell.spaces) ? shell.spaces : [];
  return spaces.flatMap((value) => {
    const entry = objectOf(value);
    if (entry === null || typeof entry.id !== "string" || entry.id === "") return [];
    return [
      {
        id: entry.id,
        name: textOf(entry.name) ?? "",
        relationship: typeof entry.relationship === "string" ? entry.relationship : "",
        ownerName: textOf(entry.ownerName) ?? textOf(entry.ownerEmail),
      },
    ];
  });
}

// The personal space's entry, when the account has one.
export function shellPersonalSpace(shell: ShellData): SpaceEntry | undefined {
  return shellSpaces(shell).find((entry) => entry.relationship === "personal");
}
