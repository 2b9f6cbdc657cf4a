import { LoaderCircle, Lock, Pencil, Plus, Send, Trash2, TriangleAlert } from "lucide-react";
import { type ReactNode, useCallback, useEffect, useRef, useState } from "react";
import { replyError } from "../../../bridge/jsonRequest";
import { requestConfirm } from "../../../frame/confirm";
import { useWindowWidth } from "../../../frame/useWindowWidth";
import { type IntegrationsServices, toast } from "../pageState";
import type { IntegrationsTexts } from "../texts";
import { AddChannelDialog, EditChannelDialog } from "./ChannelDialogs";
import {
  addressText,
  type Channel,
  channelUsage,
  channelWarning,
  isGeneric,
  readChannels,
  sortChannels,
  switchKey,
  testKey,
  testResultLifetimeMs,
} from "./channels";

// Below this width the list shows one block per channel instead of the table.
const narrowWidth = 768;

export type TestResult = { ok: boolean; text: string };

export function channelType(texts: IntegrationsTexts, provider: string): string {
  if (provider === "generic") return texts.webhooks.generic;
  return texts.webhooks.group(texts.providers[provider as "orvia"] ?? provider);
}

export function usageText(texts: IntegrationsTexts, channel: Channel): string {
  const usage = channelUsage(channel);
  if (usage.kind === "none") return texts.webhooks.unused;
  if (usage.kind === "one") return texts.webhooks.usedByOne(usage.rule);
  return texts.webhooks.usedByMany(usage.count, usage.names);
}

function warningText(texts: IntegrationsTexts, channel: Channel): string {
  const warning = channelWarning(channel);
  if (warning === "missingGroupCode") return texts.webhooks.missingGroupCode;
  if (warning === "notDeliverable") return texts.webhooks.notDeliverable;
  return "";
}

// The test results of the channels: a success goes after 8 seconds, a failure stays until the
// channel's next test.
function useTestResults() {
  const [results, setResults] = useState<Record<string, TestResult>>({});
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach((timer) => clearTimeout(timer));
  }, []);
  const set = useCallback((id: string, result: TestResult | null) => {
    const timer = timers.current.get(id);
    if (timer !== undefined) clearTimeout(timer);
    timers.current.delete(id);
    setResults((current) => {
      const next = { ...current };
      if (result === null) delete next[id];
      else next[id] = result;
      return next;
    });
    if (result?.ok === true) {
      timers.current.set(
        id,
        setTimeout(() => {
          timers.current.delete(id);
          setResults((current) => {
            const next = { ...current };
            delete next[id];
            return next;
          });
        }, testResultLifetimeMs),
      );
    }
  }, []);
  return [results, set] as const;
}

type OpenDialog = { kind: "add" } | { kind: "edit"; channel: Channel } | null;

