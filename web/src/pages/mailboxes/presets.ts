// Mail providers the connect dialog recognises from the typed address: the address domains of
// each, its public IMAP and SMTP hosts (SMTP on 465 with TLS unless the preset says otherwise)
// and the help pages its steps link to. The hosts come from each provider's own published
// settings, cited beside the entry; a wrong host breaks a real user's connect, so change one only
// with its source. The per-preset texts (summary, secret name, hint, steps) are in texts.ts.

export type PresetKind = "password" | "app_password" | "oauth" | "bridge";

export type PresetId =
  | "gmail"
  | "microsoft"
  | "yahoo"
  | "aol"
  | "icloud"
  | "zoho"
  | "fastmail"
  | "gmx"
  | "webde"
  | "mailcom"
  | "yandex"
  | "mailru"
  | "proton"
  | "qq"
  | "netease"
  | "sina"
  | "mobile139"
  | "sohu"
  | "aliyun";

export type SmtpSecurity = "tls" | "starttls" | "none";

export interface ProviderPreset {
  id: PresetId;
  kind: PresetKind;
  domains: string[];
  // "{domain}" stands for the address's own domain.
  imapHost?: string;
  smtpHost?: string;
  smtpPort?: string;
  smtpSecurity?: SmtpSecurity;
  links: Record<string, string>;
}

export const defaultSmtpPort = "465";
export const defaultSmtpSecurity: SmtpSecurity = "tls";

