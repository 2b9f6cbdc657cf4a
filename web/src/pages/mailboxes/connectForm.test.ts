import { describe, expect, it } from "vitest";
import {
  applyAddressChange,
  canSubmit,
  connectBody,
  connectFormFromRow,
  guessSmtpHost,
  mailboxState,
  newConnectForm,
  portValue,
} from "./connectForm";
import { addressDomain, providerPresets, recogniseProvider } from "./presets";

const typed = (email: string, previous = "", base = newConnectForm()) =>
  applyAddressChange({ ...base, email }, previous);

describe("provider presets", () => {
  it("maps every domain to exactly one preset and gives each supported one its hosts", () => {
    expect(providerPresets).toHaveLength(19);
    const seen = new Set<string>();
    for (const preset of providerPresets) {
      for (const domain of preset.domains) {
        expect(seen.has(domain), domain).toBe(false);
        seen.add(domain);
      }
      if (preset.kind !== "bridge") expect(preset.imapHost && preset.smtpHost, preset.id).toBeTruthy();
    }
  });

  it("reads addresses as the page's check does", () => {
    expect(addressDomain("  Ann@GMAIL.com ")).toBe("gmail.com");
    for (const bad of ["ann", "@gmail.com", "a b@gmail.com", "ann@gmail", "a@b@gmail.com", "ann@gm_ail.com"]) {
      expect(addressDomain(bad), bad).toBeNull();
    }
  });

  it("builds the netease hosts and link from the address's own domain", () => {
    const provider = recogniseProvider("li@126.com");
    expect(provider?.imapHost).toBe("imap.126.com");
    expect(provider?.smtpHost).toBe("smtp.126.com");
    expect(provider?.links.webmail).toBe("https://mail.126.com");
  });
});

describe("applying presets as the address changes", () => {
  it("fills both hosts and the provider's SMTP port and security", () => {
    const form = typed("me@icloud.com");
    expect(form).toMatchObject({
      host: "imap.mail.me.com",
      smtpHost: "smtp.mail.me.com",
      smtpPort: "587",
      smtpSecurity: "starttls",
      port: "993",
    });
  });

  it("replaces only the hosts that still hold the first provider's values", () => {
    const gmail = typed("me@gmail.com");
    const edited = { ...gmail, host: "imap.mine.example" };
    const qq = typed("me@qq.com", "me@gmail.com", edited);
    expect(qq.host).toBe("imap.mine.example");
    expect(qq.smtpHost).toBe("smtp.qq.com");
  });

  it("moves the SMTP port with the host only while it holds the defaults or the previous provider's", () => {
    const icloud = typed("me@icloud.com");
    expect(typed("me@gmail.com", "me@icloud.com", icloud)).toMatchObject({ smtpPort: "465", smtpSecurity: "tls" });
    const custom = { ...icloud, smtpPort: "2525" };
    expect(typed("me@gmail.com", "me@icloud.com", custom)).toMatchObject({
      smtpHost: "smtp.gmail.com",
      smtpPort: "2525",
    });
  });

  it("clears a preset's hosts when the address stops matching, and leaves unknown to unknown alone", () => {
    expect(typed("me@company.example", "me@gmail.com", typed("me@gmail.com"))).toMatchObject({
      host: "",
      smtpHost: "",
    });
    const manual = { ...newConnectForm(), host: "imap.x.example" };
    expect(typed("me@other.example", "me@x.example", manual)).toEqual({ ...manual, email: "me@other.example" });
  });

  it("guesses the SMTP host from an imap. host only for an empty SMTP host", () => {
    expect(guessSmtpHost({ ...newConnectForm(), host: "IMAP.corp.example" }).smtpHost).toBe("smtp.corp.example");
    expect(guessSmtpHost({ ...newConnectForm(), host: "mail.corp.example" }).smtpHost).toBe("");
    expect(
      guessSmtpHost({ ...newConnectForm(), host: "imap.corp.example", smtpHost: "out.corp.example" }).smtpHost,
    ).toBe("out.corp.example");
  });
});

describe("submitting", () => {
  const ready = { ...typed("me@gmail.com"), password: "secret" };

  it("needs a supported provider, an address, both hosts and a password or a reusable one", () => {
    expect(canSubmit(ready, false, false)).toBe(true);
    expect(canSubmit(ready, true, false)).toBe(false);
    expect(canSubmit({ ...typed("me@outlook.com"), password: "x" }, false, false)).toBe(false);
    expect(canSubmit({ ...typed("me@proton.me"), password: "x", host: "h", smtpHost: "s" }, false, false)).toBe(false);
    expect(canSubmit({ ...ready, smtpHost: " " }, false, false)).toBe(false);
    expect(canSubmit({ ...ready, password: "" }, false, false)).toBe(false);
    expect(canSubmit({ ...ready, password: "" }, false, true)).toBe(true);
    expect(canSubmit({ ...ready, email: "me@gmail" }, false, false)).toBe(false);
  });

  it("sends an empty port as 0 and letters as null", () => {
    expect(portValue("")).toBe(0);
    expect(portValue(" 993 ")).toBe(993);
    expect(portValue("abc")).toBeNull();
    const body = connectBody({ ...ready, port: "", smtpPort: "x" }, "team-1", "p-1");
    expect(body).toMatchObject({ port: 0, smtpPort: null, teamId: "team-1", progressId: "p-1", email: "me@gmail.com" });
  });

  it.each([
    ["connected", null, "healthy"],
    ["pending", null, "pending"],
    ["syncing", null, "syncing"],
    ["paused", null, "paused"],
    ["error", "IMAP 登录失败：NO [AUTHENTICATIONFAILED] Authentication failed.", "reauth"],
    ["error", "SMTP 535 5.7.8 bad credentials", "reauth"],
    ["error", "连不上 IMAP 服务器 imap.corvane.test:43211（连接 127.0.0.1:43211 失败：Connection refused）", "unreachable"],
    ["error", "解析 IMAP 服务器 imap.gone.example 失败", "unreachable"],
    ["error", "read timed out", "unreachable"],
    ["error", "本机没有这个邮箱的记录", "failing"],
    ["error", null, "reauth"],
  ])("names a mailbox in status %s with the error %s as %s", (status, lastError, state) => {
    expect(mailboxState({ status, lastError })).toBe(state);
  });

  it("opens a row's settings with its defaults", () => {
    const form = connectFormFromRow({
      id: "m",
      provider: "imap",
      email: "a@b.example",
      status: "connected",
      lastSyncedAt: null,
      lastError: null,
      settings: { host: "imap.b.example", port: 143, secure: false, smtpHost: "smtp.b.example" },
    });
    expect(form).toMatchObject({ port: "143", secure: false, smtpPort: "465", smtpSecurity: "tls", password: "" });
  });
});
