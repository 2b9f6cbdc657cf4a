import { ChevronDown, ChevronRight, LoaderCircle, Search, X } from "lucide-react";
import { type ReactNode, useState } from "react";
import { replyError } from "../../../bridge/jsonRequest";
import { ModalFrame } from "../../labels/ModalFrame";
import { type IntegrationsServices, toast } from "../pageState";
import type { IntegrationsTexts } from "../texts";
import {
  addBody,
  type AddForm,
  applyLookup,
  canAdd,
  type Channel,
  type ChannelEvent,
  type ChannelProvider,
  channelLimit,
  channelProviders,
  chooseProvider,
  editBody,
  emptyAddForm,
  isGeneric,
  nameMaxLength,
  readGroup,
  shownEvents,
  toggleEvent,
  typeGroupCode,
} from "./channels";

const fieldClass = "w-full rounded-md border border-slate-300 px-2 py-1.5 text-sm";

function DialogShell({
  title,
  busy,
  onClose,
  texts,
  children,
}: {
  title: string;
  busy: boolean;
  onClose: () => void;
  texts: IntegrationsTexts;
  children: ReactNode;
}) {
  return (
    <ModalFrame label={title} busy={busy} onClose={onClose} lockScroll className="flex max-h-[90vh] w-full max-w-lg flex-col gap-3 overflow-y-auto rounded-2xl bg-white p-5 shadow-xl">
      <div className="flex items-start justify-between gap-3">
        <h2 className="text-base font-semibold">{title}</h2>
        <button type="button" aria-label={texts.webhooks.close} disabled={busy} onClick={onClose} className="rounded p-1 text-slate-500 hover:bg-slate-100">
          <X className="size-4" />
        </button>
      </div>
      {children}
    </ModalFrame>
  );
}

function Purposes({
  texts,
  chosen,
  onChange,
}: {
  texts: IntegrationsTexts;
  chosen: ChannelEvent[];
  onChange: (events: ChannelEvent[]) => void;
}) {
  const w = texts.webhooks;
  const none = chosen.length === 0;
  return (
    <fieldset className="flex flex-col gap-1">
      <legend className="text-sm font-medium">{w.purposes}</legend>
      {shownEvents.map((event) => (
        <label key={event} className="flex items-start gap-2 text-sm">
          <input type="checkbox" checked={chosen.includes(event)} onChange={() => onChange(toggleEvent(chosen, event))} className="mt-1" />
          <span>
            {w.events[event].title}
            <span className="block text-xs text-slate-500">{w.events[event].detail}</span>
          </span>
        </label>
      ))}
      <p className={`text-xs ${none ? "text-rose-700" : "text-slate-500"}`}>{none ? w.purposesMissingHint : w.purposesHint}</p>
      {none && <p className="text-xs text-rose-700">{w.purposesMissing}</p>}
    </fieldset>
  );
}

function NameField({ texts, value, onChange, hint, placeholder, error }: { texts: IntegrationsTexts; value: string; onChange: (value: string) => void; hint: string; placeholder?: string; error?: string }) {
  return (
    <div className="flex flex-col gap-1 text-sm">
      <label htmlFor="channel-name" className="font-medium">
        {texts.webhooks.name}
      </label>
      <input id="channel-name" className={fieldClass} value={value} maxLength={nameMaxLength} placeholder={placeholder} aria-invalid={error ? true : undefined} onChange={(event) => onChange(event.target.value)} />
      {error && <span className="text-xs text-rose-700">{error}</span>}
      <span className="text-xs text-slate-500">{hint}</span>
    </div>
  );
}

function providerTitle(texts: IntegrationsTexts, provider: ChannelProvider): string {
  if (provider === "generic") return texts.webhooks.generic;
  return texts.webhooks.group(texts.providers[provider]);
}

