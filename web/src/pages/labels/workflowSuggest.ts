// The AI rule suggestions of the labels page: one entry per label with its short chat, the latest
// proposal and its estimate, kept as long as the page lives. The back end keeps no chat: every
// turn sends the label's whole conversation and the proposal as the page holds it. A proposal is
// created as a team auto-assign rule, the rules the labels page counts and the works engine applies.
import { useCallback, useRef, useState } from "react";
import { requestRaw } from "./requestJson";

export interface SuggestMessage {
  role: "user" | "assistant";
  content: string;
}

export interface SuggestCoverage {
  workflows: { id: string; name: string; via: "self" | "parent" }[];
  disabled: number;
}

// The proposal in the page form the route answers.
export interface WorkflowProposal {
  name: string;
  labelKeys: string[];
  assigneeProfileId: string;
  notifyVia: string;
  position: "first" | "last";
  reason: string;
  assigneeReason: string;
  priority: number;
  labelNames: string[];
  assigneeName: string;
}

export interface SuggestEstimate {
  days: number;
  in: number;
  lost: { name: string; count: number }[];
}

export interface SuggestEntry {
  coverage: SuggestCoverage | null;
  parentName: string | null;
  messages: SuggestMessage[];
  replies: string[];
  suggestion: WorkflowProposal | null;
  estimate: SuggestEstimate | null;
  busy: boolean;
  error: string;
  creating: boolean;
  created: { id: string; name: string } | null;
  createError: string;
}

export const initialEntry: SuggestEntry = {
  coverage: null,
  parentName: null,
  messages: [],
  replies: [],
  suggestion: null,
  estimate: null,
  busy: false,
  error: "",
  creating: false,
  created: null,
  createError: "",
};

export interface SuggestTexts {
  wfSuggestNetworkError: string;
  wfSuggestFailed: string;
  wfSuggestCreateFailed: string;
}

export interface SuggestStore {
  entries: Record<string, SuggestEntry>;
  // The first ask of a label, once per page visit.
  firstAsk: (key: string) => void;
  // One turn with the user's text; false when it failed (or could not start).
  send: (key: string, text: string) => Promise<boolean>;
  retry: (key: string) => void;
  regenerate: (key: string) => void;
  // True when the rule was created; `onCreated` runs after a success.
  create: (key: string, onCreated: () => void) => Promise<boolean>;
}

type Json = Record<string, unknown>;

function isObject(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function failure(status: number | null, body: Json | null, fallback: string, network: string): string {
  if (status === null) return network;
  const error = body?.error;
  return typeof error === "string" && error !== "" ? error : fallback;
}

export function useWorkflowSuggestStore(texts: SuggestTexts): SuggestStore {
  const [entries, setEntries] = useState<Record<string, SuggestEntry>>({});
  // Read and written synchronously, so that a second press in the same moment sees the first.
  const current = useRef<Record<string, SuggestEntry>>({});
  const asked = useRef(new Set<string>());
  const latestTexts = useRef(texts);
  latestTexts.current = texts;

  const put = useCallback((key: string, entry: SuggestEntry | null) => {
    const next = { ...current.current };
    if (entry === null) delete next[key];
    else next[key] = entry;
    current.current = next;
    setEntries(next);
  }, []);

  const ask = useCallback(
    async (key: string, from: SuggestEntry, text?: string, refresh = false): Promise<boolean> => {
      const messages = text === undefined ? from.messages : [...from.messages, { role: "user" as const, content: text }];
      if (text !== undefined) put(key, { ...from, messages, busy: true, error: "" });
      const body: Json = { labelKey: key, messages, draft: from.suggestion };
      if (refresh) body.refresh = true;
      const reply = await requestRaw("POST", "/api/mail-workflows/suggest", body);
      const t = latestTexts.current;
      if (reply === null || reply.status < 200 || reply.status >= 300 || reply.body === null) {
        put(key, { ...from, busy: false, error: failure(reply === null ? null : reply.status, reply?.body ?? null, t.wfSuggestFailed, t.wfSuggestNetworkError) });
        return false;
      }
      const answer = reply.body;
      const said = typeof answer.reply === "string" ? answer.reply : "";
      const proposal = isObject(answer.suggestion) ? (answer.suggestion as unknown as WorkflowProposal) : null;
      put(key, {
        ...from,
        coverage: isObject(answer.coverage) ? (answer.coverage as unknown as SuggestCoverage) : null,
        parentName: typeof answer.parentName === "string" ? answer.parentName : null,
        messages: said === "" ? messages : [...messages, { role: "assistant", content: said }],
        replies: Array.isArray(answer.replies) ? answer.replies.filter((r): r is string => typeof r === "string") : [],
        suggestion: proposal ?? from.suggestion,
        estimate: proposal !== null && isObject(answer.estimate) ? (answer.estimate as unknown as SuggestEstimate) : from.estimate,
        busy: false,
        error: "",
      });
      return true;
    },
    [put],
  );

  const firstAsk = useCallback(
    (key: string) => {
      if (asked.current.has(key)) return;
      asked.current.add(key);
      void ask(key, initialEntry);
    },
    [ask],
  );

  const send = useCallback(
    async (key: string, text: string) => {
      const entry = current.current[key];
      const trimmed = text.trim();
      if (entry === undefined || entry.busy || trimmed === "") return false;
      return ask(key, entry, trimmed);
    },
    [ask],
  );

  const restart = useCallback(
    (key: string, refresh: boolean) => {
      const entry = current.current[key];
      if (entry !== undefined && (entry.busy || entry.creating)) return;
      put(key, null);
      void ask(key, initialEntry, undefined, refresh);
    },
    [ask, put],
  );

  const create = useCallback(
    async (key: string, onCreated: () => void) => {
      const entry = current.current[key];
      if (entry === undefined || entry.suggestion === null || entry.busy || entry.creating || entry.created !== null) return false;
      const proposal = entry.suggestion;
      put(key, { ...entry, creating: true, createError: "" });
      const reply = await requestRaw("POST", "/api/team-assign-rules", {
        name: proposal.name,
        enabled: true,
        labelKeys: proposal.labelKeys,
        assigneeProfileId: proposal.assigneeProfileId,
        priority: proposal.priority,
      });
      const now = current.current[key] ?? entry;
      const rule = reply !== null && reply.status >= 200 && reply.status < 300 ? reply.body?.rule : undefined;
      if (isObject(rule)) {
        put(key, { ...now, creating: false, created: { id: String(rule.id ?? ""), name: String(rule.name ?? proposal.name) }, createError: "" });
        onCreated();
        return true;
      }
      const t = latestTexts.current;
      put(key, {
        ...now,
        creating: false,
        created: null,
        createError: failure(reply === null ? null : reply.status, reply?.body ?? null, t.wfSuggestCreateFailed, t.wfSuggestNetworkError),
      });
      return false;
    },
    [put],
  );

  return {
    entries,
    firstAsk,
    send,
    retry: useCallback((key: string) => restart(key, false), [restart]),
    regenerate: useCallback((key: string) => restart(key, true), [restart]),
    create,
  };
}
