// The shapes of the kit's apps: the catalogue record every app has, and the behaviour record of
// the life-scene plug-ins (the built-in bills and trips apps and the users' own scenes).

import type { FieldSchema, FieldValue } from "../lib/works/claim-rules";

export interface LocalText {
  zh: string;
  en: string;
}

export type Lang = "zh" | "en";
export type AppCategory = "life" | "business" | "automation" | "intelligence";

export interface AppManifest {
  id: string;
  name: LocalText;
  description: LocalText;
  category: AppCategory;
  icon: string;
  color: string;
  status: "available" | "coming";
  features: LocalText[];
  suitableFor: LocalText;
  spaces?: string[];
  entry?: string;
  routes?: string[];
  jobs?: Array<{ type: string; afterDisable: "finish" | "stop" }>;
  tables?: string[];
  api?: string[];
  requires?: Array<{ app: string; note: LocalText }>;
  disableNote?: LocalText;
}

export function defineApp(manifest: AppManifest): AppManifest {
  return manifest;
}

// A life app keeps its wording in one table per language.
export function defineAppText<T>(table: { zh: T; en: T }): (lang: Lang | string | undefined) => T {
  return (lang) => (lang === "en" ? table.en : table.zh);
}

// What the claim hands a plug-in's match: the sender and the subject, nothing else.
export interface SceneMailHeader {
  senderAddress: string;
  senderName: string;
  subject: string;
}

export interface SceneExtraction {
  disposition: "create" | "attach" | "ignore";
  fields: Record<string, unknown>;
}

export interface WorkFact {
  field: string;
  label: string;
  value: string;
}

export interface ScenePresentation {
  title: string;
  nextStep: string | null;
  dueDate: string | null;
  suggestClose: string | null;
  doneLabel: string | null;
  facts: WorkFact[];
}

export interface SceneSummaryWork {
  fields: Record<string, FieldValue>;
  dueDate: string | null;
  overdue: boolean;
}

export interface AppScene {
  claim: { match?: (mail: SceneMailHeader) => boolean; fallback?: boolean };
  fields: FieldSchema;
  extract(mail: unknown, context: unknown): Promise<SceneExtraction>;
  extractFallback?: (mail: unknown) => SceneExtraction | null;
  matterKey(fields: Record<string, FieldValue>): string | null;
  present(fields: Record<string, FieldValue>, lang: Lang): ScenePresentation;
  highlight: string[];
  reminders?: {
    daysBefore: number[];
    daysAfter?: number[];
    text(work: unknown, lang: Lang): string;
  };
  summary?: (works: SceneSummaryWork[], options: { lang: Lang; today: string }) => string | null;
}

export function defineScene(scene: AppScene): AppScene {
  return scene;
}

export interface SceneEntry {
  app: AppManifest;
  scene: AppScene;
}