// Adding a channel: choose the platform, give the group code (Orvia, with a lookup) or the
// address, a name and the purposes.
export function AddChannelDialog({
  texts,
  services,
  channelCount,
  onClose,
}: {
  texts: IntegrationsTexts;
  services: IntegrationsServices;
  channelCount: number;
  onClose: () => void;
}) {
  const w = texts.webhooks;
  const g = texts.groupAddress;
  const [form, setForm] = useState<AddForm>(emptyAddForm());
  const [secretOpen, setSecretOpen] = useState(false);
  const [adding, setAdding] = useState(false);
  const [error, setError] = useState("");
  const [looking, setLooking] = useState(false);
  const [lookupLine, setLookupLine] = useState<{ ok: boolean; text: string } | null>(null);
  const full = channelCount >= channelLimit;
  const provider = form.provider;

  const lookup = async () => {
    const code = form.groupCode.trim();
    if (code === "" || looking) return;
    setLooking(true);
    const reply = await services.request("GET", `/api/alerts/directory?type=group&q=${encodeURIComponent(code)}`);
    setLooking(false);
    const group = reply.ok ? readGroup(reply.data.group) : null;
    if (group === null) {
      setLookupLine({ ok: false, text: replyError(reply, g.lookupFailed) });
      return;
    }
    setForm((current) => applyLookup(current, group));
    setLookupLine(group.dismissed ? { ok: false, text: g.groupDismissed } : { ok: true, text: g.groupFound(group.name === "" ? group.groupCode : group.name) });
  };

  const add = async () => {
    if (!canAdd(form, channelCount) || adding) return;
    setAdding(true);
    setError("");
    const reply = await services.request("POST", "/api/alerts/channels", addBody(form));
    if (!reply.ok) {
      setAdding(false);
      setError(replyError(reply, w.addFailed));
      return;
    }
    await services.reloadLists();
    setAdding(false);
    onClose();
    toast(w.added);
  };

  const namePlaceholder = provider === "orvia" ? w.namePlaceholderOrvia : provider === "generic" ? w.namePlaceholderGeneric : w.group(texts.providers[provider]);
  const secretLabel = provider === "generic" ? w.genericSecret : w.botSecret;

  return (
    <DialogShell title={w.addTitle} busy={adding} onClose={onClose} texts={texts}>
      <p className="text-sm text-slate-600">{w.addIntro}</p>
      <fieldset className="flex flex-col gap-1">
        <legend className="sr-only">{w.platformAria}</legend>
        <div role="radiogroup" aria-label={w.platformAria} className="grid grid-cols-2 gap-2 sm:grid-cols-3">
          {channelProviders.map((entry) => (
            <label key={entry} className={`flex cursor-pointer flex-col rounded-md border p-2 text-sm ${provider === entry ? "border-emerald-600 bg-emerald-50" : "border-slate-300"}`}>
              <span className="flex items-center gap-1">
                <input
                  type="radio"
                  name="channel-provider"
                  checked={provider === entry}
                  onChange={() => {
                    setForm((current) => chooseProvider(current, entry));
                    setSecretOpen(false);
                    setLookupLine(null);
                  }}
                />
                {providerTitle(texts, entry)}
              </span>
              <span className="text-xs text-slate-500">{entry === "orvia" ? w.platformDetails.orvia : entry === "generic" ? w.platformDetails.generic : w.platformDetails.bot}</span>
            </label>
          ))}
        </div>
        <p className="text-xs text-slate-500">{w.platformNote}</p>
      </fieldset>

      {provider === "orvia" ? (
        <div className="flex flex-col gap-1 text-sm">
          <label htmlFor="channel-group-code" className="font-medium">
            {w.groupCode}
          </label>
          <div className="flex gap-2">
            <input
              id="channel-group-code"
              className={fieldClass}
              value={form.groupCode}
              required
              onChange={(event) => {
                const value = event.target.value;
                setForm((current) => typeGroupCode(current, value));
                setLookupLine(null);
              }}
              onKeyDown={(event) => {
                if (event.key === "Enter") {
                  event.preventDefault();
                  void lookup();
                }
              }}
            />
            <button type="button" disabled={looking || form.groupCode.trim() === ""} onClick={() => void lookup()} className="inline-flex shrink-0 items-center gap-1 rounded-md border border-slate-300 px-2 text-sm disabled:opacity-60">
              {looking ? <LoaderCircle aria-hidden className="size-3 animate-spin" /> : <Search aria-hidden className="size-3" />}
              {looking ? g.looking : g.lookup}
            </button>
          </div>
          {lookupLine && (
            <p role="status" className={`text-xs ${lookupLine.ok ? "text-emerald-700" : "text-rose-700"}`}>
              {lookupLine.text}
            </p>
          )}
          <p className="text-xs text-slate-500">{w.groupCodeHint}</p>
        </div>
      ) : (
        <>
          <label className="flex flex-col gap-1 text-sm">
            <span className="font-medium">{provider === "generic" ? w.genericAddress : w.botAddress}</span>
            <input
              className={fieldClass}
              value={form.webhookUrl}
              required
              placeholder={w.addressPlaceholders[provider]}
              onChange={(event) => {
                const value = event.target.value;
                setForm((current) => ({ ...current, webhookUrl: value }));
              }}
            />
          </label>
          {provider !== "wecom" && (
            <div className="flex flex-col gap-1 text-sm">
              <button type="button" aria-expanded={secretOpen} onClick={() => setSecretOpen(!secretOpen)} className="inline-flex items-center gap-1 self-start text-emerald-700">
                {secretOpen ? <ChevronDown aria-hidden className="size-3" /> : <ChevronRight aria-hidden className="size-3" />}
                {provider === "generic" ? w.genericSecretOpen : w.botSecretOpen}
              </button>
              {secretOpen && (
                <label className="flex flex-col gap-1">
                  <span className="font-medium">{secretLabel}</span>
                  <input
                    type="password"
                    autoComplete="off"
                    className={fieldClass}
                    value={form.secret}
                    onChange={(event) => {
                      const value = event.target.value;
                      setForm((current) => ({ ...current, secret: value }));
                    }}
                  />
                  <span className="text-xs text-slate-500">{provider === "generic" ? w.genericSecretHint : w.botSecretHint}</span>
                </label>
              )}
            </div>
          )}
        </>
      )}

      <NameField texts={texts} value={form.name} hint={w.nameHint} placeholder={namePlaceholder} onChange={(name) => setForm((current) => ({ ...current, name }))} />
      {provider !== "orvia" && <p className="text-xs text-slate-500">{w.sealedNote}</p>}
      {provider !== "generic" && <Purposes texts={texts} chosen={form.events} onChange={(events) => setForm((current) => ({ ...current, events }))} />}
      {full && (
        <p role="alert" className="rounded-md bg-amber-50 px-3 py-2 text-sm text-amber-800">
          {w.full}
        </p>
      )}
      {error !== "" && (
        <p role="alert" className="rounded-md bg-rose-50 px-3 py-2 text-sm text-rose-700">
          {error}
        </p>
      )}
      <div className="flex justify-end gap-2">
        <button type="button" disabled={adding} onClick={onClose} className="rounded-md border border-slate-300 px-3 py-1.5 text-sm">
          {w.cancel}
        </button>
        <button type="button" disabled={!canAdd(form, channelCount) || adding} onClick={() => void add()} className="rounded-md bg-emerald-600 px-3 py-1.5 text-sm text-white disabled:opacity-50">
          {adding ? w.adding : w.add}
        </button>
      </div>
    </DialogShell>
  );
}

