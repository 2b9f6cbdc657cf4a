// The local gateway's rule-based answers of the label workflows (see local_ai.ts for the switch):
// - the onboarding catalogue suggestion ("tessaline-label-suggestion"): one group per kind of the
//   sample mails (bills, newsletters, questions), one per sender domain that sent two or more of
//   the rest, one for what is left, and one for each requirement the user typed;
// - the classification test ("tessaline-label-classify") and the relabelling
//   ("tessaline-label-relabel"): the labels of `matchLabels`, the category's own label first, then
//   each label whose name or one of whose example lines the mail holds;
// - the catalogue adjustment chat ("tessaline-label-catalog-adjust"): the user's last message read
//   as one of three plans, "merge A and B", "rename A to B" and "add B", else a question back;
// - the rule optimisation chat ("tessaline-label-rule-optimize"): the page's opening instruction
//   gets findings and one question; later turns draft the focus label's description with the
//   person's own words and the evidence's instructions added, the evidence mails' subjects as
//   examples.
// Every reason, note and reply says that the local stand-in's rules wrote it.

import { CATEGORIES, CJK, STANDIN_MARK, foundWord, judge, oneLine, registerRuleBased, text } from "./local_ai.js";
import { JsonObject, isObject } from "./util.js";
import { descriptionFits, domainOf } from "./label_rule_match.js";

export interface PromptLabel {
  key: string;
  name: string;
  description: string;
  examples: string[];
}

/** Example lines of a label: a text of lines (the catalogue's own form) or a list of texts. */
function exampleLines(value: unknown): string[] {
  const lines = typeof value === "string" ? value.split(/\r?\n/u) : Array.isArray(value) ? value.map(text) : [];
  return lines.map((l) => l.replace(/^\s*(?:[-*•]|\d+[.、)])\s*/u, "").trim()).filter((l) => [...l].length >= 2);
}

/** The enabled labels of a prompt's (or the catalogue's) label list. */
export function promptLabels(value: unknown): PromptLabel[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter(isObject)
    .filter((l) => l.enabled !== false && typeof l.key === "string" && l.key !== "" && typeof l.name === "string")
    .map((l) => ({
      key: l.key as string,
      name: (l.name as string).trim(),
      description: text(l.description),
      examples: exampleLines(l.examples),
    }));
}

export interface MatchedLabel {
  key: string;
  reason: string;
}

const MARK_SUFFIX = { zh: "（本地替身按规则判断）", en: " (local stand-in's rules)" };

/** The labels a mail fits, at most `max`: the category's own label, then names and examples. */
export function matchLabels(subject: string, body: string, labels: PromptLabel[], max = 3, domain = ""): MatchedLabel[] {
  const whole = `${subject}\n${body}`.toLowerCase();
  const judgement = judge(subject, body);
  const en = !judgement.chinese;
  const mark = en ? MARK_SUFFIX.en : MARK_SUFFIX.zh;
  const out: MatchedLabel[] = [];
  const category = CATEGORIES[judgement.kind];
  if (category !== undefined) {
    const names = [category.label, ...category.aliases].map((n) => n.toLowerCase());
    const own = labels.find((l) => names.includes(l.name.toLowerCase()));
    if (own !== undefined)
      out.push({
        key: own.key,
        reason: en ? `the mail says "${judgement.word}"${mark}` : `邮件里有「${judgement.word}」${mark}`,
      });
  }
  for (const label of labels) {
    if (out.length >= max) break;
    if (label.name === "" || out.some((m) => m.key === label.key)) continue;
    if (foundWord(whole, [label.name.toLowerCase()]) !== undefined) {
      out.push({ key: label.key, reason: en ? `the mail names "${label.name}"${mark}` : `邮件里有分类名「${label.name}」${mark}` });
      continue;
    }
    const example = label.examples.find((e) => whole.includes(e.toLowerCase()));
    if (example !== undefined) {
      out.push({ key: label.key, reason: en ? `like the example "${example}"${mark}` : `像例子「${example}」${mark}` });
      continue;
    }
    const rule = descriptionFits(label.description, domain, subject);
    if (rule !== undefined)
      out.push({ key: label.key, reason: en ? `its rule names "${rule}"${mark}` : `分类规则写到「${rule}」${mark}` });
  }
  return out;
}

// ---- the classification test and the relabelling ------------------------------------------------

