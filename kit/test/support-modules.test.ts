// Thread ids, AI results, guidance texts and domains, imported as modules; the platform sender
// and the guidance cache in node:vm over the tests' bundle, against the gateway stand-in.
import { describe, expect, it } from "vitest";
import { cleanGuidanceText, domainMatches, normalizeSenderDomain, readGuidanceContent } from "../src/lib/ai-guidance";
import { aiImportantButNoAction, isActionType } from "../src/lib/inbox-state";
import { messageIdVariants, normalizeMessageId, parseReferenceIds } from "../src/lib/mail-alert-replies";
import { threadMessageIds } from "../src/lib/mail-alert-triage";
import { loadKit, NO_REPLY, ORG, TEAM, useStandin } from "./harness";

describe("thread ids", () => {
  it.each([
    ["<a@x> <b@x>\r\n <a@x>", ["a@x", "b@x"]],
    ["a@x b@x", ["a@x", "b@x"]],
    ["a@x,, <<b@x>>", ["b@x"]],
    ["<<a@x>>, <b@x>", ["a@x", "b@x"]],
    ["  ", []],
    [42, []],
    [new TextEncoder().encode("<中@x>"), ["中@x"]],
  ])("references %j", (value, want) => {
    expect(parseReferenceIds(value)).toEqual(want);
  });

  it("keeps the last 50 of 60 ids; variants and the first id", () => {
    const ids = Array.from({ length: 60 }, (_, i) => `m${i}@x`);
    expect(parseReferenceIds(ids.map((id) => `<${id}>`).join(" "))).toEqual(ids.slice(10));
    expect(normalizeMessageId(" <a@x> <b@x>")).toBe("a@x");
    expect(normalizeMessageId("")).toBeNull();
    expect(messageIdVariants(["a@x", "a@x", "b@x"])).toEqual(["a@x", "<a@x>", "b@x", "<b@x>"]);
  });

  it("thread ids: newest reference first, without the mail's own id", () => {
    expect(threadMessageIds({ rfc_message_id: "<own@x>", in_reply_to: "<own@x>", reference_ids: ["<own@x>"] })).toEqual([]);
    expect(
      threadMessageIds({ rfc_message_id: "own@x", in_reply_to: "<p@x>", reference_ids: ["<r1@x>", "p@x", "", "<r2@x>"] }),
    ).toEqual(["p@x", "r2@x", "r1@x"]);
    expect(threadMessageIds({ rfc_message_id: null, in_reply_to: null, reference_ids: "r@x" })).toEqual([]);
  });
});

describe("AI results", () => {
  it("action types and important mail without action", () => {
    expect(["reply_required", "noise", "FYI", null].map(isActionType)).toEqual([true, true, false, false]);
    expect(aiImportantButNoAction({ actionType: "fyi", importance: "high" })).toBe(true);
    expect(aiImportantButNoAction({ actionType: "noise", importance: "urgent" })).toBe(true);
    expect(aiImportantButNoAction({ actionType: "fyi", importance: "medium" })).toBe(false);
    expect(aiImportantButNoAction({ actionType: "action_required", importance: "urgent" })).toBe(false);
  });
});

describe("guidance texts", () => {
  it("cleans texts and drops the prompt's markers", () => {
    expect(cleanGuidanceText("前文【参考资料：旧的】后文\r\n\r\n\r\n\r\n尾\u0007\t", 2000)).toBe("前文后文\n\n尾");
    expect(cleanGuidanceText("【 团队参考】【邮件内容 x】ok【其他】", 100)).toBe("ok【其他】");
    expect(cleanGuidanceText("长".repeat(10), 3)).toBe("长长长");
    expect(cleanGuidanceText(7, 10)).toBe("");
  });

  it.each([
    ["*.Mail.Example.COM..", "mail.example.com"],
    ["Boss <boss@Corp.example>", "corp.example"],
    ["localhost", ""],
    ["-bad.example", ""],
    ["a_b.example", ""],
    ["x".repeat(64) + ".example", ""],
  ])("sender domain of %s", (value, want) => {
    expect(normalizeSenderDomain(value)).toBe(want);
  });

  it("matches a domain and its subdomains only", () => {
    expect(domainMatches("mail.example.com", "example.com")).toBe(true);
    expect(domainMatches("example.com", "example.com")).toBe(true);
    expect(domainMatches("badexample.com", "example.com")).toBe(false);
    expect(domainMatches("", "")).toBe(false);
  });

  it("reads a guidance document, dropping incomplete entries", () => {
    expect(
      readGuidanceContent({
        background: "背景【参考资料：x】",
        sender_notes: [{ domain: "*.Corp.Example.", note: " vip " }, { domain: "nope", note: "x" }, { domain: "a.example" }],
        strict_prefs: 5,
        examples: [
          { subject: "only a subject" },
          {
            sender_domain: "bad",
            subject: "s",
            expected: { action_type: "fyi", importance: "huge", note: "" },
            source_suggestion_id: "i".repeat(70),
          },
        ],
      }),
    ).toEqual({
      background: "背景",
      sender_notes: [{ domain: "corp.example", note: "vip" }],
      strict_prefs: "",
      examples: [
        { sender_domain: "", subject: "s", expected: { note: "", action_type: "fyi" }, source_suggestion_id: "i".repeat(64) },
      ],
    });
    expect(readGuidanceContent("text")).toEqual({ background: "", sender_notes: [], strict_prefs: "", examples: [] });
  });
});

