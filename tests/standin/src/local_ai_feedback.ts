// The local gateway's rule-based answers of the two feedback chats (see local_ai.ts for the switch):
//
// - the personal feedback chat ("tessaline-personal-feedback-chat"): the user's last message read
//   as a handling rule ("这类都不用处理", "this needs no reply", "only ones from x.example do") or a
//   label correction ("应该是 订阅", "this is a newsletter", a label's name). A rule is as wide as
//   the words say: mail from the disputed mail's sender domain, or (without one) with its kind of
//   subject, unless the words say "all"/"所有"; a label correction adds a sentence naming that
//   domain (or that subject kind) to the label's description, which the local screening reads back.
// - the team feedback chat ("tessaline-feedback-chat"): every user message of the chat read for
//   three strands (the right label, the handling or importance, the member the mail should go to);
//   the dialog's own buttons ("分类不对" ...) ask one question with answers as quick replies; typed
//   words are said back, and "生成修改方案" (or a pressed answer) proposes the fix in the client's
//   raw shape.
//
// Every quick reply fits the 16 characters the client keeps of one, so a pressed one is read back
// as it was offered; the replies are in the page's language (the personal chat's "lang", the team
// chat's opening message); every reply says the local stand-in's rules wrote it.

import { Actor } from "./schema.js";
import { State } from "./state.js";
import { JsonObject, isObject } from "./util.js";
import { CATEGORIES, CJK, STANDIN_MARK, oneLine, registerRuleBased, text } from "./local_ai.js";
import { maskDigitRuns } from "./label_rule_match.js";
import { HIGH_WORDS, LOW_WORDS, URGENT_WORDS, handlingSaid, has } from "./local_ai_words.js";

/** What a rule-based answer may read besides the request's input. */
export interface FeedbackCall {
  state: State;
  actor: Actor;
  request: JsonObject;
}

/** The longest quick reply the client keeps whole. */
export const QUICK_REPLY_MAX = 16;

const fits = (reply: string) => [...reply].length <= QUICK_REPLY_MAX;

// ---- what a message says --------------------------------------------------------------------------

// "all of these" is the page's own button for mails like this one; the whole space is meant only
// by these words.
const ALL_WORDS = [
  "所有邮件", "所有的邮件", "全部邮件", "所有发件人", "任何发件人", "不管谁发", "不论谁发", "所有人发",
  "all mail", "all mails", "all emails", "all email", "every mail", "every email", "any sender", "all senders", "everyone",
];
// Words about the sender keep a rule to the sender's domain, "all" or not.
const SENDER_WORDS = ["发件人", "发件域", "这个发件", "这家", "sender", "this domain", "from this", "from them"];
const NEWSLETTER_WORDS = ["newsletter", "订阅", "推广", "广告", "营销", "promotion", "marketing", "advert", "mailing list"];
const BILL_WORDS = ["账单", "发票", "bill", "invoice"];

interface ChatLabel {
  key: string;
  name: string;
  description: string;
}

function chatLabels(value: unknown): ChatLabel[] {
  return (Array.isArray(value) ? value.filter(isObject) : [])
    .map((l) => ({ key: text(l.key), name: text(l.name).trim(), description: text(l.description) }))
    .filter((l) => l.key !== "" && l.name !== "");
}

/** The labels the message names: by name or key, or by a kind word of the label's category. */
function namedLabels(lower: string, labels: ChatLabel[]): ChatLabel[] {
  const out = labels.filter((l) => lower.includes(l.name.toLowerCase()) || (l.key.length >= 3 && has(lower, [l.key.toLowerCase()])));
  const byKind = (words: string[], category: keyof typeof CATEGORIES) => {
    const names = [CATEGORIES[category]!.label, ...CATEGORIES[category]!.aliases].map((n) => n.toLowerCase());
    const own = labels.find((l) => names.includes(l.name.toLowerCase()));
    if (own !== undefined && has(lower, words) && !out.includes(own)) out.push(own);
  };
  byKind(NEWSLETTER_WORDS, "newsletter");
  byKind(BILL_WORDS, "bill");
  return out;
}

/** The message is only one of the page's own buttons (its words add nothing to a rule). */
function isButton(message: string, buttons: string[]): boolean {
  const said = message.trim().toLowerCase();
  return buttons.some((b) => b.toLowerCase() === said);
}

const ASK_BUTTONS = ["我来说明", "要不要处理判错了", "分类不对", "let me explain", "wrong about action", "wrong category"];
const PERSONAL_BUTTONS = [
  "这类都不用处理", "这类都要处理", "我来说明", "要不要处理判错了", "分类不对",
  "none of these need action", "all of these need action", "let me explain", "wrong about action", "wrong category",
  "no action needed", "needs action",
];

