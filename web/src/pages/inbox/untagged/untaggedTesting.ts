// Replies of the relabel and status routes as the tests of this folder hand them to the driver.
import type { JsonReply } from "../../labels/requestJson";

export const ok = (data: Record<string, unknown>): JsonReply => ({ ok: true, status: 200, data });

// One relabel page: every count 0 unless `more` says otherwise.
export const page = (processed: number, nextCursor: string | null, done: boolean, more: Record<string, unknown> = {}) =>
  ok({
    processed,
    updated: 0,
    unmatched: 0,
    queued: 0,
    analyzing: 0,
    skipped: 0,
    counts: {},
    waitIds: [],
    nextCursor,
    done,
    ...more,
  });
