import { Check, Pencil, Plus, X } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { Link } from "react-router-dom";
import { showToast } from "../../frame/toasts";
import { useLanguage, useTexts } from "../../i18n/LanguageProvider";
import { openFeedbackChat } from "../feedback/FeedbackChatHost";
import { feedbackTexts } from "../feedback/texts";
import { trimWhiteSpace } from "../../text";
import { scalarLength } from "./catalogue";
import { colorChip } from "./colors";
import { createPickedLabel, loadPickingList, setMailLabels } from "./labelRequests";
import {
  exactLabel,
  matchingLabels,
  newlyRestricted,
  parentOptions,
  toggled,
  type WidgetLabel,
  widgetLabelFrom,
  widgetLabelLimit,
  widgetNameLimit,
} from "./widget";

export interface LabelsWidgetProps {
  emailId: string;
  // The mail's label keys.
  labels: string[];
  // The labels of the space the user may see, as the mail detail knows them.
  catalogue: { key: string; name: string; color?: string; parentKey?: string | null; restricted?: boolean }[];
  canEdit: boolean;
  // Team managers may create a label on the spot.
  canCreate: boolean;
  // After a saved change, with the keys the answer returned.
  onSaved: (labels: string[]) => void;
  // In the personal space a change to other labels offers the feedback chat for this mail.
  personal?: boolean;
  subject?: string;
}

