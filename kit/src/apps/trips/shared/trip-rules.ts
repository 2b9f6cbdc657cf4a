// The trips app's rules: which mail is a flight (sender carrier and subject words only), how the
// AI's reading becomes the trip's fields, the matter key of one booking or flight, and how a trip
// and the next departures are shown. Pure; the page uses the same module.
import type { Lang, ScenePresentation, SceneExtraction, WorkFact } from "../../define";
import { type FieldSchema, isDateOnly } from "../../../lib/works/claim-rules";
import { senderDomain } from "../../bills/shared/bill-rules";
import { CARRIERS, type Carrier, type CarrierKind } from "./carriers";
import { type TripLabel, type TripStatus, tripsText } from "./i18n";

export const FLIGHT_KEYWORDS_ZH = ["航班", "机票", "电子客票", "电子行程单", "值机", "登机牌", "登机口", "改签", "航变"];
export const FLIGHT_KEYWORDS_EN = ["flight", "itinerary", "e-ticket", "eticket", "boarding", "check-in", "checkin"];
export const AIRLINE_EXTRA_ZH = ["起飞", "延误", "登机"];
export const AIRLINE_EXTRA_EN = ["delay", "departure", "gate change"];
export const HOTEL_OR_TRAIN = ["酒店", "民宿", "火车票", "高铁", "hotel", "train ticket"];
export const CANCELLED_KEYWORDS = ["航班取消", "航班已取消", "已取消您的航班", "flight cancelled", "flight canceled", "cancelled flight"];
export const CHECKIN_KEYWORDS = ["值机开放", "值机已开", "网上值机", "登机牌", "check-in is open", "checkin is open", "boarding pass"];
export const CHANGE_KEYWORDS = ["改签", "航变", "时间变更", "航班变更", "登机口变更", "延误", "schedule change", "gate change", "delayed"];

export const TRIP_FIELDS: FieldSchema = {
  mailType: "text",
  airline: "text",
  flightNumber: "text",
  date: "date",
  origin: "text",
  destination: "text",
  departureTime: "text",
  arrivalTime: "text",
  previousDepartureTime: "text",
  gate: "text",
  seat: "text",
  pnr: "text",
  status: "text",
};

// The fields a trip's row shows first.
export const TRIP_HIGHLIGHT: readonly string[] = ["flightNumber", "date", "departureTime", "gate", "status", "origin", "destination"];

export type TripKind = "itinerary" | "change" | "checkin" | "cancelled";
export type TripFields = Record<string, unknown>;

const MAIL_TYPES: readonly string[] = ["itinerary", "change", "checkin", "cancelled", "other"];
const STATUSES: readonly string[] = ["confirmed", "changed", "delayed", "cancelled", "checkin_open"];
const PLACE_MAX = 20;

export const CARRIER_ALIASES: Readonly<Record<string, string>> = Object.freeze(
  Object.fromEntries(
    CARRIERS.filter((c) => c.kind === "airline").flatMap((c) =>
      [c.id, c.id.toUpperCase(), c.zh, c.en, c.en.toLowerCase()].map((alias) => [alias, c.id]),
    ),
  ),
);

function containsAny(subject: unknown, words: readonly string[]): boolean {
  const text = typeof subject === "string" ? subject.toLowerCase() : "";
  return words.some((word) => text.includes(word.toLowerCase()));
}

export function carrierOfSender(address: unknown): Carrier | null {
  const domain = senderDomain(address);
  if (domain === null) return null;
  return CARRIERS.find((c) => c.domains.some((d) => domain === d || domain.endsWith(`.${d}`))) ?? null;
}

export function looksLikeTrip(subject: unknown, kind: CarrierKind): boolean {
  const flight = containsAny(subject, FLIGHT_KEYWORDS_ZH) || containsAny(subject, FLIGHT_KEYWORDS_EN);
  if (containsAny(subject, HOTEL_OR_TRAIN) && !flight) return false;
  if (flight) return true;
  return kind === "airline" && (containsAny(subject, AIRLINE_EXTRA_ZH) || containsAny(subject, AIRLINE_EXTRA_EN));
}

export function tripKindOfSubject(subject: unknown): TripKind {
  if (containsAny(subject, CANCELLED_KEYWORDS)) return "cancelled";
  if (containsAny(subject, CHECKIN_KEYWORDS)) return "checkin";
  if (containsAny(subject, CHANGE_KEYWORDS)) return "change";
  return "itinerary";
}

