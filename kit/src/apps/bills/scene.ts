// The bills app's life scene: credit-card mail of the listed banks becomes one work per card and
// statement period, read by the bill workflow, with the rule-based reading when that fails for
// good.
import { billsApp } from "../catalog";
import { defineScene, type Lang, type SceneEntry } from "../define";
import type { SceneMail } from "../scene-mail";
import { extractBillFields, type BillContext } from "./server/extraction";
import {
  BILL_FIELDS,
  BILL_HIGHLIGHT,
  bankOfSender,
  billFallbackExtraction,
  billKindOfSubject,
  billMatterKey,
  billReminderText,
  looksLikeBill,
  presentBill,
  summarizeBills,
} from "./shared/bill-rules";

const IGNORE = { disposition: "ignore" as const, fields: {} };

export const billsScene = defineScene({
  claim: { match: (mail) => bankOfSender(mail.senderAddress) !== null && looksLikeBill(mail.subject) },
  fields: BILL_FIELDS,
  async extract(mail, context) {
    const read = mail as SceneMail;
    const bank = bankOfSender(read.senderAddress);
    if (bank === null) return IGNORE;
    return extractBillFields(read, context as BillContext, bank);
  },
  extractFallback(mail) {
    const read = mail as SceneMail;
    const bank = bankOfSender(read.senderAddress);
    if (bank === null) return IGNORE;
    return billFallbackExtraction({ bank: bank.id, kind: billKindOfSubject(read.subject), receivedAt: read.receivedAt });
  },
  matterKey: billMatterKey,
  present: presentBill,
  highlight: [...BILL_HIGHLIGHT],
  reminders: {
    daysBefore: [3, 1, 0],
    daysAfter: [1],
    text: (work, lang: Lang) => {
      const { fields, daysBefore } = (work ?? {}) as { fields?: Record<string, unknown>; daysBefore?: number };
      return billReminderText(fields ?? {}, daysBefore ?? 0, lang);
    },
  },
  summary: summarizeBills,
});

export const billsEntry: SceneEntry = { app: billsApp, scene: billsScene };
