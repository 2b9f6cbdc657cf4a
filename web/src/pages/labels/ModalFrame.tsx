import { type ReactNode, useEffect, useRef } from "react";
import { createPortal } from "react-dom";

const focusable =
  "input:not([disabled]), textarea:not([disabled]), select:not([disabled]), button:not([disabled]), [href]";

// The window of a dialog over a dimmed page, for the pages and the frame alike. Escape and a
// click beside the window close it unless `busy`. Focus moves into the window when it opens (to
// `initialFocus`, else its first control) and goes back to where it was when it closes;
// `lockScroll` keeps the page behind from scrolling while it is open. `raised` puts it above the
// pages' own dialogs: the frame's confirmation can be asked from inside one of them.
export function ModalFrame({
  label,
  busy,
  onClose,
  lockScroll = false,
  initialFocus,
  role = "dialog",
  raised = false,
  className,
  children,
}: {
  label: string;
  busy: boolean;
  onClose: () => void;
  lockScroll?: boolean;
  initialFocus?: string;
  role?: "dialog" | "alertdialog";
  raised?: boolean;
  className: string;
  children: ReactNode;
}) {
  const box = useRef<HTMLDivElement>(null);
  const latest = useRef({ busy, onClose });
  latest.current = { busy, onClose };

  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const root = box.current;
    const target =
      (initialFocus ? root?.querySelector<HTMLElement>(initialFocus) : null) ??
      root?.querySelector<HTMLElement>(focusable) ??
      root;
    target?.focus();
    return () => {
      if (before?.isConnected) before.focus();
    };
    // Only on opening and closing.
  }, []);

  useEffect(() => {
    if (!lockScroll) return;
    const before = document.body.style.overflow;
    document.body.style.overflow = "hidden";
    return () => {
      document.body.style.overflow = before;
    };
  }, [lockScroll]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented || latest.current.busy) return;
      // Only the window on top: Escape on a confirmation asked from inside a dialog answers the
      // confirmation and leaves the dialog under it open.
      const modals = document.querySelectorAll('[aria-modal="true"]');
      if (modals.length > 0 && modals[modals.length - 1] !== box.current) return;
      event.preventDefault();
      latest.current.onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // Held from the top, not centred: a dialog whose content changes with a choice (a platform, a
  // mode) changes its height, and a centred one would move what the person points at.
  return createPortal(
    <div
      className={`fixed inset-0 ${raised ? "z-50" : "z-40"} flex items-start justify-center bg-slate-900/40 p-4 pt-[5vh]`}
      onMouseDown={(event) => {
        if (event.target === event.currentTarget && !latest.current.busy) latest.current.onClose();
      }}
    >
      <div ref={box} role={role} aria-modal="true" aria-label={label} tabIndex={-1} className={className}>
        {children}
      </div>
    </div>,
    document.body,
  );
}