// ---- reading the AI's answer ------------------------------------------------------------------

export function readFlightNumber(value: unknown): string | null {
  if (typeof value !== "string" && typeof value !== "number") return null;
  const text = String(value).toUpperCase().replace(/[^A-Z0-9]/g, "");
  const match = /^([A-Z0-9]{2})(\d{1,4})$/.exec(text);
  if (match === null || /^\d{2}$/.test(match[1])) return null;
  return match[1] + match[2];
}

export function readPlace(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const text = Array.from(value.replace(/[\r\n]+/g, " ").trim()).slice(0, PLACE_MAX).join("");
  return text === "" || text.toLowerCase() === "null" ? null : text;
}

export function readClock(value: unknown): string | null {
  if (typeof value !== "string" && typeof value !== "number") return null;
  const match = /^(\d{1,2}):(\d{2})$/.exec(String(value).trim());
  if (match === null) return null;
  const hour = Number(match[1]);
  const minute = Number(match[2]);
  return hour <= 23 && minute <= 59 ? `${String(hour).padStart(2, "0")}:${match[2]}` : null;
}

export function readPnr(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const text = value.toUpperCase().replace(/[^A-Z0-9]/g, "");
  if (text.length < 5 || text.length > 8 || !/[A-Z]/.test(text) || readFlightNumber(text) !== null) return null;
  return text;
}

export function airlineIdOf(value: unknown): string | null {
  if (typeof value !== "string" || value.trim() === "") return null;
  const text = value.trim();
  const byId = CARRIERS.find((c) => c.id === text.toLowerCase() || c.id === text);
  if (byId !== undefined) return byId.id;
  const flight = readFlightNumber(text);
  if (flight !== null) {
    const prefix = flight.slice(0, 2).toLowerCase();
    const carrier = CARRIERS.find((c) => c.id === prefix);
    if (carrier !== undefined) return carrier.id;
  }
  return CARRIER_ALIASES[text] ?? CARRIER_ALIASES[text.toUpperCase()] ?? CARRIER_ALIASES[text.toLowerCase()] ?? null;
}

function statusFor(mailType: string, answered: unknown): TripStatus | null {
  if (mailType === "cancelled") return "cancelled";
  if (typeof answered === "string" && STATUSES.includes(answered)) return answered as TripStatus;
  if (mailType === "checkin") return "checkin_open";
  if (mailType === "change") return "changed";
  if (mailType === "itinerary") return "confirmed";
  return null;
}

export function tripExtraction(answer: unknown, context: { carrier: Carrier }): SceneExtraction {
  const raw = answer !== null && typeof answer === "object" && !Array.isArray(answer) ? (answer as Record<string, unknown>) : {};
  const mailType = typeof raw.mailType === "string" && MAIL_TYPES.includes(raw.mailType) ? raw.mailType : "other";
  const { carrier } = context;
  const fields: TripFields = {
    mailType,
    airline: carrier.kind === "airline" ? carrier.id : (airlineIdOf(raw.airline) ?? carrier.id),
    flightNumber: readFlightNumber(raw.flightNumber),
    date: isDateOnly(raw.date) ? raw.date : null,
    origin: readPlace(raw.origin),
    destination: readPlace(raw.destination),
    departureTime: readClock(raw.departureTime),
    arrivalTime: readClock(raw.arrivalTime),
    previousDepartureTime: readClock(raw.previousDepartureTime),
    gate: readPlace(raw.gate),
    seat: readPlace(raw.seat),
    pnr: readPnr(raw.pnr),
    status: statusFor(mailType, raw.status),
  };
  return { disposition: mailType === "other" ? "ignore" : "create", fields };
}

export function tripFallbackExtraction(input: { carrier: Carrier; kind: TripKind }): SceneExtraction {
  const fields: TripFields = Object.fromEntries(Object.keys(TRIP_FIELDS).map((name) => [name, null]));
  fields.mailType = input.kind;
  fields.airline = input.carrier.id;
  fields.status = statusFor(input.kind, undefined);
  return { disposition: "create", fields };
}

export function tripMatterKey(fields: TripFields): string | null {
  const pnr = readPnr(fields.pnr);
  if (pnr !== null) return `pnr:${pnr}`;
  const flight = readFlightNumber(fields.flightNumber);
  return flight !== null && isDateOnly(fields.date) ? `flight:${flight}:${fields.date}` : null;
}

// ---- showing a trip ---------------------------------------------------------------------------