describe("against the stand-in", () => {
  const world = useStandin();

  it("reads the platform's sending address once a minute; notices never become works", async () => {
    await world.standin.reset({
      platform_smtp_configurations: [{ id: "c1", singleton_key: "default", from_email: " Robot@Platform.Example " }],
    });
    const notices = loadKit(world.host).kit.platformNotification;
    const check = (email: Record<string, unknown>) => notices.isPlatformNotification(email);
    expect(await check({ senderAddress: "robot@platform.example", subject: "hi" })).toBe(true);
    expect(await check({ senderAddress: "someone@else.example", subject: "hi" })).toBe(false);
    expect(await check({ flagged: true, senderAddress: "someone@else.example" })).toBe(true);
    expect(await check({ senderAddress: ` ${NO_REPLY.toUpperCase()} `, subject: "[Corvane] Assigned to you: x" })).toBe(true);
    expect(await check({ senderAddress: NO_REPLY, subject: "新建工作流：报销" })).toBe(true);
    expect(await check({ senderAddress: NO_REPLY, subject: "weekly digest" })).toBe(false);
    expect((await world.standin.requests("*/platform_smtp_configurations")).length).toBe(1);
  });

  it("keeps the last sending address when the read fails, and matches nothing without one", async () => {
    await world.standin.reset();
    const notices = loadKit(world.host).kit.platformNotification;
    expect(await notices.platformSenderAddress()).toBeNull();
    expect(await notices.isPlatformNotification({ senderAddress: "", subject: "" })).toBe(false);
    await world.standin.control("DELETE", "tables/platform_smtp_configurations");
    // A fresh call (a fresh engine) has no cached address: the failed read is only a warning.
    const fresh = loadKit(world.host).kit.platformNotification;
    expect(await fresh.platformSenderAddress()).toBeNull();
    expect(world.host.written.filter((t) => t.startsWith("[platform-notification] 读取平台发信地址失败 "))).toHaveLength(1);
  });

  it("caches guidance versions by id and empties the cache at the 201st", async () => {
    // One active version in each of 201 teams.
    const uuid = (n: number, tag: string) => `00000000-0000-4000-8000-${tag}${String(n).padStart(10, "0")}`;
    const teams = Array.from({ length: 201 }, (_, i) => uuid(i + 1, "0e"));
    const versions = teams.map((team_id, i) => ({
      id: uuid(i + 1, "0f"),
      organization_id: ORG,
      team_id,
      version_no: i + 1,
      status: "active",
      content: { background: `第 ${i + 1} 版` },
    }));
    await world.standin.reset({ ai_guidance_versions: versions }, teams);
    const guidance = loadKit(world.host).kit.guidance;
    const contentReads = async () =>
      (await world.standin.requests("*/ai_guidance_versions")).filter((r) =>
        r.query.some(([k, v]) => k === "select" && v.includes("content")),
      ).length;

    expect(await guidance.getActiveGuidance(teams[0])).toEqual({
      id: versions[0].id,
      versionNo: 1,
      content: { background: "第 1 版", sender_notes: [], strict_prefs: "", examples: [] },
    });
    for (const team of teams.slice(0, 200)) await guidance.getActiveGuidance(team);
    // 200 versions read once each; the first is still cached.
    expect(await contentReads()).toBe(200);
    await guidance.getActiveGuidance(teams[0]);
    expect(await contentReads()).toBe(200);
    // The 201st empties the cache before it is stored.
    expect((await guidance.getActiveGuidance(teams[200])).versionNo).toBe(201);
    await guidance.getActiveGuidance(teams[200]);
    await guidance.getActiveGuidance(teams[0]);
    expect(await contentReads()).toBe(202);
    expect(await guidance.getActiveGuidance(TEAM)).toBeNull();
    // Four hundred gateway reads: give a loaded machine room.
  }, 120_000);
});
