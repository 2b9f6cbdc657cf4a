// The works records as the page receives them from the local API (camelCase keys). Values come
// from the gateway through the back end, so every reader checks the type it relies on.

export interface WorkFact {
  field: string;
  label: string;
  value: string;
}

export interface WorkFieldChange {
  field?: unknown;
  from?: unknown;
  to?: unknown;
  emailId?: unknown;
  at?: unknown;
}

export type WorkStatus = "todo" | "done" | "dismissed";

export interface WorkItem {
  id: string;
  appId: string | null;
  appName: string | null;
  title: string;
  nextStep: string | null;
  status: WorkStatus | string;
  dueAt: string | null;
  overdue?: boolean;
  fields: Record<string, unknown>;
  fieldChanges: WorkFieldChange[];
  highlight: string[];
  suggestClose: boolean;
  suggestCloseReason: string | null;
  emailCount: number;
  lastEmailAt: string | null;
  createdAt?: string | null;
  updatedAt?: string | null;
  closedAt: string | null;
  closeNote: string | null;
  ownerId: string | null;
  ownerName: string | null;
  level: string | null;
  enforcement?: string | null;
  doneLabel: string | null;
  facts: WorkFact[];
  summary: string | null;
}

// One linked mail of the detail.
export interface WorkMail {
  id: string;
  subject: string | null;
  senderName: string | null;
  senderAddress: string | null;
  receivedAt: string | null;
  handlingState?: string | null;
}

export interface WorkAttachment {
  id: string;
  filename: string;
  contentType?: string | null;
  size: number | null;
  emailId: string;
  subject: string | null;
  receivedAt: string | null;
  passwordRequired: boolean;
  status?: string | null;
}

export interface WorkEvent {
  id: string;
  kind: string;
  detail: Record<string, unknown>;
  actorType?: string | null;
  actorId?: string | null;
  createdAt: string | null;
}

// The answer of `GET /api/works/<id>`.
export interface WorkDetailReply {
  work: WorkItem;
  emails: WorkMail[];
  attachments: WorkAttachment[];
  events: WorkEvent[];
}

// An entry of the summary's `apps` (per-app counts; `appId` null for works without an app).
export interface WorkSummaryApp {
  appId: string | null;
  appName: string | null;
  todo: number;
  overdue: number;
  dueSoon: number;
  upcoming: number;
  anytime: number;
}

// The answer of `GET /api/works/summary` as the page sees it (after the bridge completed it).
export interface WorksSummary {
  todo: number;
  overdue: number;
  dueSoon: number;
  upcoming: number;
  anytime: number;
  apps: WorkSummaryApp[];
  plugins: { appId: string; appName: string | null }[];
  triagingEmails: number;
  mailboxes: number;
  sceneSummaries: { appId: string; appName: string | null; text: string }[];
}
