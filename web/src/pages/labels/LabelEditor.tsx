import { type ReactNode, useId, useState } from "react";
import { trimWhiteSpace } from "../../text";
import {
  type Catalogue,
  chosenMembers,
  clampExamples,
  cutToScalars,
  type Draft,
  type DraftProblem,
  labelColors,
  matchingMembers,
  parentChoices,
  scalarLength,
} from "./catalogue";
import { colorDot } from "./colors";
import type { LabelsTexts } from "./texts";

function problemText(texts: LabelsTexts, problem: DraftProblem): string {
  switch (problem.kind) {
    case "nameRequired":
      return texts.nameRequired;
    case "nameTooLong":
      return texts.nameTooLong(problem.limit);
    case "nameComma":
      return texts.nameComma;
    case "membersRequired":
      return texts.membersRequired;
  }
}

function Switch({
  checked,
  label,
  disabled,
  title,
  onChange,
}: {
  checked: boolean;
  label: string;
  disabled: boolean;
  title?: string;
  onChange: (value: boolean) => void;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      title={title}
      disabled={disabled}
      onClick={() => onChange(!checked)}
      className={`relative h-5 w-9 shrink-0 rounded-full transition disabled:opacity-50 ${
        checked ? "bg-emerald-600" : "bg-slate-300"
      }`}
    >
      <span
        className={`absolute top-0.5 size-4 rounded-full bg-white shadow transition ${checked ? "left-4.5" : "left-0.5"}`}
      />
    </button>
  );
}

