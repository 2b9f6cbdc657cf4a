// The trips app's life scene: flight mail of the listed airlines and travel agencies becomes one
// work per trip that always shows the latest state, read by the trip workflow, with the
// rule-based reading when that fails for good.
import { tripsApp } from "../catalog";
import { defineScene, type Lang, type SceneEntry } from "../define";
import type { SceneMail } from "../scene-mail";
import { extractTripFields, type TripContext } from "./server/extraction";
import {
  TRIP_FIELDS,
  TRIP_HIGHLIGHT,
  carrierOfSender,
  looksLikeTrip,
  presentTrip,
  summarizeTrips,
  tripFallbackExtraction,
  tripKindOfSubject,
  tripMatterKey,
  tripReminderText,
} from "./shared/trip-rules";

const IGNORE = { disposition: "ignore" as const, fields: {} };

export const tripsScene = defineScene({
  claim: {
    match: (mail) => {
      const carrier = carrierOfSender(mail.senderAddress);
      return carrier !== null && looksLikeTrip(mail.subject, carrier.kind);
    },
  },
  fields: TRIP_FIELDS,
  async extract(mail, context) {
    const read = mail as SceneMail;
    const carrier = carrierOfSender(read.senderAddress);
    if (carrier === null) return IGNORE;
    return extractTripFields(read, context as TripContext, carrier);
  },
  extractFallback(mail) {
    const read = mail as SceneMail;
    const carrier = carrierOfSender(read.senderAddress);
    if (carrier === null) return IGNORE;
    return tripFallbackExtraction({ carrier, kind: tripKindOfSubject(read.subject) });
  },
  matterKey: tripMatterKey,
  present: presentTrip,
  highlight: [...TRIP_HIGHLIGHT],
  reminders: {
    daysBefore: [1, 0],
    text: (work, lang: Lang) => {
      const { fields, daysBefore } = (work ?? {}) as { fields?: Record<string, unknown>; daysBefore?: number };
      return tripReminderText(fields ?? {}, daysBefore ?? 0, lang);
    },
  },
  summary: summarizeTrips,
});

export const tripsEntry: SceneEntry = { app: tripsApp, scene: tripsScene };
