// How the local gateway's rules read a rule's words back against a mail: one reading for the
// screening, the label classifier and the guidance example lines, so that what a person confirmed
// in a feedback chat or a label rule chat is what later mail is judged by.
//
// - Subjects: a rule's subject kind holds digit runs of three or more as "#" (the client keeps a
//   rule's subject that way), so a mail's subject is masked the same way before it is compared,
//   case folded: "Invoice #" is the kind of "Invoice 777".
// - Label descriptions: a description that names a sender domain ("来自 shop.example 的邮件",
//   "Mail from shop.example belongs here too") fits the mail from that domain or a subdomain of it;
//   one that quotes a subject kind (「Weekly digest #」, “...”, "...") fits a mail whose subject
//   holds that kind.

/** Every run of three or more ASCII digits as one "#"; shorter runs stay. */
export function maskDigitRuns(value: string): string {
  return value.replace(/[0-9]{3,}/gu, "#");
}

/** Whether the mail's subject holds the subject kind, digit runs masked on both sides. */
export function subjectHolds(subject: string, kind: string): boolean {
  const want = maskDigitRuns(kind).trim().toLowerCase();
  return want !== "" && maskDigitRuns(subject).toLowerCase().includes(want);
}

/** The sender domain of an address ("a@b.example", "Ann <a@b.example>"), lower-cased. */
export function domainOf(address: string): string {
  const at = address.lastIndexOf("@");
  if (at < 0) return "";
  return (/^[a-z0-9.-]+/iu.exec(address.slice(at + 1).trim())?.[0] ?? "").toLowerCase();
}

/** The host is the domain or one of its subdomains. */
export function domainMatches(host: string, domain: string): boolean {
  if (host === "" || domain === "") return false;
  return host === domain || host.endsWith(`.${domain}`);
}

const DOMAIN_IN_TEXT = /(?<![\p{L}\p{N}.@-])((?:[a-z0-9-]+\.)+[a-z]{2,})(?![\p{L}\p{N}.-])/giu;
const QUOTED = /[「“"『]([^」”"』\n]{2,80})[」”"』]/gu;

/** The sender domains a description names, lower-cased. */
export function namedDomains(description: string): string[] {
  return [...new Set([...description.matchAll(DOMAIN_IN_TEXT)].map((m) => m[1]!.toLowerCase()))];
}

/** The subject kinds a description quotes. */
export function quotedKinds(description: string): string[] {
  return [...new Set([...description.matchAll(QUOTED)].map((m) => m[1]!.trim()).filter((q) => q !== ""))];
}

/** What of the description the mail fits: the domain or the quoted subject kind, or undefined. */
export function descriptionFits(description: string, senderDomain: string, subject: string): string | undefined {
  const host = senderDomain.trim().toLowerCase();
  const domain = namedDomains(description).find((d) => domainMatches(host, d));
  if (domain !== undefined) return domain;
  return quotedKinds(description).find((kind) => subjectHolds(subject, kind));
}
