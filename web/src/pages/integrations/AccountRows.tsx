import { LoaderCircle } from "lucide-react";
import { type KeyboardEvent, useState } from "react";
import { requestConfirm } from "../../frame/confirm";
import {
  accountBadge,
  type AlertMember,
  type Badge,
  type BindMethod,
  bindValueToSend,
  type ChatProvider,
  checkBindValue,
  type Configuration,
  memberName,
  orviaBadge,
} from "./members";
import { type IntegrationsServices, toast } from "./pageState";
import { NicknameBox } from "./NicknameBox";
import type { IntegrationsTexts } from "./texts";
import { replyError } from "../../bridge/jsonRequest";

const toneClass = {
  ok: "bg-emerald-50 text-emerald-700",
  warn: "bg-amber-50 text-amber-800",
  error: "bg-rose-50 text-rose-700",
  muted: "bg-slate-100 text-slate-600",
} as const;

export function badgeText(texts: IntegrationsTexts, badge: Badge): string {
  if (badge.kind === "viaPlatform") return texts.accounts.status.viaPlatform(texts.providers[badge.via ?? "orvia"]);
  return texts.accounts.status[badge.kind];
}

function BadgeView({ texts, badge }: { texts: IntegrationsTexts; badge: Badge }) {
  return <span className={`rounded px-1.5 py-0.5 text-xs ${toneClass[badge.tone]}`}>{badgeText(texts, badge)}</span>;
}

interface RowContext {
  texts: IntegrationsTexts;
  services: IntegrationsServices;
  config: Configuration;
  personal: boolean;
}

function MemberCell({ texts, member, owner }: { texts: IntegrationsTexts; member: AlertMember; owner: boolean }) {
  return (
    <div className="min-w-0">
      <p className="flex items-center gap-1.5 font-medium">
        {memberName(member, texts.accounts.memberFallback)}
        {owner && <span className="rounded bg-sky-50 px-1 text-xs text-sky-700">{texts.accounts.owner}</span>}
      </p>
      {/* A member without a name of their own is named by their address: it is not said twice. */}
      {member.display_name.trim() !== "" || member.email.trim() === "" ? (
        <p className="text-xs text-slate-500">{member.email || texts.accounts.noEmail}</p>
      ) : null}
    </div>
  );
}

export function OrviaRow({
  context,
  member,
  owner,
  directoryReady,
}: {
  context: RowContext;
  member: AlertMember;
  owner: boolean;
  directoryReady: boolean;
}) {
  const { texts, services, config, personal } = context;
  const [editing, setEditing] = useState<"closed" | "saved" | "empty">("closed");
  const [error, setError] = useState("");
  const name = memberName(member, texts.accounts.memberFallback);
  const key = `orvia:${member.id}`;
  const busy = services.busy.has(key);

  const bind = (nickname: string) =>
    void services.runBusy(key, async () => {
      setError("");
      const result = await services.liveCommit([{ profileId: member.id, orviaName: nickname }]);
      const failure = !result.ok ? result.error : (result.errors[0] ?? "");
      if (failure !== "") {
        setError(failure);
        return;
      }
      await services.reloadLists();
      toast(texts.accounts.boundOrvia(name, nickname));
      setEditing("closed");
    });

  // The confirmation stays open in its loading state while the unbinding runs.
  const unbind = () =>
    requestConfirm({
      action: texts.accounts.unbind,
      title: texts.accounts.unbindOrviaTitle(name),
      message: personal ? texts.personal.unbindOrviaDescription : texts.accounts.unbindOrviaDescription,
      danger: true,
      run: () =>
        services.runBusy(key, async () => {
          const result = await services.liveCommit([{ profileId: member.id, orviaName: "" }]);
          const failure = !result.ok ? result.error : (result.errors[0] ?? "");
          if (failure !== "") {
            toast(failure, "error");
            return;
          }
          await services.reloadLists();
          toast(texts.accounts.unbound(name));
        }),
    });

  const dim = member.isDeparted && !owner;
  const unbound = member.matchedBy === null && !member.isDeparted;
  let action;
  if (unbound || editing !== "closed") {
    action = (
      <NicknameBox
        texts={texts}
        services={services}
        saved={editing === "empty" ? "" : member.orviaName}
        label={texts.accounts.orviaAria(name)}
        disabled={!directoryReady}
        busy={busy}
        autoFocus={editing !== "closed"}
        onPick={bind}
        onClose={() => setEditing("closed")}
      />
    );
  } else if (member.matchedBy === "identity" && member.orviaName === "") {
    action = (
      <span className="text-xs text-slate-600">
        {texts.accounts.identityLinked}{" "}
        <button type="button" className="text-emerald-700 hover:underline" onClick={() => setEditing("empty")}>
          {texts.accounts.assignOrviaName}
        </button>
      </span>
    );
  } else {
    action = (
      <span className="flex items-center gap-2 text-sm">
        <span>{member.orviaName === "" ? "—" : `@${member.orviaName}`}</span>
        <button type="button" className="text-emerald-700 hover:underline" onClick={() => setEditing("saved")}>
          {texts.accounts.edit}
        </button>
        <button type="button" className="text-rose-700 hover:underline" disabled={busy} onClick={() => void unbind()}>
          {texts.accounts.unbind}
        </button>
      </span>
    );
  }
  return (
    <li data-testid={`member-${member.id}`} className={`grid grid-cols-3 items-center gap-3 px-3 py-2 ${dim ? "bg-slate-50" : ""}`}>
      <MemberCell texts={texts} member={member} owner={owner} />
      <div>
        <BadgeView texts={texts} badge={orviaBadge(config, member, owner)} />
      </div>
      <div>
        {action}
        {error !== "" && (
          <p role="alert" className="mt-1 text-xs text-rose-700">
            {error}
          </p>
        )}
      </div>
    </li>
  );
}

