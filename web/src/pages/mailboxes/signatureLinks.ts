// What the link field accepts: a web address (made https), an e-mail address (mailto:) or a
// telephone number (tel: and its digits). None for anything else.
export function normaliseLink(typed: string): string | null {
  const text = typed.trim();
  if (text === "") return null;
  if (/^tel:/i.test(text) || /^\+?[\d\s()-]+$/.test(text)) {
    const number = text.replace(/^tel:/i, "").replace(/[\s()-]/g, "");
    return /^\+?\d{5,20}$/.test(number) ? `tel:${number}` : null;
  }
  if (/\s/.test(text)) return null;
  const hostWithDot = (rest: string) => /^[^/?#]*\.[^/?#]/.test(rest);
  if (/^https:\/\//i.test(text)) return hostWithDot(text.slice(8)) ? text : null;
  if (/^http:\/\//i.test(text)) return hostWithDot(text.slice(7)) ? `https://${text.slice(7)}` : null;
  if (/^mailto:/i.test(text)) return /^[^@]+@[^@]+\.[^@]+$/.test(text.slice(7)) ? text : null;
  const at = text.indexOf("@");
  if (at > 0 && !/[:/]/.test(text.slice(0, at))) {
    return /^[^@]+@[^@]+\.[^@]+$/.test(text) ? `mailto:${text}` : null;
  }
  if (/^[a-z][a-z0-9+.-]*:/i.test(text)) return null;
  const host = text.split(/[/?#]/, 1)[0]!;
  const labels = host.split(".");
  if (
    labels.length >= 2 &&
    labels.every((label) => /^[a-z0-9-]+$/i.test(label)) &&
    /^[a-z]{2,}$/i.test(labels[labels.length - 1]!)
  ) {
    return `https://${text}`;
  }
  return null;
}
