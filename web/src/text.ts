// White space as Unicode defines it (the White_Space property), which is what the page trims
// user input and return paths with. JavaScript's own trim differs from it in two code points: it
// also removes U+FEFF and keeps U+0085.
const whiteSpace = "\\t-\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000";
const edges = new RegExp(`^[${whiteSpace}]+|[${whiteSpace}]+$`, "g");

export function trimWhiteSpace(text: string): string {
  return text.replace(edges, "");
}

// The half of a back-end text written as a pair "中文 | English" that the page's language reads;
// a text that is no pair is the same in both.
export function pairHalf(text: string, language: "zh" | "en"): string {
  const bar = text.indexOf(" | ");
  if (bar < 0) return text;
  return language === "en" ? text.slice(bar + 3) : text.slice(0, bar);
}

// Turns any thrown value into a text: the message of an error object, a text as it is, anything
// else as its JSON text or, failing that, its plain text form.
export function errorText(value: unknown): string {
  if (value instanceof Error) return value.message;
  if (typeof value === "string") return value;
  try {
    const json = JSON.stringify(value);
    if (json !== undefined) return json;
  } catch {
    // circular or otherwise not writable as JSON
  }
  return String(value);
}