// Editing a channel's name and purposes; its address and secret are replaced only by adding anew.
export function EditChannelDialog({
  texts,
  services,
  channel,
  onClose,
  onDelete,
}: {
  texts: IntegrationsTexts;
  services: IntegrationsServices;
  channel: Channel;
  onClose: () => void;
  onDelete: () => void;
}) {
  const w = texts.webhooks;
  const generic = isGeneric(channel);
  const [name, setName] = useState(channel.name);
  const [events, setEvents] = useState<ChannelEvent[]>(channel.events);
  const [tried, setTried] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");
  const check = editBody(channel, name, events);

  const save = async () => {
    setTried(true);
    if (!check.ok || saving) return;
    setSaving(true);
    setError("");
    const reply = await services.request("PATCH", "/api/alerts/channels", check.body);
    if (!reply.ok) {
      setSaving(false);
      setError(replyError(reply, w.saveFailed));
      return;
    }
    await services.reloadLists();
    setSaving(false);
    onClose();
    toast(w.updated);
  };

  return (
    <DialogShell title={generic ? w.editTitleGeneric(channel.name) : w.editTitleGroup(channel.name)} busy={saving} onClose={onClose} texts={texts}>
      <NameField texts={texts} value={name} hint={w.editNameHint} onChange={setName} error={tried && !check.ok && check.nameMissing ? w.nameRequired : undefined} />
      {!generic && <Purposes texts={texts} chosen={events} onChange={setEvents} />}
      <p className="text-xs text-slate-500">{generic ? w.replaceGeneric : w.replaceGroup}</p>
      {error !== "" && (
        <p role="alert" className="rounded-md bg-rose-50 px-3 py-2 text-sm text-rose-700">
          {error}
        </p>
      )}
      <div className="flex items-center justify-between gap-2">
        <button type="button" disabled={saving} onClick={onDelete} className="text-sm text-rose-700">
          {generic ? w.deleteAddress : w.deleteGroup}
        </button>
        <div className="flex gap-2">
          <button type="button" disabled={saving} onClick={onClose} className="rounded-md border border-slate-300 px-3 py-1.5 text-sm">
            {w.cancel}
          </button>
          <button type="button" disabled={saving} onClick={() => void save()} className="rounded-md bg-emerald-600 px-3 py-1.5 text-sm text-white disabled:opacity-50">
            {saving ? w.saving : w.save}
          </button>
        </div>
      </div>
    </DialogShell>
  );
}
