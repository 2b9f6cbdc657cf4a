import { ArrowLeft, Check, Loader2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { Link, useNavigate } from "react-router-dom";
import { useAnalyticsOnMount } from "../../bridge/analytics";
import { page_json_request, requestRaw, replyError } from "../../bridge/jsonRequest";
import { invokeCommand } from "../../bridge/shell";
import { useLanguage, useTexts } from "../../i18n/LanguageProvider";
import { errorText } from "../../text";
import { LoadVeil } from "./BillingHomePage";
import { billingLocale, checkout_id_of, format_money, format_tokens, join_description } from "./format";
import { defaultOverview } from "./model";
import type { BillingTexts } from "./texts";
import { useBillingOverview } from "./useBillingOverview";

export const pollMs = 3000;

// What became of opening each address in the browser during this page's life: a page shown again
// for the same address does not open a second browser tab, and says what happened the first time.
type OpenState = { kind: "opening" } | { kind: "opened" } | { kind: "failed"; reason: string };
const openResults = new Map<string, OpenState>();

export function StepIndicator({ texts, step, failed, onChoose }: { texts: BillingTexts; step: 1 | 2; failed?: boolean; onChoose?: () => void }) {
  return (
    <nav aria-label={texts.packProgress} className="flex items-center gap-3 text-sm">
      <button type="button" disabled={onChoose === undefined} onClick={onChoose} aria-current={step === 1 ? "step" : undefined} className={step === 1 ? "font-semibold" : "text-slate-500"}>
        1 · {texts.packStepChoose}
      </button>
      <span className="text-slate-300">—</span>
      <span aria-current={step === 2 ? "step" : undefined} className={step === 2 ? (failed ? "font-semibold text-rose-600" : "font-semibold") : "text-slate-500"}>
        2 · {texts.packStepPay}
      </span>
    </nav>
  );
}

// Opens the payment page in the system browser once per address and, when the address carries a
// checkout id, asks for the result every three seconds until the checkout is no longer open.
export function HostedPaymentWait({ address, texts }: { address: string; texts: BillingTexts }) {
  const navigate = useNavigate();
  const [opening, setOpening] = useState<OpenState>(() => openResults.get(address) ?? { kind: "opening" });

  const open = () => {
    const settle = (state: OpenState) => {
      openResults.set(address, state);
      setOpening(state);
    };
    settle({ kind: "opening" });
    invokeCommand("open_external", { url: address })
      .then(() => settle({ kind: "opened" }))
      .catch((error) => settle({ kind: "failed", reason: errorText(error) }));
  };

  useEffect(() => {
    const known = openResults.get(address);
    if (known !== undefined) {
      setOpening(known);
      return;
    }
    open();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [address]);

  useEffect(() => {
    const id = checkout_id_of(address);
    if (id === null) return;
    let live = true;
    let timer: ReturnType<typeof setTimeout>;
    const ask = async () => {
      const reply = await requestRaw("GET", `/api/billing/checkout-result?session_id=${encodeURIComponent(id)}`);
      if (!live) return;
      const state = reply?.body?.state;
      if (reply !== null && reply.status >= 200 && reply.status < 300 && typeof state === "string" && state !== "open") {
        navigate(`/billing/result?session_id=${encodeURIComponent(id)}`);
        return;
      }
      timer = setTimeout(() => void ask(), pollMs);
    };
    timer = setTimeout(() => void ask(), pollMs);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [address, navigate]);

  // The page says the payment page is open only once the browser took it; when no browser
  // opened, it says so once, without the spinner, and gives the address to open by hand.
  return (
    <div className="flex flex-col items-start gap-2 rounded-lg border border-slate-200 p-4 text-sm">
      {opening.kind !== "failed" && <Loader2 aria-hidden data-testid="payment-wait-spinner" className="size-5 animate-spin text-slate-400" />}
      {opening.kind === "opened" && <p>{texts.wait.opened}</p>}
      {opening.kind === "failed" && (
        <>
          <p role="alert" className="text-rose-700">
            {texts.wait.openFailed + opening.reason}
          </p>
          <label className="flex w-full flex-col gap-1">
            <span>{texts.wait.address}</span>
            <input
              readOnly
              value={address}
              onFocus={(event) => event.currentTarget.select()}
              className="w-full rounded border border-slate-300 px-2 py-1 font-mono text-xs"
            />
          </label>
        </>
      )}
      <p className="text-slate-500">{texts.wait.waiting}</p>
      <button type="button" onClick={open} disabled={opening.kind === "opening"} className="rounded-md border border-slate-300 px-2 py-1">
        {texts.wait.reopen}
      </button>
    </div>
  );
}

// The two steps of buying a pack: choose one, then pay on the hosted page. One checkout request
// per price at a time; a price's payment address is reused while the page lives.
export function PackCheckout({ packs, texts }: { packs: Record<string, unknown>[]; texts: BillingTexts }) {
  const { language } = useLanguage();
  const locale = billingLocale(language);
  const [selected, setSelected] = useState<string | null>(null);
  const [preparing, setPreparing] = useState(false);
  const [error, setError] = useState("");
  const [address, setAddress] = useState<string | null>(null);
  const addresses = useRef(new Map<string, string>());
  const running = useRef(new Set<string>());

  const proceed = async () => {
    if (selected === null || preparing) return;
    const known = addresses.current.get(selected);
    if (known !== undefined) {
      setAddress(known);
      return;
    }
    if (running.current.has(selected)) return;
    running.current.add(selected);
    setPreparing(true);
    setError("");
    const price = selected;
    const reply = await page_json_request("/api/billing/checkout", "POST", { priceId: price });
    running.current.delete(price);
    setPreparing(false);
    const secret = reply.data.clientSecret;
    if (!reply.ok || typeof secret !== "string" || secret === "") {
      setError(replyError(reply, texts.checkoutFailed));
      return;
    }
    addresses.current.set(price, secret);
    setAddress(secret);
  };

  if (address !== null) {
    return (
      <div className="flex flex-col gap-4">
        <StepIndicator texts={texts} step={2} onChoose={() => setAddress(null)} />
        <HostedPaymentWait address={address} texts={texts} />
        <button
          type="button"
          onClick={() => {
            setAddress(null);
            setError("");
          }}
          className="self-start rounded-md border border-slate-300 px-3 py-1.5 text-sm"
        >
          {texts.switchPack}
        </button>
      </div>
    );
  }

  const name = (pack: Record<string, unknown>) => String((language === "zh" ? pack.nameZh : pack.nameEn) ?? "");
  return (
    <div className="flex flex-col gap-4">
      <StepIndicator texts={texts} step={1} onChoose={preparing ? undefined : () => undefined} />
      {packs.length === 0 ? (
        <p className="text-sm text-slate-500">{texts.packsEmpty}</p>
      ) : (
        <>
          <div role="radiogroup" aria-label={texts.packStepChoose} className="grid gap-3 sm:grid-cols-2">
            {packs.map((pack) => {
              const id = String(pack.priceId ?? "");
              const checked = selected === id;
              const choose = () => {
                if (!preparing) setSelected(id);
              };
              return (
                <div
                  key={id}
                  role="radio"
                  aria-checked={checked}
                  tabIndex={0}
                  onClick={choose}
                  onKeyDown={(event) => {
                    if (event.key === "Enter" || event.key === " ") {
                      event.preventDefault();
                      choose();
                    }
                  }}
                  className={`cursor-pointer rounded-lg border p-4 text-sm ${checked ? "border-slate-900" : "border-slate-200"}`}
                >
                  <div className="flex items-center justify-between font-medium">
                    <span>
                      {name(pack)}
                      {pack.recommended === true && <span className="ml-2 rounded bg-amber-50 px-1.5 py-0.5 text-xs text-amber-700">{texts.recommended}</span>}
                    </span>
                    {checked && <Check aria-hidden className="size-4" />}
                  </div>
                  <p className="mt-1 text-slate-500">{join_description(language === "zh" ? pack.descriptionZh : pack.descriptionEn, language)}</p>
                  <p className="mt-2">
                    {format_money(pack.unitAmount, pack.currency, locale)} · {texts.packTokens({ tokens: format_tokens(pack.tokens, language) })}
                  </p>
                </div>
              );
            })}
          </div>
          <p className="text-sm text-slate-500">{texts.packValidity}</p>
          {error !== "" && (
            <p role="alert" className="rounded-md bg-rose-50 px-3 py-2 text-sm text-rose-700">
              {error}
            </p>
          )}
          <button
            type="button"
            disabled={selected === null || preparing}
            onClick={() => void proceed()}
            className="self-start rounded-md bg-slate-900 px-3 py-1.5 text-sm text-white disabled:opacity-50"
          >
            {preparing ? texts.preparingCheckout : texts.continuePay}
          </button>
        </>
      )}
    </div>
  );
}

export function SubscribeHeader({ texts }: { texts: BillingTexts }) {
  return (
    <header className="flex flex-col gap-1">
      <Link to="/billing" className="flex items-center gap-1 text-sm text-slate-500">
        <ArrowLeft aria-hidden className="size-4" />
        {texts.backToBilling}
      </Link>
      <h1 className="text-lg font-semibold">{texts.packTitle}</h1>
    </header>
  );
}

// "/billing/subscribe": the packs on sale and the hosted payment.
export function BillingSubscribePage() {
  const texts = useTexts().billing;
  const { data, failed, retry } = useBillingOverview();
  useAnalyticsOnMount("billing_page_viewed", { source: "subscribe", channel: "stripe" });
  return (
    <div className="flex flex-col">
      <div className="px-6 pt-6">
        <SubscribeHeader texts={texts} />
      </div>
      <LoadVeil texts={texts} data={data} failed={failed} retry={retry}>
        <div className="p-6">
          <PackCheckout packs={(data ?? defaultOverview).packs} texts={texts} />
        </div>
      </LoadVeil>
    </div>
  );
}
