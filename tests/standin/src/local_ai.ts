// The local gateway's AI (scripts/run): with the setting `ruleBasedAi` on, the AI workflows the
// client calls answer in their usual shape with a judgement made by plain rules from the mail's
// own words, so that screening, labels, works and reply drafts do something without a model. Off
// (the default), they answer the plain success envelope as every other workflow does. A scripted
// reply takes the place of either, as for every workflow.
//
// The rules, first match wins: a bill or invoice word gives the bill label, high importance and
// "action_required" with a work item; an unsubscribe or newsletter word gives the newsletter label,
// low importance and "noise"; a question to the reader gives "reply_required" with a work item;
// anything else is "fyi" of medium importance. An urgency word raises importance to "urgent".
// Then the team guidance sent with a screening request has the last word: the first of its
// past-example lines that fits the mail sets the action type and importance it names (a line with
// only a note, as the team feedback chat confirms them, what the note's words say).
// The two feedback chats answer in local_ai_feedback.ts. The workflow suggestion chat proposes a
// rule from the focus label and the members the request lists (see `workflowSuggestAnswer`).
// A reply draft takes what the person asked for before drafting (see `draftWishes`).
// Every summary, note and reply says that the local stand-in's rules wrote it.
//
// A scene draft ("tessaline-custom-scene-draft") is made from the request's prompt and sample
// subjects: a name from the prompt's first words, the prompt as description with the stand-in's
// mark, an icon by the prompt's words, the subjects' recurring words as keywords, and a title of
// the scene's name and the mail's subject, and beside the subject and summary the fields the words
// ask for (a date, a time, an amount…: see local_ai_scene_fields.ts), shown first. A scene prompt ("tessaline-custom-scene-prompt") is one
// sentence from the label's name and description, the user's requirement and the words that recur
// in the label's mail subjects, in the request's language, with the stand-in's mark.

import { JsonObject, isObject } from "./util.js";
import { chargeAiCall } from "./billing.js";
import { Actor } from "./schema.js";
import { State } from "./state.js";
import { Answer, registerWorkflow } from "./workflows.js";
import { askedSceneFields } from "./local_ai_scene_fields.js";
import { descriptionFits, domainOf, subjectHolds } from "./label_rule_match.js";
import { noteJudgement } from "./local_ai_words.js";

type Kind = "bill" | "newsletter" | "question" | "plain";

interface Category {
  /** The label name proposed when the catalogue has no label of that name yet. */
  label: string;
  /** Other names a catalogue label of this category may carry. */
  aliases: string[];
  description: string;
}

export const CATEGORIES: Partial<Record<Kind, Category>> = {
  bill: { label: "账单", aliases: ["bill", "bills", "invoice", "invoices", "发票"], description: "账单、发票与缴费通知" },
  newsletter: {
    label: "订阅",
    aliases: ["newsletter", "newsletters", "订阅邮件", "推广"],
    description: "带退订链接的订阅通讯与推广",
  },
};

// Latin words match whole words, case folded; Chinese words match anywhere.
const BILL_WORDS = ["invoice", "bill", "billing", "amount due", "payment due", "账单", "发票", "缴费", "付款", "应付", "还款"];
const NEWSLETTER_WORDS = ["unsubscribe", "newsletter", "退订", "取消订阅"];
const QUESTION_WORDS = [
  "could you",
  "can you",
  "would you",
  "please reply",
  "please let me know",
  "let me know",
  "请问",
  "能否",
  "能不能",
  "可否",
  "请回复",
  "请告知",
];
const URGENT_WORDS = ["urgent", "asap", "immediately", "紧急", "尽快", "立即", "立刻"];

export const CJK = /[\u3400-\u9fff\uf900-\ufaff]/u;

function isLatin(word: string): boolean {
  return /^[a-z ]+$/.test(word);
}

/** The first word of `words` that `text` (lower-cased) holds, or undefined. */
export function foundWord(text: string, words: string[]): string | undefined {
  for (const word of words) {
    if (isLatin(word)) {
      const at = new RegExp(`(^|[^a-z])${word}($|[^a-z])`).exec(text);
      if (at !== null) return word;
    } else if (text.includes(word)) {
      return word;
    }
  }
  return undefined;
}