export const bindMethods: Record<ChatProvider, BindMethod[]> = {
  feishu: ["email", "mobile"],
  dingtalk: ["mobile"],
  wecom: ["email", "mobile"],
};

function startMethod(member: AlertMember, provider: ChatProvider): BindMethod {
  const existing = member.accounts[provider]?.matchedBy;
  if (existing === "email" || existing === "mobile") return existing;
  return member.email !== "" && bindMethods[provider].includes("email") ? "email" : "mobile";
}

function startValue(member: AlertMember, provider: ChatProvider, method: BindMethod): string {
  const existing = member.accounts[provider];
  if (existing !== undefined && existing.matchedBy === method && method === "email") return existing.matchedValue;
  return method === "email" ? member.email : "";
}

export function BindForm({
  context,
  member,
  provider,
  onDone,
  onCancel,
}: {
  context: RowContext;
  member: AlertMember;
  provider: ChatProvider;
  onDone: () => void;
  onCancel: () => void;
}) {
  const { texts, services } = context;
  const form = texts.accounts.bindForm;
  const [method, setMethod] = useState<BindMethod>(() => startMethod(member, provider));
  const [value, setValue] = useState(() => startValue(member, provider, startMethod(member, provider)));
  const [tried, setTried] = useState(false);
  const [error, setError] = useState("");
  const key = `account:${provider}:${member.id}`;
  const busy = services.busy.has(key);
  const problem = checkBindValue(method, value);

  const confirm = () => {
    setTried(true);
    if (problem !== null) return;
    void services.runBusy(key, async () => {
      setError("");
      const reply = await services.request("PUT", "/api/alerts/accounts", {
        provider,
        profileId: member.id,
        by: method,
        value: bindValueToSend(method, value),
      });
      if (!reply.ok) {
        setError(replyError(reply, texts.accounts.bindFailed));
        return;
      }
      await services.reloadLists();
      toast(texts.accounts.boundAccount(memberName(member, texts.accounts.memberFallback), texts.providers[provider]));
      onDone();
    });
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") {
      event.preventDefault();
      confirm();
    } else if (event.key === "Escape") {
      event.preventDefault();
      onCancel();
    }
  };

  return (
    <div className="flex flex-col gap-1">
      <div className="flex flex-wrap items-center gap-2">
        {bindMethods[provider].length > 1 ? (
          <select
            aria-label={form.methodAria}
            value={method}
            onChange={(event) => {
              const next = event.target.value as BindMethod;
              setMethod(next);
              setValue(next === "email" ? member.email : "");
            }}
            className="rounded-md border border-slate-300 px-1 py-1 text-sm"
          >
            <option value="email">{form.email}</option>
            <option value="mobile">{form.mobile}</option>
          </select>
        ) : (
          <span className="text-xs text-slate-500">{form.mobile}</span>
        )}
        <input
          aria-label={form.inputAria}
          autoFocus
          value={value}
          placeholder={method === "email" ? form.emailPlaceholder : form.mobilePlaceholder}
          onChange={(event) => setValue(event.target.value)}
          onKeyDown={onKeyDown}
          className="w-48 rounded-md border border-slate-300 px-2 py-1 text-sm"
        />
        <button
          type="button"
          disabled={busy}
          onClick={confirm}
          className="flex items-center gap-1 rounded-md bg-emerald-600 px-2 py-1 text-sm text-white disabled:opacity-60"
        >
          {busy && <LoaderCircle aria-hidden className="size-3.5 animate-spin" />}
          {busy ? form.finding : form.confirm}
        </button>
        <button type="button" onClick={onCancel} className="text-sm text-slate-600">
          {form.cancel}
        </button>
      </div>
      {tried && problem !== null && <p className="text-xs text-rose-700">{form[problem]}</p>}
      {error !== "" && (
        <p role="alert" className="text-xs text-rose-700">
          {error}
        </p>
      )}
    </div>
  );
}