// The webhooks tab: the team's alert channels, with adding, testing, switching, editing and
// deleting for team managers.
export function WebhooksTab({ texts, services, manager }: { texts: IntegrationsTexts; services: IntegrationsServices; manager: boolean }) {
  const w = texts.webhooks;
  const channels = sortChannels(readChannels(services.state.channels));
  const narrow = useWindowWidth() < narrowWidth;
  const [dialog, setDialog] = useState<OpenDialog>(null);
  const [results, setResult] = useTestResults();
  const { request, runBusy, busy, reloadLists } = services;

  const toggle = (channel: Channel) =>
    void runBusy(switchKey(channel.id), async () => {
      const enabled = !channel.enabled;
      const reply = await request("PATCH", "/api/alerts/channels", { id: channel.id, enabled });
      if (!reply.ok) {
        toast(replyError(reply, w.actionFailed), "error");
        return;
      }
      await reloadLists();
      toast(enabled ? w.enabledToast(channel.name) : w.disabledToast(channel.name));
    });

  const test = (channel: Channel) =>
    void runBusy(testKey(channel.id), async () => {
      setResult(channel.id, null);
      const reply = await request("POST", "/api/alerts/channels", { action: "test", id: channel.id });
      if (!reply.ok) {
        setResult(channel.id, { ok: false, text: replyError(reply, w.testFailed) });
        return;
      }
      const message = typeof reply.data.message === "string" && reply.data.message !== "" ? reply.data.message : w.testSent;
      setResult(channel.id, { ok: true, text: `${message}, ${isGeneric(channel) ? w.testCheckGeneric : w.testCheckGroup}` });
    });

  const remove = async (channel: Channel) => {
    const generic = isGeneric(channel);
    const used = channel.usedBy.map((use) => use.rule);
    const message: ReactNode = (
      <>
        {generic ? w.deleteEffectGeneric : w.deleteEffectGroup}
        {used.length > 0 ? (
          <>
            {w.deleteUsed}
            <ul className="mt-1 list-disc pl-5">
              {used.map((rule, index) => (
                <li key={index}>{rule}</li>
              ))}
            </ul>
          </>
        ) : generic ? (
          w.deleteUnusedGeneric
        ) : (
          w.deleteUnusedGroup
        )}
      </>
    );
    // The confirmation stays open in its loading state while the delete runs.
    await requestConfirm({
      title: generic ? w.deleteTitleGeneric(channel.name) : w.deleteTitleGroup(channel.name),
      message,
      action: w.delete,
      danger: true,
      run: async () => {
        const reply = await request("DELETE", `/api/alerts/channels?id=${encodeURIComponent(channel.id)}`);
        if (!reply.ok) {
          toast(replyError(reply, w.deleteFailed), "error");
          return;
        }
        await reloadLists();
        setDialog(null);
        toast(w.deleted);
      },
    });
  };

  const row = (channel: Channel) => ({
    channel,
    type: channelType(texts, channel.provider),
    address: addressText(channel),
    warning: warningText(texts, channel),
    usage: usageText(texts, channel),
    result: results[channel.id] ?? null,
    switching: busy.has(switchKey(channel.id)),
    testing: busy.has(testKey(channel.id)),
  });

  const receiving = (entry: ReturnType<typeof row>) =>
    manager ? (
      <label className="inline-flex items-center gap-1">
        <input
          type="checkbox"
          role="switch"
          aria-label={w.switchAria(entry.channel.name)}
          checked={entry.channel.enabled}
          disabled={entry.switching}
          onChange={() => toggle(entry.channel)}
        />
        {entry.switching && <LoaderCircle aria-hidden className="size-3 animate-spin" />}
      </label>
    ) : entry.channel.enabled ? (
      <span className="text-emerald-700">{w.receiving}</span>
    ) : (
      <span className="rounded bg-slate-100 px-1.5 py-0.5 text-xs text-slate-500">{w.disabled}</span>
    );

  const actions = (entry: ReturnType<typeof row>) => (
    <div className="flex flex-wrap gap-2">
      <button type="button" disabled={entry.testing} onClick={() => test(entry.channel)} className="inline-flex items-center gap-1 text-sm text-emerald-700 disabled:opacity-60">
        {entry.testing ? <LoaderCircle aria-hidden className="size-3 animate-spin" /> : <Send aria-hidden className="size-3" />}
        {entry.testing ? w.testing : w.test}
      </button>
      {dialog === null && (
        <button type="button" onClick={() => setDialog({ kind: "edit", channel: entry.channel })} className="inline-flex items-center gap-1 text-sm text-slate-700">
          <Pencil aria-hidden className="size-3" />
          {w.edit}
        </button>
      )}
      <button type="button" onClick={() => void remove(entry.channel)} className="inline-flex items-center gap-1 text-sm text-rose-700">
        <Trash2 aria-hidden className="size-3" />
        {w.delete}
      </button>
    </div>
  );

  const lock = (entry: ReturnType<typeof row>, withText: boolean) =>
    entry.channel.hasSecret && (
      <span className="inline-flex items-center gap-0.5 text-xs text-slate-500" title={isGeneric(entry.channel) ? w.secretSetGeneric : w.secretSetBot}>
        <Lock aria-hidden className="size-3" />
        {withText && (isGeneric(entry.channel) ? w.secretSetGeneric : w.secretSetBot)}
      </span>
    );

  // In the table the line takes the width its column has and adds none of its own (no width, at
  // least the cell's): a result coming in wraps under the name instead of widening its column, so
  // the other columns and the test button stay where they were, under the pointer.
  const resultLine = (entry: ReturnType<typeof row>, inTable: boolean) =>
    entry.result && (
      <p role="status" className={`text-xs ${inTable ? "w-0 min-w-full" : ""} ${entry.result.ok ? "text-emerald-700" : "text-rose-700"}`}>
        {entry.result.text}
      </p>
    );

  const warningLine = (entry: ReturnType<typeof row>) =>
    entry.warning !== "" && (
      <p className="flex items-center gap-1 text-xs text-amber-700">
        <TriangleAlert aria-hidden className="size-3" />
        {entry.warning}
      </p>
    );

  const entries = channels.map(row);
  const bots = channels.some((channel) => channel.provider === "feishu" || channel.provider === "dingtalk");

  return (
    <div className="flex flex-col gap-3">
      <div className="flex items-start justify-between gap-3">
        <p className="text-sm text-slate-600">
          {w.intro}
          {!manager && w.readOnly}
        </p>
        {manager && dialog === null && (
          <button type="button" onClick={() => setDialog({ kind: "add" })} className="inline-flex shrink-0 items-center gap-1 rounded-md bg-emerald-600 px-3 py-1.5 text-sm text-white">
            <Plus aria-hidden className="size-4" />
            {w.add}
          </button>
        )}
      </div>
      {entries.length === 0 ? (
        <p className="rounded-md border border-dashed border-slate-300 p-6 text-center text-sm text-slate-500">{manager ? w.emptyManager : w.emptyOther}</p>
      ) : narrow ? (
        <ul aria-label={w.listAria} className="flex flex-col gap-2">
          {entries.map((entry) => (
            <li key={entry.channel.id} data-channel={entry.channel.id} className={`flex flex-col gap-1 rounded-md border border-slate-200 p-3 ${entry.channel.enabled ? "" : "bg-slate-50"}`}>
              <div className="flex items-center justify-between gap-2">
                <span className="font-medium">{entry.channel.name}</span>
                {receiving(entry)}
              </div>
              <p className="text-xs text-slate-500">
                {entry.type} · {entry.address} {lock(entry, false)}
              </p>
              {warningLine(entry)}
              <p className="text-xs text-slate-600">{entry.usage}</p>
              {manager && actions(entry)}
              {resultLine(entry, false)}
            </li>
          ))}
        </ul>
      ) : (
        // The columns keep a readable width beside a long test result; a narrow window scrolls.
        <div className="overflow-x-auto" tabIndex={0} role="region" aria-label={w.listAria}>
          <table aria-label={w.listAria} className="w-full min-w-[56rem] text-left text-sm [&_td]:pr-3 [&_th]:whitespace-nowrap [&_th]:pr-3">
            <thead className="text-xs text-slate-500">
              <tr>
                <th className="py-1">{w.columns.name}</th>
                <th>{w.columns.type}</th>
                <th>{w.columns.address}</th>
                <th>{w.columns.usage}</th>
                <th>{w.columns.receiving}</th>
                {manager && <th>{w.columns.actions}</th>}
              </tr>
            </thead>
            <tbody>
              {entries.map((entry) => (
                <tr key={entry.channel.id} data-channel={entry.channel.id} className={`border-t border-slate-100 align-top [&>td]:py-2 ${entry.channel.enabled ? "" : "text-slate-400"}`}>
                  <td className="min-w-40 py-2">
                    {entry.channel.name}
                    {warningLine(entry)}
                    {resultLine(entry, true)}
                  </td>
                  <td className="whitespace-nowrap">{entry.type}</td>
                  <td>
                    <span className="font-mono text-xs">{entry.address}</span> {lock(entry, true)}
                  </td>
                  <td className="text-xs">{entry.usage}</td>
                  <td>{receiving(entry)}</td>
                  {manager && <td>{actions(entry)}</td>}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      {bots && <p className="text-xs text-slate-500">{w.keywordNote}</p>}
      {dialog?.kind === "add" && <AddChannelDialog texts={texts} services={services} channelCount={channels.length} onClose={() => setDialog(null)} />}
      {dialog?.kind === "edit" && (
        <EditChannelDialog texts={texts} services={services} channel={dialog.channel} onClose={() => setDialog(null)} onDelete={() => void remove(dialog.channel)} />
      )}
    </div>
  );
}