function hasQuestion(text: string): string | undefined {
  const word = foundWord(text, QUESTION_WORDS);
  if (word !== undefined) return word;
  // A question mark after some words of a sentence, not one inside a link.
  const mark = /[^\s?？/=&]\s*[?？](\s|$)/u.exec(text);
  return mark === null ? undefined : mark[0].trim().slice(-1);
}

export function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

export function oneLine(value: string, max: number): string {
  const collapsed = value.replace(/\s+/gu, " ").trim();
  const chars = [...collapsed];
  return chars.length <= max ? collapsed : `${chars.slice(0, max).join("")}…`;
}

export interface Judgement {
  kind: Kind;
  /** The word that decided the kind (none for "plain"). */
  word?: string;
  urgent?: string;
  chinese: boolean;
}

export function judge(subject: string, body: string): Judgement {
  const whole = `${subject}\n${body}`.toLowerCase();
  const chinese = CJK.test(whole);
  const urgent = foundWord(whole, URGENT_WORDS);
  const bill = foundWord(whole, BILL_WORDS);
  if (bill !== undefined) return { kind: "bill", word: bill, urgent, chinese };
  const newsletter = foundWord(whole, NEWSLETTER_WORDS);
  if (newsletter !== undefined) return { kind: "newsletter", word: newsletter, chinese };
  const question = hasQuestion(whole);
  if (question !== undefined) return { kind: "question", word: question, urgent, chinese };
  return { kind: "plain", urgent, chinese };
}

export const STANDIN_MARK = { zh: "本地替身按规则判断（未用 AI 模型）", en: "Local stand-in, rule-based (no AI model)" };

interface CatalogueLabel {
  key: string;
  name: string;
  description: string;
}

function enabledLabels(value: unknown): CatalogueLabel[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter(isObject)
    .filter((l) => l.enabled !== false && typeof l.key === "string" && typeof l.name === "string")
    .map((l) => ({ key: l.key as string, name: (l.name as string).trim(), description: text(l.description) }));
}

/**
 * The catalogue as the caller's own label rules describe it: a label rule the caller confirmed in
 * the personal feedback chat takes the place of that label's description, as on the gateway.
 */
function withOwnLabelRules(catalogue: CatalogueLabel[], call: AiCall | undefined): CatalogueLabel[] {
  if (call === undefined) return catalogue;
  const team = text(call.request.team_id);
  const rules = call.state
    .tableRows("personal_label_rules")
    .filter((r) => r.profile_id === call.actor.profileId && r.team_id === team && typeof r.description === "string");
  return catalogue.map((l) => {
    const rule = rules.find((r) => r.label_key === l.key);
    return rule === undefined ? l : { ...l, description: rule.description as string };
  });
}

/**
 * The catalogue keys for the mail: the category's own label, then labels named in the mail, then
 * labels whose description names the mail's sender domain or quotes its kind of subject.
 */
function pickLabels(judgement: Judgement, catalogue: CatalogueLabel[], whole: string, domain: string, subject: string): string[] {
  const keys: string[] = [];
  const category = CATEGORIES[judgement.kind];
  if (category !== undefined) {
    const names = [category.label, ...category.aliases].map((n) => n.toLowerCase());
    const own = catalogue.find((l) => names.includes(l.name.toLowerCase()));
    if (own !== undefined) keys.push(own.key);
  }
  for (const label of catalogue) {
    if (keys.length >= 3) break;
    if (label.name === "" || keys.includes(label.key)) continue;
    if (foundWord(whole, [label.name.toLowerCase()]) !== undefined) keys.push(label.key);
  }
  for (const label of catalogue) {
    if (keys.length >= 3) break;
    if (!keys.includes(label.key) && descriptionFits(label.description, domain, subject) !== undefined) keys.push(label.key);
  }
  return keys;
}

/** The first date "YYYY-MM-DD" in the text, as the due date of a work item. */
function firstDate(whole: string): string | null {
  const found = /(^|[^\d])(\d{4}-\d{2}-\d{2})($|[^\d])/.exec(whole);
  return found === null ? null : found[2]!;
}

