// Reading a trip: the trip-extraction workflow behind the host's extract operation reads the
// mail and its attachments; its answer is cleaned by the trip rules.
import type { SceneExtraction } from "../../define";
import { NO_DIRECT_MODEL } from "../../../lib/stonewick-ai-workflows";
import type { BillMail } from "../../bills/server/extraction";
import type { Carrier } from "../shared/carriers";
import { tripExtraction } from "../shared/trip-rules";

export interface TripContext {
  ai: { extractTrip(input: unknown, options?: { mode?: string }): Promise<unknown> };
}

export async function extractTripFields(mail: BillMail, context: TripContext, carrier: Carrier): Promise<SceneExtraction> {
  const answer = await context.ai.extractTrip(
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
      carrier: { id: carrier.id, name: carrier.zh, kind: carrier.kind },
    },
    { mode: "execute" },
  );
  if (answer === undefined || answer === null) throw new Error(NO_DIRECT_MODEL);
  return tripExtraction(answer, { carrier });
}
