// The updater's status as the back end reports it (command `update_status`, event
// "corvane:update-status"), and the choices the banner, the required screen and the About row
// make from it. Pure functions, so each choice is tested as a table.

export interface UpdateStatus {
  current: string;
  configured: boolean;
  state: string;
  version: string | null;
  notes: string | null;
  downloaded: number;
  total: number | null;
  error: string | null;
  minVersion: string | null;
  required: boolean;
  sending: boolean;
  later: boolean;
}

// The download's percentage, rounded half up and at most 100; none without a total.
export function downloadPercent(status: UpdateStatus): number | null {
  if (!status.total) return null;
  return Math.min(100, Math.round((status.downloaded / status.total) * 100));
}

const unreachableSigns = ["release json", "error sending request", "connect", "timed out", "dns"];

// Whether an update error means the feed could not be reached (the updater's own texts for an
// unsuccessful feed status, a request that could not be sent, a refused connection, a time-out
// and an unresolved host).
export function looksUnreachable(error: string): boolean {
  const lower = error.toLowerCase();
  return unreachableSigns.some((sign) => lower.includes(sign));
}

export type OverlayChoice = "required" | "banner" | null;

// A required version covers the window whatever the state; else a ready package not put off
// shows the banner.
export function overlayChoice(status: UpdateStatus | null): OverlayChoice {
  if (!status) return null;
  if (status.required) return "required";
  if (status.state === "ready" && !status.later) return "banner";
  return null;
}

export type RequiredLine =
  | { kind: "notConfigured" }
  | { kind: "checking" }
  | { kind: "downloading"; version: string; percent: number | null }
  | { kind: "failed"; error: string }
  | { kind: "notFound" }
  | null;

// The required screen's status line.
export function requiredStatusLine(status: UpdateStatus): RequiredLine {
  if (!status.configured) return { kind: "notConfigured" };
  switch (status.state) {
    case "checking":
      return { kind: "checking" };
    case "downloading":
      return { kind: "downloading", version: status.version ?? "", percent: downloadPercent(status) };
    case "error":
      return { kind: "failed", error: status.error ?? "" };
    case "idle":
      return { kind: "notFound" };
    default:
      return null;
  }
}

export type UpdateAction = { kind: "install" } | { kind: "retry"; busy: boolean } | null;

// The button of the required screen and of the About row: install once ready, else a check
// (disabled while busy) when updating is configured, else none.
export function updateAction(status: UpdateStatus): UpdateAction {
  if (status.state === "ready") return { kind: "install" };
  if (!status.configured) return null;
  return { kind: "retry", busy: status.state === "checking" || status.state === "downloading" };
}

export type AboutHint =
  | { kind: "notConfigured" }
  | { kind: "checking" }
  | { kind: "downloading"; version: string; percent: number | null }
  | { kind: "ready"; version: string }
  | { kind: "upToDate" }
  | { kind: "updatesHint" };

// The hint under the About row's title; "up to date" only after the user asked for a check.
export function aboutHint(status: UpdateStatus, asked: boolean): AboutHint {
  if (!status.configured) return { kind: "notConfigured" };
  const version = status.version ?? "";
  if (status.state === "checking") return { kind: "checking" };
  if (status.state === "downloading") return { kind: "downloading", version, percent: downloadPercent(status) };
  if (status.state === "ready") return { kind: "ready", version };
  if (status.state === "idle" && asked) return { kind: "upToDate" };
  return { kind: "updatesHint" };
}

// The About row's error box: none unless the state is "error".
export function aboutError(status: UpdateStatus): { kind: "unreachable" } | { kind: "failed"; error: string } | null {
  if (status.state !== "error") return null;
  const error = status.error ?? "";
  return looksUnreachable(error) ? { kind: "unreachable" } : { kind: "failed", error };
}
