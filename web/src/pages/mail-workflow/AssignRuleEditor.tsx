import { ArrowRight, TriangleAlert } from "lucide-react";
import { useState } from "react";
import { Link } from "react-router-dom";
import { useTexts } from "../../i18n/LanguageProvider";
import { colorDot } from "../labels/colors";
import {
  type Member,
  type RuleList,
  type WorkingCopy,
  avatarOf,
  kindsText,
  labelTree,
  memberOf,
  nameMaxUnits,
  ownerCandidates,
  webhookEntries,
} from "./autoAssign";
import { firstUtf16Units } from "./alertLevels";

export type EditorNode = "kinds" | "owner";

const avatarPaint: Record<string, string> = {
  emerald: "bg-emerald-500",
  sky: "bg-sky-500",
  violet: "bg-violet-500",
  amber: "bg-amber-500",
  rose: "bg-rose-500",
  teal: "bg-teal-500",
};

export function MemberAvatar({ member, members }: { member: Member; members: Member[] }) {
  const { initial, color } = avatarOf(member, members);
  return (
    <span aria-hidden className={`inline-flex size-6 shrink-0 items-center justify-center rounded-full text-xs text-white ${avatarPaint[color]}`}>
      {initial}
    </span>
  );
}

const toggle = (list: string[], value: string) => (list.includes(value) ? list.filter((v) => v !== value) : [...list, value]);

interface EditorProps {
  list: RuleList;
  working: WorkingCopy;
  onChange: (next: WorkingCopy) => void;
  isNew: boolean;
  dirty: boolean;
  enabled: boolean;
  activeNode: EditorNode;
  onNode: (node: EditorNode) => void;
  saving: boolean;
  onSave: () => void;
  onToggle: () => void;
  onBack: () => void;
}

// The rule editor: the name, the two nodes "which mail" → "assign to" and the panel of the active one.
export function AssignRuleEditor(props: EditorProps) {
  const t = useTexts().autoAssign;
  const { list, working, onChange, isNew, dirty, enabled, activeNode, onNode, saving } = props;
  const manage = list.canManage;
  const owner = memberOf(working.assigneeProfileId, list.members);
  const ownerGone = working.assigneeProfileId !== "" && owner === null;
  const picked = working.labelKeys.length + working.appIds.length > 0;
  const canSave = manage && working.name.trim() !== "" && picked && working.assigneeProfileId !== "" && !saving && (isNew || dirty);
  const node = (which: EditorNode, title: string, summary: string) => (
    <button
      type="button"
      aria-pressed={activeNode === which}
      onClick={() => onNode(which)}
      className={`flex-1 rounded-lg border p-3 text-left ${activeNode === which ? "border-sky-500 bg-sky-50" : "border-slate-200 bg-white"}`}
    >
      <span className="block text-xs text-slate-500">{title}</span>
      <span className="block text-sm font-medium text-slate-800">{summary}</span>
    </button>
  );
  return (
    <div className="space-y-4">
      {!manage && <p className="text-sm text-slate-500">{t.readOnly}</p>}
      <div className="flex items-center gap-3">
        <button type="button" onClick={props.onBack} className="text-sm text-sky-700 hover:underline">
          {t.back}
        </button>
        {!isNew && <span className="text-sm text-slate-600">{enabled ? t.statusOn : t.statusOff}</span>}
        {dirty && <span className="text-sm text-amber-700">{t.dirty}</span>}
      </div>
      <div className="flex flex-wrap items-center gap-3 rounded-lg border border-slate-200 bg-white p-4">
        <input
          aria-label={t.namePlaceholder}
          placeholder={t.namePlaceholder}
          value={working.name}
          readOnly={!manage}
          onChange={(event) => onChange({ ...working, name: firstUtf16Units(event.target.value, nameMaxUnits) })}
          className="min-w-0 flex-1 rounded-md border border-slate-300 px-3 py-1.5 text-sm"
        />
        {manage && !isNew && (
          <button type="button" onClick={props.onToggle} className="rounded-md border border-slate-300 px-3 py-1.5 text-sm">
            {enabled ? t.off : t.on}
          </button>
        )}
        {manage && (
          <button
            type="button"
            disabled={!canSave}
            onClick={props.onSave}
            className="rounded-md bg-sky-600 px-3 py-1.5 text-sm text-white disabled:opacity-50"
          >
            {isNew ? t.saveEnable : t.saveChanges}
          </button>
        )}
      </div>
      <p className="text-xs text-slate-500">{t.clickNode}</p>
      <div className="flex items-stretch gap-3">
        {node("kinds", t.nodeKinds, picked ? kindsText(working, list, t.noKinds) : t.nodeKindsEmpty)}
        <ArrowRight aria-hidden className="size-5 self-center text-slate-400" />
        {node("owner", t.nodeOwner, owner ? owner.name : ownerGone ? t.nodeOwnerGone : t.nodeOwnerEmpty)}
      </div>
      {activeNode === "kinds" ? <KindsPanel {...props} /> : <OwnerPanel {...props} />}
    </div>
  );
}