// ---- the personal feedback chat ------------------------------------------------------------------

function personalAsk(en: boolean, mark: string, about: "handling" | "label", labels: ChatLabel[], current: string[]) {
  if (about === "label") {
    const offered = labels.filter((l) => !current.includes(l.name) && fits(l.name)).slice(0, 3).map((l) => l.name);
    return {
      reply: en
        ? `Which category should this email be in? Name one, or say what mail like this is. (${mark})`
        : `这封应该分到哪一类？说一个分类名，或说说这类邮件是什么。（${mark}）`,
      replies: offered,
    };
  }
  return {
    reply: en
      ? `Should mail like this one need action from now on? (${mark})`
      : `以后像这封这样的邮件，要不要处理？（${mark}）`,
    replies: en ? ["No action needed", "Needs action"] : ["这类都不用处理", "这类都要处理"],
  };
}

/**
 * The personal feedback chat: the user's last message decides (earlier ones only tell which
 * question was asked). Handling words give a handling rule; a named label (or a kind word of a
 * label's category) gives a new description of that label; the page's own buttons and anything
 * else get one question with its answers as quick replies.
 */
export function feedbackChatAnswer(input: JsonObject): JsonObject {
  const en = input.lang === "en";
  const mark = en ? STANDIN_MARK.en : STANDIN_MARK.zh;
  const chat = isObject(input.chat) ? input.chat : {};
  const messages = Array.isArray(input.messages) ? input.messages.filter(isObject) : [];
  const said = messages.filter((m) => m.role === "user").map((m) => text(m.content).trim());
  const message = said[said.length - 1] ?? "";
  const lower = message.toLowerCase();
  const labels = chatLabels(chat.labels);
  const current = Array.isArray(chat.labelNames) ? chat.labelNames.map(text) : [];
  const domain = text(chat.senderDomain).trim().toLowerCase();
  const subject = text(chat.subject).trim();
  const button = isButton(message, PERSONAL_BUTTONS);

  // The page's buttons that only say what is wrong get the question about it.
  const asking = isButton(message, ASK_BUTTONS);
  const named = asking ? [] : namedLabels(lower, labels);
  let handling = asking ? undefined : handlingSaid(lower);
  // About handling, "this is a newsletter" means it needs no action.
  if (handling === undefined && input.issue === "handling" && has(lower, NEWSLETTER_WORDS)) handling = "skip";
  if (handling === undefined && named.length > 0) {
    const label = named[0]!;
    const where = domain !== "" ? (en ? `Mail from ${domain} belongs here too` : `来自 ${domain} 的邮件也归这一类`)
      : en ? `Mail with subjects like "${maskDigitRuns(subject)}" belongs here too` : `主题像「${maskDigitRuns(subject)}」的邮件也归这一类`;
    const words = button ? "" : en ? ` (${message})` : `（${message}）`;
    const sentence = `${where}${words}`;
    const description = label.description.trim() === "" ? sentence : `${label.description.trim()}\n${sentence}`;
    return {
      reply: en
        ? `Understood: this belongs under "${label.name}". I added one sentence to that label's description; try it before you confirm. (${mark})`
        : `明白了：这封该归「${label.name}」。我给这个分类的说明加了一句，先试一试再确认。（${mark}）`,
      replies: [],
      proposal: { issue: "label", labels: [label.key], rewrites: [{ labelKey: label.key, description }] },
    };
  }

  if (handling !== undefined) {
    const all = has(lower, ALL_WORDS) && !has(lower, SENDER_WORDS);
    // The narrowest scope that covers what was said: the sender's domain, or (without one, or when
    // the words are about subjects) the mail's kind of subject; the whole space only when said.
    const scope = all || domain === "" ? "any" : "domain";
    const subjectHint = all || (scope === "domain" && !has(lower, ["主题", "subject"])) ? "" : maskDigitRuns(subject);
    const verb = handling === "skip" ? (en ? "needs no action" : "不用处理") : en ? "needs action" : "需要处理";
    const what =
      scope === "domain"
        ? subjectHint === ""
          ? en ? `Mail from ${domain}` : `来自 ${domain} 的邮件`
          : en ? `Mail from ${domain} with subjects like "${subjectHint}"` : `来自 ${domain}、主题像「${subjectHint}」的邮件`
        : subjectHint === ""
          ? en ? "All mail" : "所有邮件"
          : en ? `Mail with subjects like "${subjectHint}"` : `主题像「${subjectHint}」的邮件`;
    const composed = en ? `${what} ${verb}` : `${what}${verb}`;
    const rule = button || message === "" ? composed : en ? `${composed}: ${message}` : `${composed}：${message}`;
    const rules = Array.isArray(chat.rules) ? chat.rules.filter(isObject) : [];
    return {
      reply: en
        ? `Understood: ${composed}. Try it first to see which emails it would change, then confirm. (${mark})`
        : `明白了：${composed}。先试一试，看看会改到哪些邮件，再确认。（${mark}）`,
      replies: [],
      proposal: {
        issue: "handling",
        handling,
        rule,
        scope,
        subjectHint,
        conflicts: rules.filter((r) => r.handling !== handling).map((r) => r.id),
      },
    };
  }

  const about = input.issue === "label" || has(lower, ["分类", "category", "label"]) ? "label" : "handling";
  return personalAsk(en, mark, about, labels, current);
}

