import { X } from "lucide-react";
import { addChips, endsWithSeparator, isChipAddress, isSeparatorKey } from "./chips";
import type { ComposeTexts } from "./texts";

export interface ChipValue {
  chips: string[];
  pending: string;
}

export function committed(value: ChipValue): ChipValue {
  return { chips: addChips(value.chips, value.pending), pending: "" };
}

// One address field of the forward: chips for what was typed and a field for what is still being
// typed. A separator at the end, Enter, a separator key or leaving the field makes chips.
export function ChipField({
  texts,
  label,
  placeholder,
  value,
  onChange,
}: {
  texts: ComposeTexts;
  label: string;
  placeholder: string;
  value: ChipValue;
  onChange: (value: ChipValue) => void;
}) {
  return (
    <div className="flex items-start gap-2 text-sm">
      <span className="w-12 shrink-0 pt-1 text-slate-500">{label}</span>
      <div className="flex min-w-0 flex-1 flex-wrap items-center gap-1 rounded border border-slate-300 px-1 py-0.5">
        {value.chips.map((chip) => {
          const valid = isChipAddress(chip);
          return (
            <span
              key={chip}
              data-testid="address-chip"
              title={valid ? undefined : texts.invalidTooltip}
              className={`flex items-center gap-1 rounded-full px-2 py-0.5 text-xs ${
                valid ? "bg-slate-100 text-slate-700" : "bg-red-50 text-red-700"
              }`}
            >
              {chip}
              {!valid && texts.invalidSuffix}
              <button
                type="button"
                aria-label={texts.removeChip(chip)}
                onClick={() => onChange({ ...value, chips: value.chips.filter((c) => c !== chip) })}
                className="rounded-full p-0.5 hover:bg-slate-200"
              >
                <X className="size-3" />
              </button>
            </span>
          );
        })}
        <input
          value={value.pending}
          aria-label={label}
          placeholder={value.chips.length === 0 ? placeholder : undefined}
          onChange={(event) => {
            const text = event.target.value;
            onChange(endsWithSeparator(text) ? committed({ ...value, pending: text }) : { ...value, pending: text });
          }}
          onKeyDown={(event) => {
            if ((event.key === "Enter" && !event.ctrlKey && !event.metaKey) || isSeparatorKey(event.key)) {
              event.preventDefault();
              onChange(committed(value));
            } else if (event.key === "Backspace" && value.pending === "" && value.chips.length > 0) {
              event.preventDefault();
              onChange({ ...value, chips: value.chips.slice(0, -1) });
            }
          }}
          onBlur={() => {
            if (value.pending.trim() !== "") onChange(committed(value));
          }}
          className="min-w-32 flex-1 px-1 py-0.5 outline-none"
        />
      </div>
    </div>
  );
}
