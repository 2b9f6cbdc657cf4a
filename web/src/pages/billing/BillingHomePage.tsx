import { RotateCw, X } from "lucide-react";
import { useState } from "react";
import { createPortal } from "react-dom";
import { Link } from "react-router-dom";
import { useAnalyticsOnMount } from "../../bridge/analytics";
import { showNotice } from "../../bridge/notice";
import { invokeCommand } from "../../bridge/shell";
import { useWindowWidth } from "../../frame/useWindowWidth";
import { useLanguage, useTexts } from "../../i18n/LanguageProvider";
import { errorText } from "../../text";
import { BillingProfileForm } from "./BillingProfileForm";
import { billingLocale } from "./format";
import { type PackRow, type PackState, billing_overview_model, defaultOverview } from "./model";
import type { BillingTexts } from "./texts";
import { useBillingOverview } from "./useBillingOverview";

const badge: Record<PackState, string> = {
  active: "bg-emerald-50 text-emerald-700",
  used: "bg-slate-100 text-slate-600",
  expired: "bg-slate-100 text-slate-600",
  refunded: "bg-amber-50 text-amber-700",
  failed: "bg-rose-50 text-rose-700",
};

// Invoices open in the system browser, never inside the app.
function openOutside(url: string) {
  invokeCommand("open_external", { url }).catch((error) => showNotice(errorText(error)));
}

// The dimmed, inert content while nothing is loaded yet or after a failed load.
export function LoadVeil({ texts, data, failed, retry, children }: {
  texts: BillingTexts;
  data: unknown;
  failed: boolean;
  retry: () => void;
  children: React.ReactNode;
}) {
  const veiled = data === null || failed;
  return (
    <>
      {data === null && !failed && <p className="px-6 pt-4 text-sm text-slate-500">{texts.loading}</p>}
      {failed && (
        <div role="alert" className="mx-6 mt-4 flex items-center justify-between rounded-md bg-rose-50 px-3 py-2 text-sm text-rose-700">
          {texts.loadFailed}
          <button type="button" onClick={retry} className="flex items-center gap-1">
            <RotateCw aria-hidden className="size-4" />
            {texts.retry}
          </button>
        </div>
      )}
      <div className={veiled ? "pointer-events-none opacity-50" : ""} inert={veiled} data-veiled={veiled ? "true" : undefined}>
        {children}
      </div>
    </>
  );
}

function InvoiceLinks({ row, texts }: { row: PackRow; texts: BillingTexts }) {
  if (row.hostedInvoiceUrl === null && row.invoicePdfUrl === null) return <span>—</span>;
  return (
    <span className="flex flex-col gap-0.5">
      {row.hostedInvoiceUrl !== null && (
        <button type="button" className="text-left text-sky-700 hover:underline" onClick={() => openOutside(row.hostedInvoiceUrl!)}>
          {texts.viewInvoice}
        </button>
      )}
      {row.invoicePdfUrl !== null && (
        <button type="button" className="text-left text-sky-700 hover:underline" onClick={() => openOutside(row.invoicePdfUrl!)}>
          {texts.downloadInvoice}
        </button>
      )}
    </span>
  );
}

function Remaining({ row }: { row: PackRow }) {
  if (row.percent === null) return <span>{row.remaining === "" ? "—" : row.remaining}</span>;
  const width = Math.min(100, Math.max(0, row.percent));
  return (
    <span className="flex flex-col gap-1">
      <span>{row.remaining}</span>
      <span className="h-1.5 w-24 rounded bg-slate-100">
        <span className="block h-1.5 rounded bg-emerald-500" style={{ width: `${width}%` }} />
      </span>
    </span>
  );
}

function Status({ row }: { row: PackRow }) {
  return (
    <span className="flex flex-col gap-0.5">
      <span className={`w-fit rounded px-1.5 py-0.5 text-xs ${badge[row.state]}`} data-state={row.state}>
        {row.status}
      </span>
      {row.note !== "" && <span className="text-xs text-slate-500">{row.note}</span>}
    </span>
  );
}

