// Reading a bill: the bill-extraction workflow behind the host's extract operation reads the
// mail and its attachments; its answer is cleaned by the bill rules.
import type { SceneExtraction } from "../../define";
import { NO_DIRECT_MODEL } from "../../../lib/stonewick-ai-workflows";
import type { Bank } from "../shared/banks";
import { billExtraction } from "../shared/bill-rules";

export interface BillMail {
  id: string;
  teamId?: string | null;
  subject?: string | null;
  senderName?: string | null;
  senderAddress?: string | null;
  receivedAt?: string | null;
  bodyText?: string | null;
  bodyPreview?: string | null;
  attachments?: unknown;
}

export interface BillContext {
  ai: { extractBill(input: unknown, options?: { mode?: string }): Promise<unknown> };
}

export async function extractBillFields(mail: BillMail, context: BillContext, bank: Bank): Promise<SceneExtraction> {
  const answer = await context.ai.extractBill(
    {
      email: {
        id: mail.id,
        team_id: mail.teamId ?? null,
        sender_name: mail.senderName ?? null,
        sender_address: mail.senderAddress ?? null,
        subject: mail.subject ?? null,
        received_at: mail.receivedAt ?? null,
        body_text: mail.bodyText ?? null,
        body_preview: mail.bodyPreview ?? null,
      },
      attachments: mail.attachments ?? [],
      bank: { id: bank.id, name: bank.zh },
    },
    { mode: "execute" },
  );
  if (answer === undefined || answer === null) throw new Error(NO_DIRECT_MODEL);
  return billExtraction(answer, { bank: bank.id, receivedAt: mail.receivedAt });
}
