import { LoaderCircle } from "lucide-react";
import { type KeyboardEvent, useEffect, useId, useRef, useState } from "react";
import type { IntegrationsServices } from "./pageState";
import type { IntegrationsTexts } from "./texts";

export const searchDelayMs = 300;
export const blurCloseMs = 150;

interface Suggestion {
  name: string;
  detail: string;
}

type Answer =
  | { text: string; state: "waiting" }
  | { text: string; state: "failed"; error: string }
  | { text: string; state: "done"; members: Suggestion[] };

function readSuggestions(value: unknown): Suggestion[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((entry) => {
    if (typeof entry !== "object" || entry === null) return [];
    const raw = entry as Record<string, unknown>;
    const name = typeof raw.name === "string" ? raw.name : "";
    if (name === "") return [];
    const detail = typeof raw.email === "string" && raw.email !== "" ? raw.email : typeof raw.nameEn === "string" ? raw.nameEn : "";
    return [{ name, detail }];
  });
}

// The first entry whose name is what was typed (ignoring case), else the first.
export function highlightOf(members: Suggestion[], typed: string): number {
  const wanted = typed.trim().toLowerCase();
  const exact = members.findIndex((member) => member.name.trim().toLowerCase() === wanted);
  return exact >= 0 ? exact : 0;
}

// The Orvia nickname combobox: searches the directory 300 ms after the last keystroke, uses only
// the latest answer, and saves a pick through `onPick`.
export function NicknameBox({
  texts,
  services,
  saved,
  label,
  disabled,
  busy,
  autoFocus,
  onPick,
  onClose,
}: {
  texts: IntegrationsTexts;
  services: Pick<IntegrationsServices, "request">;
  saved: string;
  label: string;
  disabled: boolean;
  busy: boolean;
  autoFocus?: boolean;
  onPick: (nickname: string) => void;
  onClose?: () => void;
}) {
  const [text, setText] = useState(saved);
  const [answer, setAnswer] = useState<Answer | null>(null);
  const [focused, setFocused] = useState(false);
  const [highlight, setHighlight] = useState(0);
  const searchTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const blurTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useRef(0);

  useEffect(
    () => () => {
      if (searchTimer.current !== null) clearTimeout(searchTimer.current);
      if (blurTimer.current !== null) clearTimeout(blurTimer.current);
    },
    [],
  );

  const change = (value: string) => {
    setText(value);
    if (searchTimer.current !== null) clearTimeout(searchTimer.current);
    const asked = ++latest.current;
    const trimmed = value.trim();
    if (trimmed === "") {
      setAnswer(null);
      return;
    }
    setAnswer({ text: value, state: "waiting" });
    searchTimer.current = setTimeout(() => {
      void services
        .request("GET", `/api/alerts/directory?type=member&q=${encodeURIComponent(trimmed)}`)
        .then((reply) => {
          if (asked !== latest.current) return;
          if (!reply.ok) {
            const error = typeof reply.data.error === "string" && reply.data.error !== "" ? reply.data.error : texts.directory.searchUnavailable;
            setAnswer({ text: value, state: "failed", error });
            return;
          }
          const members = readSuggestions(reply.data.members);
          setHighlight(highlightOf(members, value));
          setAnswer({ text: value, state: "done", members });
        });
    }, searchDelayMs);
  };

  const restore = () => {
    if (searchTimer.current !== null) clearTimeout(searchTimer.current);
    latest.current++;
    setText(saved);
    setAnswer(null);
    onClose?.();
  };

  const open = focused && answer !== null && answer.text === text;
  const members = answer?.state === "done" ? answer.members : [];

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Escape") {
      event.preventDefault();
      restore();
    } else if (open && members.length > 0 && (event.key === "ArrowDown" || event.key === "ArrowUp")) {
      event.preventDefault();
      const step = event.key === "ArrowDown" ? 1 : -1;
      setHighlight((current) => (current + step + members.length) % members.length);
    } else if (event.key === "Enter" && open && members.length > 0) {
      event.preventDefault();
      onPick(members[highlight]?.name ?? members[0].name);
    }
  };

  // An id of its own: a label holds spaces, which an id reference cannot.
  const listId = useId();
  return (
    <div className="relative">
      <div className="flex items-center gap-1">
        <input
          role="combobox"
          aria-label={label}
          aria-expanded={open}
          aria-controls={listId}
          autoFocus={autoFocus}
          value={text}
          disabled={disabled || busy}
          placeholder={texts.accounts.orviaPlaceholder}
          onChange={(event) => change(event.target.value)}
          onKeyDown={onKeyDown}
          onFocus={() => {
            if (blurTimer.current !== null) clearTimeout(blurTimer.current);
            setFocused(true);
          }}
          onBlur={() => {
            blurTimer.current = setTimeout(() => {
              setFocused(false);
              restore();
            }, blurCloseMs);
          }}
          className="w-44 rounded-md border border-slate-300 px-2 py-1 text-sm"
        />
        {busy && <LoaderCircle aria-hidden className="size-4 animate-spin text-slate-400" />}
      </div>
      {open && (
        <div className="absolute z-10 mt-1 w-64 rounded-md border border-slate-200 bg-white text-sm shadow">
          {answer.state === "waiting" && <p className="px-3 py-2 text-slate-500">{texts.directory.searching}</p>}
          {answer.state === "failed" && <p className="px-3 py-2 text-rose-700">{answer.error}</p>}
          {answer.state === "done" && members.length === 0 && (
            <p className="px-3 py-2 text-slate-500">{texts.directory.noOrviaMember}</p>
          )}
          {members.length > 0 && (
            <>
              <ul id={listId} role="listbox" aria-label={texts.directory.listLabel}>
                {members.map((member, index) => (
                  <li
                    key={`${member.name}-${index}`}
                    role="option"
                    aria-selected={index === highlight}
                    onMouseDown={(event) => event.preventDefault()}
                    onClick={() => onPick(member.name)}
                    className={`cursor-pointer px-3 py-1.5 ${index === highlight ? "bg-emerald-50" : ""}`}
                  >
                    {member.name} <span className="text-xs text-slate-500">{member.detail}</span>
                  </li>
                ))}
              </ul>
              <p className="border-t border-slate-100 px-3 py-1 text-xs text-slate-500">{texts.directory.pickHint}</p>
            </>
          )}
        </div>
      )}
    </div>
  );
}
