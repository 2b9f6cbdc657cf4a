import { type ReactNode, useCallback, useEffect, useRef, useState } from "react";
import { clampListWidth, storedWidth, widthAfterKey } from "./listWidth";

// A list column and a detail pane with a separator between them that can be dragged or moved
// with the arrow keys. The width is kept under `storageKey`; Home, Escape or a double click
// return to the automatic width (half the room, the key removed).
export function ResizableListColumn({
  storageKey,
  label,
  list,
  detail,
}: {
  storageKey: string;
  label: string;
  list: ReactNode;
  detail: ReactNode;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState<number | null>(() => storedWidth(window.localStorage, storageKey));
  const clamp = useCallback(
    (value: number) => clampListWidth(value, box.current?.clientWidth ?? window.innerWidth, window.innerWidth),
    [],
  );
  const store = useCallback(
    (value: number | null) => {
      if (value === null) window.localStorage.removeItem(storageKey);
      else window.localStorage.setItem(storageKey, String(Math.round(value)));
    },
    [storageKey],
  );

  useEffect(() => {
    const resized = () => setWidth((current) => (current === null ? null : clamp(current)));
    window.addEventListener("resize", resized);
    return () => window.removeEventListener("resize", resized);
  }, [clamp]);

  const drag = useRef<{ startX: number; startWidth: number } | null>(null);
  const current = () => width ?? (box.current?.clientWidth ?? 720) / 2;

  return (
    <div ref={box} className="flex min-h-0 flex-1">
      <div
        className="flex min-h-0 min-w-0 flex-col"
        style={width === null ? { flex: "1 1 0%" } : { width, flex: "none" }}
      >
        {list}
      </div>
      <div
        role="separator"
        aria-orientation="vertical"
        aria-label={label}
        aria-valuenow={Math.round(current())}
        tabIndex={0}
        className="w-1.5 shrink-0 cursor-col-resize bg-slate-100 hover:bg-emerald-200 focus:bg-emerald-300 focus:outline-none"
        onPointerDown={(event) => {
          event.currentTarget.setPointerCapture(event.pointerId);
          drag.current = { startX: event.clientX, startWidth: current() };
        }}
        onPointerMove={(event) => {
          if (drag.current) setWidth(clamp(drag.current.startWidth + event.clientX - drag.current.startX));
        }}
        onPointerUp={(event) => {
          if (!drag.current) return;
          const next = clamp(drag.current.startWidth + event.clientX - drag.current.startX);
          drag.current = null;
          setWidth(next);
          store(next);
        }}
        onDoubleClick={() => {
          setWidth(null);
          store(null);
        }}
        onKeyDown={(event) => {
          const next = widthAfterKey(event.key, current());
          if (next === undefined) return;
          event.preventDefault();
          const value = next === null ? null : clamp(next);
          setWidth(value);
          store(value);
        }}
      />
      <div className="flex min-h-0 min-w-0 flex-1 flex-col">{detail}</div>
    </div>
  );
}