// The team guidance the client sends with a screening request: its past-examples part holds
// numbered lines such as "1. 发件域 news.example，主题像“周报”：要不要处理应为 fyi（仅知会）；重要性应为
// low（低）". The client already keeps only the lines that concern the mail's sender, so the
// first line whose subject (when it has one) the mail's subject holds decides.
export interface GuidanceLine {
  /** The line's number in the guidance text. */
  n: number;
  subject?: string;
  actionType?: string;
  importance?: string;
}

const EXAMPLES_HEAD = "过去判错的例子";
const EXAMPLE_LINE = /^(\d+)\. (?:发件域 \S+?|任意发件域)(?:，主题像“(.*?)”)?：(.*)$/u;

export function guidanceLines(guidance: string): GuidanceLine[] {
  const lines = guidance.split("\n");
  const head = lines.findIndex((line) => line.startsWith(EXAMPLES_HEAD));
  if (head < 0) return [];
  const out: GuidanceLine[] = [];
  for (const line of lines.slice(head + 1)) {
    const found = EXAMPLE_LINE.exec(line);
    if (found === null) break;
    // The note comes last and is the user's own words: what stands before it decides; a line
    // with nothing but a note (a sentence confirmed in a feedback chat) is read for its words.
    const [expected, ...note] = found[3]!.split("说明：");
    const entry: GuidanceLine = { n: Number(found[1]) };
    if (found[2] !== undefined && found[2] !== "") entry.subject = found[2];
    const action = /要不要处理应为 ([a-z_]+)/.exec(expected!);
    if (action !== null) entry.actionType = action[1]!;
    const importance = /重要性应为 ([a-z]+)/.exec(expected!);
    if (importance !== null) entry.importance = importance[1]!;
    if (action === null && importance === null) Object.assign(entry, noteJudgement(note.join("说明：")));
    out.push(entry);
  }
  return out;
}

/** The first line that sets a judgement and whose subject, if any, the mail's subject holds. */
export function guidanceLineFor(guidance: string, subject: string): GuidanceLine | undefined {
  return guidanceLines(guidance).find(
    (line) =>
      (line.actionType !== undefined || line.importance !== undefined) &&
      (line.subject === undefined || subjectHolds(subject, line.subject)),
  );
}

const IMPORTANCE_SCORE: Record<string, number> = { low: 0.2, medium: 0.5, high: 0.7, urgent: 0.95 };

