import { Check } from "lucide-react";
import { createContext, type ReactNode, useCallback, useContext, useMemo, useState } from "react";
import type { UiTexts } from "../../i18n/dictionary";

interface Consent {
  agreed: boolean;
  toggle: () => void;
  // Answers `agreed`; when false it first brings the consent row into view.
  requireConsent: () => boolean;
}

const ConsentContext = createContext<Consent | null>(null);

// The scope of the terms consent: held in memory only, unticked at every load.
export function TermsConsent({ children }: { children: ReactNode }) {
  const [agreed, setAgreed] = useState(false);
  const toggle = useCallback(() => setAgreed((value) => !value), []);
  const requireConsent = useCallback(() => {
    if (!agreed) document.getElementById("auth-consent")?.scrollIntoView?.({ block: "nearest" });
    return agreed;
  }, [agreed]);
  const consent = useMemo(() => ({ agreed, toggle, requireConsent }), [agreed, toggle, requireConsent]);
  return <ConsentContext.Provider value={consent}>{children}</ConsentContext.Provider>;
}

export function useConsent(): Consent {
  const consent = useContext(ConsentContext);
  if (!consent) throw new Error("useConsent outside TermsConsent");
  return consent;
}

// The maker's legal pages; outside addresses, so the bridge opens them in the system browser.
export const legalSite = "https://corvane.app";

export function TermsConsentRow({ legal }: { legal: UiTexts["auth"]["legal"] }) {
  const { agreed, toggle } = useConsent();
  return (
    <div id="auth-consent" className={`relative text-xs text-slate-600 ${agreed ? "" : "pb-9"}`}>
      <div className="flex items-start gap-2">
        <button
          type="button"
          role="checkbox"
          aria-checked={agreed}
          aria-describedby={agreed ? undefined : "auth-consent-hint"}
          aria-label={legal.agreeBefore.trim()}
          onClick={toggle}
          className={`mt-px flex size-4 shrink-0 items-center justify-center rounded-full border ${
            agreed ? "border-emerald-600 bg-emerald-600 text-white" : "border-slate-400 bg-white"
          }`}
        >
          {agreed && <Check className="size-3" strokeWidth={3} />}
        </button>
        <p className="leading-5">
          <button type="button" onClick={toggle} className="text-left whitespace-pre-wrap">
            {legal.agreeBefore}
          </button>
          <a href={`${legalSite}/legal/terms`} target="_blank" rel="noreferrer" className="text-emerald-700 underline">
            {legal.terms}
          </a>
          {legal.agreeAnd}
          <a
            href={`${legalSite}/legal/privacy`}
            target="_blank"
            rel="noreferrer"
            className="text-emerald-700 underline"
          >
            {legal.privacy}
          </a>
        </p>
      </div>
      {!agreed && (
        <div
          id="auth-consent-hint"
          role="alert"
          className="absolute bottom-1.5 left-0 rounded-md bg-slate-800 px-2 py-1 text-xs text-white shadow"
        >
          {legal.hint}
        </div>
      )}
    </div>
  );
}