export const providerPresets: ProviderPreset[] = [
  {
    // https://support.google.com/mail/answer/7126229 (imap.gmail.com 993, smtp.gmail.com 465 SSL)
    id: "gmail",
    kind: "app_password",
    domains: ["gmail.com", "googlemail.com"],
    imapHost: "imap.gmail.com",
    smtpHost: "smtp.gmail.com",
    links: {
      twoStep: "https://myaccount.google.com/signinoptions/two-step-verification",
      appPassword: "https://myaccount.google.com/apppasswords",
    },
  },
  {
    // https://support.microsoft.com/office/d088b986-291d-42b8-9564-9c414e2aa040
    // (outlook.office365.com 993, smtp-mail.outlook.com 587 STARTTLS); sign-in needs OAuth.
    id: "microsoft",
    kind: "oauth",
    domains: ["outlook.com", "hotmail.com", "live.com", "msn.com"],
    imapHost: "outlook.office365.com",
    smtpHost: "smtp-mail.outlook.com",
    smtpPort: "587",
    smtpSecurity: "starttls",
    links: {},
  },
  {
    // https://help.yahoo.com/kb/SLN4075.html (imap.mail.yahoo.com 993, smtp.mail.yahoo.com 465)
    id: "yahoo",
    kind: "app_password",
    domains: ["yahoo.com", "ymail.com", "rocketmail.com"],
    imapHost: "imap.mail.yahoo.com",
    smtpHost: "smtp.mail.yahoo.com",
    links: {
      appPassword: "https://login.yahoo.com/account/security",
      help: "https://help.yahoo.com/kb/SLN15241.html",
    },
  },
  {
    // https://help.aol.com/articles/how-do-i-use-other-email-applications-to-send-and-receive-my-aol-mail
    // (imap.aol.com 993, smtp.aol.com 465)
    id: "aol",
    kind: "app_password",
    domains: ["aol.com"],
    imapHost: "imap.aol.com",
    smtpHost: "smtp.aol.com",
    links: { appPassword: "https://login.aol.com/account/security" },
  },
  {
    // https://support.apple.com/102525 (imap.mail.me.com 993, smtp.mail.me.com 587 STARTTLS)
    id: "icloud",
    kind: "app_password",
    domains: ["icloud.com", "me.com", "mac.com"],
    imapHost: "imap.mail.me.com",
    smtpHost: "smtp.mail.me.com",
    smtpPort: "587",
    smtpSecurity: "starttls",
    links: {
      appPassword: "https://account.apple.com/account/manage",
      help: "https://support.apple.com/102654",
    },
  },
  {
    // https://www.zoho.com/mail/help/imap-access.html (imap.zoho.com 993, smtp.zoho.com 465)
    id: "zoho",
    kind: "password",
    domains: ["zoho.com", "zohomail.com"],
    imapHost: "imap.zoho.com",
    smtpHost: "smtp.zoho.com",
    links: {
      imap: "https://www.zoho.com/mail/help/imap-access.html",
      appPassword: "https://accounts.zoho.com/home#security/app_password",
    },
  },
  {
    // https://www.fastmail.help/hc/en-us/articles/1500000278342 (imap.fastmail.com 993,
    // smtp.fastmail.com 465)
    id: "fastmail",
    kind: "app_password",
    domains: ["fastmail.com", "fastmail.fm"],
    imapHost: "imap.fastmail.com",
    smtpHost: "smtp.fastmail.com",
    links: { appPassword: "https://app.fastmail.com/settings/security/apps" },
  },
  {
    // https://hilfe.gmx.net/pop-imap/imap/imap-serverdaten.html (imap.gmx.net 993,
    // mail.gmx.net 587 STARTTLS)
    id: "gmx",
    kind: "password",
    domains: ["gmx.net", "gmx.de", "gmx.at", "gmx.ch"],
    imapHost: "imap.gmx.net",
    smtpHost: "mail.gmx.net",
    smtpPort: "587",
    smtpSecurity: "starttls",
    links: { webmail: "https://www.gmx.net" },
  },
  {
    // https://hilfe.web.de/pop-imap/imap/imap-serverdaten.html (imap.web.de 993, smtp.web.de 587
    // STARTTLS)
    id: "webde",
    kind: "password",
    domains: ["web.de"],
    imapHost: "imap.web.de",
    smtpHost: "smtp.web.de",
    smtpPort: "587",
    smtpSecurity: "starttls",
    links: { webmail: "https://web.de" },
  },
  {
    // https://support.mail.com/pop-imap/imap/server.html (imap.mail.com 993, smtp.mail.com 587
    // STARTTLS)
    id: "mailcom",
    kind: "password",
    domains: ["mail.com", "email.com", "usa.com"],
    imapHost: "imap.mail.com",
    smtpHost: "smtp.mail.com",
    smtpPort: "587",
    smtpSecurity: "starttls",
    links: { webmail: "https://www.mail.com" },
  },
  {
    // https://yandex.com/support/mail/mail-clients/others.html (imap.yandex.com 993,
    // smtp.yandex.com 465)
    id: "yandex",
    kind: "app_password",
    domains: ["yandex.com", "yandex.ru", "ya.ru"],
    imapHost: "imap.yandex.com",
    smtpHost: "smtp.yandex.com",
    links: { appPassword: "https://id.yandex.com/security/app-passwords" },
  },
  {
    // https://help.mail.ru/mail/mailer/popsmtp (imap.mail.ru 993, smtp.mail.ru 465)
    id: "mailru",
    kind: "app_password",
    domains: ["mail.ru", "inbox.ru", "list.ru", "bk.ru"],
    imapHost: "imap.mail.ru",
    smtpHost: "smtp.mail.ru",
    links: { appPassword: "https://account.mail.ru/user/2-step-auth/passwords" },
  },
  {
    // https://proton.me/support/protonmail-bridge-install: IMAP only through Proton Bridge.
    id: "proton",
    kind: "bridge",
    domains: ["proton.me", "protonmail.com", "pm.me"],
    links: {},
  },
  {
    // https://service.mail.qq.com/detail/0/427 (imap.qq.com 993, smtp.qq.com 465 SSL)
    id: "qq",
    kind: "app_password",
    domains: ["qq.com", "foxmail.com"],
    imapHost: "imap.qq.com",
    smtpHost: "smtp.qq.com",
    links: { webmail: "https://mail.qq.com" },
  },
  {
    // https://help.mail.163.com/faqDetail.do?code=d7a5dc8471cd0c0e8b4b8f4f8e49998b374173cfe9171305fa1ce630d7f67ac2
    // (imap.163.com / imap.126.com / imap.yeah.net 993, smtp.… 465): the hosts follow the domain.
    id: "netease",
    kind: "app_password",
    domains: ["163.com", "126.com", "yeah.net"],
    imapHost: "imap.{domain}",
    smtpHost: "smtp.{domain}",
    links: { webmail: "https://mail.{domain}", help: "https://help.mail.163.com" },
  },
  {
    // https://help.sina.com.cn/comquestiondetail/view/1566/ (imap.sina.com 993, smtp.sina.com 465)
    id: "sina",
    kind: "app_password",
    domains: ["sina.com"],
    imapHost: "imap.sina.com",
    smtpHost: "smtp.sina.com",
    links: { webmail: "https://mail.sina.com.cn" },
  },
  {
    // https://mail.10086.cn (help: imap.139.com 993, smtp.139.com 465)
    id: "mobile139",
    kind: "app_password",
    domains: ["139.com"],
    imapHost: "imap.139.com",
    smtpHost: "smtp.139.com",
    links: { webmail: "https://mail.10086.cn" },
  },
  {
    // https://mail.sohu.com (settings page: imap.sohu.com 993, smtp.sohu.com 465)
    id: "sohu",
    kind: "password",
    domains: ["sohu.com"],
    imapHost: "imap.sohu.com",
    smtpHost: "smtp.sohu.com",
    links: { webmail: "https://mail.sohu.com" },
  },
  {
    // https://mail.aliyun.com (help: imap.aliyun.com 993, smtp.aliyun.com 465)
    id: "aliyun",
    kind: "password",
    domains: ["aliyun.com"],
    imapHost: "imap.aliyun.com",
    smtpHost: "smtp.aliyun.com",
    links: { webmail: "https://mail.aliyun.com" },
  },
];

