// The labels the page wrote a moment ago. The response cache serves the catalogue listing from
// its labels group and may hand back an answer older than the last write; for a while after a
// write every listing is corrected by what the page itself wrote, so a saved name does not flip
// back, nor a deleted label return.
import type { ManagedLabel } from "./catalogue";

export const overrideWindowMs = 15_000;

interface Entry {
  label: ManagedLabel | null;
  at: number;
}

export class OverrideTable {
  private entries = new Map<string, Entry>();

  constructor(private readonly now: () => number = Date.now) {}

  // The label as written; null after a delete or a merge took it away.
  record(key: string, label: ManagedLabel | null): void {
    this.entries.delete(key);
    this.entries.set(key, { label, at: this.now() });
  }

  // The listing with each entry younger than the window laid over it by key (replaced, added or
  // removed); older entries are dropped.
  apply(labels: ManagedLabel[]): ManagedLabel[] {
    const now = this.now();
    for (const [key, entry] of this.entries) if (now - entry.at >= overrideWindowMs) this.entries.delete(key);
    if (this.entries.size === 0) return labels;
    const result: ManagedLabel[] = [];
    const seen = new Set<string>();
    for (const label of labels) {
      const entry = this.entries.get(label.key);
      seen.add(label.key);
      if (entry === undefined) result.push(label);
      else if (entry.label !== null) result.push(entry.label);
    }
    for (const [key, entry] of this.entries) if (!seen.has(key) && entry.label !== null) result.push(entry.label);
    return result;
  }
}
