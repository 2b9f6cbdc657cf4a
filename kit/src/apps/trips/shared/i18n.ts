// The trips app's wording in both languages: field and status labels, days, titles, next steps,
// the close suggestion, the home summary and the reminder sentence. Pure; the page uses the same
// module.
import { defineAppText } from "../../define";

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

export type TripLabel =
  | "airline"
  | "flightNumber"
  | "date"
  | "origin"
  | "destination"
  | "departureTime"
  | "arrivalTime"
  | "gate"
  | "seat"
  | "pnr"
  | "status"
  | "notice";
export type TripStatus = "confirmed" | "changed" | "delayed" | "cancelled" | "checkin_open";

export interface TripsText {
  labels: Record<TripLabel, string>;
  statuses: Record<TripStatus, string>;
  weekdays: string[];
  airlineFallback: string;
  day(month: number, day: number): string;
  head(airline: string): string;
  depart(when: string, time: string, previous: string | null): string;
  dateOnly(day: string): string;
  checkin: string;
  cancelled: string;
  notRecognised: string;
  cancelledSuggestion: string;
  doneLabel: string;
  tripNotRecognised: string;
  upcoming(count: number, items: string): string;
  today: string;
  tomorrow: string;
  more: string;
  join: string;
  reminder(airline: string, daysBefore: number): string;
}

const zh: TripsText = {
  labels: {
    airline: "航司",
    flightNumber: "航班号",
    date: "出发日",
    origin: "出发地",
    destination: "到达地",
    departureTime: "起飞",
    arrivalTime: "到达",
    gate: "登机口",
    seat: "座位",
    pnr: "订座编码",
    status: "状态",
    notice: "提示",
  },
  statuses: { confirmed: "已确认", changed: "已变更", delayed: "延误", cancelled: "已取消", checkin_open: "值机已开放" },
  weekdays: ["周日", "周一", "周二", "周三", "周四", "周五", "周六"],
  airlineFallback: "航司",
  day: (m, d) => `${m} 月 ${d} 日`,
  head: (airline) => `${airline} 行程`,
  depart: (when, time, previous) => `${when} ${time} 起飞${previous ? `（原 ${previous}）` : ""}`,
  dateOnly: (day) => `${day}出发`,
  checkin: "值机已开放",
  cancelled: "航班已取消",
  notRecognised: "行程未识别，打开邮件查看",
  cancelledSuggestion: "航班已取消",
  doneLabel: "已出行",
  tripNotRecognised: "没认出是哪一趟行程，同一趟的邮件可能分成几项",
  upcoming: (count, items) => `即将出发 ${count} 趟（${items}）`,
  today: "今天",
  tomorrow: "明天",
  more: "等",
  join: "；",
  reminder: (airline, days) => `${airline} ${days === 0 ? "今天" : days === 1 ? "明天" : ` ${days} 天后`}出发，打开 CORVANE 查看`,
};

const en: TripsText = {
  labels: {
    airline: "Airline",
    flightNumber: "Flight",
    date: "Departure date",
    origin: "From",
    destination: "To",
    departureTime: "Departs",
    arrivalTime: "Arrives",
    gate: "Gate",
    seat: "Seat",
    pnr: "Booking ref",
    status: "Status",
    notice: "Note",
  },
  statuses: { confirmed: "Confirmed", changed: "Changed", delayed: "Delayed", cancelled: "Cancelled", checkin_open: "Check-in open" },
  weekdays: ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"],
  airlineFallback: "Airline",
  day: (m, d) => `${MONTHS[m - 1] ?? m} ${d}`,
  head: (airline) => `${airline} trip`,
  depart: (when, time, previous) => `${when} ${time} departure${previous ? ` (was ${previous})` : ""}`,
  dateOnly: (day) => `Departs ${day}`,
  checkin: "Check-in is open",
  cancelled: "Flight cancelled",
  notRecognised: "Trip not recognized; open the email to check",
  cancelledSuggestion: "Flight cancelled",
  doneLabel: "Flown",
  tripNotRecognised: "Couldn't tell which trip this is; mail for the same trip may show up as separate items",
  upcoming: (count, items) => `${count} upcoming trip${count === 1 ? "" : "s"} (${items})`,
  today: "today",
  tomorrow: "tomorrow",
  more: "more",
  join: "; ",
  reminder: (airline, days) =>
    `${airline} departs ${days === 0 ? "today" : days === 1 ? "tomorrow" : `in ${days} days`}. Open CORVANE to view.`,
};

export const tripsText = defineAppText({ zh, en });