export function screeningAnswer(input: JsonObject, call?: AiCall): JsonObject {
  const email = isObject(input.email) ? input.email : {};
  const subject = text(email.subject);
  const body = text(email.body_text) || text(email.body_preview);
  const judgement = judge(subject, body);
  const zh = judgement.chinese;
  const whole = `${subject}\n${body}`.toLowerCase();
  const domain = domainOf(text(email.sender_address));
  const labels = pickLabels(judgement, withOwnLabelRules(enabledLabels(input.labels), call), whole, domain, subject);
  const gist = oneLine(body, 120) || oneLine(subject, 120);
  const mark = zh ? STANDIN_MARK.zh : STANDIN_MARK.en;
  const answer: JsonObject = {
    summary: `${mark}${zh ? "：" : ": "}${gist}`,
    labels,
  };
  const quoted = judgement.word === undefined ? "" : zh ? `「${judgement.word}」` : `"${judgement.word}"`;
  switch (judgement.kind) {
    case "bill":
      answer.importance = "high";
      answer.importance_score = 0.8;
      answer.action_type = "action_required";
      answer.reason = zh ? `${mark}：邮件提到${quoted}，像一张要处理的账单` : `${mark}: the mail says ${quoted}, like a bill to deal with`;
      answer.work = {
        title: oneLine(zh ? `处理账单：${subject}` : `Pay: ${subject}`, 60),
        nextStep: zh ? "核对金额后按时付款" : "Check the amount and pay it in time",
        dueDate: firstDate(whole),
      };
      break;
    case "newsletter":
      answer.importance = "low";
      answer.importance_score = 0.2;
      answer.action_type = "noise";
      answer.reason = zh ? `${mark}：邮件里有${quoted}，是订阅通讯` : `${mark}: the mail has ${quoted}, a newsletter`;
      break;
    case "question":
      answer.importance = "high";
      answer.importance_score = 0.7;
      answer.action_type = "reply_required";
      answer.reason = zh ? `${mark}：邮件向你提问（${quoted}），需要回复` : `${mark}: the mail asks you something (${quoted}) and needs an answer`;
      answer.work = {
        title: oneLine(zh ? `回复：${subject}` : `Reply: ${subject}`, 60),
        nextStep: zh ? "回答来信里的问题" : "Answer the question in the mail",
        dueDate: null,
      };
      break;
    case "plain":
      answer.importance = "medium";
      answer.importance_score = 0.5;
      answer.action_type = "fyi";
      answer.reason = zh ? `${mark}：没有账单、订阅或提问的字眼，知悉即可` : `${mark}: no bill, newsletter or question words; for your information`;
      break;
  }
  if (judgement.urgent !== undefined && judgement.kind !== "newsletter") {
    answer.importance = "urgent";
    answer.importance_score = 0.95;
  }
  const followed = guidanceLineFor(text(input.guidanceText), subject);
  if (followed !== undefined) {
    if (followed.actionType !== undefined) answer.action_type = followed.actionType;
    if (followed.importance !== undefined) {
      answer.importance = followed.importance;
      answer.importance_score = IMPORTANCE_SCORE[followed.importance] ?? answer.importance_score;
    }
    if (answer.action_type === "fyi" || answer.action_type === "noise") {
      delete answer.work;
      // A mail the person says needs nothing is no important one either, unless the line says so.
      if (followed.importance === undefined && (answer.importance === "high" || answer.importance === "urgent")) {
        answer.importance = "medium";
        answer.importance_score = IMPORTANCE_SCORE.medium!;
      }
    }
    // A mail the guidance says needs doing is a work, as the rules make of any such mail.
    if ((answer.action_type === "reply_required" || answer.action_type === "action_required") && answer.work === undefined) {
      const reply = answer.action_type === "reply_required";
      answer.work = {
        title: oneLine(zh ? `${reply ? "回复" : "处理"}：${subject}` : `${reply ? "Reply" : "Handle"}: ${subject}`, 60),
        nextStep: zh ? (reply ? "按团队 AI 指导回复这封邮件" : "按团队 AI 指导处理这封邮件")
          : reply ? "Reply as the team guidance says" : "Handle it as the team guidance says",
        dueDate: firstDate(whole),
      };
    }
    answer.reason = zh
      ? `本地替身按规则判断：按团队 AI 指导第 ${followed.n} 条`
      : `Local stand-in, rule-based: following team guidance item ${followed.n}`;
  }
  const category = CATEGORIES[judgement.kind];
  if (labels.length === 0 && category !== undefined) {
    answer.new_label = { name: category.label, description: category.description };
  }
  return answer;
}

/** "zh" for words with Chinese characters, "en" for other words, undefined for no words. */
export function wordsLanguage(words: string): "zh" | "en" | undefined {
  if (CJK.test(words)) return "zh";
  return /\p{L}/u.test(words) ? "en" : undefined;
}

// What the person types before "起草" / "修改": the composer's own examples ("语气客气、只回报价问题",
// "更简短、语气更客气、改成英文", "polite, pricing only", "shorter, more polite, in English") and
// anything else, which the draft then says in their words ("告诉他周五前发过去").
const DRAFT_WISHES = {
  en: ["改成英文", "用英文", "英文回复", "英文", "in english", "english"],
  zh: ["改成中文", "用中文", "中文回复", "中文", "in chinese", "chinese"],
  polite: ["客气", "礼貌", "正式", "委婉", "polite", "politer", "formal", "courteous"],
  short: ["简短", "简洁", "短一点", "精简", "shorter", "short", "brief", "concise"],
  pricing: ["报价", "价格", "pricing", "price", "prices", "quote"],
};
const TELL = /^(?:(?:请|就)?(?:告诉|告知|通知|回复)(?:他们|他|她|对方)?(?:说)?|跟(?:他们|他|她|对方)说|就说|(?:please )?(?:tell|let) (?:him|her|them)\b(?: know\b)?(?: that\b)?|(?:please )?(?:say|reply|answer)\b(?: that\b)?)\s*/iu;
const GREETINGS = [/^(?:你好|您好|hello|hi|dear [^\n]*)[，,:：!！]?\s*\n+/iu];
const CLOSINGS = /\n+(?:祝好|此致\s*敬礼|谢谢|best regards|kind regards|regards|thanks)[。.!！]?\s*$/iu;

