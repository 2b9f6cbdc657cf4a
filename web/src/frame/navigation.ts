import { BellRing, Blocks, Brush, CreditCard, Inbox, LayoutDashboard, ListChecks, type LucideIcon, Mail, Plug, Route, Sparkles, Tags, Users } from "lucide-react";
import type { UiTexts } from "../i18n/dictionary";
import { isPersonalShell, type ShellData, shellCanManageBilling, shellCanManageTeam, shellCanManageTenant, shellEnabledAppIds } from "./shellData";

// The frame's navigation entries, in display order. Each page area adds its entry here together
// with its route.
export interface NavigationEntry {
  path: string;
  icon: LucideIcon;
  label: (texts: UiTexts) => string;
  // Shown only when this holds for the signed-in user; always shown without it.
  shown?: (shell: ShellData) => boolean;
}

// Managers of the space's team or of the account; the pages they alone may open check the same.
export function canManageTeamOrAccount(shell: ShellData): boolean {
  return shellCanManageTeam(shell) || shellCanManageTenant(shell);
}

// Mail tidy: a team administrator of the active space, with the smart-inbox app enabled there.
export function canTidyMail(shell: ShellData): boolean {
  const active = typeof shell.activeTeamId === "string" && shell.activeTeamId !== "";
  return active && shellCanManageTeam(shell) && shellEnabledAppIds(shell).includes("smart-inbox");
}

export const frameNavigation: NavigationEntry[] = [
  { path: "/dashboard", icon: LayoutDashboard, label: (texts) => texts.shell.frame.dashboard },
  { path: "/works", icon: ListChecks, label: (texts) => texts.shell.frame.works },
  { path: "/inbox", icon: Inbox, label: (texts) => texts.inbox.title },
  { path: "/email-labels", icon: Tags, label: (texts) => texts.labels.title },
  { path: "/ai-guidance", icon: Sparkles, label: (texts) => texts.guidance.title },
  { path: "/mailboxes", icon: Mail, label: (texts) => texts.mailboxes.title },
  { path: "/teams", icon: Users, label: (texts) => texts.teams.menu },
  // Auto-assign hands a team's mail to its members; a personal space has nobody to hand it to.
  { path: "/mail-workflow", icon: Route, label: (texts) => texts.autoAssign.pageTitle, shown: (shell) => !isPersonalShell(shell) },
  { path: "/integrations", icon: Plug, label: (texts) => texts.integrations.title, shown: canManageTeamOrAccount },
  { path: "/mail-tidy", icon: Brush, label: (texts) => texts.tidy.menu, shown: canTidyMail },
  { path: "/reminders", icon: BellRing, label: (texts) => texts.shell.frame.reminders },
  { path: "/billing", icon: CreditCard, label: (texts) => texts.billing.title, shown: shellCanManageBilling },
  { path: "/apps", icon: Blocks, label: (texts) => texts.apps.title },
];

/** Raised with the entry's path when the navigation entry of the page already shown is pressed. */
export const navReselectEvent = "nav:reselect";
