import { useEffect, useId, useMemo, useRef, useState } from "react";
import { useLanguage } from "../../i18n/LanguageProvider";
import { type Region, matchRegions, regions } from "./countries";
import { billingLocale } from "./format";
import type { BillingTexts } from "./texts";

interface Props {
  label: string;
  value: string;
  onChange: (code: string) => void;
  texts: BillingTexts;
}

// A country field: type a name (in either language) or a code, pick one of at most eight matches
// with the mouse or the arrow keys and Enter; Escape or a click elsewhere closes the list. The
// field stores the two-letter code.
export function CountryPicker({ label, value, onChange, texts }: Props) {
  const { language } = useLanguage();
  const list = useMemo(() => regions(billingLocale(language), billingLocale(language === "zh" ? "en" : "zh")), [language]);
  const chosen = list.find((r) => r.code === value);
  const [typed, setTyped] = useState<string | null>(null);
  const [active, setActive] = useState(0);
  const box = useRef<HTMLDivElement>(null);
  const id = useId();
  const open = typed !== null;
  const matches = open ? matchRegions(list, typed) : [];

  useEffect(() => {
    if (!open) return;
    const outside = (event: MouseEvent) => {
      if (box.current && !box.current.contains(event.target as Node)) setTyped(null);
    };
    document.addEventListener("mousedown", outside);
    return () => document.removeEventListener("mousedown", outside);
  }, [open]);

  const choose = (region: Region) => {
    onChange(region.code);
    setTyped(null);
  };

  const onKeyDown = (event: React.KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Escape") {
      if (open) event.stopPropagation();
      setTyped(null);
    } else if (event.key === "ArrowDown" && matches.length > 0) {
      event.preventDefault();
      setActive((i) => (i + 1) % matches.length);
    } else if (event.key === "ArrowUp" && matches.length > 0) {
      event.preventDefault();
      setActive((i) => (i - 1 + matches.length) % matches.length);
    } else if (event.key === "Enter" && open) {
      event.preventDefault();
      const region = matches[active];
      if (region) choose(region);
    }
  };

  return (
    <div ref={box} className="relative flex flex-col gap-1 text-sm">
      <label htmlFor={id} className="text-slate-600">
        {label}
      </label>
      <input
        id={id}
        role="combobox"
        aria-expanded={open}
        aria-controls={`${id}-list`}
        autoComplete="off"
        placeholder={texts.countryPlaceholder}
        value={open ? typed : (chosen?.name ?? value)}
        onFocus={() => {
          setTyped("");
          setActive(0);
        }}
        onChange={(event) => {
          setTyped(event.target.value);
          setActive(0);
        }}
        onKeyDown={onKeyDown}
        className="rounded-md border border-slate-300 px-2 py-1.5"
      />
      {open && (
        <ul id={`${id}-list`} role="listbox" className="absolute top-full z-10 mt-1 w-full rounded-md border border-slate-200 bg-white shadow">
          {typed.trim() === "" && <li className="px-2 py-1.5 text-slate-500">{texts.countryHint}</li>}
          {typed.trim() !== "" && matches.length === 0 && <li className="px-2 py-1.5 text-slate-500">{texts.countryEmpty}</li>}
          {matches.map((region, i) => (
            <li
              key={region.code}
              role="option"
              aria-selected={i === active}
              onMouseDown={(event) => {
                event.preventDefault();
                choose(region);
              }}
              className={`flex cursor-pointer justify-between px-2 py-1.5 ${i === active ? "bg-slate-100" : ""}`}
            >
              <span>{region.name}</span>
              <span className="text-slate-400">
                {region.other} · {region.code}
              </span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