interface DraftWishes {
  language?: "zh" | "en";
  polite: boolean;
  short: boolean;
  pricing: boolean;
  /** What the person wants said, one sentence each. */
  said: string[];
}

function draftWishes(instruction: string): DraftWishes {
  const wishes: DraftWishes = { polite: false, short: false, pricing: false, said: [] };
  for (const clause of instruction.split(/[，,、;；。\n]+|\s+and\s+/u).map((c) => c.trim()).filter((c) => c !== "")) {
    const lower = clause.toLowerCase();
    const told = TELL.exec(clause);
    if (told !== null && told[0] !== "" && clause.length > told[0].length) {
      wishes.said.push(clause.slice(told[0].length).trim());
      continue;
    }
    let style = false;
    for (const wish of ["en", "zh"] as const) {
      if (foundWord(lower, DRAFT_WISHES[wish]) !== undefined) {
        wishes.language = wish;
        style = true;
      }
    }
    for (const wish of ["polite", "short", "pricing"] as const) {
      if (foundWord(lower, DRAFT_WISHES[wish]) !== undefined) {
        wishes[wish] = true;
        style = true;
      }
    }
    if (!style) wishes.said.push(clause);
  }
  return wishes;
}

/** A clause of the person's as a sentence of the draft: a capital first letter and an end mark. */
function asSentence(clause: string): string {
  const line = clause.charAt(0).toUpperCase() + clause.slice(1);
  if (/[.!?。！？]$/u.test(line)) return line;
  return CJK.test(line) ? `${line}。` : `${line}.`;
}

/** The person's own text without a greeting and closing of ours, so a revision does not repeat them. */
function draftCore(own: string): string {
  let core = own;
  for (const greeting of GREETINGS) core = core.replace(greeting, "");
  return core.replace(CLOSINGS, "").trim();
}

function firstSentence(core: string): string {
  const found = /^[\s\S]*?[.!?。！？](?=\s|$)/u.exec(core);
  return (found === null ? core : found[0]).trim();
}