// The editor of the selected label or of the one being created. Read-only for callers who may
// not manage the catalogue.
export function LabelEditor({
  texts,
  catalogue,
  ownKey,
  draft,
  onChange,
  locked,
  problem,
  dirty,
  saving,
  saveError,
  onSave,
  descriptionTool,
}: {
  texts: LabelsTexts;
  catalogue: Catalogue;
  ownKey: string | null;
  draft: Draft;
  onChange: (draft: Draft) => void;
  locked: boolean;
  problem: DraftProblem | null;
  dirty: boolean;
  saving: boolean;
  saveError: string;
  onSave: () => void;
  // Beside the description's heading, outside the read-only lock: AI tools members may use too.
  descriptionTool?: ReactNode;
}) {
  const [memberSearch, setMemberSearch] = useState("");
  const descriptionId = useId();
  const readOnly = !catalogue.canManage;
  const { limits, members, currentProfileId } = catalogue;
  const set = (fields: Partial<Draft>) => onChange({ ...draft, ...fields });
  const parents = parentChoices(catalogue.labels, ownKey);
  const chosen = chosenMembers(draft, members);
  const shownMembers = matchingMembers(members, memberSearch);
  const selfOut = draft.visibility === "members" && !draft.visibleProfileIds.includes(currentProfileId);
  const field = "mt-1 block w-full rounded-lg border border-slate-300 px-2.5 py-1.5 text-sm disabled:bg-slate-50";

  return (
    <form
      aria-label={texts.cardCaption}
      className="flex flex-col gap-4"
      onSubmit={(event) => {
        event.preventDefault();
        if (dirty && problem === null && !saving && !readOnly) onSave();
      }}
    >
      {readOnly && <p className="rounded-lg bg-amber-50 px-3 py-2 text-sm text-amber-900">{texts.readOnly}</p>}
      <fieldset disabled={readOnly} className="flex flex-col gap-4">
        <label className="block">
          <span className="flex justify-between text-xs font-medium text-slate-600">
            {texts.name}
            <span className="text-slate-400">
              {scalarLength(trimWhiteSpace(draft.name))}/{limits.name}
            </span>
          </span>
          <input
            value={draft.name}
            placeholder={texts.namePlaceholder}
            onChange={(event) => set({ name: event.target.value })}
            className={field}
          />
        </label>
        <div className="flex items-center gap-2 text-sm">
          <Switch
            checked={draft.enabled}
            label={draft.enabled ? texts.enabled : texts.disabled}
            title={texts.toggleEnabled}
            disabled={readOnly}
            onChange={(enabled) => set({ enabled })}
          />
          <span>{draft.enabled ? texts.enabled : texts.disabled}</span>
        </div>
        <label className="block">
          <span className="text-xs font-medium text-slate-600">{texts.parent}</span>
          <select
            value={draft.parentKey ?? ""}
            disabled={locked}
            onChange={(event) => set({ parentKey: event.target.value === "" ? null : event.target.value })}
            className={field}
          >
            <option value="">{texts.parentNone}</option>
            {parents.map((label) => (
              <option key={label.key} value={label.key}>
                {label.name}
              </option>
            ))}
          </select>
          {locked && <span className="mt-1 block text-xs text-slate-500">{texts.parentLocked}</span>}
        </label>
        <div>
          <span className="text-xs font-medium text-slate-600">{texts.color}</span>
          <div role="radiogroup" aria-label={texts.color} className="mt-1 flex flex-wrap gap-2">
            {labelColors.map((color) => (
              <button
                key={color}
                type="button"
                role="radio"
                aria-checked={draft.color === color}
                aria-label={texts.colors[color]}
                title={texts.colors[color]}
                onClick={() => set({ color })}
                className={`size-6 rounded-full ${colorDot[color]} ${
                  draft.color === color ? "ring-2 ring-slate-900 ring-offset-2" : ""
                }`}
              />
            ))}
          </div>
        </div>
      </fieldset>
      <div>
        <div className="flex items-center justify-between gap-2 text-xs font-medium text-slate-600">
          <label htmlFor={descriptionId}>{texts.description}</label>
          <span className="flex items-center gap-2">
            {descriptionTool}
            <span className="text-slate-400">
              {scalarLength(draft.description)}/{limits.description}
            </span>
          </span>
        </div>
        <textarea
          id={descriptionId}
          value={draft.description}
          rows={4}
          disabled={readOnly}
          onChange={(event) => set({ description: cutToScalars(event.target.value, limits.description) })}
          className={field}
        />
        <span className="mt-1 block text-xs text-slate-500">{texts.descriptionHint}</span>
      </div>
      <fieldset disabled={readOnly} className="flex flex-col gap-4">
        <label className="block">
          <span className="text-xs font-medium text-slate-600">{texts.examples}</span>
          <textarea
            value={draft.examples}
            rows={5}
            placeholder={texts.examplesPlaceholder}
            onChange={(event) => set({ examples: clampExamples(event.target.value, limits.examples) })}
            className={field}
          />
          <span className="mt-1 block text-xs text-slate-500">{texts.examplesHint}</span>
        </label>
        <div className="flex items-start gap-2 text-sm">
          <Switch
            checked={draft.allowOverlap}
            label={texts.allowOverlap}
            disabled={readOnly}
            onChange={(allowOverlap) => set({ allowOverlap })}
          />
          <div>
            <p>{texts.allowOverlap}</p>
            <p className="text-xs text-slate-500">{draft.allowOverlap ? texts.allowOverlapOn : texts.allowOverlapOff}</p>
          </div>
        </div>
        <details className="rounded-lg border border-slate-200 px-3 py-2">
          <summary className="cursor-pointer text-sm font-medium text-slate-700">{texts.advanced}</summary>
          <div className="mt-2 flex flex-col gap-2 text-sm">
            <div className="flex gap-4">
              {(["everyone", "members"] as const).map((visibility) => (
                <label key={visibility} className="flex items-center gap-1.5">
                  <input
                    type="radio"
                    name="visibility"
                    checked={draft.visibility === visibility}
                    onChange={() => set({ visibility })}
                  />
                  {visibility === "everyone" ? texts.visibilityEveryone : texts.visibilityMembers}
                </label>
              ))}
            </div>
            <p className="text-xs text-slate-500">{texts.visibilityHint}</p>
            {draft.visibility === "members" && (
              <>
                <input
                  value={memberSearch}
                  placeholder={texts.searchMembers}
                  aria-label={texts.searchMembers}
                  onChange={(event) => setMemberSearch(event.target.value)}
                  className={field}
                />
                <p className="text-xs text-slate-500">{texts.selectedMembers(chosen.length)}</p>
                {shownMembers.length === 0 ? (
                  <p className="text-xs text-slate-500">{texts.noMembers}</p>
                ) : (
                  <ul className="flex flex-col gap-1">
                    {shownMembers.map((member) => (
                      <li key={member.id}>
                        <label className="flex items-center gap-2">
                          <input
                            type="checkbox"
                            checked={draft.visibleProfileIds.includes(member.id)}
                            onChange={(event) =>
                              set({
                                visibleProfileIds: event.target.checked
                                  ? [...draft.visibleProfileIds, member.id]
                                  : draft.visibleProfileIds.filter((id) => id !== member.id),
                              })
                            }
                          />
                          <span>
                            {member.name || member.email}
                            {member.id === currentProfileId && texts.me}
                          </span>
                          {member.email && member.name && <span className="text-xs text-slate-500">{member.email}</span>}
                        </label>
                      </li>
                    ))}
                  </ul>
                )}
                {selfOut && <p className="rounded-lg bg-amber-50 px-3 py-2 text-xs text-amber-900">{texts.selfOut}</p>}
              </>
            )}
          </div>
        </details>
      </fieldset>
      {!readOnly && (
        <div className="flex items-center gap-3">
          <button
            type="submit"
            disabled={!dirty || problem !== null || saving}
            className="rounded-lg bg-emerald-600 px-4 py-1.5 text-sm font-medium text-white hover:bg-emerald-700 disabled:opacity-50"
          >
            {saving ? texts.saving : texts.save}
          </button>
          {dirty && problem !== null && <p className="text-sm text-red-700">{problemText(texts, problem)}</p>}
          {saveError !== "" && (
            <p role="alert" className="text-sm text-red-700">
              {saveError}
            </p>
          )}
        </div>
      )}
    </form>
  );
}
