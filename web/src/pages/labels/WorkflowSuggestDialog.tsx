// The chat that refines one label's rule proposal. It cannot be closed while a turn or the create
// runs; a failed turn puts the typed text back into the input.
import { Bot } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { ChatBubble, ChatCloseButton, ChatComposer, ChatWorking } from "./ChatParts";
import { ModalFrame } from "./ModalFrame";
import type { LabelsTexts } from "./texts";
import { CreateButton, SuggestionDetails } from "./WorkflowSuggestParts";
import type { SuggestEntry } from "./workflowSuggest";

const inputUnits = 500;

export function WorkflowSuggestDialog({
  texts,
  labelName,
  entry,
  onSend,
  onCreate,
  onClose,
}: {
  texts: LabelsTexts;
  labelName: string;
  entry: SuggestEntry;
  onSend: (text: string) => Promise<boolean>;
  onCreate: () => void;
  onClose: () => void;
}) {
  const [input, setInput] = useState("");
  const list = useRef<HTMLDivElement>(null);
  const running = entry.busy || entry.creating;

  useEffect(() => {
    const end = list.current?.lastElementChild;
    if (end instanceof HTMLElement && typeof end.scrollIntoView === "function") end.scrollIntoView({ behavior: "smooth", block: "end" });
  }, [entry.messages.length, entry.busy]);

  const send = async (text: string) => {
    const trimmed = text.trim();
    if (trimmed === "" || running) return;
    setInput("");
    if (!(await onSend(trimmed))) setInput(trimmed);
  };
  const quick = entry.replies.length > 0 ? entry.replies : texts.wfSuggestQuickPrompts;
  const title = texts.wfSuggestDialogTitle(labelName);

  return (
    <ModalFrame label={title} busy={running} onClose={onClose} lockScroll className="flex max-h-[90vh] w-full max-w-xl flex-col rounded-xl bg-white shadow-xl">
      <header className="flex items-start justify-between gap-2 border-b border-slate-200 p-4">
        <div>
          <h2 className="text-base font-semibold text-slate-900">{title}</h2>
          <p className="mt-1 text-xs text-slate-500">{texts.wfSuggestDialogSubtitle}</p>
        </div>
        <ChatCloseButton label={texts.close} disabled={running} onClose={onClose} />
      </header>
      <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto p-4">
        <div ref={list} className="flex flex-col gap-2">
          {entry.messages.map((message, index) =>
            message.role === "assistant" ? (
              <div key={index} className="flex items-start gap-1">
                <Bot aria-hidden className="mt-2 size-4 shrink-0 text-emerald-600" />
                <ChatBubble role="assistant" content={message.content} testId="wf-suggest-message" />
              </div>
            ) : (
              <ChatBubble key={index} role="user" content={message.content} testId="wf-suggest-message" />
            ),
          )}
          {entry.busy && <ChatWorking text={texts.wfSuggestRunning} />}
        </div>
        {entry.suggestion !== null && (
          <div className="rounded-lg border border-emerald-200 bg-emerald-50/40 p-3">
            <h3 className="mb-1 text-xs font-semibold text-emerald-800">{texts.wfSuggestTitle}</h3>
            <SuggestionDetails texts={texts} suggestion={entry.suggestion} estimate={entry.estimate} />
          </div>
        )}
        {entry.error !== "" && (
          <p role="alert" className="text-sm text-rose-700">
            {entry.error}
          </p>
        )}
        {entry.createError !== "" && (
          <p role="alert" className="text-sm text-rose-700">
            {entry.createError}
          </p>
        )}
      </div>
      <div className="flex flex-col gap-2 border-t border-slate-200 p-4">
        <div className="flex flex-wrap gap-2">
          {quick.map((text) => (
            <button
              key={text}
              type="button"
              disabled={running}
              onClick={() => void send(text)}
              className="rounded-full border border-slate-300 px-3 py-1 text-xs text-slate-700 hover:bg-slate-50 disabled:opacity-50"
            >
              {text}
            </button>
          ))}
        </div>
        <ChatComposer
          value={input}
          maxLength={inputUnits}
          placeholder={texts.wfSuggestPlaceholder}
          sendLabel={texts.wfSuggestSend}
          disabled={running}
          onChange={setInput}
          onSend={(text) => void send(text)}
        />
        <p className="text-xs text-slate-500">{texts.wfSuggestNotice}</p>
        {entry.suggestion !== null && <CreateButton texts={texts} entry={entry} onCreate={onCreate} />}
      </div>
    </ModalFrame>
  );
}