export function classifyAnswer(input: JsonObject): JsonObject {
  const subject = text(input.subject);
  const body = text(input.body);
  const labels = matchLabels(subject, body, promptLabels(input.labels));
  const en = !CJK.test(`${subject}${body}`);
  const note =
    labels.length > 0
      ? en
        ? STANDIN_MARK.en
        : STANDIN_MARK.zh
      : en
        ? `No label's name or example occurs in the mail (${STANDIN_MARK.en})`
        : `邮件里没有哪个分类的名称或例子（${STANDIN_MARK.zh}）`;
  return { labels: labels.map((l) => ({ key: l.key, reason: l.reason })), note };
}

function mailText(email: JsonObject): { subject: string; body: string } {
  return {
    subject: text(email.subject),
    body: [email.sender_name, email.ai_summary, email.body_preview, email.body_text].map(text).join("\n"),
  };
}

/**
 * The words of a label's description a mail must hold to be given the label: runs of letters and
 * digits of four or more characters, or of CJK characters of two or more.
 */
export function descriptionWords(description: string): string[] {
  const words = description.toLowerCase().replace(/[与和及的或]/gu, " ").match(/[\p{Script=Han}]{2,}|[\p{L}\p{N}]{4,}/gu) ?? [];
  return [...new Set(words)];
}

export function relabelAnswer(input: JsonObject): JsonObject {
  const labels = promptLabels(input.labels);
  const emails = Array.isArray(input.emails) ? input.emails : [];
  return {
    results: emails.map((e, i) => {
      const { subject, body } = mailText(isObject(e) ? e : {});
      const domain = domainOf(text(isObject(e) ? e.sender_address : ""));
      const keys = matchLabels(subject, body, labels, 3, domain).map((m) => m.key);
      // A label whose description (the one sent, a replaced one included) the mail speaks of.
      const whole = `${subject}\n${body}`.toLowerCase();
      for (const label of labels) {
        if (keys.length >= 3) break;
        if (!keys.includes(label.key) && descriptionWords(label.description).some((w) => whole.includes(w))) keys.push(label.key);
      }
      return { n: i + 1, labels: keys };
    }),
  };
}

// ---- the onboarding catalogue suggestion ---------------------------------------------------------

interface Group {
  name: { zh: string; en: string };
  description: { zh: string; en: string };
  color: string;
  subjects: string[];
  recommended: boolean;
}

const KIND_GROUPS: Record<string, Omit<Group, "subjects">> = {
  bill: {
    name: { zh: "账单", en: "Bills" },
    description: { zh: "账单、发票与缴费通知", en: "Bills, invoices and payment notices" },
    color: "amber",
    recommended: true,
  },
  newsletter: {
    name: { zh: "订阅", en: "Newsletters" },
    description: { zh: "带退订链接的订阅通讯与推广", en: "Newsletters and promotions with an unsubscribe link" },
    color: "sky",
    recommended: true,
  },
  question: {
    name: { zh: "待回复", en: "To answer" },
    description: { zh: "向你提问、等你回复的邮件", en: "Mail that asks you something and waits for your answer" },
    color: "rose",
    recommended: true,
  },
};

/** "mail.northwind.example" → "Northwind": the name part of a domain, capitalised. */
function domainName(domain: string): string {
  const parts = domain.split(".").filter((p) => p !== "" && !["mail", "www", "email", "news", "noreply"].includes(p));
  const name = parts.length >= 2 ? parts[parts.length - 2]! : (parts[0] ?? domain);
  return name.charAt(0).toUpperCase() + name.slice(1);
}

