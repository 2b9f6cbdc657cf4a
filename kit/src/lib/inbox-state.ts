// The AI's action types and importance levels, as the screening writes them on a mail.

export const ACTION_TYPES = ["reply_required", "action_required", "fyi", "noise"] as const;
export type ActionType = (typeof ACTION_TYPES)[number];
export const NO_ACTION_TYPES: readonly ActionType[] = ["fyi", "noise"];
export const IMPORTANT_LEVELS: readonly string[] = ["urgent", "high"];

export function isActionType(value: unknown): value is ActionType {
  return typeof value === "string" && (ACTION_TYPES as readonly string[]).includes(value);
}

export function aiImportantButNoAction(input: { actionType?: unknown; importance?: unknown }): boolean {
  return (
    typeof input.actionType === "string" &&
    (NO_ACTION_TYPES as readonly string[]).includes(input.actionType) &&
    typeof input.importance === "string" &&
    IMPORTANT_LEVELS.includes(input.importance)
  );
}