export function AccountRow({
  context,
  member,
  provider,
  owner,
  formOpen,
  onOpenForm,
  onCloseForm,
}: {
  context: RowContext;
  member: AlertMember;
  provider: ChatProvider;
  owner: boolean;
  formOpen: boolean;
  onOpenForm: () => void;
  onCloseForm: () => void;
}) {
  const { texts, services, config, personal } = context;
  const [error, setError] = useState("");
  const name = memberName(member, texts.accounts.memberFallback);
  const providerName = texts.providers[provider];
  const account = member.accounts[provider];
  const key = `account:${provider}:${member.id}`;
  const busy = services.busy.has(key);

  const unbind = async () => {
    const channel = texts.dmNames[provider];
    await requestConfirm({
      action: texts.accounts.unbind,
      title: texts.accounts.unbindAccountTitle(name, providerName),
      message: personal ? texts.personal.unbindAccountDescription(channel) : texts.accounts.unbindAccountDescription(channel),
      danger: true,
      run: () =>
        services.runBusy(key, async () => {
          setError("");
          const query = `provider=${encodeURIComponent(provider)}&profileId=${encodeURIComponent(member.id)}`;
          const reply = await services.request("DELETE", `/api/alerts/accounts?${query}`);
          if (!reply.ok) {
            setError(replyError(reply, texts.accounts.unbindFailed));
            return;
          }
          await services.reloadLists();
          toast(texts.accounts.unboundAccount(name, providerName));
        }),
    });
  };

  const open = () => {
    setError("");
    onOpenForm();
  };

  let action;
  if (formOpen) {
    action = <BindForm context={context} member={member} provider={provider} onDone={onCloseForm} onCancel={onCloseForm} />;
  } else if (account !== undefined) {
    action = (
      <span className="flex items-center gap-2 text-sm">
        <button type="button" className="text-emerald-700 hover:underline" onClick={open}>
          {texts.accounts.edit}
        </button>
        <button type="button" className="text-rose-700 hover:underline" disabled={busy} onClick={() => void unbind()}>
          {texts.accounts.unbind}
        </button>
      </span>
    );
  } else if (member.isDeparted) {
    action = <span>—</span>;
  } else {
    action = (
      <button type="button" className="rounded-md border border-slate-300 px-2 py-0.5 text-sm" onClick={open}>
        {texts.accounts.bind}
      </button>
    );
  }
  const method = account?.matchedBy === "mobile" ? texts.accounts.bindForm.mobileMethod : texts.accounts.bindForm.emailMethod;
  const detail = account === undefined ? "" : texts.accounts.boundDetail(method, account.matchedValue);
  return (
    <li data-testid={`member-${member.id}`} className={`grid grid-cols-3 items-center gap-3 px-3 py-2 ${member.isDeparted && !owner ? "bg-slate-50" : ""}`}>
      <MemberCell texts={texts} member={member} owner={owner} />
      <div className="flex flex-col items-start gap-0.5">
        <BadgeView texts={texts} badge={accountBadge(config, member, provider, owner)} />
        {detail !== "" && (
          <span className="text-xs text-slate-500" title={account?.source === "auto" ? detail + texts.accounts.autoMatchedDetail : detail}>
            {detail}
          </span>
        )}
      </div>
      <div>
        {action}
        {error !== "" && (
          <p role="alert" className="mt-1 text-xs text-rose-700">
            {error}
          </p>
        )}
      </div>
    </li>
  );
}
