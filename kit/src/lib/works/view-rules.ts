// Pure rules for acting on a work and for showing one: what done, dismiss, confirm-close and
// reopen do to a work, which of its mails move along, and the texts, facts, overdue flag and
// summary line a work's scene presents. No gateway access.

import type { AppScene, Lang, WorkFact } from "../../apps/define";
import { serverTexts, type TextOf } from "../../i18n";
import { errorInit } from "../localized-error";
import { cutText, localDateOf, optionalLine, sanitizeSceneFields, sceneWorkTitle } from "./claim-rules";
import type { WorkStatus } from "./model";

export const CLOSE_NOTE_MAX = 500;
export const WORK_CLOSE_REASONS = { done: "随工作关闭：已完成", dismissed: "随工作关闭：不处理" } as const;
export const WORK_REOPEN_REASON = "随工作重新打开";
export const EMAIL_CHUNK = 100;
export const FACTS_MAX = 30;
export const FACT_TEXT_MAX = 200;
export const SUMMARY_TEXT_MAX = 300;
const NEXT_STEP_MAX = 500;

export type WorkAction = "done" | "dismiss" | "confirm_close" | "reopen";

export const WORK_ACTIONS: readonly WorkAction[] = ["done", "dismiss", "confirm_close", "reopen"];

/** A refused action or a missing or stale work, with its text in either language. */
export class WorkActionError extends Error {
  readonly status: 404 | 409;
  readonly text: (lang: Lang | string | undefined) => string;

  constructor(pick: TextOf, status: 404 | 409) {
    const init = errorInit(pick);
    super(init.message);
    this.name = "WorkActionError";
    this.status = status;
    this.text = (lang) => pick(serverTexts(lang));
  }
}

export type WorkActionPlan =
  | { kind: "unchanged" }
  | { kind: "conflict"; message: string; text: TextOf }
  | { kind: "change"; next: WorkStatus; note: string | null };

export interface PlannedWork {
  status: WorkStatus | string;
  suggest_close?: boolean | null;
  suggest_close_reason?: string | null;
}

const closedText: TextOf = (t) => t.works.closed;
const noSuggestionText: TextOf = (t) => t.works.noSuggestion;

function conflict(text: TextOf): WorkActionPlan {
  return { kind: "conflict", message: errorInit(text).message, text };
}

export function closeNote(note: unknown): string | null {
  if (typeof note !== "string") return null;
  const text = cutText(note.trim(), CLOSE_NOTE_MAX);
  return text === "" ? null : text;
}

function closeTo(work: PlannedWork, next: "done" | "dismissed", note: unknown): WorkActionPlan {
  if (work.status === next) return { kind: "unchanged" };
  if (work.status !== "todo") return conflict(closedText);
  return { kind: "change", next, note: closeNote(note) };
}

export function planWorkAction(work: PlannedWork, action: WorkAction | string, note?: unknown): WorkActionPlan {
  switch (action) {
    case "done":
      return closeTo(work, "done", note);
    case "dismiss":
      return closeTo(work, "dismissed", note);
    case "confirm_close":
      if (work.status === "todo" && work.suggest_close !== true) return conflict(noSuggestionText);
      return closeTo(work, "done", work.suggest_close_reason ?? null);
    case "reopen":
      return work.status === "todo" ? { kind: "unchanged" } : { kind: "change", next: "todo", note: null };
    default:
      throw new Error(`不认识的工作操作：${String(action)}`);
  }
}

export interface EmailSyncPlan {
  fromStates: string[];
  to: "done" | "no_action" | "open";
  reason: string;
  /** Reopening moves back only mails that carry one of these reasons. */
  reasons?: string[];
}

export function emailSyncPlan(next: WorkStatus): EmailSyncPlan {
  if (next === "done") return { fromStates: ["triaging", "open", "snoozed"], to: "done", reason: WORK_CLOSE_REASONS.done };
  if (next === "dismissed") {
    return { fromStates: ["triaging", "open", "snoozed"], to: "no_action", reason: WORK_CLOSE_REASONS.dismissed };
  }
  return {
    fromStates: ["done", "no_action"],
    to: "open",
    reason: WORK_REOPEN_REASON,
    reasons: [WORK_CLOSE_REASONS.done, WORK_CLOSE_REASONS.dismissed],
  };
}

function dueTime(value: unknown): number | null {
  if (typeof value !== "string" || value === "") return null;
  const at = Date.parse(value);
  return Number.isFinite(at) ? at : null;
}

export function isOverdue(work: { status?: unknown; due_at?: unknown }, now: number): boolean {
  if (work.status !== "todo") return false;
  const due = dueTime(work.due_at);
  return due !== null && due < now;
}

