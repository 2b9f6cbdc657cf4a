import { ArrowLeft, Bold, ImagePlus, Italic, Link2, LoaderCircle, RemoveFormatting } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { Link, useParams } from "react-router-dom";
import { invokeCommand } from "../../bridge/shell";
import { useTexts } from "../../i18n/LanguageProvider";
import { legalSite } from "../login/TermsConsent";
import { createAutosave, type AutosaveView } from "./signatureAutosave";
import { displayToStored, imagesInUse, isSignatureEmpty, type SignatureImage, storedToDisplay } from "./signatureHtml";
import {
  checkPick,
  checkTotal,
  compressImage,
  type Encoder,
  type ImageRefusal,
  maxImages,
  maxTotalBytes,
  shownSize,
  uploadFileName,
} from "./signatureImages";
import { normaliseLink } from "./signatureLinks";

type Load =
  | { state: "loading" }
  | { state: "failed"; error: string }
  | {
      state: "ready";
      email: string;
      html: string;
      images: SignatureImage[];
      canEdit: boolean;
    };

function errorOf(reply: unknown, fallback: string): string {
  const error = (reply as { error?: unknown } | null)?.error;
  return typeof error === "string" && error !== "" ? error : fallback;
}

function imageOf(value: unknown): SignatureImage | null {
  const v = value as Partial<SignatureImage> | null;
  if (typeof v?.id !== "string" || typeof v.dataUrl !== "string" || !v.dataUrl.startsWith("data:image/")) return null;
  return {
    id: v.id,
    dataUrl: v.dataUrl,
    width: Number(v.width) || 1,
    height: Number(v.height) || 1,
    size: Number(v.size) || 0,
  };
}

// Decodes a picked file and re-encodes it on a canvas, which drops every metadata block.
async function canvasEncoder(file: File): Promise<{ width: number; height: number; encode: Encoder } | null> {
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch {
    return null;
  }
  const encode: Encoder = (size, type, quality) => {
    const canvas = document.createElement("canvas");
    canvas.width = size.width;
    canvas.height = size.height;
    const context = canvas.getContext("2d");
    if (context === null) return Promise.resolve(null);
    if (type === "image/jpeg") {
      context.fillStyle = "#ffffff";
      context.fillRect(0, 0, size.width, size.height);
    }
    context.drawImage(bitmap, 0, 0, size.width, size.height);
    return new Promise((resolve) => canvas.toBlob((blob) => resolve(blob), type, quality));
  };
  return { width: bitmap.width, height: bitmap.height, encode };
}

