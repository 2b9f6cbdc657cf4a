import { isPersonalShell, type ShellData, shellCanManageTeam, shellCanManageTenant } from "./shellData";

// The pages of those who manage the current team or the account, with the paths below them.
const managersOnly = ["/teams", "/mailboxes", "/integrations"];

// Where the frame sends a route the user may not see, or null to show it. "/teams" goes to
// "/dashboard" in the personal space without the right to manage the account; "/teams",
// "/mailboxes" and "/integrations" (and paths below them) go to "/inbox" for a user who may manage
// neither the account nor the current team.
export function guardedRoute(shell: ShellData, pathname: string): string | null {
  const path = pathname.replace(/\/+$/, "");
  const managesTenant = shellCanManageTenant(shell);
  if (path === "/teams" && isPersonalShell(shell) && !managesTenant) return "/dashboard";
  const under = (root: string) => path === root || path.startsWith(`${root}/`);
  if (managersOnly.some(under) && !managesTenant && !shellCanManageTeam(shell)) return "/inbox";
  return null;
}
