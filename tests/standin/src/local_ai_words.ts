// Words the local AI reads for handling and importance, in the feedback chats (what a person says)
// and in the screening (the note of a team guidance line, which is a person's sentence too).

export function has(lower: string, words: string[]): boolean {
  return words.some((w) => {
    if (!/^[a-z' ]+$/.test(w)) return lower.includes(w);
    return new RegExp(`(^|[^a-z])${w}($|[^a-z])`).test(lower);
  });
}

// "不用" and "don't" stand alone in the page's own buttons ("只有 x 发来的不用", "Only ones from x
// don't"); the words for no action are looked at first, since "不需要处理" holds "需要处理".
export const SKIP_WORDS = [
  "不用处理", "不需要处理", "无需处理", "不必处理", "不用回复", "不需要回复", "无需回复", "不必回复", "不用回", "不用管",
  "不用理", "不需要", "无需", "不用", "忽略", "知悉即可", "看看就行",
  "none of these", "none of them", "no action", "needs no", "need no", "no reply", "no answer", "no need", "not need", "don't need", "doesn't need",
  "do not need", "does not need", "don't", "ignore", "skip", "just fyi", "only fyi", "fyi", "for information",
];
export const HANDLE_WORDS = [
  "要处理", "需要处理", "得处理", "要回复", "需要回复", "得回复", "要回", "必须处理", "必须回复",
  "needs action", "need action", "needs an action", "needs a reply", "need a reply", "needs an answer", "need an answer",
  "needs handling", "must reply", "should reply", "reply to it", "answer it", "do",
];
export const LOW_WORDS = ["不重要", "不太重要", "没那么重要", "not important", "unimportant", "low importance", "less important"];
export const URGENT_WORDS = ["很紧急", "紧急", "加急", "urgent", "asap"];
export const HIGH_WORDS = ["很重要", "重要", "important"];
export type Handling = "skip" | "handle";

export function handlingSaid(lower: string): Handling | undefined {
  if (has(lower, SKIP_WORDS)) return "skip";
  if (has(lower, HANDLE_WORDS)) return "handle";
  return undefined;
}

const REPLY_WORDS = ["回复", "回信", "reply", "answer"];

/**
 * What a guidance note says of a mail's handling and importance, as the screening's action type
 * and importance ("这类邮件不用回复" → fyi; "needs a reply" → reply_required; "很紧急" → urgent).
 */
export function noteJudgement(note: string): { actionType?: string; importance?: string } {
  const lower = note.toLowerCase();
  const out: { actionType?: string; importance?: string } = {};
  const handling = handlingSaid(lower);
  if (handling === "skip") out.actionType = "fyi";
  else if (handling === "handle") out.actionType = has(lower, REPLY_WORDS) ? "reply_required" : "action_required";
  if (has(lower, LOW_WORDS)) out.importance = "low";
  else if (has(lower, URGENT_WORDS)) out.importance = "urgent";
  else if (has(lower, HIGH_WORDS) && handling !== "skip") out.importance = "high";
  return out;
}
