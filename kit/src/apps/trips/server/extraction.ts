// Reading a trip: the trip-extraction workflow behind the host's extract operation reads the
// mail and its attachments; its answer is cleaned by the trip rules.
import type { SceneExtraction } from "../../define";
import { NO_DIRECT_MODEL } from "../../../lib/stonewick-ai-workflows";
import { extractionEmail, type SceneMail } from "../../scene-mail";
import type { Carrier } from "../shared/carriers";
import { tripExtraction } from "../shared/trip-rules";

export interface TripContext {
  ai: { extractTrip(input: unknown, options?: { mode?: string }): Promise<unknown> };
}

export async function extractTripFields(mail: SceneMail, context: TripContext, carrier: Carrier): Promise<SceneExtraction> {
  const answer = await context.ai.extractTrip(
    {
      email: extractionEmail(mail),
      attachments: mail.attachments ?? [],
      carrier: { id: carrier.id, name: carrier.zh, kind: carrier.kind },
    },
    { mode: "execute" },
  );
  if (answer === undefined || answer === null) throw new Error(NO_DIRECT_MODEL);
  return tripExtraction(answer, { carrier });
}
