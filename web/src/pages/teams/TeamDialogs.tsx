import { useState } from "react";
import { useTexts } from "../../i18n/LanguageProvider";
import { trimWhiteSpace } from "../../text";
import { ModalFrame } from "../labels/ModalFrame";
import type { TeamFields } from "./teamsRequests";

// The types the dialogs offer; "other" only to a team that has it already.
const offeredTypes = ["general", "finance", "development", "operations", "sales"];
const nameLimit = 60;

const field =
  "mt-1 w-full rounded-lg border border-slate-300 px-3 py-2 text-sm text-slate-900 focus:border-emerald-600 focus:outline-none";
const primary =
  "rounded-lg bg-emerald-700 px-3 py-1.5 text-sm font-medium text-white hover:bg-emerald-800 disabled:opacity-60";
const secondary = "rounded-lg border border-slate-300 px-3 py-1.5 text-sm text-slate-700 hover:bg-slate-50";

function TeamForm({
  title,
  initial,
  types,
  busy,
  error,
  submitLabel,
  blocked,
  notice,
  onSubmit,
  onClose,
  onChange,
}: {
  title: string;
  initial: TeamFields;
  types: string[];
  busy: boolean;
  error: string;
  submitLabel: string;
  // A reason the form cannot be sent (at the limit), shown above the buttons.
  blocked?: string | null;
  // A warning that depends on the values typed.
  notice?: (fields: TeamFields) => string | null;
  onSubmit: (fields: TeamFields) => void;
  onClose: () => void;
  onChange?: () => void;
}) {
  const texts = useTexts();
  const t = texts.teams;
  const [fields, setFields] = useState<TeamFields>(initial);
  const set = (change: Partial<TeamFields>) => {
    setFields((before) => ({ ...before, ...change }));
    onChange?.();
  };
  const ready = trimWhiteSpace(fields.name) !== "" && !busy && !blocked;
  const warning = notice?.(fields) ?? null;
  return (
    <ModalFrame label={title} busy={busy} onClose={onClose} lockScroll className="w-full max-w-md rounded-2xl bg-white p-5 shadow-xl">
      <form
        onSubmit={(event) => {
          event.preventDefault();
          if (ready) onSubmit(fields);
        }}
      >
        <h2 className="text-base font-semibold text-slate-900">{title}</h2>
        <label className="mt-4 block text-sm text-slate-700">
          {t.name}
          <input
            name="name"
            value={fields.name}
            maxLength={nameLimit}
            onChange={(event) => set({ name: event.target.value })}
            className={field}
          />
        </label>
        <label className="mt-3 block text-sm text-slate-700">
          {t.description}
          <textarea
            name="description"
            value={fields.description}
            rows={2}
            onChange={(event) => set({ description: event.target.value })}
            className={field}
          />
        </label>
        <label className="mt-3 block text-sm text-slate-700">
          {t.type}
          <select
            name="teamType"
            value={fields.teamType}
            onChange={(event) => set({ teamType: event.target.value })}
            className={field}
          >
            {types.map((type) => (
              <option key={type} value={type}>
                {texts.roles.chainType[type] ?? texts.roles.chainType.other}
              </option>
            ))}
          </select>
        </label>
        <p className="mt-1 text-xs text-slate-600">{t.financeHint}</p>
        {warning !== null && (
          <p role="status" className="mt-3 rounded-lg bg-amber-50 px-3 py-2 text-sm text-amber-800">
            {warning}
          </p>
        )}
        {blocked && (
          <p role="status" className="mt-3 rounded-lg bg-amber-50 px-3 py-2 text-sm text-amber-800">
            {blocked}
          </p>
        )}
        {error !== "" && (
          <p role="alert" className="mt-3 rounded-lg bg-rose-50 px-3 py-2 text-sm text-rose-700">
            {error}
          </p>
        )}
        <div className="mt-5 flex justify-end gap-2">
          <button type="button" onClick={onClose} disabled={busy} className={secondary}>
            {t.cancel}
          </button>
          <button type="submit" disabled={!ready} className={primary}>
            {submitLabel}
          </button>
        </div>
      </form>
    </ModalFrame>
  );
}

// The create dialog of the page and of the frame ("team:create"). `atLimit` keeps it from being
// sent; `error` is the last refusal, shown inside it. The typed values stay through an error.
export function TeamCreateDialog({
  busy,
  error,
  atLimit,
  onSubmit,
  onClose,
}: {
  busy: boolean;
  error: string;
  atLimit: boolean;
  onSubmit: (fields: TeamFields) => void;
  onClose: () => void;
}) {
  const t = useTexts().teams;
  return (
    <TeamForm
      title={t.createTitle}
      initial={{ name: "", description: "", teamType: "general" }}
      types={offeredTypes}
      busy={busy}
      error={error}
      submitLabel={t.create}
      blocked={atLimit ? t.atLimit : null}
      onSubmit={onSubmit}
      onClose={onClose}
    />
  );
}

export function TeamEditDialog({
  team,
  liveMailboxes,
  busy,
  error,
  onSubmit,
  onClose,
}: {
  team: { name: string; description: string; team_type: string };
  liveMailboxes: number;
  busy: boolean;
  error: string;
  onSubmit: (fields: TeamFields) => void;
  onClose: () => void;
}) {
  const t = useTexts().teams;
  const types = team.team_type === "other" ? [...offeredTypes, "other"] : offeredTypes;
  const current = types.includes(team.team_type) ? team.team_type : "general";
  return (
    <TeamForm
      title={t.editTitle}
      initial={{ name: team.name, description: team.description, teamType: current }}
      types={types}
      busy={busy}
      error={error}
      submitLabel={t.save}
      notice={(fields) =>
        fields.teamType !== team.team_type && liveMailboxes > 0 ? t.typeWarning(liveMailboxes) : null
      }
      onSubmit={onSubmit}
      onClose={onClose}
    />
  );
}