export function sanitizeFacts(raw: unknown): WorkFact[] {
  if (!Array.isArray(raw)) return [];
  const facts: WorkFact[] = [];
  for (const entry of raw) {
    if (facts.length >= FACTS_MAX) break;
    if (entry === null || typeof entry !== "object") continue;
    const { field, label, value } = entry as Record<string, unknown>;
    if (typeof field !== "string" || typeof label !== "string" || typeof value !== "string") continue;
    const row = {
      field: cutText(field.trim(), FACT_TEXT_MAX),
      label: cutText(label.trim(), FACT_TEXT_MAX),
      value: cutText(value.trim(), FACT_TEXT_MAX),
    };
    if (row.field === "" || row.label === "" || row.value === "") continue;
    facts.push(row);
  }
  return facts;
}

/** The stored work as the view reads it. */
export interface ViewedWork {
  id: string;
  app_id?: string | null;
  title?: string | null;
  next_step?: string | null;
  status: string;
  due_at?: string | null;
  fields?: unknown;
  field_changes?: unknown;
  suggest_close?: unknown;
  suggest_close_reason?: string | null;
  email_count?: number | null;
  last_email_at?: string | null;
  created_at?: string | null;
  updated_at?: string | null;
  closed_at?: string | null;
  close_note?: string | null;
}

export interface PresentedText {
  title: string;
  nextStep: string | null;
  doneLabel: string | null;
  facts: WorkFact[];
}

function storedText(work: ViewedWork): PresentedText {
  return { title: work.title ?? "", nextStep: work.next_step ?? null, doneLabel: null, facts: [] };
}

export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function presentText(work: ViewedWork, scene: AppScene | null | undefined, lang: Lang): PresentedText {
  if (!work.app_id || !scene) return storedText(work);
  try {
    const fields = sanitizeSceneFields(work.fields ?? {}, scene.fields);
    const shown = scene.present(fields, lang);
    return {
      title: sceneWorkTitle(shown?.title, work.title),
      nextStep: optionalLine(shown?.nextStep, NEXT_STEP_MAX),
      doneLabel: optionalLine(shown?.doneLabel),
      facts: sanitizeFacts(shown?.facts),
    };
  } catch {
    return storedText(work);
  }
}

export interface WorkView {
  id: string;
  status: string;
  dueAt: string | null;
  emailCount: number;
  lastEmailAt: string | null;
  createdAt: string | null;
  updatedAt: string | null;
  closedAt: string | null;
  closeNote: string | null;
  suggestCloseReason: string | null;
  appId: string | null;
  appName: string | null;
  title: string;
  nextStep: string | null;
  doneLabel: string | null;
  facts: WorkFact[];
  overdue: boolean;
  fields: Record<string, unknown>;
  fieldChanges: unknown[];
  highlight: string[];
  suggestClose: boolean;
  summary: null;
}

export interface ViewOptions {
  scene?: AppScene | null;
  appName?: string | null;
  lang: Lang;
  now: number;
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

export function toWorkView(work: ViewedWork, options: ViewOptions): WorkView {
  const appId = work.app_id || null;
  const scene = appId === null ? null : (options.scene ?? null);
  const text = presentText(work, scene, options.lang);
  return {
    id: work.id,
    status: work.status,
    dueAt: work.due_at ?? null,
    emailCount: work.email_count ?? 0,
    lastEmailAt: work.last_email_at ?? null,
    createdAt: work.created_at ?? null,
    updatedAt: work.updated_at ?? null,
    closedAt: work.closed_at ?? null,
    closeNote: work.close_note ?? null,
    suggestCloseReason: work.suggest_close_reason ?? null,
    appId,
    appName: appId === null ? null : (options.appName ?? appId),
    ...text,
    overdue: isOverdue(work, options.now),
    fields: isPlainObject(work.fields) ? work.fields : {},
    fieldChanges: Array.isArray(work.field_changes) ? work.field_changes : [],
    highlight: scene === null ? [] : [...(scene.highlight ?? [])],
    suggestClose: work.suggest_close === true,
    summary: null,
  };
}

export interface SummaryOptions {
  lang: Lang;
  now: number;
  timeZone: string;
}

export function sceneSummaryText(
  scene: AppScene,
  works: readonly Pick<ViewedWork, "fields" | "due_at">[],
  options: SummaryOptions,
): string | null {
  if (typeof scene.summary !== "function") return null;
  const today = localDateOf(options.now, options.timeZone);
  if (today === null) return null;
  const entries = works.map((work) => {
    const due = dueTime(work.due_at);
    return {
      fields: sanitizeSceneFields(work.fields ?? {}, scene.fields),
      dueDate: due === null ? null : localDateOf(due, options.timeZone),
      overdue: due !== null && due < options.now,
    };
  });
  try {
    return optionalLine(scene.summary(entries, { lang: options.lang, today }), SUMMARY_TEXT_MAX);
  } catch (error) {
    console.warn("[WORKS] 插件生成首页汇总出错，不显示", errorText(error));
    return null;
  }
}

