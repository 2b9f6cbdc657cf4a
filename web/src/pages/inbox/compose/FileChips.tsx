import { Paperclip, X } from "lucide-react";
import { useRef } from "react";
import { kilobyteText } from "./sizes";
import type { ComposeTexts } from "./texts";

// A button that opens the file picker; the chosen files go to `onFiles` (the same file can be
// chosen again afterwards).
export function FilePicker({
  label,
  testId,
  onFiles,
}: {
  label: string;
  testId: string;
  onFiles: (files: File[]) => void;
}) {
  const picker = useRef<HTMLInputElement>(null);
  return (
    <>
      <button
        type="button"
        onClick={() => picker.current?.click()}
        className="flex items-center gap-1 rounded-lg border border-slate-300 px-2 py-1 text-xs text-slate-700 hover:bg-slate-50"
      >
        <Paperclip className="size-3.5" />
        {label}
      </button>
      <input
        ref={picker}
        type="file"
        multiple
        hidden
        data-testid={testId}
        onChange={(event) => {
          const files = Array.from(event.target.files ?? []);
          event.target.value = "";
          if (files.length > 0) onFiles(files);
        }}
      />
    </>
  );
}

// The chosen files as chips with name, size in whole KB and a remove button.
export function FileChips({
  texts,
  files,
  onChange,
}: {
  texts: ComposeTexts;
  files: File[];
  onChange: (files: File[]) => void;
}) {
  if (files.length === 0) return null;
  return (
    <ul className="mt-2 flex flex-wrap gap-2">
      {files.map((file, index) => (
        <li
          key={`${file.name}-${index}`}
          className="flex items-center gap-1 rounded-full bg-slate-100 px-2 py-0.5 text-xs text-slate-700"
        >
          <span>{file.name}</span>
          <span className="text-slate-400">{kilobyteText(file.size)}</span>
          <button
            type="button"
            aria-label={texts.removeAttachment(file.name)}
            onClick={() => onChange(files.filter((_, at) => at !== index))}
            className="rounded-full p-0.5 hover:bg-slate-200"
          >
            <X className="size-3" />
          </button>
        </li>
      ))}
    </ul>
  );
}
