// The notification center's texts, Chinese and English halves of one shape (in `uiDictionary`).
import { countedEn } from "../../i18n/plural";

export const notificationsZh = {
  title: "通知",
  bellUnread: (n: number) => `通知，${n} 条未读`,
  markAll: "全部已读",
  empty: "暂无通知",
  failed: "通知加载失败，稍后再试",
  unread: "未读",
  close: "关闭",
  justNow: "刚刚",
  minutes: (n: number) => `${n} 分钟前`,
  hours: (n: number) => `${n} 小时前`,
  days: (n: number) => `${n} 天前`,
};

export type NotificationTexts = typeof notificationsZh;

export const notificationsEn: NotificationTexts = {
  title: "Notifications",
  bellUnread: (n) => `Notifications, ${n} unread`,
  markAll: "Mark all as read",
  empty: "No notifications yet",
  failed: "Couldn't load notifications. Try again later.",
  unread: "Unread",
  close: "Close",
  justNow: "Just now",
  minutes: (n) => `${countedEn(n, "minute", "minutes")} ago`,
  hours: (n) => `${countedEn(n, "hour", "hours")} ago`,
  days: (n) => `${countedEn(n, "day", "days")} ago`,
};
