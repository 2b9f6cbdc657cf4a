// The deletion bin's texts, Chinese and English halves of one shape (in `uiDictionary`).
import { countedEn } from "../../i18n/plural";

const daysEn = (n: number) => countedEn(n, "day", "days");

export const deletedZh = {
  badge: "已删除",
  member: "成员",
  noSubject: "（无主题）",
  attachments: "有附件",
  note: (who: string, when: string, days: number) => `${who} 删除于 ${when} · ${days} 天后自动彻底清除`,
  noteUndated: (who: string, when: string) => `${who} 删除于 ${when}`,
  empty: "没有已删除的邮件",
  retention: (days: number) => `删除的邮件在这里保留 ${days} 天，可以恢复`,
  detailNotice: (who: string, when: string, days: number) =>
    `${who} 于 ${when} 删除，${days} 天后自动彻底清除。只在Corvane 内删除，邮箱服务器上的原邮件不受影响。`,
  detailNoticeUndated: (who: string, when: string) =>
    `${who} 于 ${when} 删除。只在Corvane 内删除，邮箱服务器上的原邮件不受影响。`,
  attachmentsNote: "这封邮件有附件，恢复后可以查看和下载。",
  to: "收件人",
  cc: "抄送",
  summary: "AI 摘要",
  selectMail: "选择一封已删除的邮件查看",
  listLabel: "已删除的邮件",
  loadFailed: "读取已删除邮件失败",
  detailFailed: "读取邮件失败",
  unavailable: (status: number) => `服务暂时不可用（${status}），请稍后重试或联系管理员`,
  restore: "恢复",
  restoreTo: "恢复并移至…",
  targets: { triage: "待判定", reopen: "待办", no_action: "无需处理", done: "已完成" } as Record<string, string>,
  purge: "彻底删除",
  purgeTitle: "彻底删除这封邮件？",
  restored: "邮件已恢复到收件箱",
  purged: "邮件已彻底删除",
  restoreFailed: "恢复邮件失败",
  purgeFailed: "彻底删除失败",
  body: "邮件正文",
  remotePicturesHeld: "这封邮件的远程图片没有加载，发件人不会因此知道你读了它。",
  showRemotePictures: "显示图片",
  dismiss: "关闭",
};

export type DeletedTexts = typeof deletedZh;

export const deletedEn: DeletedTexts = {
  badge: "Deleted",
  member: "A member",
  noSubject: "(No subject)",
  attachments: "Has attachments",
  note: (who, when, days) => `Deleted by ${who} on ${when} · purged in ${daysEn(days)}`,
  noteUndated: (who, when) => `Deleted by ${who} on ${when}`,
  empty: "No deleted email",
  retention: (days) => `Deleted email stays here for ${days} days and can be restored`,
  detailNotice: (who, when, days) =>
    `Deleted by ${who} on ${when}. Purged automatically in ${daysEn(days)}. Deleted in Corvane only; the original on the mail server is not affected.`,
  detailNoticeUndated: (who, when) =>
    `Deleted by ${who} on ${when}. Deleted in Corvane only; the original on the mail server is not affected.`,
  attachmentsNote: "This email has attachments. Restore it to view and download them.",
  to: "To",
  cc: "Cc",
  summary: "AI summary",
  selectMail: "Select a deleted email to view it",
  listLabel: "Deleted emails",
  loadFailed: "Could not load deleted email",
  detailFailed: "Could not load the email",
  unavailable: (status) => `Service unavailable (${status}). Try again later or contact an administrator`,
  restore: "Restore",
  restoreTo: "Restore to…",
  targets: { triage: "To triage", reopen: "To-do", no_action: "No action", done: "Done" },
  purge: "Delete permanently",
  purgeTitle: "Delete this email permanently?",
  restored: "Email restored to the inbox",
  purged: "Email deleted permanently",
  restoreFailed: "Could not restore the email",
  purgeFailed: "Could not delete the email permanently",
  body: "Email body",
  remotePicturesHeld: "Remote pictures are held back for your privacy.",
  showRemotePictures: "Show pictures",
  dismiss: "Close",
};