function KindsPanel({ list, working, onChange }: EditorProps) {
  const t = useTexts().autoAssign;
  const manage = list.canManage;
  const missing = working.labelKeys.filter((key) => !list.labels.some((l) => l.key === key));
  const entry = (key: string, name: string, color: string, child: boolean) => {
    const on = working.labelKeys.includes(key);
    const dot = (colorDot as Record<string, string>)[color];
    return (
      <button
        key={key}
        type="button"
        aria-pressed={on}
        disabled={!manage}
        onClick={() => onChange({ ...working, labelKeys: toggle(working.labelKeys, key) })}
        className={`flex items-center gap-2 rounded-md border px-2 py-1 text-sm ${child ? "ml-6" : ""} ${on ? "border-sky-500 bg-sky-50" : "border-slate-200"}`}
      >
        {dot && <span aria-hidden className={`size-2 rounded-full ${dot}`} />}
        {name}
      </button>
    );
  };
  return (
    <section aria-label={t.nodeKinds} className="space-y-3 rounded-lg border border-slate-200 bg-white p-4">
      <h3 className="font-medium">{t.nodeKinds}</h3>
      <p className="text-xs text-slate-500">{t.kindsHint}</p>
      <h4 className="text-sm font-medium">{t.categories}</h4>
      {list.labels.length === 0 ? (
        <p className="text-sm text-slate-500">
          {t.noCategories}{" "}
          <Link to="/onboarding/labels" className="text-sky-700 hover:underline">
            {t.generateLabels}
          </Link>
        </p>
      ) : (
        <div className="flex flex-col items-start gap-1">
          {labelTree(list.labels).map(({ label, child }) => entry(label.key, label.name, label.color, child))}
          {missing.map((key) => entry(key, key, "", false))}
        </div>
      )}
      <Link to="/email-labels" className="block text-sm text-sky-700 hover:underline">
        {t.manageLabels}
      </Link>
      <h4 className="text-sm font-medium">{t.plugins}</h4>
      {list.apps.length === 0 ? (
        <p className="text-sm text-slate-500">{t.noPlugins}</p>
      ) : (
        <div className="flex flex-wrap gap-1">
          {list.apps.map((app) => {
            const on = working.appIds.includes(app.appId);
            return (
              <button
                key={app.appId}
                type="button"
                aria-pressed={on}
                disabled={!manage}
                onClick={() => onChange({ ...working, appIds: toggle(working.appIds, app.appId) })}
                className={`flex items-center gap-2 rounded-md border px-2 py-1 text-sm ${on ? "border-sky-500 bg-sky-50" : "border-slate-200"}`}
              >
                {app.appName}
                <span className="rounded bg-slate-100 px-1 text-xs text-slate-500">{t.pluginTag}</span>
              </button>
            );
          })}
        </div>
      )}
    </section>
  );
}

