import type { WorkItem } from "./workTypes";

// A work item of the page's form for tests: an open generic work, with the given keys over it.
export function work(over: Partial<WorkItem> = {}): WorkItem {
  return {
    id: "11111111-1111-4111-8111-111111111111",
    appId: null,
    appName: null,
    title: "回复供应商报价",
    nextStep: null,
    status: "todo",
    dueAt: null,
    fields: {},
    fieldChanges: [],
    highlight: [],
    suggestClose: false,
    suggestCloseReason: null,
    emailCount: 1,
    lastEmailAt: null,
    closedAt: null,
    closeNote: null,
    ownerId: null,
    ownerName: null,
    level: null,
    doneLabel: null,
    facts: [],
    summary: null,
    ...over,
  };
}
