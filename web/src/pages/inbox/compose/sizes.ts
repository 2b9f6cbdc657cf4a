// What the composers let through before anything is sent: the file limits of a reply and of a
// forward's extra files, the largest original a forward can carry, and the estimate of how big
// attachments get once they are encoded for mail (base64 in lines of 76 with CRLF).

export const mebibyte = 1024 * 1024;
export const replyMaxFiles = 10;
export const maxFileBytes = 10 * mebibyte;
export const replyMaxTotalBytes = 25 * mebibyte;
export const forwardMaxExtraFiles = 10;
export const forwardMaxOriginalBytes = 8 * mebibyte;
export const encodedLimitBytes = 25 * mebibyte;
export const noteMaxChars = 100_000;
export const instructionMaxChars = 500;

export function encodedEstimate(bytes: number): number {
  const base64 = 4 * Math.ceil(bytes / 3);
  return base64 + 2 * Math.ceil(base64 / 76);
}

// "0 KB" for nothing, megabytes with one decimal from 1 MiB up, else whole kilobytes (at least 1).
export function sizeText(bytes: number): string {
  if (bytes <= 0) return "0 KB";
  if (bytes >= mebibyte) return `${(bytes / mebibyte).toFixed(1)} MB`;
  return kilobyteText(bytes);
}

export function kilobyteText(bytes: number): string {
  return `${Math.max(1, Math.round(bytes / 1024))} KB`;
}

export type FileRefusal = "tooMany" | "tooLarge" | "totalTooLarge";

// A reply's addition is taken whole or refused whole: the first limit it breaks is the answer.
export function replyAdditionRefusal(
  chosen: readonly { size: number }[],
  added: readonly { size: number }[],
): FileRefusal | null {
  if (chosen.length + added.length > replyMaxFiles) return "tooMany";
  if (added.some((file) => file.size > maxFileBytes)) return "tooLarge";
  const total = [...chosen, ...added].reduce((sum, file) => sum + file.size, 0);
  return total > replyMaxTotalBytes ? "totalTooLarge" : null;
}

// A forward's extra files have no total of their own: the encoded estimate over everything
// included is checked before sending.
export function forwardAdditionRefusal(
  chosen: readonly { size: number }[],
  added: readonly { size: number }[],
): FileRefusal | null {
  if (chosen.length + added.length > forwardMaxExtraFiles) return "tooMany";
  return added.some((file) => file.size > maxFileBytes) ? "tooLarge" : null;
}