export function replyDraftAnswer(input: JsonObject): JsonObject {
  const subject = text(input.subject);
  const body = text(input.body);
  const own = text(input.draft).trim();
  const judgement = judge(subject, body);
  const wishes = draftWishes(text(input.instruction).trim());
  // The rules cannot translate: the draft is in the language asked for, else that of the words
  // the person wants said, else that of their own text, else the mail's.
  const said = wishes.said.join(" ");
  const zh = (wishes.language ?? wordsLanguage(said) ?? wordsLanguage(own) ?? (judgement.chinese ? "zh" : "en")) === "zh";
  const lang = zh ? "zh" : "en";
  const note = zh ? "本地替身按规则写的草稿（未用 AI 模型）" : "A draft by the local stand-in's rules (no AI model)";
  const told = wishes.said.map(asSentence);
  let core = draftCore(own);
  // Text in the other language than the draft's is replaced by the rules' own words for the mail.
  if (core !== "" && wordsLanguage(core) !== undefined && wordsLanguage(core) !== lang) core = "";
  if (input.mode === "forward") {
    const lead = zh ? "你好，\n\n转给你这封邮件，请看一下。" : "Hello,\n\nForwarding this mail for you to look at.";
    return { draft: [lead, core, told.join(zh ? "" : " ")].filter((p) => p !== "").join("\n\n"), note };
  }
  const middle: Record<Kind, { zh: string; en: string }> = {
    bill: { zh: "账单已收到，我们核对金额后会按时付款。", en: "Thank you for the invoice; we will check the amount and pay it in time." },
    newsletter: { zh: "谢谢来信。", en: "Thank you for the mail." },
    question: { zh: "关于你的问题，我整理一下，尽快详细答复你。", en: "About your question: I will look into it and answer in detail soon." },
    plain: { zh: "来信收到，谢谢。", en: "Thank you for your mail; I have read it." },
  };
  const pricing = { zh: "关于报价，我们整理好后尽快发给你。", en: "About the pricing: I will send you our prices shortly." };
  let lines: string[] = [];
  if (core !== "") lines.push(core);
  else if (told.length === 0) lines.push(wishes.pricing ? pricing[lang] : middle[judgement.kind][lang]);
  else if (wishes.pricing) lines.push(pricing[lang]);
  if (told.length > 0) lines.push(told.join(zh ? "" : " "));
  if (wishes.short) lines = [firstSentence(lines.join(zh ? "" : " "))];
  const name = text(input.sender).replace(/\s*<[^>]*>\s*$/u, "").trim();
  if (wishes.polite) {
    const greeting = zh ? "您好，" : `Dear ${name !== "" && !name.includes("@") ? name : "Sir or Madam"},`;
    const thanks = zh ? "感谢您的来信。" : "Thank you very much for your mail.";
    return { draft: `${greeting}\n\n${thanks}${zh ? "" : " "}${lines.join("\n\n")}\n\n${zh ? "此致\n敬礼" : "Kind regards"}`, note };
  }
  if (wishes.short) return { draft: `${lines[0]}\n\n${zh ? "谢谢" : "Thanks"}`, note };
  return { draft: `${zh ? "你好，" : "Hello,"}\n\n${lines.join("\n\n")}\n\n${zh ? "祝好" : "Best regards"}`, note };
}

export function attachmentAnswer(input: JsonObject): JsonObject {
  const attachment = isObject(input.attachment) ? input.attachment : {};
  const extracted = text(attachment.extracted_text);
  const judgement = judge(text(attachment.filename), extracted);
  const zh = judgement.chinese;
  const mark = zh ? STANDIN_MARK.zh : STANDIN_MARK.en;
  const category = CATEGORIES[judgement.kind];
  return {
    summary: `${mark}${zh ? "：" : ": "}${oneLine(extracted, 200) || text(attachment.filename)}`,
    labels: category === undefined ? [] : [category.label],
    risk_level: "low",
    entities: {},
    reason: zh ? `${mark}：只看了附件的文字` : `${mark}: read from the attachment's text only`,
  };
}

const SCENE_MARK = { zh: "（本地替身按规则起草）", en: " (drafted by the local stand-in's rules)" };
const SCENE_BILL_WORDS = ["bill", "bills", "invoice", "invoices", "账单", "发票", "缴费"];
const SCENE_TRIP_WORDS = ["flight", "flights", "trip", "trips", "航班", "机票", "行程", "出行"];
const WORD_BREAK = /[\s,，。！？、:：;；()（）【】\[\]"'“”]+/u;

export function textList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}

/** Words of at least two characters that stand in two or more subjects, case folded, first seen first. */
function recurringWords(subjects: string[]): string[] {
  const seenIn = new Map<string, number>();
  for (const subject of subjects) {
    const words = new Set(subject.toLowerCase().split(WORD_BREAK).filter((w) => [...w].length >= 2 && [...w].length <= 40));
    for (const word of words) seenIn.set(word, (seenIn.get(word) ?? 0) + 1);
  }
  return [...seenIn.entries()].filter(([, n]) => n >= 2).map(([w]) => w).slice(0, 10);
}

