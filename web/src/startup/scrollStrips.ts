// Horizontal strips (".scroll-fade, .scroll-strip") scroll sideways with the mouse wheel and by
// dragging with the mouse; links and images in them cannot be dragged out.

const stripSelector = ".scroll-fade, .scroll-strip";
export const dragThreshold = 5;

// The nearest strip at or above the target whose content is wider than its view.
function stripAt(target: EventTarget | null): HTMLElement | null {
  let element = target instanceof Element ? target.closest<HTMLElement>(stripSelector) : null;
  while (element) {
    if (element.scrollWidth > element.clientWidth) return element;
    element = element.parentElement?.closest<HTMLElement>(stripSelector) ?? null;
  }
  return null;
}

export function installScrollStrips(doc: Document): void {
  doc.addEventListener(
    "wheel",
    (event) => {
      if (event.ctrlKey || Math.abs(event.deltaX) >= Math.abs(event.deltaY)) return;
      const strip = stripAt(event.target);
      if (!strip) return;
      if (event.deltaY < 0 && strip.scrollLeft <= 0) return;
      if (event.deltaY > 0 && strip.scrollLeft >= strip.scrollWidth - strip.clientWidth) return;
      event.preventDefault();
      strip.scrollLeft += event.deltaY;
    },
    { passive: false },
  );

  doc.addEventListener("pointerdown", (down) => {
    if (down.pointerType !== "mouse" || down.button !== 0) return;
    const strip = stripAt(down.target);
    if (!strip) return;
    const startX = down.clientX;
    const startScroll = strip.scrollLeft;
    let dragging = false;
    const move = (event: PointerEvent) => {
      const moved = event.clientX - startX;
      if (!dragging && Math.abs(moved) < dragThreshold) return;
      dragging = true;
      strip.scrollLeft = startScroll - moved;
    };
    const end = () => {
      doc.removeEventListener("pointermove", move);
      doc.removeEventListener("pointerup", end);
      doc.removeEventListener("pointercancel", end);
      if (!dragging) return;
      // Swallow the click that ends the drag, and only that one.
      const swallow = (click: Event) => {
        click.preventDefault();
        click.stopPropagation();
      };
      doc.addEventListener("click", swallow, { capture: true, once: true });
      setTimeout(() => doc.removeEventListener("click", swallow, { capture: true }), 0);
    };
    doc.addEventListener("pointermove", move);
    doc.addEventListener("pointerup", end);
    doc.addEventListener("pointercancel", end);
  });

  doc.addEventListener("dragstart", (event) => {
    if (stripAt(event.target)) event.preventDefault();
  });
}
