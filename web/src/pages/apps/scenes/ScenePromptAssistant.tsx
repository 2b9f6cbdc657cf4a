import { ChevronDown, ChevronRight } from "lucide-react";
import { useState } from "react";
import { Link } from "react-router-dom";
import { useTexts } from "../../../i18n/LanguageProvider";
import { trimWhiteSpace } from "../../../text";
import { sceneRequests } from "./requests";
import { mostSamples, sampleOf, senderLine } from "./sceneLogic";

interface Label {
  key: string;
  name: string;
  parentKey: string | null;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

// The sender text with the lines the assistant added before replaced by `added`.
export function replaceFilledLines(senderText: string, before: string[], added: string[]): string {
  const old = new Set(before.map((line) => line.toLowerCase()));
  const kept = senderText.split(/\r?\n/).filter((line) => !old.has(trimWhiteSpace(line).toLowerCase()));
  const typed = kept.filter((line) => trimWhiteSpace(line) !== "");
  return [...typed, ...added].join("\n");
}

// The folding panel above the purpose text: drafts it from a label's mail with the AI service and,
// when creating, fills in the senders of that label's latest mail.
export function ScenePromptAssistant({
  purpose,
  setPurpose,
  creating,
  senderText,
  setSenderText,
}: {
  purpose: string;
  setPurpose: (text: string) => void;
  creating: boolean;
  senderText: string;
  setSenderText: (text: string) => void;
}) {
  const t = useTexts().apps.promptAssistant;
  const [open, setOpen] = useState(false);
  const [labels, setLabels] = useState<Label[] | null>(null);
  const [loadError, setLoadError] = useState("");
  const [search, setSearch] = useState("");
  const [chosen, setChosen] = useState("");
  const [requirement, setRequirement] = useState("");
  const [working, setWorking] = useState(false);
  const [error, setError] = useState("");
  const [undoText, setUndoText] = useState<string | null>(null);
  const [filled, setFilled] = useState<string[]>([]);
  const [auto, setAuto] = useState("");

  async function loadLabels() {
    const reply = await sceneRequests.labels(t.loadFailed);
    if (!reply.ok || !Array.isArray(reply.data.labels)) {
      setLoadError(reply.ok ? t.loadFailed : reply.error);
      setLabels([]);
      return;
    }
    setLabels(
      reply.data.labels.filter(isObject).map((l) => ({
        key: String(l.key ?? ""),
        name: String(l.name ?? ""),
        parentKey: typeof l.parentKey === "string" ? l.parentKey : null,
      })),
    );
  }

  async function choose(key: string) {
    setChosen(key);
    if (!creating) return;
    setAuto(t.autoLoading);
    const reply = await sceneRequests.samples(`?labelKey=${encodeURIComponent(key)}`, t.autoFailed);
    if (!reply.ok || !Array.isArray(reply.data.items)) {
      setAuto(t.autoFailed);
      return;
    }
    const seen = new Set<string>();
    const added: string[] = [];
    for (const item of reply.data.items.filter(isObject).map(sampleOf)) {
      const address = item.senderAddress.toLowerCase();
      if (address === "" || seen.has(address) || added.length >= mostSamples) continue;
      seen.add(address);
      added.push(senderLine(item));
    }
    setSenderText(replaceFilledLines(senderText, filled, added));
    setFilled(added);
    setAuto(added.length === 0 ? t.autoEmpty : t.autoFilled(added.length));
  }

  async function generate() {
    if (chosen === "" || working) return;
    setWorking(true);
    setError("");
    const before = purpose;
    const reply = await sceneRequests.promptDraft(
      { labelKey: chosen, requirement: trimWhiteSpace(requirement), currentPrompt: trimWhiteSpace(purpose) },
      t.failed,
    );
    setWorking(false);
    const prompt = reply.ok && typeof reply.data.prompt === "string" ? reply.data.prompt : "";
    if (!reply.ok || prompt === "") {
      setError(reply.ok ? t.failed : reply.error);
      return;
    }
    setPurpose(prompt);
    setUndoText(before);
  }

  const parents = new Map((labels ?? []).map((l) => [l.key, l.name]));
  const needle = search.toLowerCase();
  const shown = (labels ?? []).filter(
    (l) => needle === "" || l.name.toLowerCase().includes(needle) || (parents.get(l.parentKey ?? "") ?? "").toLowerCase().includes(needle),
  );
  const title = trimWhiteSpace(purpose) === "" ? t.entryGenerate : t.entryImprove;

  return (
    <div className="rounded-lg border border-slate-200 bg-slate-50 text-sm" data-testid="prompt-assistant">
      <button
        type="button"
        className="flex w-full items-center gap-1 px-3 py-2 text-left text-slate-700"
        aria-expanded={open}
        onClick={() => {
          setOpen(!open);
          if (!open && labels === null) void loadLabels();
        }}
      >
        {open ? <ChevronDown className="size-4" /> : <ChevronRight className="size-4" />}
        {title}
      </button>
      {open && (
        <div className="space-y-2 border-t border-slate-200 px-3 py-2">
          <p className="text-xs text-slate-500">{creating ? t.hint : t.hintEdit}</p>
          {labels === null && <p className="text-xs text-slate-500">{t.loading}</p>}
          {loadError !== "" && <p className="text-xs text-red-600">{loadError}</p>}
          {labels !== null && labels.length === 0 && loadError === "" && (
            <p className="text-xs text-slate-600">
              {t.noLabels} <Link to="/email-labels" className="text-sky-700 underline">{t.goLabels}</Link>
            </p>
          )}
          {labels !== null && labels.length > 0 && (
            <>
              <div className="flex gap-1">
                <input
                  aria-label={t.search}
                  placeholder={t.search}
                  value={search}
                  onChange={(e) => setSearch(e.target.value)}
                  className="min-w-0 flex-1 rounded border border-slate-300 px-2 py-1 text-xs"
                />
                {search !== "" && (
                  <button type="button" className="text-xs text-slate-500" onClick={() => setSearch("")}>
                    {t.clearSearch}
                  </button>
                )}
              </div>
              <div role="listbox" aria-label={t.choose} className="flex max-h-32 flex-wrap gap-1 overflow-y-auto">
                {shown.length === 0 && <span className="text-xs text-slate-500">{t.noMatch}</span>}
                {shown.map((label) => (
                  <button
                    key={label.key}
                    type="button"
                    role="option"
                    aria-selected={chosen === label.key}
                    onClick={() => void choose(label.key)}
                    className={`rounded-full border px-2 py-0.5 text-xs ${chosen === label.key ? "border-sky-600 bg-sky-50 text-sky-800" : "border-slate-300 text-slate-700"}`}
                  >
                    {label.parentKey !== null && parents.has(label.parentKey) ? `${parents.get(label.parentKey)} / ` : ""}
                    {label.name}
                  </button>
                ))}
              </div>
              <p className="text-xs text-slate-500">{creating ? auto || t.autoIdle : t.autoIdleEdit}</p>
              <input
                aria-label={t.requirement}
                placeholder={t.placeholder}
                maxLength={200}
                value={requirement}
                onChange={(e) => setRequirement(e.target.value)}
                className="w-full rounded border border-slate-300 px-2 py-1 text-xs"
              />
              <div className="flex items-center gap-2">
                <button
                  type="button"
                  disabled={chosen === "" || working}
                  onClick={() => void generate()}
                  className="rounded bg-slate-900 px-2 py-1 text-xs text-white disabled:opacity-50"
                >
                  {working ? t.working : trimWhiteSpace(purpose) === "" ? t.generate : t.improve}
                </button>
                {undoText !== null && (
                  <span className="text-xs text-emerald-700">
                    {t.applied}{" "}
                    <button
                      type="button"
                      className="underline"
                      onClick={() => {
                        setPurpose(undoText);
                        setUndoText(null);
                      }}
                    >
                      {t.undo}
                    </button>
                  </span>
                )}
              </div>
              {error !== "" && (
                <p role="alert" className="text-xs text-red-600">
                  {error}
                </p>
              )}
              <p className="text-xs text-slate-400">{t.footerHint}</p>
            </>
          )}
        </div>
      )}
    </div>
  );
}