export function sceneDraftAnswer(input: JsonObject): JsonObject {
  const prompt = oneLine(text(input.prompt), 200);
  const subjects = textList(input.subjects);
  const zh = CJK.test(prompt) || (prompt === "" && subjects.some((s) => CJK.test(s)));
  const words = prompt.split(WORD_BREAK).filter((w) => w !== "");
  let name = [...words.slice(0, 3).join(" ")].slice(0, 20).join("");
  if ([...name].length < 2) name = zh ? "本地规则插件" : "Local rule plug-in";
  const mark = zh ? SCENE_MARK.zh : SCENE_MARK.en;
  const lower = prompt.toLowerCase();
  const icon = foundWord(lower, SCENE_BILL_WORDS) !== undefined ? "ReceiptText" : foundWord(lower, SCENE_TRIP_WORDS) !== undefined ? "Plane" : "Tags";
  const asked = askedSceneFields(prompt, zh);
  const due = asked.find((f) => f.name === "dueDate") ?? asked.find((f) => f.type === "date");
  return {
    name,
    description: `${[...prompt].slice(0, 200 - [...mark].length).join("")}${mark}`,
    icon,
    keywords: recurringWords(subjects),
    fields: [
      { name: "subject", type: "text", hint: zh ? "邮件的主题" : "The mail's subject", label: zh ? "主题" : "Subject" },
      { name: "summary", type: "text", hint: zh ? "这封邮件在说什么，一句话" : "What the mail says, in one sentence", label: zh ? "摘要" : "Summary" },
      ...asked,
    ],
    matterKey: ["subject"],
    // Placeholders and a blank only: a preview, which fills no placeholder, shows the subjects.
    titleTemplate: "{name} {subject}",
    nextStepTemplate: "{summary}",
    dueDateField: due === undefined ? null : due.name,
    doneLabel: zh ? "已处理" : "Done",
    highlight: asked.length > 0 ? asked.map((f) => f.name as string) : ["subject"],
    reminders: null,
  };
}

const PROMPT_MARK = { zh: "（本地替身按规则写的提示词）", en: " (written by the local stand-in's rules)" };

export function scenePromptAnswer(input: JsonObject): JsonObject {
  const label = isObject(input.label) ? input.label : {};
  const name = oneLine(text(label.name), 40) || (input.lang === "en" ? "this label" : "这个分类");
  const description = oneLine(text(label.description), 60);
  const requirement = oneLine(text(input.requirement), 60);
  const emails = Array.isArray(input.emails) ? input.emails.filter(isObject) : [];
  const words = recurringWords(emails.map((e) => text(e.subject))).slice(0, 5);
  const en = input.lang === "en";
  const sentence = en
    ? `Mail of the label "${name}"${description ? ` (${description})` : ""}${requirement ? `, stressing ${requirement}` : ""}${
        words.length > 0 ? `, often saying ${words.join(", ")}` : ""
      }`
    : `识别「${name}」类邮件${description ? `（${description}）` : ""}${requirement ? `，重点：${requirement}` : ""}${
        words.length > 0 ? `，常见字眼：${words.join("、")}` : ""
      }`;
  const mark = en ? PROMPT_MARK.en : PROMPT_MARK.zh;
  return { prompt: `${[...sentence].slice(0, 200 - [...mark].length).join("")}${mark}` };
}

const FIRST_WORDS = ["最前", "优先", "first", "before"];

/**
 * The workflow suggestion chat: the first turn proposes a rule for the focus label alone, for the
 * first member of the input (the client sends them by handled plus assigned count, highest
 * first), told through "auto" and placed after the existing rules. A later turn starts from the
 * current draft and takes the member whose name the user's last message holds, and the first
 * place when that message says so.
 */
