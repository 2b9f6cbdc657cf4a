import { TriangleAlert, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useSearchParams } from "react-router-dom";
import { type JsonReply, page_json_request } from "../../bridge/jsonRequest";
import { requestConfirm } from "../../frame/confirm";
import { showToast } from "../../frame/toasts";
import { useTexts } from "../../i18n/LanguageProvider";
import { navReselectEvent } from "../../frame/navigation";
import { AlertLevelControl } from "./AlertLevelControl";
import { AssignRuleEditor, type EditorNode, MemberAvatar } from "./AssignRuleEditor";
import {
  type AssignRule,
  type PendingOpen,
  type RuleList,
  type WorkingCopy,
  copyOfRule,
  emptyCopy,
  emptyRuleList,
  failureText,
  filterTabs,
  hasUnsavedChanges,
  kindsText,
  labelName,
  memberOf,
  movePlan,
  newRuleCopy,
  pendingCopy,
  readFilterKey,
  readPendingOpen,
  readRule,
  readRuleList,
  rulesShown,
} from "./autoAssign";

const rulesPath = "/api/team-assign-rules";
const rulePath = (id: string) => `${rulesPath}/${encodeURIComponent(id)}`;
export const rulesChangedEvent = "corvane:rules-changed";
const noticeMs = 2600;

interface Notice {
  text: string;
  tone: "success" | "error";
}

