import {
  BellRing,
  CircleDollarSign,
  FileCheck2,
  Headphones,
  Info,
  type LucideIcon,
  MailCheck,
  Plane,
  ReceiptText,
  ShieldAlert,
  Tags,
} from "lucide-react";
import { AppSwitch } from "./AppSwitch";
import type { AppManifest } from "../../../../kit/src/apps/define";
import { useLanguage, useTexts } from "../../i18n/LanguageProvider";

// The catalogue names its icons; an unknown name shows the labels icon.
const icons: Record<string, LucideIcon> = {
  BellRing,
  CircleDollarSign,
  FileCheck2,
  Headphones,
  MailCheck,
  Plane,
  ReceiptText,
  ShieldAlert,
  Tags,
};

// One built-in app of the catalogue: what it does, for whom, what it needs and what switching it
// off does, with its switch (none for an app that is coming). `missing`: the ids of the apps it
// needs that are off; only their notes show, since a warning about an app that is on says the
// opposite of the screen.
export function BuiltInAppCard({
  app,
  on,
  missing,
  disabled,
  hint,
  error,
  onSwitch,
}: {
  app: AppManifest;
  on: boolean;
  missing: readonly string[];
  disabled: boolean;
  hint: string | null;
  error: string;
  onSwitch: (enabled: boolean) => void;
}) {
  const t = useTexts().apps.builtIn;
  const { language } = useLanguage();
  const Icon = icons[app.icon] ?? Tags;
  const name = app.name[language];
  const coming = app.status === "coming";
  return (
    <article aria-label={name} className="flex flex-col gap-2 rounded-xl border border-slate-200 bg-white p-4">
      <div className="flex items-start gap-3">
        <span className={`rounded-lg p-2 ${app.color}`}>
          <Icon className="size-5" aria-hidden="true" />
        </span>
        <div className="min-w-0 flex-1">
          <h3 className="truncate text-sm font-semibold text-slate-900">{name}</h3>
          <span
            className={`mt-0.5 inline-block rounded px-1.5 text-xs ${
              coming
                ? "bg-amber-50 text-amber-700"
                : on
                  ? "bg-emerald-50 text-emerald-700"
                  : "bg-slate-50 text-slate-500"
            }`}
          >
            {coming ? t.coming : on ? t.on : t.off}
          </span>
        </div>
        {!coming && (
          <AppSwitch label={name} checked={on} disabled={disabled} title={hint ?? undefined} onChange={onSwitch} />
        )}
      </div>
      <p className="text-xs text-slate-600">{app.description[language]}</p>
      <ul className="flex flex-wrap gap-1">
        {app.features.map((feature) => (
          <li key={feature.zh} className="rounded-full bg-sky-50 px-2 py-0.5 text-xs text-sky-700">
            {feature[language]}
          </li>
        ))}
      </ul>
      <p className="text-xs text-slate-500">{t.suitableFor(app.suitableFor[language])}</p>
      {(app.requires ?? []).filter((requirement) => missing.includes(requirement.app)).map((requirement) => (
        <p key={requirement.app} className="text-xs text-amber-700">
          {requirement.note[language]}
        </p>
      ))}
      {app.disableNote !== undefined && (
        <p className="flex gap-1 text-xs text-slate-500">
          <Info className="mt-0.5 size-3 shrink-0" aria-hidden="true" />
          <span>{app.disableNote[language]}</span>
        </p>
      )}
      {error !== "" && (
        <p role="alert" className="text-xs text-red-600">
          {error}
        </p>
      )}
    </article>
  );
}
