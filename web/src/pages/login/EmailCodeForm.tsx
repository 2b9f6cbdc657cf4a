import { CircleCheck, LoaderCircle } from "lucide-react";
import { type FormEvent, useEffect, useRef, useState } from "react";
import { pageLoad } from "../../bridge/pageLoad";
import { errorText } from "../../text";
import type { UiTexts } from "../../i18n/dictionary";
import { checkNextPath } from "./nextPath";
import { TermsConsentRow, useConsent } from "./TermsConsent";

interface Props {
  // Fills the e-mail field and locks it when not empty.
  initialEmail: string;
  // The accepted return path, if any.
  next: string | null;
  legal: UiTexts["auth"]["legal"];
  copy: UiTexts["auth"]["emailLogin"];
}

interface Reply {
  success?: unknown;
  message?: unknown;
  redirect?: unknown;
  error?: unknown;
}

async function postJson(path: string, body: Record<string, string>): Promise<{ ok: boolean; reply: Reply }> {
  const response = await fetch(path, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  const reply = ((await response.json()) ?? {}) as Reply;
  return { ok: response.status >= 200 && response.status <= 299 && Boolean(reply.success), reply };
}

function nonEmptyText(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

// Two steps: request a code for an address, then verify the address with the code. On success
// the landing page replaces the sign-in page in the history (a full page load).
export function EmailCodeForm({ initialEmail, next, legal, copy }: Props) {
  const { agreed, requireConsent } = useConsent();
  const locked = initialEmail !== "";
  const [email, setEmail] = useState(initialEmail);
  const [code, setCode] = useState("");
  const [codeSent, setCodeSent] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");
  const codeField = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (codeSent) codeField.current?.focus();
  }, [codeSent]);

  const requestCode = async () => {
    setBusy(true);
    setError("");
    setNotice("");
    try {
      const { ok, reply } = await postJson("/api/email-login/request-code", { email });
      if (!ok) {
        setError(nonEmptyText(reply.error) ?? copy.sendFailed);
      } else {
        setCodeSent(true);
        setNotice(nonEmptyText(reply.message) ?? copy.sent);
      }
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  const verify = async () => {
    setBusy(true);
    setError("");
    try {
      const { ok, reply } = await postJson("/api/email-login/verify", { email, code });
      if (!ok) {
        setError(nonEmptyText(reply.error) ?? copy.loginFailed);
        setBusy(false);
        return;
      }
      // Stays busy until the landing page has loaded.
      pageLoad.replace(checkNextPath(reply.redirect) ?? next ?? "/dashboard");
    } catch (failure) {
      setError(errorText(failure));
      setBusy(false);
    }
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!requireConsent()) return;
    void (codeSent ? verify() : requestCode());
  };

  const resend = () => {
    if (!requireConsent()) return;
    void requestCode();
  };

  const submitDisabled = busy || email === "" || (codeSent && code.length !== 6) || !agreed;

  return (
    <>
      <form onSubmit={submit} className="mt-5 flex flex-col gap-4">
        <label className="flex flex-col gap-1.5 text-sm font-medium text-slate-700">
          {copy.email}
          <input
            type="email"
            required
            autoComplete="email"
            placeholder="name@company.com"
            value={email}
            disabled={busy || locked}
            onChange={(event) => setEmail(event.target.value)}
            className="rounded-lg border border-slate-300 px-3 py-2 text-base font-normal text-slate-900 outline-none focus:border-emerald-600 focus:ring-2 focus:ring-emerald-100 disabled:bg-slate-100 disabled:text-slate-500"
          />
        </label>
        {codeSent && (
          <label className="flex flex-col gap-1.5 text-sm font-medium text-slate-700">
            {copy.code}
            <input
              ref={codeField}
              type="text"
              inputMode="numeric"
              autoComplete="one-time-code"
              required
              maxLength={6}
              placeholder="000000"
              value={code}
              onChange={(event) => setCode(event.target.value.replace(/[^0-9]/g, "").slice(0, 6))}
              className="rounded-lg border border-slate-300 px-3 py-2 text-center text-2xl font-semibold tracking-[0.5em] text-slate-900 outline-none focus:border-emerald-600 focus:ring-2 focus:ring-emerald-100"
            />
          </label>
        )}
        {notice !== "" && (
          <p role="status" className="rounded-lg bg-emerald-50 px-3 py-2 text-sm text-emerald-800">
            {notice}
          </p>
        )}
        {error !== "" && (
          <p role="alert" className="rounded-lg bg-red-50 px-3 py-2 text-sm text-red-700">
            {error}
          </p>
        )}
        <button
          type="submit"
          disabled={submitDisabled}
          className="flex items-center justify-center gap-2 rounded-lg bg-emerald-600 px-4 py-2.5 text-sm font-semibold text-white hover:bg-emerald-700 disabled:cursor-not-allowed disabled:bg-slate-300"
        >
          {busy ? (
            <>
              <LoaderCircle className="size-4 animate-spin" />
              {codeSent ? copy.verifying : copy.sending}
            </>
          ) : codeSent ? (
            <>
              <CircleCheck className="size-4" />
              {copy.verifyLogin}
            </>
          ) : (
            copy.sendCode
          )}
        </button>
        <TermsConsentRow legal={legal} />
      </form>
      {codeSent && (
        <button
          type="button"
          onClick={resend}
          disabled={busy || !agreed}
          className="mt-3 text-sm text-emerald-700 hover:underline disabled:cursor-not-allowed disabled:text-slate-400"
        >
          {copy.resend}
        </button>
      )}
      <p className="mt-4 text-xs text-slate-500">{copy.codeNote}</p>
    </>
  );
}
