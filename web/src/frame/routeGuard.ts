import { isPersonalShell, type ShellData, shellCanManageTeam, shellCanManageTenant } from "./shellData";

// Where the frame sends a route the user may not see, or null to show it. "/teams": to
// "/dashboard" in the personal space without the right to manage the account, to "/inbox" for a
// user who may manage neither the account nor the current team. "/integrations": to "/inbox" for
// the same user.
export function guardedRoute(shell: ShellData, pathname: string): string | null {
  const path = pathname.replace(/\/+$/, "");
  if (path === "/teams") {
    const managesTenant = shellCanManageTenant(shell);
    if (isPersonalShell(shell) && !managesTenant) return "/dashboard";
    if (!managesTenant && !shellCanManageTeam(shell)) return "/inbox";
  }
  if (path === "/integrations" && !shellCanManageTenant(shell) && !shellCanManageTeam(shell)) return "/inbox";
  return null;
}
