// Mails the platform sends itself (assignment notices, mails from its own sending address) never
// become works.

import { orviaDbFetch } from "./orvia-db";

// The collaboration platform's fixed no-reply notice address: set at build time (the setting
// CORVANE_PLATFORM_NO_REPLY_ADDRESS the back end reads too); empty matches nothing.
declare const __PLATFORM_NO_REPLY_ADDRESS__: string | undefined;
export const PLATFORM_NO_REPLY_ADDRESS: string = (
  typeof __PLATFORM_NO_REPLY_ADDRESS__ === "string" ? __PLATFORM_NO_REPLY_ADDRESS__ : ""
)
  .trim()
  .toLowerCase();

export const SENDER_CACHE_MS = 60_000;
const ASSIGNMENT_MARKERS = ["新建工作流", "Assigned to you"];

let cachedSender: { address: string | null; at: number } | null = null;

export async function platformSenderAddress(): Promise<string | null> {
  if (cachedSender !== null && Date.now() - cachedSender.at < SENDER_CACHE_MS) return cachedSender.address;
  try {
    const rows = await orviaDbFetch<Array<{ from_email?: unknown }> | undefined>("platform_smtp_configurations", {
      query: { select: "from_email", "singleton_key.eq": "default", limit: 1 },
    });
    const raw = Array.isArray(rows) ? rows[0]?.from_email : undefined;
    const address = typeof raw === "string" && raw.trim() !== "" ? raw.trim() : null;
    cachedSender = { address, at: Date.now() };
    return address;
  } catch (error) {
    console.warn("[platform-notification] 读取平台发信地址失败", error instanceof Error ? error.message : String(error));
    return cachedSender?.address ?? null;
  }
}

function lowerAddress(value: unknown): string {
  return typeof value === "string" ? value.trim().toLowerCase() : "";
}

export function isPlatformNotificationSender(senderAddress: unknown, platformAddress: unknown): boolean {
  const platform = lowerAddress(platformAddress);
  return platform !== "" && lowerAddress(senderAddress) === platform;
}

export interface NoticeCandidate {
  flagged?: unknown;
  senderAddress?: unknown;
  subject?: unknown;
}

export function isForeignAssignmentNotice(email: NoticeCandidate): boolean {
  const subject = typeof email.subject === "string" ? email.subject : "";
  return (
    isPlatformNotificationSender(email.senderAddress, PLATFORM_NO_REPLY_ADDRESS) &&
    ASSIGNMENT_MARKERS.some((marker) => subject.includes(marker))
  );
}

export async function isPlatformNotification(email: NoticeCandidate): Promise<boolean> {
  if (email.flagged === true) return true;
  if (isForeignAssignmentNotice(email)) return true;
  return isPlatformNotificationSender(email.senderAddress, await platformSenderAddress());
}