function OwnerPanel({ list, working, onChange }: EditorProps) {
  const { autoAssign: t, roles } = useTexts();
  const manage = list.canManage;
  const [search, setSearch] = useState("");
  const owner = memberOf(working.assigneeProfileId, list.members);
  const ownerGone = working.assigneeProfileId !== "" && owner === null;
  const { listed, total } = ownerCandidates(list.members, working.assigneeProfileId, search);
  const searching = list.members.length > 5 || search.trim() !== "";
  const entries = webhookEntries(list.webhookOptions, working.webhookChannelIds);
  return (
    <section aria-label={t.nodeOwner} className="space-y-3 rounded-lg border border-slate-200 bg-white p-4">
      <h3 className="font-medium">{t.nodeOwner}</h3>
      <p className="text-xs text-slate-500">{t.ownerHint}</p>
      {ownerGone && (
        <p role="alert" className="flex items-center gap-2 rounded-md bg-amber-50 p-2 text-sm text-amber-800">
          <TriangleAlert aria-hidden className="size-4" />
          {t.ownerGoneEditor}
        </p>
      )}
      {searching && (
        <input
          type="search"
          aria-label={t.ownerSearch}
          placeholder={t.ownerSearch}
          value={search}
          onChange={(event) => setSearch(event.target.value)}
          className="w-full rounded-md border border-slate-300 px-3 py-1.5 text-sm"
        />
      )}
      {listed.length === 0 ? (
        <p className="text-sm text-slate-500">{t.ownerNoMatch}</p>
      ) : (
        <ul aria-label={t.nodeOwner} className="space-y-1">
          {listed.map((member) => (
            <li key={member.id}>
              <button
                type="button"
                aria-pressed={member.id === working.assigneeProfileId}
                disabled={!manage}
                onClick={() => onChange({ ...working, assigneeProfileId: member.id })}
                className={`flex w-full items-center gap-2 rounded-md border px-2 py-1 text-left text-sm ${member.id === working.assigneeProfileId ? "border-sky-500 bg-sky-50" : "border-slate-200"}`}
              >
                <MemberAvatar member={member} members={list.members} />
                <span className="font-medium">{member.name}</span>
                {/* A member without a name of their own is named by their address: it is not said twice. */}
                {member.email !== member.name && (
                  <span className="text-slate-500">
                    {member.email !== "" ? member.email : (roles.chainRole[member.role] ?? roles.tenantRole[member.role] ?? "")}
                  </span>
                )}
              </button>
            </li>
          ))}
        </ul>
      )}
      {searching && listed.length > 0 && <p className="text-xs text-slate-500">{t.ownerShowing(listed.length, total)}</p>}
      {owner && (
        <fieldset className="space-y-1">
          <legend className="text-sm font-medium">{t.external}</legend>
          <p className="text-xs text-slate-500">{t.externalHint}</p>
          {entries.length === 0 ? (
            <p className="text-sm text-slate-500">
              {t.externalNone}{" "}
              <Link to="/integrations?tab=webhooks" className="text-sky-700 hover:underline">
                {t.externalAdd}
              </Link>
            </p>
          ) : (
            entries.map((entry) => (
              <label key={entry.id} className="flex items-center gap-2 text-sm">
                <input
                  type="checkbox"
                  checked={entry.picked}
                  disabled={!manage}
                  onChange={() => onChange({ ...working, webhookChannelIds: toggle(working.webhookChannelIds, entry.id) })}
                />
                <span>{entry.name}</span>
                <span className="text-xs text-slate-500">
                  {entry.state === "enabled" ? entry.hint || "—" : entry.state === "disabled" ? t.externalDisabled : t.externalGone}
                </span>
              </label>
            ))
          )}
        </fieldset>
      )}
    </section>
  );
}
