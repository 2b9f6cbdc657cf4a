// Reading a bill: the bill-extraction workflow behind the host's extract operation reads the
// mail and its attachments; its answer is cleaned by the bill rules.
import type { SceneExtraction } from "../../define";
import { NO_DIRECT_MODEL } from "../../../lib/stonewick-ai-workflows";
import { extractionEmail, type SceneMail } from "../../scene-mail";
import type { Bank } from "../shared/banks";
import { billExtraction } from "../shared/bill-rules";

export interface BillContext {
  ai: { extractBill(input: unknown, options?: { mode?: string }): Promise<unknown> };
}

export async function extractBillFields(mail: SceneMail, context: BillContext, bank: Bank): Promise<SceneExtraction> {
  const answer = await context.ai.extractBill(
    {
      email: extractionEmail(mail),
      attachments: mail.attachments ?? [],
      bank: { id: bank.id, name: bank.zh },
    },
    { mode: "execute" },
  );
  if (answer === undefined || answer === null) throw new Error(NO_DIRECT_MODEL);
  return billExtraction(answer, { bank: bank.id, receivedAt: mail.receivedAt });
}
