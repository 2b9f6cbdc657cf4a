import { LoaderCircle, X } from "lucide-react";
import { type Dispatch, type SetStateAction, useRef } from "react";
import { useTexts } from "../../i18n/LanguageProvider";
import type { ManagedLabel } from "./catalogue";
import { colorChip } from "./colors";
import { ModalFrame } from "./ModalFrame";
import { replyError, request_json } from "./requestJson";
import type { LabelTestState } from "./slots";

export const testBodyLimit = 5000;

type Hit = { key: string; name: string; reason: string };

function hitsFrom(value: unknown): Hit[] {
  if (!Array.isArray(value)) return [];
  const text = (field: unknown) => (typeof field === "string" ? field : "");
  return value
    .filter((hit): hit is Record<string, unknown> => typeof hit === "object" && hit !== null)
    .map((hit) => ({ key: text(hit.key), name: text(hit.name), reason: text(hit.reason) }));
}

// A try of the catalogue on a typed mail: the labels the AI would give it, with its reasons. The
// page keeps the state, so a run that ends after the dialog closed only fills that state.
export function LabelTestDialog({
  state,
  setState,
  labels,
  onClose,
}: {
  state: LabelTestState;
  setState: Dispatch<SetStateAction<LabelTestState>>;
  labels: ManagedLabel[];
  onClose: () => void;
}) {
  const texts = useTexts().labels;
  const running = useRef(false);

  const run = async () => {
    if (running.current) return;
    if (state.body.trim() === "") {
      setState((before) => ({ ...before, error: texts.testBodyRequired }));
      return;
    }
    running.current = true;
    setState((before) => ({ ...before, running: true, error: null, hits: null, note: "" }));
    const reply = await request_json("/api/email-labels/test", "POST", { subject: state.subject, body: state.body });
    running.current = false;
    if (!reply.ok) {
      setState((before) => ({ ...before, running: false, error: replyError(reply, texts.loadFailed) }));
      return;
    }
    const note = typeof reply.data.note === "string" ? reply.data.note : "";
    setState((before) => ({ ...before, running: false, hits: hitsFrom(reply.data.labels), note }));
  };

  const colorOf = (key: string) => labels.find((label) => label.key === key)?.color ?? "slate";
  const field =
    "w-full rounded-lg border border-slate-300 px-3 py-2 text-sm outline-none focus:border-emerald-600 focus:ring-2 focus:ring-emerald-100";

  return (
    <ModalFrame
      label={texts.test}
      busy={state.running}
      onClose={onClose}
      lockScroll
      initialFocus="input"
      className="flex max-h-full w-full max-w-xl flex-col rounded-2xl bg-white p-5 shadow-xl"
    >
      <div className="flex items-start gap-3">
        <div className="min-w-0 flex-1">
          <h2 className="text-base font-semibold text-slate-900">{texts.test}</h2>
          <p className="mt-0.5 text-xs text-slate-500">{texts.testSubtitle}</p>
        </div>
        <button
          type="button"
          aria-label={texts.close}
          onClick={onClose}
          className="rounded p-1 text-slate-500 hover:bg-slate-100"
        >
          <X className="size-4" />
        </button>
      </div>
      <div className="mt-4 grid min-h-0 gap-3 overflow-y-auto text-sm">
        <label className="grid gap-1 font-medium text-slate-700">
          {texts.testSubject}
          <input
            value={state.subject}
            onChange={(event) => {
              const subject = event.target.value;
              setState((before) => ({ ...before, subject }));
            }}
            className={`${field} font-normal`}
          />
        </label>
        <label className="grid gap-1 font-medium text-slate-700">
          {texts.testBody}
          <textarea
            rows={6}
            maxLength={testBodyLimit}
            value={state.body}
            onChange={(event) => {
              const body = event.target.value;
              setState((before) => ({ ...before, body }));
            }}
            className={`${field} font-normal`}
          />
        </label>
        {state.error !== null && state.error !== "" && (
          <p role="alert" className="text-red-700">
            {state.error}
          </p>
        )}
        {state.hits !== null && (
          <section aria-label={texts.testHits} className="rounded-xl border border-slate-200 bg-slate-50 p-3">
            <h3 className="mb-2 font-semibold text-slate-800">{texts.testHits}</h3>
            {state.hits.length === 0 ? (
              <p className="text-slate-600">{state.note !== "" ? state.note : texts.testNoHits}</p>
            ) : (
              <ul className="grid gap-2">
                {state.hits.map((hit, index) => (
                  <li key={`${hit.key}-${index}`} data-testid="test-hit">
                    <span
                      data-testid="test-hit-chip"
                      data-color={colorOf(hit.key)}
                      className={`inline-block rounded-full px-2 py-0.5 text-xs font-medium ring-1 ${colorChip[colorOf(hit.key)]}`}
                    >
                      {hit.name}
                    </span>
                    {hit.reason !== "" && <p className="mt-0.5 text-xs text-slate-600">{hit.reason}</p>}
                  </li>
                ))}
              </ul>
            )}
          </section>
        )}
      </div>
      <div className="mt-5 flex justify-end gap-2">
        <button
          type="button"
          disabled={state.running}
          onClick={onClose}
          className="rounded-lg border border-slate-300 px-3 py-1.5 text-sm font-medium text-slate-700 hover:bg-slate-50 disabled:opacity-50"
        >
          {texts.close}
        </button>
        <button
          type="button"
          disabled={state.running}
          onClick={() => void run()}
          className="flex items-center gap-1.5 rounded-lg bg-emerald-600 px-3 py-1.5 text-sm font-medium text-white hover:bg-emerald-700 disabled:opacity-50"
        >
          {state.running && <LoaderCircle className="size-4 animate-spin" />}
          {state.running ? texts.testRunning : texts.testRun}
        </button>
      </div>
    </ModalFrame>
  );
}
