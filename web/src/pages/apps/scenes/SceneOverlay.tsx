import { X } from "lucide-react";
import { type ReactNode, useEffect, useRef } from "react";
import { createPortal } from "react-dom";
import { ModalFrame } from "../../labels/ModalFrame";

const looks = {
  drawer: {
    layer: "fixed inset-0 z-40 flex justify-end bg-slate-900/30",
    box: "flex h-full w-full max-w-xl flex-col bg-white shadow-xl",
    header: "flex items-center justify-between border-b border-slate-200 px-5 py-3",
  },
  dialog: {
    box: "max-h-[85vh] w-full max-w-lg overflow-y-auto rounded-2xl bg-white p-5 shadow-xl",
    header: "flex items-start justify-between gap-3",
  },
};

// The dimmed layer of the scene drawer and of the publish dialog over it: a titled window with a
// close button; Escape and a click beside the window close it. Escape closes only the topmost
// modal window (the last one in the document), so closing the publish dialog or a confirmation
// with it leaves the drawer open. The publish dialog is the pages' modal frame, held from the top:
// it grows when the summary of what will be published comes in, and a centred one would move its
// buttons under the pointer.
export function SceneOverlay({
  kind,
  title,
  closeLabel,
  onClose,
  children,
}: {
  kind: "drawer" | "dialog";
  title: string;
  closeLabel: string;
  onClose: () => void;
  children: ReactNode;
}) {
  const box = useRef<HTMLElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    // The modal frame closes the dialog on Escape itself.
    if (kind === "dialog") return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      const modals = document.querySelectorAll('[aria-modal="true"]');
      if (modals[modals.length - 1] !== box.current) return;
      event.preventDefault();
      close.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [kind]);
  const header = (
    <header className={looks[kind].header}>
      <h2 className="text-base font-semibold text-slate-900">{title}</h2>
      <button
        type="button"
        aria-label={closeLabel}
        onClick={onClose}
        className="rounded p-1 text-slate-500 hover:bg-slate-100"
      >
        <X className="size-4" />
      </button>
    </header>
  );
  if (kind === "dialog") {
    return (
      <ModalFrame label={title} busy={false} onClose={onClose} className={looks.dialog.box}>
        {header}
        {children}
      </ModalFrame>
    );
  }
  return createPortal(
    <div
      className={looks.drawer.layer}
      data-testid="scene-drawer-backdrop"
      onClick={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <section ref={box} role="dialog" aria-modal="true" aria-label={title} className={looks.drawer.box}>
        {header}
        {children}
      </section>
    </div>,
    document.body,
  );
}