// ---- the team feedback chat ----------------------------------------------------------------------

/** The members of the call's team with the names the user may call them by. */
function teamMembers(state: State, teamId: string): { profileId: string; names: string[] }[] {
  const profiles = state.tableRows("profiles");
  return state.memberships
    .filter((m) => m.team_id === teamId)
    .map((m) => {
      const profile = profiles.find((r) => r.id === m.profile_id);
      const names = [text(profile?.display_name), text(profile?.full_name)].map((n) => n.trim()).filter((n) => [...n].length >= 2);
      return { profileId: m.profile_id, names };
    })
    .filter((m) => m.names.length > 0);
}

const TEAM_LABEL_BUTTONS = ["分类不对", "分类打错了", "wrong categories", "wrong category"];
const TEAM_HANDLING_BUTTONS = ["重要性或处理判断不对", "wrong importance or handling"];
const TEAM_OWNER_BUTTONS = ["规则不对", "不该交给这个人", "wrong rule", "wrong owner"];
const TEAM_SEVERAL_BUTTONS = ["多处不对", "several things are wrong"];
const TEAM_DRAFT_BUTTONS = ["生成修改方案", "draft the change"];
const TEAM_OTHER_BUTTONS = ["我来说明", "let me explain"];
const TEAM_HANDLING_REPLIES = {
  zh: ["不用回复", "需要回复", "不重要", "很紧急"],
  en: ["Needs no reply", "Needs a reply", "Not important", "Urgent"],
};
const TEAM_ASK_BUTTONS = [
  ...TEAM_LABEL_BUTTONS, ...TEAM_HANDLING_BUTTONS, ...TEAM_OWNER_BUTTONS, ...TEAM_SEVERAL_BUTTONS, ...TEAM_DRAFT_BUTTONS, ...TEAM_OTHER_BUTTONS,
];
const TEAM_BUTTONS = [
  ...TEAM_LABEL_BUTTONS, ...TEAM_HANDLING_BUTTONS, ...TEAM_OWNER_BUTTONS, ...TEAM_SEVERAL_BUTTONS, ...TEAM_DRAFT_BUTTONS,
  ...TEAM_OTHER_BUTTONS, ...TEAM_HANDLING_REPLIES.zh, ...TEAM_HANDLING_REPLIES.en,
];

interface HandlingStrand {
  zh: string;
  en: string;
}

/** The handling or importance the words ask for, as the sentence of a guidance example. */
function handlingStrand(lower: string): HandlingStrand | undefined {
  const reply = has(lower, ["回复", "回信", "reply", "answer"]);
  if (has(lower, LOW_WORDS)) return { zh: "不重要", en: "is not important" };
  const handling = handlingSaid(lower);
  if (handling === "skip") return reply ? { zh: "不用回复", en: "needs no reply" } : { zh: "不用处理", en: "needs no action" };
  if (has(lower, URGENT_WORDS)) return { zh: "很紧急", en: "is urgent" };
  if (handling === "handle") return reply ? { zh: "需要回复", en: "needs a reply" } : { zh: "需要处理", en: "needs action" };
  if (has(lower, HIGH_WORDS)) return { zh: "很重要", en: "is important" };
  return undefined;
}

/** Whether a text is mostly Chinese, or undefined for a text of neither Chinese nor Latin words. */
function mostlyChinese(value: string): boolean | undefined {
  const chinese = [...value].filter((c) => CJK.test(c)).length;
  const latin = (value.match(/[a-z]/giu) ?? []).length;
  if (chinese === 0 && latin < 3) return undefined;
  return chinese * 3 > latin;
}

