// The forward's address chips: how typed text becomes chips and which chips are addresses.

const separatorRun = /[,;，；\s]+/u;
const endsWithSeparatorPattern = /[,;，；\s]$/u;
const separatorKeys = new Set([",", ";", "，", "；"]);

export function endsWithSeparator(text: string): boolean {
  return endsWithSeparatorPattern.test(text);
}

export function isSeparatorKey(key: string): boolean {
  return separatorKeys.has(key);
}

// The pieces of a typed text: split at runs of separators and white space, trimmed, empty ones
// dropped.
export function chipPieces(text: string): string[] {
  return text
    .split(separatorRun)
    .map((piece) => piece.trim())
    .filter((piece) => piece !== "");
}

// The chips after the pending text is turned into chips; a piece already there in any letter case
// is not added again.
export function addChips(chips: readonly string[], pending: string): string[] {
  const next = [...chips];
  for (const piece of chipPieces(pending)) {
    const lower = piece.toLowerCase();
    if (!next.some((chip) => chip.toLowerCase() === lower)) next.push(piece);
  }
  return next;
}

// One at sign; before it one or more characters that are neither white space nor an at sign;
// after it such characters with a dot that has at least one of them on each side.
export function isChipAddress(text: string): boolean {
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/u.test(text);
}
