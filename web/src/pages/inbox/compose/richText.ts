// The reply editor's two forms. The plain text is worked out from the editor's nodes rather than
// `innerText`, so that it comes out the same in every engine (and in tests, which lay nothing out):
// blocks and line breaks start lines, list items get "• " or their number.

const blockElements = new Set(["div", "p", "li", "ul", "ol", "blockquote", "h1", "h2", "h3", "h4", "h5", "h6", "pre"]);

export function plainTextOf(root: Node): string {
  const lines: string[] = [""];
  const newLine = () => {
    if (lines[lines.length - 1] !== "") lines.push("");
  };
  const walk = (node: Node) => {
    for (const child of Array.from(node.childNodes)) {
      if (child.nodeType === Node.TEXT_NODE) {
        lines[lines.length - 1] += (child.textContent ?? "").replace(/\u00a0/g, " ");
        continue;
      }
      if (child.nodeType !== Node.ELEMENT_NODE) continue;
      const element = child as Element;
      const name = element.localName;
      if (name === "br") {
        lines.push("");
        continue;
      }
      if (!blockElements.has(name)) {
        walk(element);
        continue;
      }
      newLine();
      if (name === "li") {
        const parent = element.parentElement;
        if (parent?.localName === "ol") {
          const items = Array.from(parent.children).filter((c) => c.localName === "li");
          lines[lines.length - 1] += `${items.indexOf(element) + 1}. `;
        } else {
          lines[lines.length - 1] += "• ";
        }
      }
      walk(element);
      newLine();
    }
  };
  walk(root);
  while (lines.length > 1 && lines[lines.length - 1] === "") lines.pop();
  return lines.join("\n");
}

function escapeHtml(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}

// Plain text (a resend's body, an AI draft) as editor content: one div per line, an empty line
// as a div holding a line break, which is how the engines' own editing writes lines.
export function textToEditorHtml(text: string): string {
  if (text === "") return "";
  return text
    .split(/\r?\n/)
    .map((line) => (line === "" ? "<div><br></div>" : `<div>${escapeHtml(line)}</div>`))
    .join("");
}
