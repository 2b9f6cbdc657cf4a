// The on/off switch of an app card: built-in apps and scenes share it so the cards of one page
// look alike.
export function AppSwitch({
  label,
  checked,
  disabled,
  title,
  onChange,
}: {
  label: string;
  checked: boolean;
  disabled?: boolean;
  title?: string;
  onChange: (checked: boolean) => void;
}) {
  return (
    <input
      type="checkbox"
      role="switch"
      aria-label={label}
      checked={checked}
      disabled={disabled}
      title={title}
      onChange={(event) => onChange(event.target.checked)}
      className="mt-1 size-4 accent-emerald-600"
    />
  );
}
