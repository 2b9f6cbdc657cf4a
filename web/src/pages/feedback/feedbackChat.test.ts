import { describe, expect, it } from "vitest";
import {
  LatestRequest,
  canConfirm,
  canTry,
  characterDiff,
  confirmBody,
  introMessages,
  issueOf,
  keptRewrites,
  previewBody,
  proposalKey,
  readProposal,
  type ChatView,
  type FeedbackIntent,
  type HandlingProposal,
  type LabelProposal,
  type StoredTrial,
} from "./feedbackChat";
import { feedbackEn, feedbackZh } from "./texts";

const view: ChatView = {
  senderDomain: "shop.example",
  labels: [
    { key: "bill", name: "Bills" },
    { key: "news", name: "News" },
  ],
  labelKeys: ["bill"],
  labelsBefore: ["old"],
  rules: [],
};

const skip: HandlingProposal = {
  issue: "handling",
  handling: "skip",
  rule: "  Shop bills need no action ",
  scope: "domain",
  senderDomain: "shop.example",
  subjectHint: "",
  conflicts: [1],
  baseVersionId: null,
};

const label: LabelProposal = {
  issue: "label",
  labels: ["news", "bill"],
  rewrites: [
    { labelKey: "news", description: " Papers and invoices ", original: "Papers" },
    { labelKey: "elsewhere", description: "Not concerned", original: "" },
  ],
  noFit: false,
};

const trialOf = (key: string, tried: number): StoredTrial => ({
  key,
  result: { samples: [], conclusion: { tried, changed: 0, failed: 0, sentence: "" }, sameKind: { sentence: "" } },
});

