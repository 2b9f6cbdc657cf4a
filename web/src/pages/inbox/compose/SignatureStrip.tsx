import { useEffect, useState } from "react";
import { Link } from "react-router-dom";
import { type SignatureImage, storedToDisplay } from "../../mailboxes/signatureHtml";
import { fetchSignature } from "./answers";
import type { ComposeTexts } from "./texts";

export const signatureHintKey = "corvane.signature-hint-dismissed";
// The product's footer as every reply and forward carries it, in its plain-text form.
export const footerText = "Sent by corvane.app";

interface Signature {
  isSet: boolean;
  canEdit: boolean;
  html: string;
  images: SignatureImage[];
}

function signatureOf(body: Record<string, unknown>): Signature {
  const images = Array.isArray(body.images)
    ? (body.images as unknown[]).filter(
        (image): image is SignatureImage =>
          typeof image === "object" &&
          image !== null &&
          typeof (image as SignatureImage).id === "string" &&
          typeof (image as SignatureImage).dataUrl === "string" &&
          (image as SignatureImage).dataUrl.startsWith("data:image/"),
      )
    : [];
  return {
    isSet: body.isSet === true,
    canEdit: body.canEdit === true,
    html: typeof body.html === "string" ? body.html : "",
    images,
  };
}

function hintDismissed(): boolean {
  try {
    return window.localStorage.getItem(signatureHintKey) === "1";
  } catch {
    return false;
  }
}

// The signature HTML is written by whoever last saved the mailbox's row on the gateway, so the
// preview is rebuilt from the allow-list and then shown in a frame that runs no script and has no
// origin of its own; it never becomes part of the page's document.
export function signaturePreviewDocument(signature: { html: string; images: SignatureImage[] }): string {
  return (
    '<!doctype html><html><head><meta charset="utf-8">' +
    "<style>body{margin:0;font:13px/1.5 system-ui,sans-serif;color:#334155}img{max-width:100%}</style>" +
    `</head><body>${storedToDisplay(signature.html, signature.images)}</body></html>`
  );
}

// Under the editor: the mailbox's signature (read when the composer opens; nothing shows before it
// arrives or when the read fails), its toggle, and the footer that always goes along.
export function SignatureStrip({
  texts,
  mailboxId,
  on,
  onToggle,
}: {
  texts: ComposeTexts;
  mailboxId: string;
  on: boolean;
  onToggle: (on: boolean) => void;
}) {
  const [signature, setSignature] = useState<Signature | null>(null);
  const [dismissed, setDismissed] = useState(hintDismissed);

  useEffect(() => {
    if (mailboxId === "") return;
    let live = true;
    fetchSignature(mailboxId)
      .then((answer) => {
        if (live && answer.ok && answer.kind === "json") setSignature(signatureOf(answer.body));
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [mailboxId]);

  const editPath = `/mailboxes/${encodeURIComponent(mailboxId)}/signature`;
  return (
    <section data-testid="signature-strip" className="mt-3 space-y-2 text-xs text-slate-500">
      {signature?.isSet === true && (
        <div className="rounded-lg border border-slate-200 p-2">
          <div className="flex flex-wrap items-center gap-2">
            <span className="font-medium text-slate-700">{texts.signature}</span>
            <span>{texts.signatureShared}</span>
            <span className="flex-1" />
            {signature.canEdit && (
              <Link to={editPath} className="text-emerald-700 hover:underline">
                {texts.editSignature}
              </Link>
            )}
            <button type="button" className="text-emerald-700 hover:underline" onClick={() => onToggle(!on)}>
              {on ? texts.notThisTime : texts.addSignature}
            </button>
          </div>
          {on ? (
            <iframe
              data-testid="signature-preview"
              title={texts.signature}
              sandbox=""
              srcDoc={signaturePreviewDocument(signature)}
              className="mt-2 h-24 w-full border-0"
            />
          ) : (
            <p className="mt-2">{texts.withoutSignature}</p>
          )}
        </div>
      )}
      {signature?.isSet === false && !dismissed && (
        <p data-testid="signature-hint" className="flex flex-wrap items-center gap-2">
          <span>{texts.noSignature}</span>
          {signature.canEdit && (
            <Link to={editPath} className="text-emerald-700 hover:underline">
              {texts.setUp}
            </Link>
          )}
          <button
            type="button"
            className="text-emerald-700 hover:underline"
            onClick={() => {
              try {
                window.localStorage.setItem(signatureHintKey, "1");
              } catch {
                // storage refused: the hint still goes away for this composer
              }
              setDismissed(true);
            }}
          >
            {texts.dontShowAgain}
          </button>
        </p>
      )}
      <p data-testid="mail-footer">
        <span className="font-mono text-slate-600">{footerText}</span> · {texts.footerNote}
      </p>
    </section>
  );
}