// The team's auto-assign page ("mail-workflow"): the rules in the order they are tried, the
// alert-level control in the list header, and the rule editor. A user who may not manage reads.
export function AutoAssignPage() {
  const t = useTexts().autoAssign;
  const [params] = useSearchParams();
  const filterFromRoute = readFilterKey(params);
  const pending = useRef<PendingOpen | null>(readPendingOpen(params));
  const [list, setList] = useState<RuleList>(emptyRuleList);
  const [firstLoad, setFirstLoad] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [view, setView] = useState<"list" | "editor">("list");
  const [filterKey, setFilterKey] = useState<string | null>(filterFromRoute);
  const [editedId, setEditedId] = useState<string | null>(null);
  const [working, setWorking] = useState<WorkingCopy>(emptyCopy);
  const [saved, setSaved] = useState<WorkingCopy>(emptyCopy);
  const [enabled, setEnabled] = useState(true);
  const [activeNode, setActiveNode] = useState<EditorNode>("kinds");
  const [saving, setSaving] = useState(false);
  const [notice, setNotice] = useState<Notice | null>(null);
  const loads = useRef(0);

  useEffect(() => setFilterKey(filterFromRoute), [filterFromRoute]);

  useEffect(() => {
    document.title = t.pageTitle;
  }, [t.pageTitle]);

  useEffect(() => {
    if (notice === null) return;
    const timer = setTimeout(() => setNotice(null), noticeMs);
    return () => clearTimeout(timer);
  }, [notice]);

  const fail = useCallback(
    (reply: JsonReply, fallback: string) => setNotice({ text: failureText(reply, fallback, t.networkError), tone: "error" }),
    [t.networkError],
  );

  const load = useCallback(async () => {
    const mine = ++loads.current;
    const reply = await page_json_request(rulesPath);
    if (mine !== loads.current) return;
    setFirstLoad(false);
    if (!reply.ok) {
      setLoadError(failureText(reply, t.loadFailed, t.networkError));
      return;
    }
    setLoadError(null);
    setList(readRuleList(reply.data));
  }, [t.loadFailed, t.networkError]);

  useEffect(() => {
    void load();
    const reload = () => void load();
    const reselect = (event: Event) => {
      if ((event as CustomEvent<unknown>).detail !== "/mail-workflow") return;
      setView("list");
      setEditedId(null);
      void load();
    };
    window.addEventListener(rulesChangedEvent, reload);
    window.addEventListener(navReselectEvent, reselect);
    return () => {
      window.removeEventListener(rulesChangedEvent, reload);
      window.removeEventListener(navReselectEvent, reselect);
    };
  }, [load]);

  const openEditor = useCallback((rule: AssignRule | null, copy: WorkingCopy) => {
    setEditedId(rule ? rule.id : null);
    setWorking(copy);
    setSaved(rule ? copyOfRule(rule) : copy);
    setEnabled(rule ? rule.enabled : true);
    setActiveNode("kinds");
    setView("editor");
  }, []);

  // The query's new rule or suggestion, once, when a manager's first load has ended.
  useEffect(() => {
    if (firstLoad || !list.canManage || pending.current === null) return;
    const open = pending.current;
    pending.current = null;
    const copy = pendingCopy(open, filterKey, list);
    if (copy === null) return;
    openEditor(null, copy);
    if (open.suggestion) setNotice({ text: t.suggestApplied, tone: "success" });
  }, [firstLoad, list, filterKey, openEditor, t.suggestApplied]);

  const save = async () => {
    if (working.name.trim() === "") return setNotice({ text: t.nameRequired, tone: "error" });
    if (working.labelKeys.length + working.appIds.length === 0) {
      setActiveNode("kinds");
      return setNotice({ text: t.kindsRequired, tone: "error" });
    }
    if (working.assigneeProfileId === "") {
      setActiveNode("owner");
      return setNotice({ text: t.ownerRequired, tone: "error" });
    }
    const body = {
      name: working.name.trim(),
      appIds: working.appIds,
      labelKeys: working.labelKeys,
      assigneeProfileId: working.assigneeProfileId,
      webhookChannelIds: working.webhookChannelIds,
    };
    setSaving(true);
    const reply =
      editedId === null
        ? await page_json_request(rulesPath, "POST", { ...body, enabled: true })
        : await page_json_request(rulePath(editedId), "PATCH", body);
    setSaving(false);
    const row = reply.data.rule;
    if (!reply.ok || typeof row !== "object" || row === null || Array.isArray(row)) return fail(reply, t.saveFailed);
    const rule = readRule(row as Record<string, unknown>);
    setEditedId(rule.id);
    setWorking(copyOfRule(rule));
    setSaved(copyOfRule(rule));
    setEnabled(rule.enabled);
    setNotice(null);
    showToast(t.saved);
    void load();
  };

  const switchRule = async (id: string, next: boolean) => {
    const reply = await page_json_request(rulePath(id), "PATCH", { enabled: next });
    if (!reply.ok) return fail(reply, t.toggleFailed);
    setList((was) => ({ ...was, rules: was.rules.map((r) => (r.id === id ? { ...r, enabled: next } : r)) }));
    if (editedId === id) setEnabled(next);
  };

  const move = async (index: number, direction: -1 | 1) => {
    for (const write of movePlan(list.rules, index, direction)) {
      const reply = await page_json_request(rulePath(write.id), "PATCH", { priority: write.priority });
      if (!reply.ok) fail(reply, t.saveFailed);
    }
    await load();
  };

  const remove = async (rule: AssignRule) => {
    const yes = await requestConfirm({ action: t.remove, subject: rule.name, message: t.confirmRemove, danger: true });
    if (!yes) return;
    const reply = await page_json_request(rulePath(rule.id), "DELETE");
    if (reply.ok) showToast(t.deleted);
    else fail(reply, t.saveFailed);
    await load();
  };

  const back = () => {
    setView("list");
    setEditedId(null);
    void load();
  };

  if (firstLoad) return <section className="p-6 text-sm text-slate-500">{t.loading}</section>;

  return (
    <section className="space-y-4 p-6">
      {notice && (
        <div
          role={notice.tone === "error" ? "alert" : "status"}
          className={`fixed bottom-5 left-1/2 z-40 flex -translate-x-1/2 items-start gap-2 rounded-xl px-4 py-3 text-sm text-white shadow-lg ${notice.tone === "error" ? "bg-red-600" : "bg-emerald-600"}`}
        >
          <span>{notice.text}</span>
          <button type="button" aria-label={t.close} onClick={() => setNotice(null)}>
            <X className="size-4" />
          </button>
        </div>
      )}
      {view === "editor" ? (
        <AssignRuleEditor
          list={list}
          working={working}
          onChange={setWorking}
          isNew={editedId === null}
          dirty={editedId !== null && hasUnsavedChanges(working, saved)}
          enabled={enabled}
          activeNode={activeNode}
          onNode={setActiveNode}
          saving={saving}
          onSave={() => void save()}
          onToggle={() => editedId !== null && void switchRule(editedId, !enabled)}
          onBack={back}
        />
      ) : (
        <RuleListView
          list={list}
          loadError={loadError}
          filterKey={filterKey}
          onFilter={setFilterKey}
          onRetry={() => void load()}
          onNew={() => openEditor(null, newRuleCopy(filterKey, list.labels))}
          onOpen={(rule) => openEditor(rule, copyOfRule(rule))}
          onSwitch={(rule) => void switchRule(rule.id, !rule.enabled)}
          onMove={(index, direction) => void move(index, direction)}
          onRemove={(rule) => void remove(rule)}
        />
      )}
    </section>
  );
}

interface ListProps {
  list: RuleList;
  loadError: string | null;
  filterKey: string | null;
  onFilter: (key: string | null) => void;
  onRetry: () => void;
  onNew: () => void;
  onOpen: (rule: AssignRule) => void;
  onSwitch: (rule: AssignRule) => void;
  onMove: (index: number, direction: -1 | 1) => void;
  onRemove: (rule: AssignRule) => void;
}

