import { BellRing, Inbox, LayoutDashboard, ListChecks, type LucideIcon, Mail, Sparkles, Tags, Users } from "lucide-react";
import type { UiTexts } from "../i18n/dictionary";

// The frame's navigation entries, in display order. Each page area adds its entry here together
// with its route.
export interface NavigationEntry {
  path: string;
  icon: LucideIcon;
  label: (texts: UiTexts) => string;
}

export const frameNavigation: NavigationEntry[] = [
  { path: "/dashboard", icon: LayoutDashboard, label: (texts) => texts.shell.frame.dashboard },
  { path: "/works", icon: ListChecks, label: (texts) => texts.shell.frame.works },
  { path: "/inbox", icon: Inbox, label: (texts) => texts.inbox.title },
  { path: "/email-labels", icon: Tags, label: (texts) => texts.labels.title },
  { path: "/ai-guidance", icon: Sparkles, label: (texts) => texts.guidance.title },
  { path: "/mailboxes", icon: Mail, label: (texts) => texts.mailboxes.title },
  { path: "/teams", icon: Users, label: (texts) => texts.teams.menu },
  { path: "/reminders", icon: BellRing, label: (texts) => texts.shell.frame.reminders },
];
