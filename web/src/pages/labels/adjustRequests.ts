// The requests of a catalogue adjustment: one chat turn and the publish of a plan. Plain
// functions over `request_json`, shared by every dialog that restructures the catalogue.
import { type CatalogAdjustOperation, order_plan_operations } from "./adjustPlan";
import { type JsonReply, replyError, request_json } from "./requestJson";

export interface ChatMessage {
  role: "user" | "assistant";
  content: string;
}

export interface PlanDraft {
  operations: CatalogAdjustOperation[];
}

export function request_label_adjust_turn(
  messages: ChatMessage[],
  draft: PlanDraft | null,
  focusEmailId?: string,
  suggestions?: unknown[],
): Promise<JsonReply> {
  return request_json("/api/email-labels/adjust", "POST", {
    messages,
    draft,
    ...(focusEmailId === undefined ? {} : { focusEmailId }),
    ...(suggestions === undefined ? {} : { suggestions }),
  });
}

// A turn's answer as the dialogs use it; null when a successful status came without a reply text
// (nothing the chat could show).
export interface AdjustTurn {
  reply: string;
  replies: string[];
  ready: boolean;
  operations: CatalogAdjustOperation[];
}

export function adjustTurnFrom(data: Record<string, unknown>): AdjustTurn | null {
  if (typeof data.reply !== "string") return null;
  const replies = Array.isArray(data.replies)
    ? data.replies.filter((r): r is string => typeof r === "string" && r !== "")
    : [];
  const operations = Array.isArray(data.operations)
    ? data.operations.filter(
        (op): op is CatalogAdjustOperation =>
          typeof op === "object" && op !== null && typeof op.id === "string" && typeof op.type === "string",
      )
    : [];
  return { reply: data.reply, replies, ready: data.ready === true, operations };
}

export interface PublishTexts {
  networkFailed: string;
  publishFailed: string;
}

export type PublishOutcome =
  | { ok: true; applied: number; createdKeys: Record<string, unknown>; labels?: string[] }
  | { ok: false; error: string; status: number };

// The one mail a plan is applied together with: its new labels and the user's words.
export interface PublishFocus {
  emailId: string;
  targetLabels: string[];
  instruction: string;
}

export async function publish_adjust_plan(
  baseline: unknown[],
  operations: CatalogAdjustOperation[],
  source = "ai_adjust",
  texts: PublishTexts,
  focus?: PublishFocus,
): Promise<PublishOutcome> {
  const reply = await request_json("/api/email-labels/adjust/apply", "POST", {
    operations: order_plan_operations(operations),
    targetLabels: focus?.targetLabels ?? [],
    baseline,
    source,
    ...(focus === undefined ? {} : { emailId: focus.emailId, instruction: focus.instruction }),
  });
  if (!reply.ok) {
    const error = reply.status === 0 ? texts.networkFailed : replyError(reply, texts.publishFailed);
    return { ok: false, error, status: reply.status };
  }
  const { applied, createdKeys } = reply.data;
  const keys =
    typeof createdKeys === "object" && createdKeys !== null && !Array.isArray(createdKeys)
      ? (createdKeys as Record<string, unknown>)
      : {};
  const labels = Array.isArray(reply.data.labels)
    ? reply.data.labels.filter((k): k is string => typeof k === "string")
    : undefined;
  return {
    ok: true,
    applied: typeof applied === "number" ? applied : operations.length,
    createdKeys: keys,
    ...(labels === undefined ? {} : { labels }),
  };
}
