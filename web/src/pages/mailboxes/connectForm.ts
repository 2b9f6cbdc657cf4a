// The connect dialog's form and its rules, free of React: the new and the row's form, presets
// applied as the address changes, the SMTP host guess, when the submit button is on, and the body
// of POST /api/mailboxes/imap.
import { defaultSmtpPort, defaultSmtpSecurity, isSupportedKind, recogniseProvider, type SmtpSecurity } from "./presets";

export interface ConnectForm {
  email: string;
  host: string;
  port: string;
  password: string;
  secure: boolean;
  smtpHost: string;
  smtpPort: string;
  smtpSecurity: SmtpSecurity;
}

export interface MailboxRow {
  id: string;
  provider: string;
  email: string;
  status: string;
  lastSyncedAt: string | null;
  /** The last sync's failure in the mail server's and the sync's own words; null after a good pass. */
  lastError: string | null;
  settings: Record<string, unknown>;
  hasSignature?: boolean;
}

export type MailboxState = "healthy" | "pending" | "syncing" | "paused" | "reauth" | "unreachable" | "failing";

// The failure words of a sync pass, lower-cased, by what the person must do: sign in again, or
// wait for (or fix the address of) a server that did not answer. Everything else is a failed sync.
const CREDENTIAL_WORDS = ["登录失败", "authentication", "auth failed", "login failed", "invalid credentials", "535", "unsafe login"];
const UNREACHABLE_WORDS = ["连不上", "refused", "unreachable", "network is down", "timed out", "timeout", "超时", "解析", "没有可用地址", "no such host", "name or service not known"];

/** What a mailbox row's state is, the cause of a failed sync included. */
export function mailboxState(row: Pick<MailboxRow, "status" | "lastError">): MailboxState {
  if (row.status === "connected" || row.status === "pending" || row.status === "syncing" || row.status === "paused") {
    return row.status === "connected" ? "healthy" : row.status;
  }
  const error = (row.lastError ?? "").toLowerCase();
  if (error === "" || CREDENTIAL_WORDS.some((w) => error.includes(w))) return "reauth";
  return UNREACHABLE_WORDS.some((w) => error.includes(w)) ? "unreachable" : "failing";
}

export function newConnectForm(): ConnectForm {
  return {
    email: "",
    host: "",
    port: "993",
    password: "",
    secure: true,
    smtpHost: "",
    smtpPort: defaultSmtpPort,
    smtpSecurity: defaultSmtpSecurity,
  };
}

function portText(value: unknown, fallback: string): string {
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  if (typeof value === "string" && value.trim() !== "") return value.trim();
  return fallback;
}

function securityOf(value: unknown): SmtpSecurity {
  return value === "starttls" || value === "none" ? value : "tls";
}

// The form of an existing row: its address and settings, an empty password.
export function connectFormFromRow(row: MailboxRow): ConnectForm {
  const s = row.settings;
  return {
    email: row.email,
    host: typeof s.host === "string" ? s.host : "",
    port: portText(s.port, "993"),
    password: "",
    secure: s.secure !== false,
    smtpHost: typeof s.smtpHost === "string" ? s.smtpHost : "",
    smtpPort: portText(s.smtpPort, defaultSmtpPort),
    smtpSecurity: securityOf(s.smtpSecurity),
  };
}

// The form after the address changed from `previous` to `form.email` (new mailboxes only): hosts
// that are empty or still hold the previous provider's values take the new provider's; the SMTP
// port and security follow the SMTP host when they still hold the defaults or the previous
// provider's. The IMAP port and the secure flag never change.
export function applyAddressChange(form: ConnectForm, previous: string): ConnectForm {
  const before = recogniseProvider(previous);
  const after = recogniseProvider(form.email);
  if (before === null && after === null) return form;
  const next = { ...form };
  if (next.host === "" || (before !== null && next.host === before.imapHost)) {
    next.host = after?.imapHost ?? "";
  }
  if (next.smtpHost === "" || (before !== null && next.smtpHost === before.smtpHost)) {
    next.smtpHost = after?.smtpHost ?? "";
    const priorPort = before?.smtpPort ?? defaultSmtpPort;
    const priorSecurity = before?.smtpSecurity ?? defaultSmtpSecurity;
    const untouched =
      (next.smtpPort === defaultSmtpPort && next.smtpSecurity === defaultSmtpSecurity) ||
      (next.smtpPort === priorPort && next.smtpSecurity === priorSecurity);
    if (untouched) {
      next.smtpPort = after?.smtpPort ?? defaultSmtpPort;
      next.smtpSecurity = after?.smtpSecurity ?? defaultSmtpSecurity;
    }
  }
  return next;
}

// When the IMAP host field is left: "imap.x" suggests "smtp.x" for an empty SMTP host.
export function guessSmtpHost(form: ConnectForm): ConnectForm {
  if (form.smtpHost !== "" || !/^imap\./i.test(form.host)) return form;
  return { ...form, smtpHost: `smtp.${form.host.slice(5)}` };
}

// The page's own address check: no blanks, one "@", a dot after it.
export function looksLikeAddress(address: string): boolean {
  const text = address.trim();
  const at = text.indexOf("@");
  return !/\s/.test(text) && at > 0 && at === text.lastIndexOf("@") && text.slice(at + 1).includes(".");
}

export function canSubmit(form: ConnectForm, running: boolean, passwordReusable: boolean): boolean {
  const provider = recogniseProvider(form.email);
  if (running) return false;
  if (provider !== null && !isSupportedKind(provider.preset.kind)) return false;
  if (!looksLikeAddress(form.email)) return false;
  if (form.host.trim() === "" || form.smtpHost.trim() === "") return false;
  return form.password !== "" || passwordReusable;
}

// An empty text is 0 (the back end then refuses the port); a text that is no number is null (the
// back end then takes its default port).
export function portValue(text: string): number | null {
  const trimmed = text.trim();
  if (trimmed === "") return 0;
  const value = Number(trimmed);
  return Number.isFinite(value) ? value : null;
}

export function newProgressId(): string {
  const random = globalThis.crypto as Crypto | undefined;
  if (random !== undefined && typeof random.randomUUID === "function") return random.randomUUID();
  return `${Date.now()}-${Math.random().toString(36).slice(2)}`;
}

export function connectBody(form: ConnectForm, teamId: string, progressId: string): Record<string, unknown> {
  return {
    email: form.email.trim(),
    host: form.host.trim(),
    port: portValue(form.port),
    password: form.password,
    secure: form.secure,
    smtpHost: form.smtpHost.trim(),
    smtpPort: portValue(form.smtpPort),
    smtpSecurity: form.smtpSecurity,
    teamId,
    progressId,
  };
}
