import { CheckCircle2, Loader2, XCircle } from "lucide-react";
import { useEffect, useState } from "react";
import { Link, useSearchParams } from "react-router-dom";
import { useAnalyticsOnMount } from "../../bridge/analytics";
import { requestRaw } from "../../bridge/jsonRequest";
import { useLanguage, useTexts } from "../../i18n/LanguageProvider";
import { StepIndicator, SubscribeHeader, pollMs } from "./BillingSubscribePage";
import { billingLocale, format_long_date, format_tokens } from "./format";
import type { BillingTexts } from "./texts";

export type ResultState = "loading" | "processing" | "fulfilled" | "open" | "expired" | "failed" | "missing";

const FINAL_FAILURES: ResultState[] = ["open", "expired", "failed", "missing"];

// The state an answer's `state` stands for: anything unknown is still being processed.
export function result_state_of(value: unknown): ResultState {
  return value === "fulfilled" || value === "open" || value === "expired" || value === "failed" ? value : "processing";
}

interface Granted {
  tokens: unknown;
  periodEnd: unknown;
}

// The outcome of one checkout, asked for again every three seconds while it is processing.
export function useCheckoutResult(checkoutId: string | null): { state: ResultState; granted: Granted | null } {
  const [state, setState] = useState<ResultState>(checkoutId === null ? "missing" : "loading");
  const [granted, setGranted] = useState<Granted | null>(null);

  useEffect(() => {
    if (checkoutId === null) return;
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const ask = async () => {
      const reply = await requestRaw("GET", `/api/billing/checkout-result?session_id=${encodeURIComponent(checkoutId)}`);
      if (!live) return;
      if (reply !== null && (reply.status === 400 || reply.status === 404)) {
        setState("missing");
        return;
      }
      let next: ResultState = "processing";
      if (reply !== null && reply.status >= 200 && reply.status < 300 && reply.body !== null) {
        next = result_state_of(reply.body.state);
        if (reply.body.tokensGranted !== null && reply.body.tokensGranted !== undefined) {
          setGranted({ tokens: reply.body.tokensGranted, periodEnd: reply.body.periodEnd });
        }
      }
      setState(next);
      if (next === "processing") timer = setTimeout(() => void ask(), pollMs);
    };
    void ask();
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [checkoutId]);

  return { state, granted };
}

function titleAndBody(texts: BillingTexts, state: ResultState, granted: Granted | null, language: "zh" | "en"): [string, string] {
  switch (state) {
    case "loading":
      return [texts.resultLoadingTitle, texts.resultLoadingBody];
    case "processing":
      return [texts.resultProcessingTitle, texts.resultProcessingBody];
    case "fulfilled":
      return [
        texts.resultFulfilledTitle,
        texts.resultFulfilledBody({
          tokens: format_tokens(granted?.tokens, language),
          date: format_long_date(granted?.periodEnd, billingLocale(language)),
        }),
      ];
    case "open":
      return [texts.resultOpenTitle, texts.resultOpenBody];
    case "expired":
      return [texts.resultExpiredTitle, texts.resultExpiredBody];
    case "failed":
      return [texts.resultFailedTitle, texts.resultFailedBody];
    case "missing":
      return [texts.resultMissingTitle, texts.resultMissingBody];
  }
}

// "/billing/result?session_id=…": the outcome of one checkout.
export function BillingResultPage() {
  const texts = useTexts().billing;
  const { language } = useLanguage();
  const [params] = useSearchParams();
  const raw = params.get("session_id");
  const checkoutId = raw !== null && raw.trim() !== "" ? raw.trim() : null;
  const { state, granted } = useCheckoutResult(checkoutId);
  useAnalyticsOnMount("billing_page_viewed", { source: "result" });
  const [title, body] = titleAndBody(texts, state, granted, language);
  const failing = FINAL_FAILURES.includes(state);

  const card = (
    <section aria-live="polite" data-result-state={state} className="flex flex-col items-start gap-2 rounded-lg border border-slate-200 p-6">
      {state === "fulfilled" ? (
        <CheckCircle2 aria-hidden className="size-8 text-emerald-600" />
      ) : failing ? (
        <XCircle aria-hidden className="size-8 text-rose-600" />
      ) : (
        <Loader2 aria-hidden className="size-8 animate-spin text-slate-400" />
      )}
      <h2 className="text-lg font-semibold">{title}</h2>
      <p className="text-sm text-slate-600">{body}</p>
      {state === "fulfilled" && (
        <Link to="/billing" className="rounded-md bg-slate-900 px-3 py-1.5 text-sm text-white">
          {texts.viewBilling}
        </Link>
      )}
      {failing && (
        <Link to="/billing/subscribe" className="rounded-md border border-slate-300 px-3 py-1.5 text-sm">
          {texts.switchPack}
        </Link>
      )}
    </section>
  );

  if (checkoutId === null) return <div className="p-6">{card}</div>;
  return (
    <div className="flex flex-col gap-4 p-6">
      <SubscribeHeader texts={texts} />
      <StepIndicator texts={texts} step={2} failed={failing} />
      {card}
    </div>
  );
}
