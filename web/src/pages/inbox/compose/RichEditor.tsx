import { Bold, Italic, List, ListOrdered, Underline } from "lucide-react";
import { forwardRef, useImperativeHandle, useLayoutEffect, useRef } from "react";
import type { ComposeTexts } from "./texts";
import { plainTextOf, textToEditorHtml } from "./richText";

export interface EditorContent {
  html: string;
  text: string;
}

export interface RichEditorHandle {
  // Replaces the whole content with plain text (an AI draft) and reports the change.
  setText(text: string): void;
  focus(): void;
}

const tools = [
  { command: "bold", icon: Bold, label: "bold", key: "b" },
  { command: "italic", icon: Italic, label: "italic", key: "i" },
  { command: "underline", icon: Underline, label: "underline", key: "u" },
  { command: "insertUnorderedList", icon: List, label: "bulleted" },
  { command: "insertOrderedList", icon: ListOrdered, label: "numbered" },
] as const;

// A contentEditable area with five formatting tools. The engines' own editing commands do the
// work (WebKitGTK and Chromium both have them); pasting takes plain text only, so that no foreign
// markup reaches the mail. Every change reports the HTML and its plain text together.
export const RichEditor = forwardRef<
  RichEditorHandle,
  {
    texts: ComposeTexts;
    initialText: string;
    expanded: boolean;
    onChange: (content: EditorContent) => void;
  }
>(function RichEditor({ texts, initialText, expanded, onChange }, ref) {
  const area = useRef<HTMLDivElement>(null);
  const report = () => {
    const element = area.current;
    if (!element) return;
    const text = plainTextOf(element);
    // An editor emptied by the user can keep a lone line break; it holds nothing.
    onChange({ html: text.trim() === "" && !element.querySelector("li") ? "" : element.innerHTML, text });
  };

  useLayoutEffect(() => {
    if (!area.current || initialText === "") return;
    area.current.innerHTML = textToEditorHtml(initialText);
    report();
  }, []);

  useImperativeHandle(ref, () => ({
    setText(text: string) {
      if (!area.current) return;
      area.current.innerHTML = textToEditorHtml(text);
      report();
    },
    focus() {
      area.current?.focus();
    },
  }));

  const run = (command: string) => {
    area.current?.focus();
    document.execCommand(command, false);
    report();
  };

  return (
    <div className="rounded-lg border border-slate-300">
      <div role="toolbar" className="flex gap-1 border-b border-slate-200 px-2 py-1">
        {tools.map(({ command, icon: Icon, label }) => (
          <button
            key={command}
            type="button"
            aria-label={texts[label]}
            title={texts[label]}
            onMouseDown={(event) => event.preventDefault()}
            onClick={() => run(command)}
            className="rounded p-1 text-slate-600 hover:bg-slate-100"
          >
            <Icon className="size-4" />
          </button>
        ))}
      </div>
      <div
        ref={area}
        data-testid="reply-editor"
        contentEditable
        suppressContentEditableWarning
        role="textbox"
        aria-multiline="true"
        aria-label={texts.editorLabel}
        data-placeholder={texts.editorPlaceholder}
        className={`overflow-y-auto p-3 text-sm outline-none empty:before:text-slate-400 empty:before:content-[attr(data-placeholder)] ${
          expanded ? "min-h-64" : "min-h-32"
        } [&_ol]:list-decimal [&_ol]:pl-6 [&_ul]:list-disc [&_ul]:pl-6`}
        onInput={report}
        onKeyDown={(event) => {
          // Ctrl/⌘ with B, I or U formats as the tools do. The editor does it itself: WebKitGTK
          // has no key for underline, and both engines then write the same markup.
          if (!(event.ctrlKey || event.metaKey) || event.shiftKey || event.altKey) return;
          const tool = tools.find((t) => "key" in t && t.key === event.key.toLowerCase());
          if (!tool) return;
          event.preventDefault();
          run(tool.command);
        }}
        onPaste={(event) => {
          event.preventDefault();
          document.execCommand("insertText", false, event.clipboardData.getData("text/plain"));
          report();
        }}
        onDrop={(event) => event.preventDefault()}
      />
    </div>
  );
});