function PackList({ rows, texts, narrow }: { rows: PackRow[]; texts: BillingTexts; narrow: boolean }) {
  const marks = useTexts().marks;
  if (rows.length === 0) return <p className="text-sm text-slate-500">{texts.ordersEmpty}</p>;
  if (narrow) {
    return (
      <ul className="flex flex-col gap-2">
        {rows.map((row) => (
          <li key={row.id} data-pack-row={row.id} className={`rounded-md border border-slate-200 p-3 text-sm ${row.state === "active" ? "" : "bg-slate-50"}`}>
            <div className="flex justify-between font-medium">
              <span>{row.item}</span>
              <span>{row.amount}</span>
            </div>
            <div className="text-slate-500">{row.when}</div>
            <div className="mt-2 flex items-start justify-between">
              <Remaining row={row} />
              <Status row={row} />
            </div>
            {row.expires !== "" && (
              <div className="text-slate-500">
                {texts.orderExpires}
                {marks.colon}
                {row.expires}
              </div>
            )}
            <InvoiceLinks row={row} texts={texts} />
          </li>
        ))}
      </ul>
    );
  }
  return (
    <table className="w-full text-left text-sm">
      <thead className="text-slate-500">
        <tr>
          {[texts.orderWhen, texts.orderItem, texts.orderAmount, texts.orderRemaining, texts.orderExpires, texts.orderStatus, texts.orderReceipt].map((h) => (
            <th key={h} className="py-2 pr-3 font-normal">
              {h}
            </th>
          ))}
        </tr>
      </thead>
      <tbody>
        {rows.map((row) => (
          <tr key={row.id} data-pack-row={row.id} className={`border-t border-slate-100 align-top ${row.state === "active" ? "" : "bg-slate-50"}`}>
            <td className="py-2 pr-3">{row.when}</td>
            <td className="py-2 pr-3">{row.item}</td>
            <td className="py-2 pr-3">{row.amount}</td>
            <td className="py-2 pr-3">
              <Remaining row={row} />
            </td>
            <td className="py-2 pr-3">{row.expires === "" ? "—" : row.expires}</td>
            <td className="py-2 pr-3">
              <Status row={row} />
            </td>
            <td className="py-2 pr-3">
              <InvoiceLinks row={row} texts={texts} />
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function ProfileDialog({ texts, profile, onClose }: { texts: BillingTexts; profile: Record<string, unknown> | null; onClose: () => void }) {
  return createPortal(
    <div className="fixed inset-0 z-40 flex items-center justify-center bg-slate-900/30">
      <div role="dialog" aria-modal="true" aria-label={texts.editProfile} className="max-h-[90vh] w-[28rem] overflow-y-auto rounded-lg bg-white p-5 shadow-xl">
        <div className="mb-3 flex items-center justify-between">
          <h2 className="font-semibold">{texts.editProfile}</h2>
          <button type="button" aria-label={texts.close} onClick={onClose}>
            <X aria-hidden className="size-4" />
          </button>
        </div>
        <BillingProfileForm
          profile={profile}
          texts={texts}
          onSaved={() => {
            onClose();
            window.dispatchEvent(new Event("desktop:refresh"));
          }}
        />
      </div>
    </div>,
    document.body,
  );
}

// "/billing": the account owner's balance, notices, packs bought with their invoices, and the
// invoice details with their edit dialog.
export function BillingHomePage() {
  const texts = useTexts().billing;
  const { language } = useLanguage();
  const { data, failed, retry } = useBillingOverview();
  const [editing, setEditing] = useState(false);
  const narrow = useWindowWidth() < 760;
  useAnalyticsOnMount("billing_page_viewed", { source: "home" });
  const overview = data ?? defaultOverview;
  const model = billing_overview_model(overview, texts, billingLocale(language), language, Date.now());

  return (
    <div className="flex flex-col">
      <header className="px-6 pt-6">
        <h1 className="text-lg font-semibold">{texts.title}</h1>
      </header>
      <LoadVeil texts={texts} data={data} failed={failed} retry={retry}>
        <div className="flex flex-col gap-4 p-6">
          <section aria-label={texts.sections.balance} className="rounded-lg border border-slate-200 p-4">
            <h2 className="text-sm text-slate-500">{texts.sections.balance}</h2>
            <p className="mt-1 text-3xl font-semibold" data-balance>
              {model.balance} <span className="text-base font-normal text-slate-500">{texts.tokensUnit}</span>
            </p>
            {model.used !== "" ? <p className="text-sm text-slate-500">{model.used}</p> : overview.balance.remaining === 0 && <p className="text-sm text-slate-500">{texts.nothingGranted}</p>}
            {model.showBuy && (
              <Link to="/billing/subscribe" className="mt-3 inline-block rounded-md bg-slate-900 px-3 py-1.5 text-sm text-white">
                {texts.buyPack}
              </Link>
            )}
            {model.freePlan.map((line) => (
              <p key={line} className="mt-2 text-sm text-slate-600">
                {line}
              </p>
            ))}
            {model.notices.map((notice) => (
              <p key={notice} role="note" className="mt-2 rounded-md bg-amber-50 px-3 py-2 text-sm text-amber-800">
                {notice}
              </p>
            ))}
          </section>
          <section aria-label={texts.sections.orders} className="rounded-lg border border-slate-200 p-4">
            <h2 className="mb-2 text-sm text-slate-500">{texts.sections.orders}</h2>
            <PackList rows={model.rows} texts={texts} narrow={narrow} />
          </section>
          <section aria-label={texts.sections.profile} className="rounded-lg border border-slate-200 p-4">
            <div className="mb-2 flex items-center justify-between">
              <h2 className="text-sm text-slate-500">{texts.sections.profile}</h2>
              <button type="button" onClick={() => setEditing(true)} className="rounded-md border border-slate-300 px-2 py-1 text-sm">
                {texts.editProfile}
              </button>
            </div>
            {model.profileRows.length === 0 ? (
              <p className="text-sm text-slate-500">{texts.profileEmpty}</p>
            ) : (
              <dl className="grid grid-cols-[max-content_1fr] gap-x-4 gap-y-1 text-sm">
                {model.profileRows.map((row) => (
                  <div key={row.label} className="contents">
                    <dt className="text-slate-500">{row.label}</dt>
                    <dd>{row.value}</dd>
                  </div>
                ))}
              </dl>
            )}
          </section>
        </div>
      </LoadVeil>
      {editing && <ProfileDialog texts={texts} profile={overview.profile} onClose={() => setEditing(false)} />}
    </div>
  );
}
