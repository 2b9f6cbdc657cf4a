import { LoaderCircle, Search, Wand2, X } from "lucide-react";
import { useState } from "react";
import { replyError } from "../../bridge/jsonRequest";
import { accountMatchLines, type MatchResult, orviaMatchLines } from "./autoMatch";
import { AccountRow, OrviaRow } from "./AccountRows";
import {
  boundCount,
  type ChatProvider,
  dmEnabled,
  effectiveFilter,
  filterCounts,
  isReady,
  isUsable,
  type MemberFilter,
  messagingPlatforms,
  ownerIds,
  type Platform,
  showsSearch,
  visibleFilters,
  visibleRows,
} from "./members";
import { type IntegrationsServices, toast } from "./pageState";
import type { IntegrationsTexts } from "./texts";

function objectOf(value: unknown): Record<string, unknown> | null {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

// The member accounts section: a switcher over the four platforms, each with its access notice,
// its auto-match, the filters and search, and the members' rows.
export function MemberAccounts({
  texts,
  services,
  personal,
  canManageTenant,
  account,
}: {
  texts: IntegrationsTexts;
  services: IntegrationsServices;
  personal: boolean;
  canManageTenant: boolean;
  account: string;
}) {
  const [platform, setPlatform] = useState<Platform>("orvia");
  const { configuration: config, members, rules } = services.state;
  if (config === null) {
    return (
      <div aria-busy="true" className="flex flex-col gap-2">
        <p className="flex items-center gap-2 text-sm text-slate-500">
          <LoaderCircle className="size-4 animate-spin" />
          {texts.accounts.loading}
        </p>
        {[0, 1, 2].map((row) => (
          <div key={row} className="h-10 animate-pulse rounded bg-slate-100" />
        ))}
      </div>
    );
  }
  return (
    <div className="flex flex-col gap-3">
      <div role="tablist" aria-label={texts.accounts.platformAria} className="flex flex-wrap gap-2">
        {messagingPlatforms.map((entry) => {
          const usable = isUsable(config, rules, entry);
          const { bound, total } = boundCount(members, entry);
          const tally = !usable ? texts.accounts.disconnected : personal ? "" : `${bound}/${total}`;
          return (
            <button
              key={entry}
              type="button"
              role="tab"
              aria-selected={platform === entry}
              onClick={() => setPlatform(entry)}
              className={`rounded-full border px-3 py-1 text-sm ${
                platform === entry ? "border-emerald-600 bg-emerald-50 text-emerald-700" : "border-slate-300 text-slate-700"
              }`}
            >
              {texts.providers[entry]}
              {tally !== "" && <span className="ml-1 text-xs text-slate-500">{tally}</span>}
            </button>
          );
        })}
      </div>
      <PlatformPanel
        key={platform}
        texts={texts}
        services={services}
        platform={platform}
        personal={personal}
        canManageTenant={canManageTenant}
        account={account}
      />
    </div>
  );
}

function accessNotice(
  texts: IntegrationsTexts,
  config: Record<string, unknown>,
  platform: Platform,
  canManageTenant: boolean,
  account: string,
): string {
  if (isReady(config, platform)) return "";
  if (platform === "orvia") return texts.accounts.access.orvia;
  const app = objectOf(objectOf(objectOf(config.platform)?.imApps)?.[platform]);
  const configured = app?.configured === true;
  const name = texts.providers[platform];
  if (canManageTenant) return configured ? texts.accounts.access.disabled(name) : texts.accounts.access.missing(name);
  return configured ? texts.accounts.access.disabledAsk(account, name) : texts.accounts.access.missingAsk(account, name);
}

function PlatformPanel({
  texts,
  services,
  platform,
  personal,
  canManageTenant,
  account,
}: {
  texts: IntegrationsTexts;
  services: IntegrationsServices;
  platform: Platform;
  personal: boolean;
  canManageTenant: boolean;
  account: string;
}) {
  const config = services.state.configuration ?? {};
  const { members, rules } = services.state;
  const [chosen, setChosen] = useState<MemberFilter>("all");
  const [query, setQuery] = useState("");
  const [result, setResult] = useState<MatchResult | null>(null);
  const [openForm, setOpenForm] = useState<string | null>(null);

  const owners = ownerIds(config, rules);
  const counts = filterCounts(members, platform, owners);
  const filter = personal ? "all" : effectiveFilter(chosen, counts);
  const rows = visibleRows(members, platform, owners, filter, personal ? "" : query);
  const notice = accessNotice(texts, config, platform, canManageTenant, account);
  const usable = isUsable(config, rules, platform);
  const { bound, total } = boundCount(members, platform);
  const directoryReady = objectOf(config.platform)?.directoryConfigured === true;
  const context = { texts, services, config, personal };

  const autoKey = platform === "orvia" ? "autoBind" : `autoMatch:${platform}`;
  const autoBusy = services.busy.has(autoKey);
  const canAuto = platform === "orvia" || platform === "feishu" || platform === "wecom";
  const runAuto = () =>
    void services.runBusy(autoKey, async () => {
      if (platform === "orvia") {
        const reply = await services.request("POST", "/api/alerts/config", { action: "autoBind" });
        if (!reply.ok) {
          toast(replyError(reply, texts.accounts.autoFailed), "error");
          return;
        }
        await services.reloadLists();
        setResult(orviaMatchLines(texts, reply.data, members));
        return;
      }
      const provider = platform as ChatProvider;
      const reply = await services.request("POST", "/api/alerts/accounts", { action: "autoMatch", provider });
      if (!reply.ok) {
        setResult({ lines: [replyError(reply, texts.accounts.autoMatchFailed)], tone: "alert" });
        return;
      }
      await services.reloadLists();
      setResult(accountMatchLines(texts, provider, reply.data, members));
    });

  return (
    <section className="flex flex-col gap-2" aria-label={texts.providers[platform]}>
      {notice !== "" && (
        <p role="note" className="rounded-md bg-amber-50 px-3 py-2 text-sm text-amber-800">
          {notice}
        </p>
      )}
      {usable && (
        <>
          <div className="flex flex-wrap items-center justify-between gap-2">
            <div>
              <h3 className="font-medium">
                {texts.accounts.accountTitle(texts.providers[platform], platform === "orvia")}
                {!personal && <span className="ml-2 text-sm font-normal text-slate-500">{texts.accounts.bound(bound, total)}</span>}
              </h3>
              {!dmEnabled(config, platform) && <p className="text-xs text-amber-700">{texts.accounts.channelOff(texts.dmNames[platform])}</p>}
            </div>
            {canAuto && (
              <button
                type="button"
                disabled={autoBusy || (platform === "orvia" && !directoryReady)}
                onClick={runAuto}
                title={texts.accounts.autoMatch}
                className="flex items-center gap-1 rounded-md border border-slate-300 px-2 py-1 text-sm disabled:opacity-50"
              >
                {autoBusy ? <LoaderCircle aria-hidden className="size-4 animate-spin" /> : <Wand2 aria-hidden className="size-4" />}
                {platform === "orvia" ? texts.accounts.autoByOrvia : texts.accounts.autoByEmail}
              </button>
            )}
          </div>
          {platform === "orvia" && !directoryReady && (
            <p className="text-xs text-amber-700">{texts.accounts.directoryUnavailable}</p>
          )}
          {result !== null && (
            <div
              role={result.tone === "alert" ? "alert" : "status"}
              className={`relative rounded-md px-3 py-2 text-sm ${result.tone === "alert" ? "bg-rose-50 text-rose-700" : "bg-emerald-50 text-emerald-800"}`}
            >
              {result.lines.map((line, index) => (
                <p key={index}>{line}</p>
              ))}
              <button
                type="button"
                aria-label={texts.accounts.closeResult}
                onClick={() => setResult(null)}
                className="absolute right-2 top-2"
              >
                <X className="size-4" />
              </button>
            </div>
          )}
        </>
      )}
      {members.length === 0 ? (
        <div className="rounded-md border border-dashed border-slate-300 px-3 py-6 text-center text-sm">
          <p className="font-medium">{texts.accounts.emptyTitle}</p>
          <p className="text-slate-500">{texts.accounts.emptyDescription}</p>
        </div>
      ) : (
        <>
          {!personal && (
            <div className="flex flex-wrap items-center gap-2">
              <div role="group" aria-label={texts.accounts.filterAria} className="flex gap-1">
                {visibleFilters(counts).map((entry) => (
                  <button
                    key={entry}
                    type="button"
                    aria-pressed={filter === entry}
                    onClick={() => setChosen(entry)}
                    className={`rounded-full px-2.5 py-0.5 text-xs ${filter === entry ? "bg-slate-800 text-white" : "bg-slate-100 text-slate-700"}`}
                  >
                    {texts.accounts.filters[entry]} {counts[entry]}
                  </button>
                ))}
              </div>
              {showsSearch(members) && (
                <label className="flex items-center gap-1 rounded-md border border-slate-300 px-2 py-0.5">
                  <Search aria-hidden className="size-3.5 text-slate-400" />
                  <input
                    aria-label={texts.accounts.searchAria}
                    placeholder={texts.accounts.searchPlaceholder}
                    value={query}
                    onChange={(event) => setQuery(event.target.value)}
                    className="text-sm outline-none"
                  />
                </label>
              )}
            </div>
          )}
          {!personal && (
            <div className="grid grid-cols-3 gap-3 px-3 text-xs text-slate-500">
              <span>{texts.accounts.columns.member}</span>
              <span>{texts.accounts.columns.status}</span>
              <span>{platform === "orvia" ? texts.accounts.columns.orvia : texts.accounts.columns.action}</span>
            </div>
          )}
          {rows.length === 0 ? (
            <p className="px-3 py-4 text-sm text-slate-500">{texts.accounts.noMatches}</p>
          ) : (
            <ul className="divide-y divide-slate-100 rounded-md border border-slate-200">
              {rows.map((member) =>
                platform === "orvia" ? (
                  <OrviaRow key={member.id} context={context} member={member} owner={owners.has(member.id)} directoryReady={directoryReady} />
                ) : (
                  <AccountRow
                    key={member.id}
                    context={context}
                    member={member}
                    provider={platform}
                    owner={owners.has(member.id)}
                    formOpen={openForm === member.id}
                    onOpenForm={() => setOpenForm(member.id)}
                    onCloseForm={() => setOpenForm(null)}
                  />
                ),
              )}
            </ul>
          )}
        </>
      )}
    </section>
  );
}
