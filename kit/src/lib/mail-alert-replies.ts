// The message ids of a mail's thread headers (References, In-Reply-To), as the merge looks
// them up.

export const MAX_REFERENCE_IDS = 50;

function textOf(value: unknown): string {
  if (typeof value === "string") return value;
  if (value instanceof Uint8Array) {
    // The engine has no TextDecoder; percent-decoding reads the bytes as UTF-8.
    try {
      return decodeURIComponent(Array.from(value, (b) => "%" + b.toString(16).padStart(2, "0")).join(""));
    } catch {
      return "";
    }
  }
  return "";
}

export function parseReferenceIds(value: unknown): string[] {
  const text = textOf(value);
  let tokens = Array.from(text.matchAll(/<([^<>\s]+)>/g), (m) => m[1]);
  if (tokens.length === 0) tokens = text.split(/[\s,]+/);
  const ids: string[] = [];
  for (const token of tokens) {
    const id = token.trim().replace(/^<+/, "").replace(/>+$/, "").trim();
    if (id !== "" && !ids.includes(id)) ids.push(id);
  }
  return ids.slice(-MAX_REFERENCE_IDS);
}

export function normalizeMessageId(value: unknown): string | null {
  return parseReferenceIds(value)[0] ?? null;
}

// Gateways store ids either bare or in angle brackets; a lookup asks for both.
export function messageIdVariants(ids: readonly string[]): string[] {
  const out: string[] = [];
  for (const id of ids) {
    for (const variant of [id, `<${id}>`]) if (!out.includes(variant)) out.push(variant);
  }
  return out;
}
