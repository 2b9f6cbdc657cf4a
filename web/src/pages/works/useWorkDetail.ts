import { useCallback, useEffect, useRef, useState } from "react";
import { page_json_request, replyError } from "../../bridge/jsonRequest";
import type { WorkAttachment, WorkDetailReply, WorkEvent, WorkItem, WorkMail } from "./workTypes";

export interface WorkDetailState {
  detail: WorkDetailReply | null;
  error: string | null;
  reload: () => void;
}

function listOf<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value.filter((entry) => entry !== null && typeof entry === "object") as T[]) : [];
}

export function readDetail(data: Record<string, unknown>): WorkDetailReply | null {
  const work = data.work;
  if (work === null || typeof work !== "object" || typeof (work as { id?: unknown }).id !== "string") return null;
  return {
    work: work as WorkItem,
    emails: listOf<WorkMail>(data.emails),
    attachments: listOf<WorkAttachment>(data.attachments),
    events: listOf<WorkEvent>(data.events),
  };
}

export function detailPath(workId: string): string {
  return `/api/works/${encodeURIComponent(workId)}`;
}

// The detail of the open work (`GET /api/works/<id>`): cleared and loaded again whenever the id or
// `version` changes, and when the page cache reports it refreshed this work's answer. A reply for
// a work that is no longer open, or overtaken by a newer request, is dropped. A refusal shows the
// reply's error text, else `fallback`; a request that got no reply shows `fallback`.
export function useWorkDetail(workId: string, version: number, fallback: string): WorkDetailState {
  const [detail, setDetail] = useState<WorkDetailReply | null>(null);
  const [error, setError] = useState<string | null>(null);
  const round = useRef(0);
  const fallbackRef = useRef(fallback);
  fallbackRef.current = fallback;

  const load = useCallback(
    (clear: boolean) => {
      const mine = ++round.current;
      if (clear) {
        setDetail(null);
        setError(null);
      }
      void page_json_request(detailPath(workId)).then((reply) => {
        if (round.current !== mine) return;
        const read = reply.ok ? readDetail(reply.data) : null;
        if (read === null) {
          // No reply at all (status 0) says nothing of its own: the fallback stands for it.
          setError(reply.status === 0 ? fallbackRef.current : replyError(reply, fallbackRef.current));
          return;
        }
        setError(null);
        setDetail(read);
      });
    },
    [workId],
  );

  // Opening a work starts from an empty detail; a newer version of the open one is fetched over
  // what is shown, so that an open menu or a note being written survives a refresh.
  const shownFor = useRef<string | null>(null);
  useEffect(() => {
    load(shownFor.current !== workId);
    shownFor.current = workId;
  }, [load, version]);

  useEffect(() => {
    const path = detailPath(workId);
    const refreshed = (event: Event) => {
      if ((event as CustomEvent<{ path?: unknown }>).detail?.path === path) load(false);
    };
    window.addEventListener("corvane:api-refreshed", refreshed);
    return () => window.removeEventListener("corvane:api-refreshed", refreshed);
  }, [workId, load]);

  useEffect(
    () => () => {
      // Whatever is still in flight belongs to a work no longer open.
      round.current++;
    },
    [workId],
  );

  const reload = useCallback(() => load(true), [load]);
  return { detail, error, reload };
}
