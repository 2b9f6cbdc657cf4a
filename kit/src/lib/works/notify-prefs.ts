// A member's work notification preferences as the kit reads them; writing them is the back end's.

export const WORK_NOTIFY_VIA = ["auto", "orvia", "feishu", "dingtalk", "wecom", "email"] as const;
export type WorkNotifyVia = (typeof WORK_NOTIFY_VIA)[number];

export interface WorkNotifyPrefs {
  inApp: boolean;
  notifyVia: WorkNotifyVia;
  remindHour: number;
}

export const DEFAULT_WORK_NOTIFY: Readonly<WorkNotifyPrefs> = Object.freeze({
  inApp: true,
  notifyVia: "auto",
  remindHour: 9,
});

export function isWorkNotifyVia(value: unknown): value is WorkNotifyVia {
  return typeof value === "string" && (WORK_NOTIFY_VIA as readonly string[]).includes(value);
}

export function isRemindHour(value: unknown): value is number {
  return typeof value === "number" && Number.isInteger(value) && value >= 0 && value <= 23;
}

export function normalizeWorkNotify(input: unknown): WorkNotifyPrefs {
  const row = input !== null && typeof input === "object" ? (input as Record<string, unknown>) : {};
  return {
    inApp: row.in_app !== false,
    notifyVia: isWorkNotifyVia(row.notify_via) ? row.notify_via : DEFAULT_WORK_NOTIFY.notifyVia,
    remindHour: isRemindHour(row.remind_hour) ? row.remind_hour : DEFAULT_WORK_NOTIFY.remindHour,
  };
}
