// Model rate limits as the kit's jobs meet them: an `LlmRateLimited` carries how long to hold off;
// any error whose code is "AI_RATE_LIMITED" (what the host's AI workflow operations report) counts
// as one too.

export const LLM_BLOCK_SECONDS = 90;
export const BUSY_RETRY_SECONDS = 30;
export const LLM_BUSY_MESSAGE = "模型这次太忙，请稍后再试";

export class LlmRateLimited extends Error {
  readonly delaySeconds: number;

  constructor(delaySeconds: number = LLM_BLOCK_SECONDS) {
    super(LLM_BUSY_MESSAGE);
    this.name = "LlmRateLimited";
    this.delaySeconds = delaySeconds;
  }
}

function isNamed(error: unknown, name: string): error is Error & Record<string, unknown> {
  return error instanceof Error && error.name === name;
}

export function isLlmRateLimitError(error: unknown): boolean {
  if (isNamed(error, "LlmRateLimited")) return true;
  return typeof error === "object" && error !== null && (error as { code?: unknown }).code === "AI_RATE_LIMITED";
}

/** The `delaySeconds` of an `LlmRateLimited` when it is a finite number above 0, else 30. */
export function llmRetryDelaySeconds(error: unknown): number {
  if (isNamed(error, "LlmRateLimited")) {
    const delay = error.delaySeconds;
    if (typeof delay === "number" && Number.isFinite(delay) && delay > 0) return delay;
  }
  return BUSY_RETRY_SECONDS;
}