export function airlineName(airline: unknown, lang: Lang): string {
  const known = CARRIERS.find((c) => c.id === airline);
  if (known !== undefined) return lang === "en" ? known.en : known.zh;
  return typeof airline === "string" && airline.trim() !== "" ? airline : tripsText(lang).airlineFallback;
}

function textOf(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

function routeOf(fields: TripFields): string | null {
  const from = textOf(fields.origin);
  const to = textOf(fields.destination);
  return from && to ? `${from}→${to}` : null;
}

function dayText(date: string, lang: Lang): string {
  const [, month, day] = date.split("-").map(Number);
  return tripsText(lang).day(month, day);
}

function weekday(date: string, lang: Lang): string {
  return tripsText(lang).weekdays[new Date(`${date}T12:00:00.000Z`).getUTCDay()];
}

function airlinePart(fields: TripFields, lang: Lang): string {
  const name = airlineName(fields.airline, lang);
  const flight = textOf(fields.flightNumber);
  return flight ? `${name} ${flight}` : name;
}

export function presentTrip(fields: TripFields, lang: Lang): ScenePresentation {
  const text = tripsText(lang);
  const date = isDateOnly(fields.date) ? fields.date : null;
  const flight = textOf(fields.flightNumber);
  const route = routeOf(fields);
  const head = flight ? `${airlineName(fields.airline, lang)} ${flight}` : text.head(airlineName(fields.airline, lang));
  const others = [date ? dayText(date, lang) : null, route].filter((part): part is string => part !== null);
  const title = others.length === 0 ? head : `${head} · ${others.join(" ")}`;

  const cancelled = fields.mailType === "cancelled" || fields.status === "cancelled";
  const departure = textOf(fields.departureTime);
  const nextStep = cancelled
    ? text.cancelled
    : departure
      ? text.depart(date ? weekday(date, lang) : "", departure, textOf(fields.previousDepartureTime)).replace(/^\s+/, "")
      : fields.mailType === "checkin" || fields.status === "checkin_open"
        ? text.checkin
        : date
          ? text.dateOnly(dayText(date, lang))
          : text.notRecognised;

  const facts: WorkFact[] = [];
  const fact = (field: TripLabel, value: string | null) => {
    if (value) facts.push({ field, label: text.labels[field], value });
  };
  if (tripMatterKey(fields) === null) fact("notice", text.tripNotRecognised);
  fact("airline", textOf(fields.airline) ? airlineName(fields.airline, lang) : null);
  fact("flightNumber", flight);
  fact("date", date ? dayText(date, lang) : null);
  for (const field of ["origin", "destination", "departureTime", "arrivalTime", "gate", "seat", "pnr"] as const) {
    fact(field, textOf(fields[field]));
  }
  const status = textOf(fields.status);
  fact("status", status && STATUSES.includes(status) ? text.statuses[status as TripStatus] : status);
  return {
    title,
    nextStep,
    dueDate: date,
    suggestClose: cancelled ? text.cancelledSuggestion : null,
    doneLabel: text.doneLabel,
    facts,
  };
}

export interface TripSummaryWork {
  fields: TripFields;
  dueDate: string | null;
  overdue: boolean;
}

function nextDay(date: string): string {
  const at = new Date(`${date}T12:00:00.000Z`);
  at.setUTCDate(at.getUTCDate() + 1);
  return at.toISOString().slice(0, 10);
}

export function summarizeTrips(works: readonly TripSummaryWork[], options: { lang: Lang; today: string }): string | null {
  const { lang, today } = options;
  const text = tripsText(lang);
  const upcoming = works
    .filter((work) => work.dueDate !== null && work.dueDate >= today)
    .sort((a, b) => (a.dueDate ?? "").localeCompare(b.dueDate ?? ""));
  if (upcoming.length === 0) return null;
  const tomorrow = nextDay(today);
  const items = upcoming.slice(0, 3).map((work) => {
    const date = work.dueDate!;
    const when = date === today ? text.today : date === tomorrow ? text.tomorrow : dayText(date, lang);
    const fields = work.fields ?? {};
    return [when, airlineName(fields.airline, lang), textOf(fields.flightNumber), routeOf(fields)].filter((p) => p).join(" ");
  });
  const listed = items.join(text.join) + (upcoming.length > 3 ? ` ${text.more}` : "");
  return text.upcoming(upcoming.length, listed);
}

export function tripReminderText(fields: TripFields, daysBefore: number, lang: Lang): string {
  return tripsText(lang).reminder(airlinePart(fields, lang), daysBefore);
}
