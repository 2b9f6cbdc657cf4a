import { RotateCw } from "lucide-react";
import { useState } from "react";
import { useSearchParams } from "react-router-dom";
import { useTexts } from "../../i18n/LanguageProvider";
import { isPersonalShell, shellAccountOwner, shellCanManageTeam, shellCanManageTenant, useShellData } from "../../frame/shellData";
import { ChatApps } from "./ChatApps";
import { MemberAccounts } from "./MemberAccounts";
import { type IntegrationsServices, useIntegrationsState } from "./pageState";
import type { IntegrationsTexts } from "./texts";
import { WebhooksTab } from "./webhooks/WebhooksTab";

// The account the active space belongs to, as the scope note names it.
export function accountLabel(texts: IntegrationsTexts, owner: { name: string | null; email: string | null } | null): string {
  if (owner === null || owner.name === null) return texts.messaging.ownAccount;
  return texts.messaging.ownerAccount(owner.name, owner.email ?? "");
}

export type IntegrationsTab = "messaging" | "webhooks";

// The tabs a space offers: webhooks only outside the personal space. The query's "tab" picks the
// first one when it names one of them.
export function pageTabs(personal: boolean): IntegrationsTab[] {
  return personal ? ["messaging"] : ["messaging", "webhooks"];
}

export function firstTab(tabs: IntegrationsTab[], query: string | null): IntegrationsTab {
  return tabs.find((tab) => tab === query) ?? "messaging";
}

// The integrations page: how the platform reaches each member (chat apps and member accounts) and
// the team's alert channels. Only people who can manage the space's team or the account get here;
// the frame sends others away.
export function IntegrationsPage() {
  const shell = useShellData();
  const texts = useTexts().integrations;
  if (!shellCanManageTeam(shell) && !shellCanManageTenant(shell)) {
    return <p className="p-6 text-sm text-slate-600">{texts.accessDenied}</p>;
  }
  return <IntegrationsTabs texts={texts} />;
}

function IntegrationsTabs({ texts }: { texts: IntegrationsTexts }) {
  const shell = useShellData();
  const services = useIntegrationsState(texts);
  const personal = isPersonalShell(shell);
  const tabs = pageTabs(personal);
  const [params, setParams] = useSearchParams();
  // The query names the tab shown, so the tab follows the space's kind once the shell is known.
  const current = firstTab(tabs, params.get("tab"));
  // A tab is built the first time it is shown and then kept, hidden behind the other.
  const [built, setBuilt] = useState<Set<IntegrationsTab>>(() => new Set());
  if (!built.has(current)) setBuilt(new Set(built).add(current));
  const { access, error } = services.state;

  const choose = (next: IntegrationsTab) => setParams({ tab: next }, { replace: true });

  if (access === "denied") return <p className="p-6 text-sm text-slate-600">{texts.accessDeniedDetail}</p>;
  return (
    <div className="flex flex-col gap-4 p-6">
      <header className="flex flex-col gap-2">
        <h1 className="text-lg font-semibold">{texts.title}</h1>
        {tabs.length > 1 ? (
          <div role="tablist" aria-label={texts.tabs.aria} className="flex gap-2 border-b border-slate-200">
            {tabs.map((entry) => (
              <button
                key={entry}
                type="button"
                role="tab"
                id={`integrations-tab-${entry}`}
                aria-selected={current === entry}
                aria-controls={`integrations-panel-${entry}`}
                onClick={() => choose(entry)}
                className={`-mb-px flex flex-col items-start border-b-2 px-3 py-1.5 text-sm ${
                  current === entry ? "border-emerald-600 text-emerald-700" : "border-transparent text-slate-600"
                }`}
              >
                <span className="font-medium">{entry === "messaging" ? texts.tabs.messaging : texts.tabs.webhooks}</span>
                <span className="text-xs text-slate-500">{entry === "messaging" ? texts.tabs.messagingNote : texts.tabs.webhooksNote}</span>
              </button>
            ))}
          </div>
        ) : (
          <p className="text-sm text-slate-500">
            {texts.tabs.messaging} · {texts.tabs.messagingNote}
          </p>
        )}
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
      {access !== "failed" &&
        tabs
          .filter((entry) => built.has(entry) || entry === current)
          .map((entry) => (
            <div
              key={entry}
              role={tabs.length > 1 ? "tabpanel" : undefined}
              id={`integrations-panel-${entry}`}
              aria-labelledby={tabs.length > 1 ? `integrations-tab-${entry}` : undefined}
              hidden={entry !== current}
            >
              {entry === "messaging" ? (
                <MessagingTab texts={texts} services={services} />
              ) : (
                <WebhooksTab texts={texts} services={services} manager={shellCanManageTeam(shell)} />
              )}
            </div>
          ))}
    </div>
  );
}

function MessagingTab({ texts, services }: { texts: IntegrationsTexts; services: IntegrationsServices }) {
  const shell = useShellData();
  const personal = isPersonalShell(shell);
  const canManageTenant = shellCanManageTenant(shell);
  const account = accountLabel(texts, shellAccountOwner(shell));
  return (
    <div className="flex flex-col gap-4">
      <p className="rounded-md bg-slate-50 px-3 py-2 text-sm text-slate-600">
        {canManageTenant ? texts.messaging.scopeAdmin(account) : texts.messaging.adminNote(account)}
      </p>
      {canManageTenant && <ChatApps texts={texts} personal={personal} />}
      <section className="flex flex-col gap-2">
        <h2 className="font-medium">{personal ? texts.personal.accountsTitle : texts.messaging.accountsTitle}</h2>
        <p className="text-sm text-slate-500">{personal ? texts.personal.accountsIntro : texts.messaging.accountsIntro}</p>
        <MemberAccounts texts={texts} services={services} personal={personal} canManageTenant={canManageTenant} account={account} />
      </section>
    </div>
  );
}
