// Which mailbox sync health the inbox shows. Every list answer carries the health as it was when
// that answer was made ("checkedAt"), and the page's response cache may hand back an answer of a
// tab made minutes (or a restart) ago before its fresh one arrives: showing each answer's health
// as it came made the "sync failed" line come and go on every tab switch. The page keeps the
// freshest health it has seen, by its check time, and changes the line only while the pointer is
// not over the mail list, since the line coming or going moves every row below it.
import { useEffect, useState } from "react";

export interface SyncHealth {
  ok?: boolean;
  problems?: { email: string; reason: string }[];
  checkedAt?: string;
}

function checkedAt(health: SyncHealth | null | undefined): number {
  const at = typeof health?.checkedAt === "string" ? Date.parse(health.checkedAt) : Number.NaN;
  return Number.isNaN(at) ? Number.NEGATIVE_INFINITY : at;
}

// The fresher of the health known and the one an answer brought; an answer checked no later than
// the known health changes nothing.
export function fresher_health(known: SyncHealth | null, next: SyncHealth | null | undefined): SyncHealth | null {
  if (!next) return known;
  if (known === null) return next;
  return checkedAt(next) > checkedAt(known) ? next : known;
}

export function useShownHealth(answered: SyncHealth | null | undefined, pointerOverList: boolean): SyncHealth | null {
  const [latest, setLatest] = useState<SyncHealth | null>(null);
  const [shown, setShown] = useState<SyncHealth | null>(null);
  useEffect(() => setLatest((known) => fresher_health(known, answered)), [answered]);
  useEffect(() => {
    if (!pointerOverList) setShown(latest);
  }, [latest, pointerOverList]);
  return shown;
}
