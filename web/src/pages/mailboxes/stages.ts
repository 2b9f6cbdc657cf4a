// The connect request's stage strip: which of "imap", "smtp", "save" is running, done, failed or
// pending, moved on only by progress events that carry this request's own id.

export const connectStages = ["imap", "smtp", "save"] as const;
export type ConnectStage = (typeof connectStages)[number];
export type StageState = "pending" | "running" | "done" | "failed";

export interface StageStrip {
  active: ConnectStage | null;
  failed: ConnectStage | null;
}

export const idleStrip: StageStrip = { active: null, failed: null };

function isStage(value: unknown): value is ConnectStage {
  return typeof value === "string" && (connectStages as readonly string[]).includes(value);
}

// The strip after one "corvane:mailbox-connect-progress" payload; another request's id, or no
// request at all, changes nothing.
export function onProgress(strip: StageStrip, progressId: string | null, payload: unknown): StageStrip {
  if (progressId === null || typeof payload !== "object" || payload === null) return strip;
  const { id, stage } = payload as { id?: unknown; stage?: unknown };
  if (id !== progressId || !isStage(stage)) return strip;
  return { active: stage, failed: null };
}

// A failed request marks the stage last announced; none when no stage came.
export function onFailure(strip: StageStrip): StageStrip {
  return { active: strip.active, failed: strip.active };
}

export function stageState(strip: StageStrip, stage: ConnectStage): StageState {
  if (strip.active === null) return "pending";
  const at = connectStages.indexOf(strip.active);
  const index = connectStages.indexOf(stage);
  if (index < at) return "done";
  if (index > at) return "pending";
  return strip.failed === stage ? "failed" : "running";
}