export function workflowSuggestAnswer(input: JsonObject): JsonObject {
  const en = input.language === "en";
  const mark = en ? STANDIN_MARK.en : STANDIN_MARK.zh;
  const focus = isObject(input.focus_label) ? input.focus_label : {};
  const members = (Array.isArray(input.members) ? input.members.filter(isObject) : []).filter((m) => typeof m.id === "string");
  const stats = isObject(input.stats) ? input.stats : {};
  const messages = Array.isArray(input.messages) ? input.messages.filter(isObject) : [];
  const userSaid = messages.filter((m) => m.role === "user").map((m) => text(m.content));
  // The client's own opening line is the first user message; a later turn has more.
  const laterTurn = userSaid.length > 1;
  const said = laterTurn ? userSaid[userSaid.length - 1].toLowerCase() : "";
  const draft = isObject(input.current_draft) ? input.current_draft : {};
  const named = members.find((m) => text(m.name).trim() !== "" && said.includes(text(m.name).trim().toLowerCase()));
  const drafted = members.find((m) => m.id === draft.assignee_profile_id);
  const member = named ?? drafted ?? members[0];
  if (member === undefined) {
    return {
      ready: false,
      reply: en ? `There is nobody to suggest yet. (${mark})` : `还没有可以建议的成员。（${mark}）`,
      replies: [],
    };
  }
  const first = laterTurn && FIRST_WORDS.some((w) => said.includes(w));
  const position = first ? "first" : laterTurn && draft.position === "first" ? "first" : "last";
  const handled = typeof member.handled_count === "number" ? member.handled_count : 0;
  const assigned = typeof member.assigned_count === "number" ? member.assigned_count : 0;
  const total = typeof stats.total === "number" ? stats.total : 0;
  const name = text(focus.name);
  const who = text(member.name);
  // The page's estimate counts only the mails that need a reply or an action: the reason says
  // how many of the label's mails those are, so the two lines beside each other agree.
  const count = (key: string) => (typeof stats[key] === "number" ? (stats[key] as number) : 0);
  const needing = count("reply_required") + count("action_required");
  const reason = en
    ? `${total} emails of "${name}" in ${String(stats.days ?? 30)} days, ${needing} of them needing a reply or an action (${mark})`
    : `近 ${String(stats.days ?? 30)} 天「${name}」有 ${total} 封邮件，其中 ${needing} 封需要回复或处理（${mark}）`;
  const assigneeReason = en
    ? `${who} handled ${handled} and was assigned ${assigned} of them (${mark})`
    : `${who} 处理过 ${handled} 封、被分派过 ${assigned} 封（${mark}）`;
  const reply = en
    ? `Suggest sending "${name}" to ${who}${position === "first" ? ", before the other rules" : ""}: ${total} emails, ${handled} handled, ${assigned} assigned. (${mark})`
    : `建议把「${name}」交给 ${who}${position === "first" ? "，排在其他规则前面" : ""}：共 ${total} 封，处理过 ${handled} 封，分派过 ${assigned} 封。（${mark}）`;
  return {
    ready: true,
    suggestion: {
      name: laterTurn && typeof draft.name === "string" && draft.name !== "" ? draft.name : name,
      label_keys: [text(focus.key)],
      assignee_profile_id: member.id,
      notify_via: "auto",
      position,
      reason,
      assignee_reason: assigneeReason,
    },
    reply,
    replies: en ? ["Put it first", "Someone else"] : ["放到最前", "换个负责人"],
  };
}

/** What a rule-based answer may read besides the request's input. */
export interface AiCall {
  state: State;
  actor: Actor;
  request: JsonObject;
}

const RULE_BASED: Record<string, (input: JsonObject, call: AiCall) => JsonObject> = {
  "tessaline-email-screening": screeningAnswer,
  "tessaline-reply-draft": replyDraftAnswer,
  "tessaline-mail-workflow-suggest": workflowSuggestAnswer,
  "tessaline-attachment-analysis": attachmentAnswer,
  "tessaline-custom-scene-draft": sceneDraftAnswer,
  "tessaline-custom-scene-prompt": scenePromptAnswer,
};

/** Registers workflows that answer by plain rules with the setting `ruleBasedAi` on, and the plain
 * success envelope with it off. */
export function registerRuleBased(answers: Record<string, (input: JsonObject, call: AiCall) => JsonObject>): void {
  for (const [name, answer] of Object.entries(answers)) {
    registerWorkflow(name, ({ state, input, actor }): Answer => {
      if (!state.settings.ruleBasedAi) return { status: 200, body: { success: true, data: {} } };
      const fields = isObject(input.input) ? input.input : {};
      const data = answer(fields, { state, actor, request: input });
      chargeAiCall(state, input.tenant_id, fields, data);
      return { status: 200, body: { success: true, data } };
    });
  }
}

registerRuleBased(RULE_BASED);
