import { Info, MailCheck } from "lucide-react";
import { useSearchParams } from "react-router-dom";
import { pageLanguage } from "../../bridge/language";
import { uiDictionary } from "../../i18n/dictionary";
import { EmailCodeForm } from "./EmailCodeForm";
import { checkNextPath } from "./nextPath";
import { TermsConsent } from "./TermsConsent";

// The route "login", outside the signed-in frame: it needs neither a session nor the shell data.
// Its texts follow `pageLanguage` at every render; it has no language switch of its own.
export function SignInPage() {
  const [query] = useSearchParams();
  const texts = uiDictionary[pageLanguage()];
  const { login, legal, emailLogin } = texts.auth;
  const initialEmail = query.get("email") ?? "";
  const next = checkNextPath(query.get("next"));

  return (
    <main className="min-h-screen bg-white px-6 py-12 text-slate-900">
      <div className="mx-auto flex w-full max-w-md flex-col">
        <div className="flex items-center gap-2.5">
          <img src="/favicon.svg" alt="" draggable={false} className="size-9" />
          <span className="text-lg font-semibold">{texts.productName}</span>
        </div>
        <h1 className="mt-8 text-2xl font-semibold tracking-tight">{login.title}</h1>
        <p className="mt-2 text-sm text-slate-600">{login.subtitle}</p>
        <TermsConsent>
          <p className="mt-6 flex items-center gap-2 text-sm text-slate-600">
            <Info className="size-4 text-emerald-600" />
            {login.signupTip}
          </p>
          <section className="mt-3 rounded-2xl border border-slate-200 p-6 shadow-sm">
            <span className="flex size-10 items-center justify-center rounded-full bg-emerald-50 text-emerald-700">
              <MailCheck className="size-5" />
            </span>
            <h2 className="mt-3 text-lg font-semibold">{emailLogin.title}</h2>
            <p className="mt-1 text-sm text-slate-600">{emailLogin.memberDescription}</p>
            <EmailCodeForm initialEmail={initialEmail} next={next} legal={legal} copy={emailLogin} />
          </section>
        </TermsConsent>
      </div>
    </main>
  );
}