describe("the feedback chat's logic", () => {
  it("opens with the question and the answer of each intent, in both languages", () => {
    const cases: Array<[FeedbackIntent, "zh" | "en", string, string]> = [
      [{ kind: "skip", title: "Pay the shop" }, "zh", "你把『Pay the shop』标成了不处理。以后这类邮件也不用处理吗？", "以后这类邮件都不用处理"],
      [{ kind: "skip", title: "Pay" }, "en", 'You skipped "Pay". Should emails like this need no action from now on?', "Emails like this need no action from now on"],
      [{ kind: "skip" }, "zh", "你把这封标成了无需处理。以后这类邮件也不用处理吗？", "以后这类邮件都不用处理"],
      [{ kind: "skip" }, "en", "You marked this email as no action needed. Should emails like this need no action from now on?", "Emails like this need no action from now on"],
      [{ kind: "handle" }, "zh", "你把这封改成了需要处理。以后这类邮件也要处理吗？", "以后这类邮件都要处理"],
      [{ kind: "handle" }, "en", "You marked this email as needing action. Should emails like this always need action?", "Emails like this always need action"],
      [{ kind: "label", from: ["A", "B"], to: ["C"] }, "zh", "你把这封从『A、B』改到了『C』。以后同类邮件也这样分吗？", "以后同类邮件也这样分"],
      [{ kind: "label", from: ["A"], to: ["C", "D"] }, "en", 'You moved this email from "A" to "C, D". File similar emails the same way?', "File similar emails the same way"],
      [{ kind: "label", from: [], to: ["C"] }, "zh", "你把这封分到了『C』。以后同类邮件也这样分吗？", "以后同类邮件也这样分"],
      [{ kind: "label", from: [], to: ["C"] }, "en", 'You filed this email under "C". File similar emails the same way?', "File similar emails the same way"],
    ];
    for (const [intent, lang, question, answer] of cases) {
      const [first, second] = introMessages(intent, lang === "en" ? feedbackEn : feedbackZh);
      expect(first).toEqual({ role: "assistant", content: question });
      expect(second).toEqual({ role: "user", content: answer });
      expect(issueOf(intent)).toBe(intent.kind === "label" ? "label" : "handling");
    }
  });

  it("keys a proposal by what decides its trial", () => {
    expect(proposalKey(skip)).toBe(JSON.stringify(["handling", "skip", "Shop bills need no action", "domain", [1]]));
    expect(proposalKey(label)).toBe(
      JSON.stringify(["label", ["bill", "news"], [["news", "Papers and invoices"], ["elsewhere", "Not concerned"]], false]),
    );
    // The order of labels and blanks around texts do not change the key; the subject hint does not count.
    expect(proposalKey({ ...label, labels: ["bill", "news"] })).toBe(proposalKey(label));
    expect(proposalKey({ ...skip, rule: "Shop bills need no action", subjectHint: "x" })).toBe(proposalKey(skip));
    expect(proposalKey({ ...skip, scope: "any" })).not.toBe(proposalKey(skip));
  });

  it("keeps the rewrites of labels the plan, the mail or its last edit concern", () => {
    expect(keptRewrites(label, view).map((r) => r.labelKey)).toEqual(["news"]);
    const before = { ...label, labels: [], rewrites: [{ labelKey: "old", description: "x", original: "" }] };
    expect(keptRewrites(before, view).map((r) => r.labelKey)).toEqual(["old"]);
  });

  it("tells when a plan can be tried and confirmed", () => {
    const key = proposalKey(skip);
    const cases: Array<[string, Parameters<typeof canConfirm>[0], boolean, boolean]> = [
      ["a current trial", { proposal: skip, view, trial: trialOf(key, 2), busy: false, trialing: false }, true, true],
      ["no trial yet", { proposal: skip, view, trial: null, busy: false, trialing: false }, true, false],
      ["a stale trial", { proposal: { ...skip, rule: "Other" }, view, trial: trialOf(key, 2), busy: false, trialing: false }, true, false],
      ["nothing tried", { proposal: skip, view, trial: trialOf(key, 0), busy: false, trialing: false }, true, false],
      ["busy", { proposal: skip, view, trial: trialOf(key, 2), busy: true, trialing: false }, true, false],
      ["trialing", { proposal: skip, view, trial: trialOf(key, 2), busy: false, trialing: true }, true, false],
      ["a blank rule", { proposal: { ...skip, rule: "  " }, view, trial: null, busy: false, trialing: false }, false, false],
      ["every label off", { proposal: { ...label, labels: [] }, view, trial: null, busy: false, trialing: false }, false, false],
      ["noFit", { proposal: { ...label, noFit: true }, view, trial: null, busy: false, trialing: false }, false, false],
      [
        "a rewrite saying nothing new",
        { proposal: { ...label, rewrites: [{ labelKey: "news", description: " Papers ", original: "Papers" }] }, view, trial: null, busy: false, trialing: false },
        false,
        false,
      ],
      ["a label plan tried", { proposal: label, view, trial: trialOf(proposalKey(label), 1), busy: false, trialing: false }, true, true],
    ];
    for (const [what, state, tryable, confirmable] of cases) {
      expect(canTry(state.proposal, state.view), what).toBe(tryable);
      expect(canConfirm(state), what).toBe(confirmable);
    }
    expect(canTry(skip, null)).toBe(false);
  });

  it("sends only the kept rewrites, and confirmLooser exactly for a skip rule", () => {
    expect(previewBody("m1", label, view).proposal).toEqual({ ...label, rewrites: [label.rewrites[0]] });
    expect(confirmBody("m1", label, view)).toEqual({ emailId: "m1", proposal: { ...label, rewrites: [label.rewrites[0]] }, confirmLooser: false });
    expect(confirmBody("m1", skip, view).confirmLooser).toBe(true);
    expect(confirmBody("m1", { ...skip, handling: "handle" }, view).confirmLooser).toBe(false);
    expect(previewBody("m1", skip, view)).toEqual({ emailId: "m1", proposal: skip });
  });

  it("diffs rules character by character, never splitting a surrogate pair", () => {
    const cases: Array<[string, string, string, Array<[string, string]>]> = [
      ["empty original", "", "New", [["added", "New"]]],
      ["equal texts", "Same", "Same", [["same", "Same"]]],
      ["insert only", "ac", "abc", [["same", "a"], ["added", "b"], ["same", "c"]]],
      ["delete only", "abc", "ac", [["same", "a"], ["removed", "b"], ["same", "c"]]],
      ["CJK", "账单与发票", "账单和发票", [["same", "账单"], ["removed", "与"], ["added", "和"], ["same", "发票"]]],
      ["emoji", "a😀b", "a😃b", [["same", "a"], ["removed", "😀"], ["added", "😃"], ["same", "b"]]],
      ["both empty", "", "", []],
    ];
    for (const [what, before, after, parts] of cases) {
      expect(characterDiff(before, after).map((p) => [p.kind, p.text]), what).toEqual(parts);
    }
  });

  it("counts an answer only while it is the latest and the dialog is open", () => {
    const requests = new LatestRequest();
    const first = requests.next();
    const second = requests.next();
    expect(requests.counts(first)).toBe(false);
    expect(requests.counts(second)).toBe(true);
    // A new proposal drops the trial still on its way.
    requests.drop();
    expect(requests.counts(second)).toBe(false);
    const third = requests.next();
    requests.close();
    expect(requests.counts(third)).toBe(false);
  });

  it("reads a proposal as the chat answers it, and nothing else", () => {
    expect(readProposal({ ...skip, conflicts: [1, "2"] })).toEqual({ ...skip, conflicts: [1] });
    expect(readProposal({ issue: "label", labels: ["a", 3], rewrites: [{ labelKey: "a" }], noFit: "true" })).toEqual({
      issue: "label",
      labels: ["a"],
      rewrites: [{ labelKey: "a", description: "", original: "" }],
      noFit: false,
    });
    for (const value of [null, "x", { issue: "handling", handling: "maybe" }, { issue: "other" }]) expect(readProposal(value)).toBeNull();
  });
});