// The labels of one mail in its detail: chips while closed; open, a search over the catalogue, up
// to five choices, inline creation for managers, and one save.
export function LabelsWidget({
  emailId,
  labels,
  catalogue,
  canEdit,
  canCreate,
  onSaved,
  personal = false,
  subject = "",
}: LabelsWidgetProps) {
  const all = useTexts();
  const texts = all.labels;
  const { language } = useLanguage();
  const t = texts.widget;
  const given = useMemo(
    () => catalogue.map(widgetLabelFrom).filter((label): label is WidgetLabel => label !== null),
    [catalogue],
  );
  const [fresh, setFresh] = useState<WidgetLabel[] | null>(null);
  const [created, setCreated] = useState<WidgetLabel[]>([]);
  const [open, setOpen] = useState(false);
  const [chosen, setChosen] = useState<string[]>(labels);
  const [search, setSearch] = useState("");
  const [parentKey, setParentKey] = useState<string>("");
  const [saving, setSaving] = useState(false);
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState("");
  const [fullNotice, setFullNotice] = useState("");

  useEffect(() => {
    if (!open) setChosen(labels);
  }, [labels, open]);

  const known = useMemo(() => {
    const base = fresh ?? given;
    return [...base, ...created.filter((label) => !base.some((b) => b.key === label.key))];
  }, [fresh, given, created]);
  const byKey = (key: string) => known.find((label) => label.key === key);

  const start = () => {
    setChosen(labels);
    setSearch("");
    setError("");
    setFullNotice("");
    setParentKey("");
    setOpen(true);
    // The mail detail's list may lack `restricted`; the picking list carries it.
    void loadPickingList(t.saveFailed).then((outcome) => {
      if (outcome.ok) setFresh(outcome.value);
    });
  };

  const save = async (keys: string[], done?: string) => {
    setSaving(true);
    setError("");
    const outcome = await setMailLabels(emailId, keys, undefined, t.saveFailed);
    setSaving(false);
    if (!outcome.ok) {
      setError(outcome.error);
      return;
    }
    setOpen(false);
    onSaved(outcome.value);
    showToast(done ?? t.saved, "success", labelOffer(outcome.value));
  };

  // A change to a different, non-empty set of labels in the personal space offers to file
  // similar mails the same way; the dialog gets the display names before and after.
  const labelOffer = (after: string[]) => {
    const same = after.length === labels.length && after.every((key) => labels.includes(key));
    if (!personal || after.length === 0 || same) return {};
    const names = (keys: string[]) => keys.map((key) => byKey(key)?.name ?? key);
    const target = { emailId, subject, intent: { kind: "label" as const, from: names(labels), to: names(after) } };
    return { lifetimeMs: 10_000, action: { label: feedbackTexts(language).offers.label, run: () => openFeedbackChat(target) } };
  };

  const name = trimWhiteSpace(search);
  const exact = exactLabel(known, search);
  const offerCreate = canCreate && name !== "" && exact === null;
  const nameFits = scalarLength(name) <= widgetNameLimit;
  const parents = parentOptions(known, search);
  const parent = known.find((label) => label.key === parentKey) ?? null;

  const create = async () => {
    if (!offerCreate || !nameFits || creating) return;
    setCreating(true);
    setError("");
    setFullNotice("");
    const outcome = await createPickedLabel(name, parent?.key ?? null, t.createFailed);
    setCreating(false);
    if (!outcome.ok) {
      setError(outcome.error);
      return;
    }
    const label: WidgetLabel = {
      key: outcome.value.key,
      name: outcome.value.name,
      color: outcome.value.color,
      restricted: outcome.value.visibility === "members",
      parentKey: outcome.value.parentKey,
    };
    setCreated((list) => [...list, label]);
    setSearch("");
    if (chosen.length >= widgetLabelLimit) {
      setFullNotice(t.createdFull(label.name, widgetLabelLimit));
      return;
    }
    const keys = [...chosen, label.key];
    setChosen(keys);
    await save(keys, t.createdSaved(label.name));
  };

  // Closed, the chips are the mail's labels; open, the choice being made.
  const chips = (
    <div className="flex flex-wrap items-center gap-1.5">
      {(open ? chosen : labels).map((key) => {
        const label = byKey(key);
        return (
          <span
            key={key}
            className={`rounded-full px-2 py-0.5 text-xs ring-1 ${
              label ? colorChip[label.color] : "bg-slate-100 text-slate-400 ring-slate-200"
            }`}
          >
            {label?.name ?? key}
          </span>
        );
      })}
      {canEdit && !open && (
        <button
          type="button"
          onClick={start}
          className="flex items-center gap-1 rounded-full border border-dashed border-slate-300 px-2 py-0.5 text-xs text-slate-600 hover:bg-slate-50"
        >
          {labels.length === 0 ? <Plus className="size-3" /> : <Pencil className="size-3" />}
          {labels.length === 0 ? t.add : t.edit}
        </button>
      )}
    </div>
  );

  if (!open) return <div data-testid="labels-widget">{chips}</div>;

  const shown = matchingLabels(known, search);
  const missing = chosen.filter((key) => byKey(key) === undefined);
  const restricted = newlyRestricted(chosen, labels, known);
  return (
    <div data-testid="labels-widget" className="flex flex-col gap-2">
      {chips}
      <section aria-label={t.edit} className="rounded-xl border border-slate-200 p-3 text-sm">
        <p className="text-xs text-slate-600">{t.intro(widgetLabelLimit, chosen.length)}</p>
        <input
          autoFocus
          value={search}
          aria-label={canCreate ? t.searchOrCreate : t.search}
          placeholder={canCreate ? t.searchOrCreate : t.search}
          onChange={(event) => setSearch(event.target.value)}
          onKeyDown={(event) => {
            if (event.key !== "Enter") return;
            event.preventDefault();
            if (exact !== null) {
              if (!chosen.includes(exact.key)) setChosen(toggled(chosen, exact.key));
            } else void create();
          }}
          className="mt-2 block w-full rounded-lg border border-slate-300 px-2.5 py-1.5"
        />
        <ul className="mt-2 flex max-h-56 flex-col gap-0.5 overflow-y-auto">
          {search.trim() === "" &&
            missing.map((key) => (
              <li key={key}>
                <button
                  type="button"
                  aria-pressed="true"
                  aria-label={t.remove(key)}
                  onClick={() => setChosen(toggled(chosen, key))}
                  className="flex w-full items-center gap-2 rounded px-2 py-1 text-left text-slate-400 hover:bg-slate-50"
                >
                  <Check className="size-3.5" />
                  {key}
                  <X className="ml-auto size-3.5" />
                </button>
              </li>
            ))}
          {shown.map(({ label, child }) => {
            const on = chosen.includes(label.key);
            return (
              <li key={label.key} className={child ? "pl-4" : ""}>
                <button
                  type="button"
                  aria-pressed={on}
                  onClick={() => setChosen(toggled(chosen, label.key))}
                  className={`flex w-full items-center gap-2 rounded px-2 py-1 text-left hover:bg-slate-50 ${
                    on ? "font-medium text-emerald-800" : "text-slate-700"
                  }`}
                >
                  <span className={`rounded-full px-1.5 text-xs ring-1 ${colorChip[label.color]}`}>{label.name}</span>
                  {on && <Check className="ml-auto size-3.5" />}
                </button>
              </li>
            );
          })}
        </ul>
        {shown.length === 0 && <p className="mt-1 text-xs text-slate-500">{t.searchEmpty}</p>}
        {offerCreate && (
          <div className="mt-2 flex flex-wrap items-center gap-2 rounded-lg bg-slate-50 p-2">
            <button
              type="button"
              disabled={!nameFits || creating}
              onClick={() => void create()}
              className="rounded-lg bg-emerald-600 px-2.5 py-1 text-xs font-medium text-white hover:bg-emerald-700 disabled:opacity-50"
            >
              {creating ? t.creating : parent === null ? t.createTopLevelNamed(name) : t.createUnderNamed(parent.name, name)}
            </button>
            <label className="flex items-center gap-1 text-xs text-slate-600">
              {t.createPlace}
              <select
                aria-label={t.createParent}
                value={parentKey}
                onChange={(event) => setParentKey(event.target.value)}
                className="rounded border border-slate-300 px-1 py-0.5"
              >
                <option value="">{t.createTopLevelOption}</option>
                {parents.map((label) => (
                  <option key={label.key} value={label.key}>
                    {t.createUnder(label.name)}
                  </option>
                ))}
              </select>
            </label>
          </div>
        )}
        {fullNotice !== "" && (
          <p role="status" className="mt-2 text-xs text-amber-800">
            {fullNotice}{" "}
            <Link to="/email-labels" className="text-emerald-700 underline">
              {t.createdDescribe}
            </Link>
          </p>
        )}
        {restricted.length > 0 && (
          <p className="mt-2 rounded-lg bg-amber-50 px-2 py-1.5 text-xs text-amber-900">{t.restricted(restricted.join(all.marks.list))}</p>
        )}
        {error !== "" && (
          <p role="alert" className="mt-2 text-xs text-red-700">
            {error}
          </p>
        )}
        <div className="mt-3 flex justify-end gap-2">
          <button
            type="button"
            disabled={saving}
            onClick={() => setOpen(false)}
            className="rounded-lg border border-slate-300 px-3 py-1 text-xs text-slate-700 hover:bg-slate-50"
          >
            {t.cancel}
          </button>
          <button
            type="button"
            disabled={saving || creating}
            onClick={() => void save(chosen)}
            className="rounded-lg bg-emerald-600 px-3 py-1 text-xs font-medium text-white hover:bg-emerald-700 disabled:opacity-50"
          >
            {saving ? t.saving : t.save}
          </button>
        </div>
      </section>
    </div>
  );
}