const byDomain = new Map<string, ProviderPreset>(
  providerPresets.flatMap((preset) => preset.domains.map((domain) => [domain, preset] as const)),
);

// A local part without blanks or "@", one "@", and a domain of letters, digits and hyphens in
// dot-separated labels with at least one dot; lower-cased and trimmed first. The domain, or null.
export function addressDomain(address: string): string | null {
  const text = address.trim().toLowerCase();
  const at = text.indexOf("@");
  if (at <= 0 || at !== text.lastIndexOf("@")) return null;
  const local = text.slice(0, at);
  const domain = text.slice(at + 1);
  if (/\s/.test(local)) return null;
  const labels = domain.split(".");
  if (labels.length < 2 || labels.some((label) => !/^[a-z0-9-]+$/.test(label))) return null;
  return domain;
}

export interface RecognisedProvider {
  preset: ProviderPreset;
  domain: string;
  imapHost: string;
  smtpHost: string;
  smtpPort: string;
  smtpSecurity: SmtpSecurity;
  links: Record<string, string>;
}

function fill(text: string, domain: string): string {
  return text.replaceAll("{domain}", domain);
}

// The preset of a typed address with its "{domain}" texts filled in, or null.
export function recogniseProvider(address: string): RecognisedProvider | null {
  const domain = addressDomain(address);
  const preset = domain === null ? undefined : byDomain.get(domain);
  if (domain === null || preset === undefined) return null;
  const links: Record<string, string> = {};
  for (const [name, url] of Object.entries(preset.links)) links[name] = fill(url, domain);
  return {
    preset,
    domain,
    imapHost: fill(preset.imapHost ?? "", domain),
    smtpHost: fill(preset.smtpHost ?? "", domain),
    smtpPort: preset.smtpPort ?? defaultSmtpPort,
    smtpSecurity: preset.smtpSecurity ?? defaultSmtpSecurity,
    links,
  };
}

export function isSupportedKind(kind: PresetKind): boolean {
  return kind === "password" || kind === "app_password";
}