function RuleListView({ list, loadError, filterKey, onFilter, onRetry, onNew, onOpen, onSwitch, onMove, onRemove }: ListProps) {
  const t = useTexts().autoAssign;
  const manage = list.canManage;
  const shown = rulesShown(list.rules, filterKey);
  const filterName = filterKey === null ? "" : labelName(filterKey, list.labels);
  const button = "rounded-md border border-slate-300 px-2 py-1 text-sm hover:bg-slate-50";
  return (
    <>
      {loadError !== null && (
        <div role="alert" className="flex items-center gap-3 rounded-md bg-red-50 p-3 text-sm text-red-700">
          {loadError}
          <button type="button" onClick={onRetry} className={button}>
            {t.retry}
          </button>
        </div>
      )}
      <header className="flex flex-wrap items-start justify-between gap-3">
        <div>
          <h1 className="text-lg font-semibold">{t.title(list.rules.length)}</h1>
          <p className="max-w-2xl text-sm text-slate-500">{t.hint}</p>
        </div>
        <div className="flex items-center gap-3">
          <AlertLevelControl />
          {manage && (
            <button type="button" onClick={onNew} className="rounded-md bg-sky-600 px-3 py-1.5 text-sm text-white">
              {t.add}
            </button>
          )}
        </div>
      </header>
      {!manage && <p className="text-sm text-slate-500">{t.readOnly}</p>}
      {(list.rules.length > 0 || filterKey !== null) && (
        <div role="group" aria-label={t.filterAria} className="flex flex-wrap items-center gap-2">
          <span className="text-sm text-slate-500">{t.filterLabel}</span>
          {filterTabs(list.rules, list.labels, filterKey, t.filterAll).map((tab) => (
            <button
              key={tab.key ?? ""}
              type="button"
              aria-pressed={tab.key === filterKey}
              onClick={() => onFilter(tab.key)}
              className={`rounded-full px-3 py-1 text-sm ${tab.key === filterKey ? "bg-sky-600 text-white" : "bg-slate-100 text-slate-700"}`}
            >
              {tab.name}
            </button>
          ))}
          {filterKey !== null && <span className="text-sm text-slate-500">{t.filtered(filterName, shown.length)}</span>}
        </div>
      )}
      {shown.length === 0 ? (
        <div className="rounded-lg border border-dashed border-slate-300 p-6 text-center text-sm">
          {filterKey !== null ? (
            <>
              <p className="font-medium">{t.filteredNone(filterName)}</p>
              <p className="text-slate-500">{t.filteredNoneHint}</p>
              <div className="mt-3 flex justify-center gap-2">
                {list.rules.length > 0 && (
                  <button type="button" onClick={() => onFilter(null)} className={button}>
                    {t.filteredAll}
                  </button>
                )}
                {manage && (
                  <button type="button" onClick={onNew} className={button}>
                    {t.filteredNew(filterName)}
                  </button>
                )}
              </div>
            </>
          ) : (
            <>
              <p className="font-medium">{t.empty}</p>
              <p className="text-slate-500">{t.emptyHint}</p>
              {manage && (
                <button type="button" onClick={onNew} className={`${button} mt-3`}>
                  {t.firstRule}
                </button>
              )}
            </>
          )}
        </div>
      ) : (
        <ol aria-label={t.pageTitle} className="divide-y rounded-lg border border-slate-200 bg-white">
          {shown.map((rule) => {
            const position = list.rules.indexOf(rule);
            const owner = memberOf(rule.assigneeProfileId, list.members);
            return (
              <li key={rule.id} aria-label={rule.name} className="flex flex-wrap items-center gap-3 p-3">
                <span className="w-6 text-right text-sm text-slate-400">{position + 1}</span>
                <div className="min-w-0 flex-1">
                  <p className="font-medium">{rule.name}</p>
                  <p className="text-sm text-slate-500">{t.arrow(kindsText(rule, list, t.noKinds), owner ? owner.name : t.ownerGone)}</p>
                </div>
                {owner ? (
                  <span className="flex items-center gap-1 text-sm">
                    <MemberAvatar member={owner} members={list.members} />
                    {owner.name}
                  </span>
                ) : (
                  <span title={t.ownerGoneHint} className="flex items-center gap-1 text-sm text-amber-700">
                    <TriangleAlert aria-hidden className="size-4" />
                    {t.ownerGone}
                  </span>
                )}
                {manage && filterKey === null && (
                  <>
                    {position > 0 && (
                      <button type="button" onClick={() => onMove(position, -1)} className={button}>
                        {t.up}
                      </button>
                    )}
                    {position < list.rules.length - 1 && (
                      <button type="button" onClick={() => onMove(position, 1)} className={button}>
                        {t.down}
                      </button>
                    )}
                  </>
                )}
                {manage ? (
                  <button
                    type="button"
                    role="switch"
                    aria-checked={rule.enabled}
                    aria-label={`${rule.name} ${rule.enabled ? t.on : t.off}`}
                    title={rule.enabled ? t.off : t.on}
                    onClick={() => onSwitch(rule)}
                    className={`rounded-full px-3 py-1 text-sm ${rule.enabled ? "bg-emerald-100 text-emerald-800" : "bg-slate-100 text-slate-600"}`}
                  >
                    {rule.enabled ? t.on : t.off}
                  </button>
                ) : (
                  <span className="text-sm text-slate-600">{rule.enabled ? t.on : t.off}</span>
                )}
                <button type="button" onClick={() => onOpen(rule)} className={button}>
                  {t.edit}
                </button>
                {manage && (
                  <button type="button" onClick={() => onRemove(rule)} className={`${button} text-red-700`}>
                    {t.remove}
                  </button>
                )}
              </li>
            );
          })}
        </ol>
      )}
      <p className="text-xs text-slate-500">{t.unmatched}</p>
    </>
  );
}
