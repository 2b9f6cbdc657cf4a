import { RotateCw } from "lucide-react";
import { useTexts } from "../../i18n/LanguageProvider";
import { isPersonalShell, shellAccountOwner, shellCanManageTeam, shellCanManageTenant, useShellData } from "../../frame/shellData";
import { ChatApps } from "./ChatApps";
import { MemberAccounts } from "./MemberAccounts";
import { useIntegrationsState } from "./pageState";
import type { IntegrationsTexts } from "./texts";

// The account the active space belongs to, as the scope note names it.
export function accountLabel(texts: IntegrationsTexts, owner: { name: string | null; email: string | null } | null): string {
  if (owner === null || owner.name === null) return texts.messaging.ownAccount;
  return texts.messaging.ownerAccount(owner.name, owner.email ?? "");
}

// The integrations page: how the platform reaches each member (chat apps and member accounts).
// Only people who can manage the space's team or the account get here; the frame sends others away.
export function IntegrationsPage() {
  const shell = useShellData();
  const texts = useTexts().integrations;
  if (!shellCanManageTeam(shell) && !shellCanManageTenant(shell)) {
    return <p className="p-6 text-sm text-slate-600">{texts.accessDenied}</p>;
  }
  return <MessagingTab texts={texts} />;
}

function MessagingTab({ texts }: { texts: IntegrationsTexts }) {
  const shell = useShellData();
  const services = useIntegrationsState(texts);
  const personal = isPersonalShell(shell);
  const canManageTenant = shellCanManageTenant(shell);
  const owner = shellAccountOwner(shell);
  const account = accountLabel(texts, owner);
  const { access, error } = services.state;

  if (access === "denied") return <p className="p-6 text-sm text-slate-600">{texts.accessDeniedDetail}</p>;
  return (
    <div className="flex flex-col gap-4 p-6">
      <header>
        <h1 className="text-lg font-semibold">{texts.title}</h1>
        <p className="text-sm text-slate-500">
          {texts.tabs.messaging} · {texts.tabs.messagingNote}
        </p>
      </header>
      {error !== "" && (
        <div role="alert" className="flex items-center justify-between rounded-md bg-rose-50 px-3 py-2 text-sm text-rose-700">
          {error}
          {access === "failed" && (
            <button type="button" onClick={() => void services.reload()} className="flex items-center gap-1">
              <RotateCw aria-hidden className="size-4" />
              {texts.retry}
            </button>
          )}
        </div>
      )}
      {access !== "failed" && (
        <>
          <p className="rounded-md bg-slate-50 px-3 py-2 text-sm text-slate-600">
            {canManageTenant ? texts.messaging.scopeAdmin(account) : texts.messaging.adminNote(account)}
          </p>
          {canManageTenant && <ChatApps texts={texts} personal={personal} />}
          <section className="flex flex-col gap-2">
            <h2 className="font-medium">{personal ? texts.personal.accountsTitle : texts.messaging.accountsTitle}</h2>
            <p className="text-sm text-slate-500">{personal ? texts.personal.accountsIntro : texts.messaging.accountsIntro}</p>
            <MemberAccounts
              texts={texts}
              services={services}
              personal={personal}
              canManageTenant={canManageTenant}
              account={account}
            />
          </section>
        </>
      )}
    </div>
  );
}