/** The requirement's parts: quoted names, else its clauses, each cut to a label's length. */
function requirementNames(requirements: string): string[] {
  const quoted = [...requirements.matchAll(/[「“"『]([^」”"』]{1,20})[」”"』]/gu)].map((m) => m[1]!.trim());
  const parts = quoted.length > 0 ? quoted : requirements.split(/[，,；;。.\n]/u);
  return parts
    .map((p) => p.replace(/^(?:把|将|请|帮我|需要|想要|要|add|a|an|the)\s*/iu, "").trim())
    .filter((p) => p !== "")
    .map((p) => [...p].slice(0, 12).join(""))
    .slice(0, 3);
}

export function labelSuggestionAnswer(input: JsonObject): JsonObject {
  const mails = (Array.isArray(input.sample_emails) ? input.sample_emails : []).filter(isObject);
  const requirements = text(input.requirements).trim();
  const en = input.language === "en";
  const groups = new Map<string, Group>();
  const rest: JsonObject[] = [];
  for (const mail of mails) {
    const { subject, body } = mailText(mail);
    const kind = judge(subject, body).kind;
    const own = KIND_GROUPS[kind];
    if (own === undefined) {
      rest.push(mail);
      continue;
    }
    const group = groups.get(kind) ?? { ...own, subjects: [] };
    group.subjects.push(subject);
    groups.set(kind, group);
  }
  const byDomain = new Map<string, string[]>();
  for (const mail of rest) {
    const domain = domainOf(text(mail.sender_address));
    byDomain.set(domain, [...(byDomain.get(domain) ?? []), text(mail.subject)]);
  }
  const left: string[] = [];
  for (const [domain, subjects] of byDomain) {
    if (domain === "" || subjects.length < 2) {
      left.push(...subjects);
      continue;
    }
    const name = domainName(domain);
    groups.set(`domain:${domain}`, {
      name: { zh: `${name} 来信`, en: `From ${name}` },
      description: { zh: `来自 ${domain} 的邮件`, en: `Mail from ${domain}` },
      color: "indigo",
      subjects,
      recommended: subjects.length >= 3,
    });
  }
  if (left.length > 0)
    groups.set("rest", {
      name: { zh: "通知", en: "Notices" },
      description: { zh: "其他知会类邮件", en: "Other mail to read" },
      color: "slate",
      subjects: left,
      recommended: false,
    });
  for (const name of requirementNames(requirements))
    groups.set(`asked:${name}`, {
      name: { zh: name, en: name },
      description: { zh: `按你的要求：${requirements}`, en: `As you asked: ${requirements}` },
      color: "violet",
      subjects: [],
      recommended: true,
    });
  const note = en ? STANDIN_MARK.en : STANDIN_MARK.zh;
  return {
    groups: [...groups.values()].map((g) => ({
      name: en ? g.name.en : g.name.zh,
      description: en ? g.description.en : g.description.zh,
      color: g.color,
      count: g.subjects.length,
      examples: g.subjects.slice(0, 3).map((s) => oneLine(s, 60)),
      recommended: g.recommended,
      note,
      children: [],
    })),
  };
}

// ---- the catalogue adjustment chat ---------------------------------------------------------------

const MERGE_WORDS = ["合并", "并入", "merge", "combine"];
const RENAME_WORDS = ["改名", "重命名", "改成", "改为", "rename"];
const ADD_WORDS = ["新增", "添加", "增加", "新建", "加一个", "add", "create"];
const CONFIRM_WORDS = ["确认", "可以", "好的", "就这样", "ok", "yes", "confirm"];

function lastUserMessage(messages: unknown): string {
  const list = Array.isArray(messages) ? messages : [];
  const said = [...list].reverse().find((m) => isObject(m) && m.role === "user");
  return isObject(said) ? text(said.content).trim() : "";
}

/** The catalogue labels the message names, in the order it names them. */
function namedLabels(message: string, labels: PromptLabel[]): PromptLabel[] {
  const lower = message.toLowerCase();
  return labels
    .map((l) => ({ label: l, at: l.name === "" ? -1 : lower.indexOf(l.name.toLowerCase()) }))
    .filter((f) => f.at >= 0)
    .sort((a, b) => a.at - b.at)
    .map((f) => f.label);
}

/** The new name the message gives: a quoted name, else the words after `after`. */
function newName(message: string, after: RegExp, known: PromptLabel[]): string {
  const quoted = [...message.matchAll(/[「“"『]([^」”"』]{1,20})[」”"』]/gu)]
    .map((m) => m[1]!.trim())
    .filter((q) => !known.some((l) => l.name.toLowerCase() === q.toLowerCase()));
  if (quoted.length > 0) return quoted[quoted.length - 1]!;
  const found = after.exec(message);
  if (found === null) return "";
  return found[1]!
    .split(/[，,。.；;！!？?\n]/u)[0]!
    .replace(/(?:的)?(?:分类|标签|类别)$/u, "")
    .replace(/\s+(?:label|category)$/iu, "")
    .trim();
}

export function catalogAdjustAnswer(input: JsonObject): JsonObject {
  const labels = promptLabels(input.labels);
  const said = lastUserMessage(input.messages);
  const en = input.language === "en";
  const lower = said.toLowerCase();
  const named = namedLabels(said, labels);
  const mark = en ? ` (${STANDIN_MARK.en})` : `（${STANDIN_MARK.zh}）`;
  const reason = oneLine(said, 80);
  const draft = isObject(input.draft) && Array.isArray(input.draft.operations) ? input.draft.operations : [];
  const operations: JsonObject[] = [];

  if (draft.length > 0 && foundWord(lower, CONFIRM_WORDS) !== undefined) {
    operations.push(...draft.filter(isObject));
  } else if (foundWord(lower, MERGE_WORDS) !== undefined && named.length >= 2) {
    operations.push({ type: "merge", sourceKey: named[0]!.key, targetKey: named[1]!.key, reason });
  } else if (foundWord(lower, RENAME_WORDS) !== undefined && named.length >= 1) {
    // The new name follows the old one: "把出行改名为旅行", "rename Travel to Trips".
    const after = said.slice(lower.indexOf(named[0]!.name.toLowerCase()) + named[0]!.name.length);
    const name = newName(after, /(?:改名为|改名成|重命名为|改成|改为|\bto)\s*(.+)$/iu, labels);
    if (name !== "") operations.push({ type: "update", key: named[0]!.key, name, reason });
  } else if (foundWord(lower, ADD_WORDS) !== undefined) {
    const name = newName(said, /(?:新增|添加|增加|新建|加一个|add|create)\s*(?:一个|a|an)?\s*(.+)$/iu, labels);
    if (name !== "")
      operations.push({
        type: "create",
        tempId: "new_1",
        name,
        description: en ? `Mail about ${name}` : `${name}相关的邮件`,
        reason,
      });
  }

  const first = labels[0]?.name ?? (en ? "Bills" : "账单");
  const second = labels[1]?.name ?? (en ? "Receipts" : "收据");
  if (operations.length === 0) {
    return {
      reply: en
        ? `The local stand-in's rules understand three requests: merge "${first}" and "${second}", rename "${first}" to a new name, or add a label "name".${mark}`
        : `本地替身按规则只听得懂三种说法：合并「${first}」和「${second}」、把「${first}」改名为「新名字」、新增「名称」。${mark}`,
      replies: en
        ? [`Merge ${first} and ${second}`, `Add "Travel"`]
        : [`合并${first}和${second}`, "新增「出行」"],
      ready: false,
      operations: [],
    };
  }
  const described = operations
    .map((op) => {
      const nameOf = (key: unknown) => labels.find((l) => l.key === key)?.name ?? text(key);
      if (op.type === "merge") return en ? `merge "${nameOf(op.sourceKey)}" into "${nameOf(op.targetKey)}"` : `把「${nameOf(op.sourceKey)}」并入「${nameOf(op.targetKey)}」`;
      if (op.type === "update") return en ? `rename "${nameOf(op.key)}" to "${text(op.name)}"` : `把「${nameOf(op.key)}」改名为「${text(op.name)}」`;
      return en ? `add "${text(op.name)}"` : `新增「${text(op.name)}」`;
    })
    .join(en ? "; " : "；");
  return {
    reply: en ? `Planned: ${described}.${mark}` : `按你的话整理了改动：${described}。${mark}`,
    replies: en ? ["Confirm", "Change it"] : ["确认", "再改改"],
    ready: true,
    operations,
  };
}

// ---- the rule optimisation chat ------------------------------------------------------------------

// The page opens the chat, and restarts it after a structure change, with instructions of its own
// sent as the user's first message; they are the page's words, never the person's.
const PAGE_INSTRUCTIONS = ["请先研究当前分类规则", "分类结构已经按刚才确认的方案更新"];
const RULE_CONFIRM_WORDS = ["就这样", "可以", "好的", "没问题", "looks good", "ok", "yes", "fine"];
const USE_EVIDENCE = { zh: "按纠错素材改写", en: "Use corrections" };

function userMessages(messages: unknown): string[] {
  return (Array.isArray(messages) ? messages : [])
    .filter((m): m is JsonObject => isObject(m) && m.role === "user")
    .map((m) => text(m.content).trim())
    .filter((t) => t !== "");
}

/**
 * The rule optimisation chat. The page's opening instruction gets the findings (the label's rule,
 * the corrections behind it and an example subject) and one question, and no draft. After that,
 * the draft is the label's description with the person's own words and the corrections'
 * instructions added; a confirming word ("就这样") or the evidence button adds no words of its own.
 */
export function ruleOptimizeAnswer(input: JsonObject): JsonObject {
  const labels = promptLabels(input.labels);
  const key = text(input.focus_label_key);
  const label = labels.find((l) => l.key === key);
  const en = input.language === "en";
  const mark = en ? ` (${STANDIN_MARK.en})` : `（${STANDIN_MARK.zh}）`;
  if (label === undefined) {
    return {
      reply: en ? `No label of that key is enabled.${mark}` : `没有这个启用的分类。${mark}`,
      replies: [],
      ready: false,
      structure_issue: false,
      structure_note: "",
    };
  }
  const said = userMessages(input.messages);
  const fromPage = (t: string) => PAGE_INSTRUCTIONS.some((p) => t.startsWith(p));
  const last = said[said.length - 1] ?? "";
  const evidence = (Array.isArray(input.evidence) ? input.evidence : []).filter(isObject);
  const instructions = evidence.map((e) => text(e.instruction).trim()).filter((i) => i !== "");
  const subjects = [
    ...new Set(evidence.map((e) => (isObject(e.email) ? text(e.email.subject).trim() : "")).filter((s) => s !== "")),
  ];
  const replies = evidence.length > 0 ? [en ? USE_EVIDENCE.en : USE_EVIDENCE.zh] : [];
  if (last === "" || fromPage(last)) {
    const into = evidence.filter((e) => e.effect === "include").length;
    const rule = label.description.trim() === "" ? (en ? "no description yet" : "还没有说明") : oneLine(label.description, 60);
    const example = subjects[0] === undefined ? "" : en ? `, e.g. "${oneLine(subjects[0], 30)}"` : `，例如「${oneLine(subjects[0], 30)}」`;
    const corrections =
      evidence.length === 0
        ? en ? "There are no corrections yet" : "还没有纠错素材"
        : en
          ? `There are ${evidence.length} corrections (${into} should come in, ${evidence.length - into} should stay out)${example}`
          : `已有 ${evidence.length} 条纠错素材（${into} 条应进、${evidence.length - into} 条不应进）${example}`;
    return {
      reply: en
        ? `"${label.name}" now says: ${rule}. ${corrections}. Which mail should "${label.name}" take that it misses now?${mark}`
        : `「${label.name}」现在的规则：${rule}。${corrections}。哪些邮件该进「${label.name}」却没进？${mark}`,
      replies,
      ready: false,
      structure_issue: false,
      structure_note: "",
      suggestion: null,
    };
  }
  const buttons = [USE_EVIDENCE.zh, USE_EVIDENCE.en].map((b) => b.toLowerCase());
  const ownWords = said.filter(
    (t) => !fromPage(t) && !buttons.includes(t.toLowerCase()) && foundWord(t.toLowerCase(), RULE_CONFIRM_WORDS) !== t.toLowerCase(),
  );
  const base = label.description.trim() || label.name;
  const added = [...new Set([...ownWords, ...instructions].filter((t) => !base.includes(t)))];
  const description = [...[base, ...added].join(en ? "; " : "；")].slice(0, 500).join("");
  const pressed = buttons.includes(last.toLowerCase());
  const ready = added.length > 0 || (pressed && subjects.length > 0);
  return {
    reply: ready
      ? en
        ? `Drafted the rule of "${label.name}" from your words${evidence.length > 0 ? ` and ${evidence.length} corrections` : ""}; check it below before you adopt it.${mark}`
        : `已按你的话${evidence.length > 0 ? `和 ${evidence.length} 条纠错素材` : ""}写好「${label.name}」的规则草稿，请在下面核对后采用。${mark}`
      : en
        ? `Tell me in your words which mail "${label.name}" should or should not take.${mark}`
        : `用你的话说说「${label.name}」该收哪些邮件、不该收哪些。${mark}`,
    replies: ready ? [] : replies,
    ready,
    structure_issue: false,
    structure_note: "",
    suggestion: ready
      ? {
          label_key: label.key,
          description,
          examples: subjects.slice(0, 5).map((s) => oneLine(s, 80)),
          reason: oneLine(ownWords[ownWords.length - 1] ?? instructions[0] ?? description, 200),
        }
      : null,
  };
}

registerRuleBased({
  "tessaline-label-suggestion": labelSuggestionAnswer,
  "tessaline-label-classify": classifyAnswer,
  "tessaline-label-relabel": relabelAnswer,
  "tessaline-label-catalog-adjust": catalogAdjustAnswer,
  "tessaline-label-rule-optimize": ruleOptimizeAnswer,
});
