import type { ReactNode } from "react";

interface Props {
  icon: ReactNode;
  title: string;
  titleId?: string;
  hint: ReactNode;
  action?: ReactNode;
  below?: ReactNode;
  error?: string | null;
}

// One row of the About dialog: icon (hidden in narrow windows), title, hint, the action on the
// right and, when there is one, the error box under it.
export function AboutRow({ icon, title, titleId, hint, action, below, error }: Props) {
  return (
    <li className="px-4 py-3.5">
      <div className="flex items-start gap-3">
        <span className="hidden size-8 shrink-0 items-center justify-center rounded-lg bg-slate-100 text-slate-600 sm:flex">
          {icon}
        </span>
        <div className="min-w-0 flex-1">
          <p id={titleId} className="text-sm font-medium text-slate-900">
            {title}
          </p>
          <div className="mt-0.5 text-xs text-slate-500">{hint}</div>
          {below}
        </div>
        {action && <div className="shrink-0">{action}</div>}
      </div>
      {typeof error === "string" && (
        <p role="alert" className="mt-2 rounded-md bg-red-50 px-3 py-2 text-xs text-red-700">
          {error}
        </p>
      )}
    </li>
  );
}
