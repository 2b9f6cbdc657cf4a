import { useCallback, useEffect, useRef, useState } from "react";
import type { ActionTexts } from "../actionTexts";
import { failureText, readBody, succeeded } from "../actionRequests";

// The sandbox of an HTML body: no scripts and an opaque origin, so the mail can neither run code
// nor reach the page; links (which the cleaner points at "_blank") only ask for a new window,
// which the desktop shell hands to the system browser.
export const bodySandbox = "allow-popups allow-popups-to-escape-sandbox";

// What a mail body may load: its pictures through the program's image scheme (whose fetch refuses
// this computer's own network) or inline data, and its own inline style; no fonts, frames,
// connections or anything else, so a resource the cleaner missed still reaches no one.
const contentPolicy = (pictures: string) =>
  `default-src 'none'; img-src ${pictures}; style-src 'unsafe-inline'; font-src 'none'; ` +
  "connect-src 'none'; media-src 'none'; object-src 'none'; frame-src 'none'; form-action 'none'";
export const bodyContentPolicy = contentPolicy("corvane-img: data:");
// Until the person asks for them, a received mail shows only the pictures that came with it: a
// remote one would tell its sender that, when and from where the mail was read.
export const heldBackContentPolicy = contentPolicy("data:");

// The cleaner points every remote resource of a received mail at the image scheme, so a body
// naming that scheme has remote pictures.
export const hasRemotePictures = (html: string) => html.includes("corvane-img:");

// The mails whose remote pictures the person asked for, while the page lives; never sent anywhere.
const picturesShownFor = new Set<string>();
export const remotePicturesShown = (emailId: string) => picturesShownFor.has(emailId);
export const showRemotePictures = (emailId: string) => void picturesShownFor.add(emailId);

// The line above a body whose remote pictures are held back, with the action that shows them.
export function RemotePicturesLine({ text, action, onShow }: { text: string; action: string; onShow: () => void }) {
  return (
    <p
      data-testid="remote-pictures"
      className="mb-2 flex flex-wrap items-center gap-x-2 rounded bg-slate-50 px-3 py-1.5 text-xs text-slate-600"
    >
      <span>{text}</span>
      <button type="button" className="font-medium text-emerald-700 hover:underline" onClick={onShow}>
        {action}
      </button>
    </p>
  );
}

// A stylesheet, a base target and a content security policy of its own, inside the frame only.
// The policy comes first so that it holds before the mail's own markup is read. Remote pictures
// load only with `remotePictures`.
export function bodyDocument(html: string, remotePictures = false): string {
  const policy = remotePictures ? bodyContentPolicy : heldBackContentPolicy;
  return (
    '<!doctype html><html><head><meta charset="utf-8">' +
    `<meta http-equiv="Content-Security-Policy" content="${policy}">` +
    '<base target="_blank">' +
    "<style>body{margin:0;font:14px/1.6 system-ui,sans-serif;color:#1e293b;word-wrap:break-word}" +
    "img{max-width:100%;height:auto}</style></head><body>" +
    html +
    "</body></html>"
  );
}

type BodyState = { kind: "loading" } | { kind: "failed"; error: string } | { kind: "shown"; text: string; html: string | null };

// The original mail: read with POST emails/{id}/body; HTML only inside the sandboxed frame, text
// as text. A failure keeps the rest of the detail and offers a retry.
export function MailBody({ emailId, texts, preview }: { emailId: string; texts: ActionTexts; preview: string }) {
  const [state, setState] = useState<BodyState>({ kind: "loading" });
  const [picturesShown, setPicturesShown] = useState(() => remotePicturesShown(emailId));
  // Without same-origin the frame's size cannot be read: a generous fixed height, set before the
  // frame loads so that nothing below it moves once it has.
  const [height] = useState(() => Math.max(320, Math.round(window.innerHeight * 0.6)));
  const sequence = useRef(0);
  const load = useCallback(async () => {
    const seq = ++sequence.current;
    setState({ kind: "loading" });
    const answer = await readBody(emailId);
    if (seq !== sequence.current) return;
    if (!succeeded(answer) || answer.body === null) {
      setState({ kind: "failed", error: failureText(answer, texts.bodyFailed) });
      return;
    }
    const html = typeof answer.body.html === "string" && answer.body.html !== "" ? answer.body.html : null;
    setState({ kind: "shown", text: typeof answer.body.body === "string" ? answer.body.body : "", html });
  }, [emailId, texts]);
  useEffect(() => {
    void load();
    return () => {
      sequence.current++;
    };
  }, [load]);

  if (state.kind === "loading") {
    return (
      <div data-testid="mail-body" aria-busy="true" className="whitespace-pre-wrap text-sm text-slate-500">
        {preview || texts.loadingBody}
      </div>
    );
  }
  if (state.kind === "failed") {
    return (
      <div data-testid="mail-body" role="alert" className="rounded bg-rose-50 px-3 py-2 text-sm text-rose-700">
        {state.error}
        <button type="button" className="ml-2 underline" onClick={() => void load()}>
          {texts.retry}
        </button>
      </div>
    );
  }
  if (state.html !== null) {
    const held = !picturesShown && hasRemotePictures(state.html);
    const showPictures = () => {
      showRemotePictures(emailId);
      setPicturesShown(true);
    };
    return (
      <>
        {held && (
          <RemotePicturesLine text={texts.remotePicturesHeld} action={texts.showRemotePictures} onShow={showPictures} />
        )}
        <iframe
          data-testid="mail-body"
          title={texts.body}
          sandbox={bodySandbox}
          srcDoc={bodyDocument(state.html, picturesShown)}
          referrerPolicy="no-referrer"
          style={{ height }}
          className="w-full rounded border border-slate-100"
        />
      </>
    );
  }
  return (
    <div data-testid="mail-body" className="whitespace-pre-wrap break-words text-sm text-slate-800">
      {state.text}
    </div>
  );
}
