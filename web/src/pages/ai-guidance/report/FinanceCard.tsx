import { useLanguage } from "../../../i18n/LanguageProvider";
import type { AppCardsProps } from "../../inbox/slots";
import { useWrongJudgementDialog } from "./WrongJudgementDialog";
import { reportEn, reportZh } from "./texts";

function text(value: unknown): string {
  return typeof value === "string" ? value : typeof value === "number" ? String(value) : "";
}

// The mail detail's finance card: shown only when the detail carries finance entries; its link
// reports a wrongly read amount.
export function FinanceCard({ item, detail }: AppCardsProps) {
  const { language } = useLanguage();
  const texts = language === "en" ? reportEn : reportZh;
  const { open, dialog } = useWrongJudgementDialog();
  const entries = Array.isArray(detail?.finance) ? detail.finance : [];
  if (entries.length === 0) return null;
  return (
    <section aria-label={texts.financeTitle} className="rounded-xl border border-slate-200 p-3 text-sm">
      <h3 className="font-medium text-slate-900">{texts.financeTitle}</h3>
      <ul className="mt-1 space-y-0.5 text-slate-700">
        {entries.map((entry, index) => {
          const row = (typeof entry === "object" && entry !== null ? entry : {}) as Record<string, unknown>;
          return <li key={index}>{[text(row.amount), text(row.currency), text(row.title)].filter((s) => s !== "").join(" ")}</li>;
        })}
      </ul>
      <button
        type="button"
        className="mt-2 text-xs text-slate-600 underline"
        onClick={() =>
          open({
            emailId: item.id,
            kind: "finance_amount",
            finance: true,
            ai: { actionType: item.ai?.actionType ?? "", importance: item.importance ?? "", labels: item.labels ?? [] },
            labels: [],
          })
        }
      >
        {texts.wrongAmount}
      </button>
      {dialog}
    </section>
  );
}