/**
 * The team feedback chat: every user message counts, the later ones over the earlier: the labels
 * they name (by name or by a category's kind word), the handling or importance they ask for, and
 * the member they name. Typed words that name a strand are said back without quick replies (the
 * dialog then offers "生成修改方案"); that button, or an answer pressed on an offered button,
 * proposes the fix in the client's raw shape, with an issue type and an instruction for each known
 * strand; a workflow strand needs the member's own rule (widened, "add") or, for a team admin, a
 * new rule ("create"). Until a strand is known, the dialog's buttons and anything else get one
 * question whose answers are the quick replies.
 */
export function teamFeedbackChatAnswer(input: JsonObject, call: FeedbackCall): JsonObject {
  const chat = isObject(input.chat) ? input.chat : {};
  const messages = Array.isArray(input.messages) ? input.messages.filter(isObject) : [];
  const userSaid = messages.filter((m) => m.role === "user").map((m) => text(m.content).trim());
  // The dialog's opening is the first message and is in the page's language (label names in it
  // may be in another).
  const opening = messages[0]?.role === "assistant" ? text(messages[0].content) : "";
  const zh = mostlyChinese(opening) ?? (CJK.test(userSaid.join("")) || userSaid.length === 0);
  const en = !zh;
  const mark = zh ? STANDIN_MARK.zh : STANDIN_MARK.en;
  const last = (userSaid[userSaid.length - 1] ?? "").toLowerCase();
  const labels = chatLabels(chat.labels);
  const currentKeys = Array.isArray(chat.labelKeys) ? chat.labelKeys.map(text) : [];
  const teamId = text(call.request.team_id);
  const members = teamMembers(call.state, teamId);

  // Each strand from the newest message that speaks of it.
  let named: ChatLabel[] = [];
  let handling: HandlingStrand | undefined;
  let member: { profileId: string; names: string[] } | undefined;
  const words: string[] = [];
  for (const said of [...userSaid].reverse()) {
    // The dialog's own buttons only say where the fault lies: "重要性或处理判断不对" asks about
    // the handling and says nothing of it (its "重要" is no "very important").
    if (isButton(said, TEAM_ASK_BUTTONS)) continue;
    const lower = said.toLowerCase();
    if (named.length === 0) named = namedLabels(lower, labels);
    if (handling === undefined) handling = handlingStrand(lower);
    if (member === undefined) member = members.find((m) => m.names.some((n) => lower.includes(n.toLowerCase())));
    const plain = !isButton(said, TEAM_BUTTONS) && !members.some((m) => m.names.some((n) => n.toLowerCase() === lower));
    if (plain && !labels.some((l) => l.name.toLowerCase() === lower) && !words.includes(said)) words.unshift(said);
  }

  let workflow: JsonObject = { mode: "keep" };
  if (member !== undefined) {
    const admin = call.state.memberships.some((m) => m.team_id === teamId && m.profile_id === call.actor.profileId && m.role === "team_admin");
    const stored = call.state.tableRows("team_work_assign_rules");
    const flows = (Array.isArray(chat.flows) ? chat.flows.filter(isObject) : []).filter(
      (f) => f.enabled !== false && Array.isArray(f.labelKeys) && f.labelKeys.length > 0,
    );
    const own = flows.find((f) => stored.some((r) => r.id === f.id && r.assignee_profile_id === member!.profileId));
    if (own !== undefined) workflow = { mode: "add", ruleId: own.id };
    else if (admin) workflow = { mode: "create", name: oneLine(en ? `To ${member.names[0]}` : `交给 ${member.names[0]}`, 38) };
  }

  const note = words.length === 0 ? "" : oneLine(words.join(en ? "; " : "；"), 200);
  const withWords = (sentence: string) => (note === "" ? sentence : en ? `${sentence} (${note})` : `${sentence}（${note}）`);
  const strands: JsonObject = {};
  const understood: string[] = [];
  if (named.length > 0) {
    const names = named.map((l) => l.name).join(en ? ", " : "、");
    strands.classificationInstruction = withWords(en ? `Mail like this belongs under "${names}"` : `这类邮件应归入「${names}」`);
    understood.push(en ? `it belongs under "${names}"` : `应归入「${names}」`);
  }
  if (handling !== undefined) {
    strands.importanceActionInstruction = withWords(en ? `Mail like this ${handling.en}` : `这类邮件${handling.zh}`);
    understood.push(en ? `it ${handling.en}` : handling.zh);
  }
  if (member !== undefined && workflow.mode !== "keep") {
    strands.workflowInstruction = withWords(en ? `Mail like this goes to ${member.names[0]}` : `这类邮件交给 ${member.names[0]} 处理`);
    understood.push(en ? `it goes to ${member.names[0]}` : `交给 ${member.names[0]}`);
  }
  const kinds = [
    ["classification", "classificationInstruction"],
    ["importance_action", "importanceActionInstruction"],
    ["workflow", "workflowInstruction"],
  ].filter(([, key]) => strands[key!] !== undefined);

  // Words the person typed are first said back, so that more can be added before the dialog's
  // "生成修改方案"; an answer pressed on one of the offered buttons drafts at once.
  const lastSaid = userSaid[userSaid.length - 1] ?? "";
  const pressed =
    isButton(lastSaid, [...TEAM_DRAFT_BUTTONS, ...TEAM_HANDLING_REPLIES.zh, ...TEAM_HANDLING_REPLIES.en]) ||
    labels.some((l) => l.name.toLowerCase() === last) ||
    members.some((m) => m.names.some((n) => n.toLowerCase() === last));
  if (kinds.length > 0 && !pressed) {
    const said = understood.join(en ? "; " : "；");
    return {
      reply: en
        ? `Understood: ${said}. Anything else wrong with it? If not, I'll draft the change. (${mark})`
        : `明白了：${said}。还有别的不对吗？没有的话我就生成修改方案。（${mark}）`,
      replies: [],
    };
  }
  if (kinds.length > 0) {
    const issueType = kinds.length === 1 ? kinds[0]![0]! : "mixed";
    const said = understood.join(en ? "; " : "；");
    return {
      reply: en
        ? `Understood: ${said}. The fix is below; change it if you like, then apply it. (${mark})`
        : `明白了：${said}。修改方案在下面，确认前可以再改。（${mark}）`,
      replies: [],
      proposal: {
        issueType,
        labels: named.map((l) => l.key),
        workflow,
        subjectHint: oneLine(maskDigitRuns(text(chat.subject)), 190),
        ...strands,
      },
    };
  }

  // Nothing to propose yet: one question, by what the last message was about.
  const labelChoices = labels.filter((l) => !currentKeys.includes(l.key) && fits(l.name)).slice(0, 3).map((l) => l.name);
  const memberChoices = members.map((m) => m.names[0]!).filter(fits).slice(0, 3);
  if (member !== undefined) {
    return {
      reply: en
        ? `Only a team admin can route mail to ${member.names[0]} with a new rule, and ${member.names[0]} has no rule yet. Is the category or the handling wrong too? (${mark})`
        : `${member.names[0]} 还没有自己的指派规则，新建规则要团队管理员来做。分类或处理是不是也不对？（${mark}）`,
      replies: [...labelChoices.slice(0, 2), ...(en ? TEAM_HANDLING_REPLIES.en : TEAM_HANDLING_REPLIES.zh).slice(0, 2)],
    };
  }
  if (has(last, TEAM_OWNER_BUTTONS) || has(last, ["交给", "负责人", "owner", "assign"])) {
    return {
      reply: en ? `Who should handle mail like this? (${mark})` : `这类邮件该交给谁处理？（${mark}）`,
      replies: memberChoices,
    };
  }
  if (has(last, TEAM_HANDLING_BUTTONS) || has(last, ["重要", "处理", "importance", "handling"])) {
    return {
      reply: en ? `How should mail like this be handled? (${mark})` : `这类邮件应该怎么处理？（${mark}）`,
      replies: en ? TEAM_HANDLING_REPLIES.en : TEAM_HANDLING_REPLIES.zh,
    };
  }
  if (has(last, TEAM_LABEL_BUTTONS) || has(last, ["分类", "标签", "categor", "label"])) {
    return {
      reply: en ? `Which category should this email be in? (${mark})` : `这封应该是哪个分类？（${mark}）`,
      replies: labelChoices,
    };
  }
  return {
    reply: en
      ? `I can't tell yet what to change. Which category should it be in, or how should it be handled? (${mark})`
      : `我还不知道该改什么。这封应该是哪个分类，或者应该怎么处理？（${mark}）`,
    replies: [...labelChoices.slice(0, 2), ...(en ? TEAM_HANDLING_REPLIES.en : TEAM_HANDLING_REPLIES.zh).slice(0, 2)],
  };
}

registerRuleBased({
  "tessaline-personal-feedback-chat": feedbackChatAnswer,
  "tessaline-feedback-chat": teamFeedbackChatAnswer,
});