// The signature editor of one mailbox: a small rich-text editor that saves by itself, with a
// live preview; read-only without toolbar or save status for readers.
export function SignaturePage() {
  const texts = useTexts().mailboxes.signature;
  const { id = "" } = useParams();
  const [load, setLoad] = useState<Load>({ state: "loading" });
  const [display, setDisplay] = useState("");
  const [view, setView] = useState<AutosaveView>({
    status: "saved",
    error: "",
  });
  const [imageError, setImageError] = useState("");
  const [linkField, setLinkField] = useState<{
    text: string;
    error: string;
  } | null>(null);
  const [processing, setProcessing] = useState(false);
  const editor = useRef<HTMLDivElement | null>(null);
  const images = useRef<SignatureImage[]>([]);
  const saver = useRef<ReturnType<typeof createAutosave> | null>(null);
  const savedRange = useRef<Range | null>(null);
  const picker = useRef<HTMLInputElement | null>(null);
  const path = `/api/mailboxes/${encodeURIComponent(id)}/signature`;
  // The failure texts are read when a load or save fails, so that a change of language neither
  // loads the signature again nor sets the editor up again from it: either would put back the
  // signature as it was loaded, racing the save of the edits made since.
  const loadFailedText = useRef(texts.loadFailed);
  loadFailedText.current = texts.loadFailed;
  const saveFailedText = useRef(texts.saveFailed);
  saveFailedText.current = texts.saveFailed;

  const reload = useCallback(async () => {
    setLoad({ state: "loading" });
    try {
      const response = await fetch(path, { cache: "no-store" });
      const reply = (await response.json().catch(() => null)) as Record<string, unknown> | null;
      if (response.status !== 200 || reply === null) {
        setLoad({ state: "failed", error: errorOf(reply, loadFailedText.current) });
        return;
      }
      const loaded = (Array.isArray(reply.images) ? reply.images : []).map(imageOf).filter((i) => i !== null);
      images.current = loaded;
      setLoad({
        state: "ready",
        email: typeof reply.email === "string" ? reply.email : "",
        html: typeof reply.html === "string" ? reply.html : "",
        images: loaded,
        canEdit: reply.canEdit === true,
      });
    } catch (error) {
      setLoad({
        state: "failed",
        error: error instanceof Error && error.message !== "" ? error.message : loadFailedText.current,
      });
    }
  }, [path]);

  useEffect(() => {
    void reload();
  }, [reload]);

  // A loaded signature goes into the editor once, through the allow-list.
  useEffect(() => {
    if (load.state !== "ready") return;
    const shown = storedToDisplay(load.html, load.images);
    if (editor.current !== null) editor.current.innerHTML = shown;
    setDisplay(shown);
    if (!load.canEdit) return;
    const send = async (html: string, leaving: boolean): Promise<string | null> => {
      try {
        const response = await fetch(path, {
          method: "PUT",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify({ html }),
          keepalive: leaving,
        });
        if (response.status === 200) return null;
        return errorOf(await response.json().catch(() => null), saveFailedText.current);
      } catch (error) {
        return error instanceof Error && error.message !== "" ? error.message : saveFailedText.current;
      }
    };
    const autosave = createAutosave(
      load.html,
      send,
      {
        setTimeout: (run, ms) => window.setTimeout(run, ms),
        clearTimeout: (h) => window.clearTimeout(h as number),
      },
      setView,
    );
    saver.current = autosave;
    const leave = () => void autosave.saveLeaving();
    const hidden = () => {
      if (document.visibilityState === "hidden") leave();
    };
    window.addEventListener("pagehide", leave);
    window.addEventListener("beforeunload", leave);
    document.addEventListener("visibilitychange", hidden);
    return () => {
      window.removeEventListener("pagehide", leave);
      window.removeEventListener("beforeunload", leave);
      document.removeEventListener("visibilitychange", hidden);
      // A route change inside the app: the last edit goes with an ordinary request.
      void autosave.saveNow();
      autosave.dispose();
      saver.current = null;
    };
  }, [load, path]);

  const changed = () => {
    const html = editor.current?.innerHTML ?? "";
    setDisplay(storedToDisplay(displayToStored(html, images.current), images.current));
    saver.current?.change(displayToStored(html, images.current));
  };

  const command = (name: string, value?: string) => {
    editor.current?.focus();
    document.execCommand(name, false, value);
    changed();
  };

  const rememberSelection = () => {
    const selection = window.getSelection();
    if (selection !== null && selection.rangeCount > 0 && editor.current?.contains(selection.anchorNode ?? null)) {
      savedRange.current = selection.getRangeAt(0).cloneRange();
    } else {
      savedRange.current = null;
    }
  };

  const restoreSelection = () => {
    const selection = window.getSelection();
    if (selection === null || savedRange.current === null) return false;
    selection.removeAllRanges();
    selection.addRange(savedRange.current);
    return true;
  };

  const openLink = () => {
    rememberSelection();
    if (savedRange.current === null || savedRange.current.collapsed) {
      setImageError(texts.selectFirst);
      return;
    }
    setImageError("");
    setLinkField({ text: "", error: "" });
  };

  const applyLink = () => {
    if (linkField === null) return;
    const href = normaliseLink(linkField.text);
    if (href === null) {
      setLinkField({ ...linkField, error: texts.linkRefused });
      return;
    }
    editor.current?.focus();
    restoreSelection();
    document.execCommand("createLink", false, href);
    setLinkField(null);
    changed();
  };

  const refusalText = (refusal: ImageRefusal): string => {
    switch (refusal.kind) {
      case "tooMany":
        return texts.tooMany(maxImages);
      case "type":
        return texts.wrongType;
      case "sourceTooLarge":
        return texts.tooLarge;
      case "undecodable":
        return texts.undecodable;
      case "stillTooLarge":
        return texts.stillTooLarge;
      case "totalTooLarge":
        return texts.totalTooLarge(maxTotalBytes / 1024);
    }
  };

  const inUse = () => imagesInUse(editor.current?.innerHTML ?? "");
  const sizesInUse = () => inUse().map((used) => images.current.find((i) => i.id.toLowerCase() === used)?.size ?? 0);

  const pickImage = () => {
    rememberSelection();
    const refusal = checkPick(inUse().length, null);
    if (refusal !== null) {
      setImageError(refusalText(refusal));
      return;
    }
    setImageError("");
    picker.current?.click();
  };

  const insertPicked = async (file: File) => {
    const refusal = checkPick(inUse().length, file);
    if (refusal !== null) return setImageError(refusalText(refusal));
    setProcessing(true);
    let release = () => {};
    try {
      const decoded = await canvasEncoder(file);
      if (decoded === null) return setImageError(texts.undecodable);
      const result = await compressImage(decoded, file.type, decoded.encode);
      if ("kind" in result) return setImageError(refusalText(result));
      const total = checkTotal(sizesInUse(), result.bytes.size);
      if (total !== null) return setImageError(refusalText(total));
      // The upload waits for a save on its way and holds new ones until the picture is in the
      // text: otherwise an older text could reach the back end last and drop the picture.
      if (saver.current !== null) release = await saver.current.hold();
      const form = new FormData();
      form.append(
        "image",
        new File([result.bytes], uploadFileName(result.type), {
          type: result.type,
        }),
      );
      form.append("keep", JSON.stringify(inUse()));
      const response = await fetch(`${path}/images`, {
        method: "POST",
        body: form,
      });
      const reply = (await response.json().catch(() => null)) as {
        image?: unknown;
      } | null;
      const image = response.status === 200 ? imageOf(reply?.image) : null;
      if (image === null) return setImageError(errorOf(reply, texts.undecodable));
      images.current = [...images.current, image];
      const shown = shownSize(image);
      const img = document.createElement("img");
      img.src = image.dataUrl;
      img.setAttribute("data-signature-image", image.id.toLowerCase());
      img.setAttribute("alt", "");
      img.setAttribute("width", String(shown.width));
      img.setAttribute("height", String(shown.height));
      if (
        restoreSelection() &&
        savedRange.current !== null &&
        editor.current?.contains(savedRange.current.startContainer)
      ) {
        savedRange.current.deleteContents();
        savedRange.current.insertNode(img);
      } else {
        editor.current?.appendChild(img);
      }
      setImageError("");
      changed();
    } finally {
      release();
      setProcessing(false);
    }
  };

  const canEdit = load.state === "ready" && load.canEdit;
  const usedKb = Math.round(sizesInUse().reduce((sum, size) => sum + size, 0) / 1024);
  const status =
    view.status === "saved"
      ? texts.saved
      : view.status === "pending"
        ? texts.pending
        : view.status === "saving"
          ? texts.saving
          : view.error || texts.saveFailed;
  const tool =
    "flex items-center gap-1 rounded-lg px-2 py-1 text-sm text-slate-700 hover:bg-slate-100 disabled:opacity-50";

  return (
    <div className="mx-auto flex max-w-4xl flex-col gap-5 p-6" data-testid="signature-page">
      <Link to="/mailboxes" className="flex items-center gap-1 text-sm text-slate-600 hover:text-slate-900">
        <ArrowLeft className="size-4" />
        {texts.back}
      </Link>
      <div className="flex items-start justify-between gap-3">
        <div>
          <h1 className="text-lg font-semibold">{texts.title}</h1>
          {load.state === "ready" && (
            <p className="mt-1 text-sm text-slate-500">
              {texts.intro(load.email)}
              {texts.introGap}
              {texts.shared}
            </p>
          )}
        </div>
        {load.state === "ready" &&
          (canEdit ? (
            <span
              data-testid="save-status"
              className={`text-sm ${view.status === "failed" ? "text-red-600" : "text-slate-500"}`}
            >
              {status}
            </span>
          ) : (
            <span className="text-sm text-slate-500">{texts.readOnly}</span>
          ))}
      </div>
      {load.state === "loading" && <p className="text-sm text-slate-500">{texts.loading}</p>}
      {load.state === "failed" && (
        <div role="alert" className="flex items-center gap-3 text-sm text-red-700">
          <span>{load.error}</span>
          <button type="button" onClick={() => void reload()} className="underline">
            {texts.reload}
          </button>
        </div>
      )}
      {load.state === "ready" && (
        <div className="grid gap-5 md:grid-cols-2">
          <div className="flex flex-col gap-2">
            {canEdit && (
              <div role="toolbar" className="flex flex-wrap gap-1 rounded-lg border border-slate-200 p-1">
                <button
                  type="button"
                  className={tool}
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => command("bold")}
                >
                  <Bold className="size-4" />
                  {texts.bold}
                </button>
                <button
                  type="button"
                  className={tool}
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => command("italic")}
                >
                  <Italic className="size-4" />
                  {texts.italic}
                </button>
                <button type="button" className={tool} onMouseDown={(e) => e.preventDefault()} onClick={openLink}>
                  <Link2 className="size-4" />
                  {texts.link}
                </button>
                <button
                  type="button"
                  className={tool}
                  disabled={processing}
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={pickImage}
                >
                  {processing ? <LoaderCircle className="size-4 animate-spin" /> : <ImagePlus className="size-4" />}
                  {processing ? texts.processingImage : texts.insertImage}
                </button>
                <button
                  type="button"
                  className={tool}
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => {
                    command("removeFormat");
                    command("unlink");
                  }}
                >
                  <RemoveFormatting className="size-4" />
                  {texts.clearFormat}
                </button>
                <input
                  ref={picker}
                  type="file"
                  accept="image/png,image/jpeg,image/gif"
                  className="hidden"
                  data-testid="signature-image-input"
                  onChange={(event) => {
                    const file = event.target.files?.[0];
                    event.target.value = "";
                    if (file !== undefined) void insertPicked(file);
                  }}
                />
              </div>
            )}
            {linkField !== null && (
              <div className="flex flex-wrap items-center gap-2 text-sm">
                <label className="flex items-center gap-2">
                  {texts.linkLabel}
                  <input
                    autoFocus
                    className="rounded-lg border border-slate-300 px-2 py-1"
                    placeholder={texts.linkPlaceholder}
                    value={linkField.text}
                    onChange={(event) => setLinkField({ text: event.target.value, error: "" })}
                    onKeyDown={(event) => {
                      if (event.key === "Enter") {
                        event.preventDefault();
                        applyLink();
                      } else if (event.key === "Escape") {
                        setLinkField(null);
                      }
                    }}
                  />
                </label>
                <button type="button" onClick={applyLink} className="rounded-lg bg-emerald-600 px-2.5 py-1 text-white">
                  {texts.linkApply}
                </button>
                <button
                  type="button"
                  onClick={() => setLinkField(null)}
                  className="rounded-lg border border-slate-300 px-2.5 py-1"
                >
                  {texts.linkCancel}
                </button>
                {linkField.error !== "" && (
                  <span role="alert" className="text-red-600">
                    {linkField.error}
                  </span>
                )}
              </div>
            )}
            <div
              ref={editor}
              data-testid="signature-editor"
              contentEditable={canEdit}
              suppressContentEditableWarning
              role="textbox"
              aria-multiline="true"
              aria-label={texts.title}
              data-placeholder={texts.placeholder}
              className="min-h-40 rounded-lg border border-slate-300 p-3 text-sm empty:before:text-slate-400 empty:before:content-[attr(data-placeholder)]"
              onInput={changed}
              onBlur={() => void saver.current?.saveNow()}
              onPaste={(event) => {
                event.preventDefault();
                document.execCommand("insertText", false, event.clipboardData.getData("text/plain"));
                changed();
              }}
              onDrop={(event) => event.preventDefault()}
              onDragOver={(event) => event.preventDefault()}
            />
            {canEdit && (
              <p className="text-xs text-slate-500">
                {texts.usage(inUse().length, maxImages, usedKb, maxTotalBytes / 1024)}
              </p>
            )}
            {imageError !== "" && (
              <p role="alert" className="text-sm text-red-600">
                {imageError}
              </p>
            )}
          </div>
          <section aria-label={texts.previewTitle} className="rounded-2xl border border-slate-200 p-4 text-sm">
            <div className="flex items-center justify-between">
              <h2 className="font-semibold">{texts.previewTitle}</h2>
              <span className="text-xs text-emerald-700">{texts.previewLive}</span>
            </div>
            <p className="mt-3 text-slate-700">{texts.previewSample}</p>
            {isSignatureEmpty(display) ? (
              <p className="mt-3 text-slate-400">{texts.previewEmpty}</p>
            ) : (
              <div
                data-testid="signature-preview"
                className="mt-3 border-t border-slate-100 pt-3"
                dangerouslySetInnerHTML={{ __html: display }}
              />
            )}
            <p className="mt-3 text-xs text-slate-400">
              {texts.sentBy}{" "}
              <button
                type="button"
                className="underline"
                onClick={() => void invokeCommand("open_external", { url: legalSite }).catch(() => undefined)}
              >
                {legalSite.replace(/^https:\/\//, "")}
              </button>
            </p>
          </section>
        </div>
      )}
    </div>
  );
}
