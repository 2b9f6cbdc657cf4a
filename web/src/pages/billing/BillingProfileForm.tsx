import { useState } from "react";
import { page_json_request, replyError } from "../../bridge/jsonRequest";
import { CountryPicker } from "./CountryPicker";
import type { BillingTexts } from "./texts";

type Profile = Record<string, unknown>;

const PROFILE_KEYS = [
  "legalName",
  "countryCode",
  "taxIdType",
  "taxIdValue",
  "addressLine1",
  "addressLine2",
  "city",
  "state",
  "postalCode",
  "billingEmail",
  "contactName",
];

function startingProfile(profile: Profile | null): Profile {
  const start: Profile = {};
  for (const key of PROFILE_KEYS) start[key] = "";
  return { ...start, ...(profile ?? {}) };
}

interface Props {
  profile: Profile | null;
  texts: BillingTexts;
  onSaved: (profile: Profile) => void;
}

// The invoice and tax details: the whole profile object goes back on save (keys without a field
// here are sent as they came); a refusal stays in the form with its reason.
export function BillingProfileForm({ profile, texts, onSaved }: Props) {
  const [values, setValues] = useState<Profile>(() => startingProfile(profile));
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");
  const field = (key: string) => (typeof values[key] === "string" ? (values[key] as string) : "");
  const set = (key: string) => (value: string) => setValues((v) => ({ ...v, [key]: value }));

  const submit = async (event: React.FormEvent) => {
    event.preventDefault();
    if (saving) return;
    setSaving(true);
    setError("");
    const reply = await page_json_request("/api/billing/profile", "PATCH", values);
    setSaving(false);
    if (!reply.ok) {
      setError(replyError(reply, texts.loadFailed));
      return;
    }
    const saved = reply.data.profile;
    onSaved(typeof saved === "object" && saved !== null ? (saved as Profile) : values);
  };

  const text = (key: string, label: string, options: { required?: boolean; type?: string } = {}) => (
    <label className="flex flex-col gap-1 text-sm">
      <span className="text-slate-600">
        {label}
        {options.required ? " *" : ""}
      </span>
      <input
        type={options.type ?? "text"}
        required={options.required}
        value={field(key)}
        onChange={(event) => set(key)(event.target.value)}
        className="rounded-md border border-slate-300 px-2 py-1.5"
      />
    </label>
  );

  return (
    <form onSubmit={(event) => void submit(event)} className="flex flex-col gap-3">
      {text("legalName", texts.legalName)}
      <CountryPicker label={texts.country} value={field("countryCode")} onChange={set("countryCode")} texts={texts} />
      {text("addressLine1", texts.address1)}
      {text("addressLine2", texts.address2)}
      <div className="grid grid-cols-2 gap-3">
        {text("city", texts.city)}
        {text("state", texts.region)}
      </div>
      {text("postalCode", texts.postalCode)}
      {text("billingEmail", texts.billingEmail, { required: true, type: "email" })}
      {error !== "" && (
        <p role="alert" className="rounded-md bg-rose-50 px-3 py-2 text-sm text-rose-700">
          {error}
        </p>
      )}
      <button type="submit" disabled={saving} className="self-end rounded-md bg-slate-900 px-3 py-1.5 text-sm text-white disabled:opacity-50">
        {saving ? texts.savingProfile : texts.saveProfile}
      </button>
    </form>
  );
}
