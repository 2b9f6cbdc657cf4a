import { Check, LoaderCircle, X } from "lucide-react";
import { useState } from "react";
import { createPortal } from "react-dom";
import { invokeCommand } from "../../bridge/shell";
import { useTexts } from "../../i18n/LanguageProvider";
import { applyAddressChange, canSubmit, type ConnectForm, guessSmtpHost, looksLikeAddress } from "./connectForm";
import { isSupportedKind, recogniseProvider, type SmtpSecurity } from "./presets";
import { connectStages, type StageStrip, stageState } from "./stages";

export interface ConnectDialogProps {
  form: ConnectForm;
  onForm: (form: ConnectForm) => void;
  reconnecting: boolean;
  // A pending row being finished: its address cannot change.
  addressLocked: boolean;
  passwordReusable: boolean;
  running: boolean;
  strip: StageStrip;
  error: string;
  onSubmit: () => void;
  onClose: () => void;
}

const field = "w-full rounded-lg border border-slate-300 px-3 py-2 text-sm disabled:bg-slate-100";

// The connect dialog: the address (with the recognised provider's guide), the password and the
// server section, the stage strip while the request runs, and the failure in a red box.
export function ConnectDialog(props: ConnectDialogProps) {
  const texts = useTexts().mailboxes.connect;
  const { form, onForm, running, strip } = props;
  const provider = recogniseProvider(form.email);
  const providerTexts = provider === null ? null : texts.providers[provider.preset.id];
  const supported = provider === null || isSupportedKind(provider.preset.kind);
  const unknownAddress = provider === null && looksLikeAddress(form.email);
  const [unknownShown, setUnknownShown] = useState(false);
  const [serversOpen, setServersOpen] = useState(unknownAddress && (form.host === "" || form.smtpHost === ""));
  const disabled = !supported || running;

  const changeAddress = (email: string) => {
    const next = { ...form, email };
    onForm(props.reconnecting ? next : applyAddressChange(next, form.email));
    if (!looksLikeAddress(email)) setUnknownShown(false);
  };
  const leaveAddress = () => {
    if (unknownAddress) {
      setUnknownShown(true);
      if (form.host === "" || form.smtpHost === "") setServersOpen(true);
    }
  };
  const secret = providerTexts?.secret;
  const passwordLabel =
    secret === undefined
      ? texts.password
      : provider?.preset.kind === "app_password"
        ? texts.guide.pasteLabel(secret)
        : texts.guide.passwordLabel(secret);
  const passwordPlaceholder = props.passwordReusable
    ? texts.passwordReuse
    : (providerTexts?.hint ?? texts.passwordFresh);
  const runningText =
    strip.active === "imap"
      ? texts.imapRunning
      : strip.active === "smtp"
        ? texts.smtpRunning
        : strip.active === "save"
          ? texts.saveRunning
          : texts.submitting;

  return createPortal(
    // Held from the top, not centred: the provider note and the server fields that open below the
    // address make the dialog taller, and a centred one would move every field under the pointer.
    <div className="fixed inset-0 z-40 flex items-start justify-center bg-slate-900/40 p-4 pt-[8vh]">
      <div
        role="dialog"
        aria-modal="true"
        aria-label={texts.title}
        className="max-h-[88vh] w-full max-w-lg overflow-y-auto rounded-2xl bg-white p-6 shadow-xl"
      >
        <div className="flex items-start justify-between gap-3">
          <div>
            <h2 className="text-lg font-semibold text-slate-900">{texts.title}</h2>
            <p className="mt-1 text-sm text-slate-500">{texts.intro}</p>
          </div>
          <button
            type="button"
            aria-label={texts.close}
            onClick={props.onClose}
            className="rounded p-1 text-slate-500 hover:bg-slate-100"
          >
            <X className="size-4" />
          </button>
        </div>
        <form
          className="mt-4 flex flex-col gap-3"
          onSubmit={(event) => {
            event.preventDefault();
            if (canSubmit(form, running, props.passwordReusable)) props.onSubmit();
          }}
        >
          <label className="flex flex-col gap-1 text-sm text-slate-700">
            {texts.email}
            <input
              className={field}
              type="email"
              autoComplete="off"
              value={form.email}
              readOnly={props.addressLocked}
              disabled={running}
              onChange={(event) => changeAddress(event.target.value)}
              onBlur={leaveAddress}
              onKeyDown={(event) => {
                if (event.key === "Enter") leaveAddress();
              }}
            />
          </label>
          {providerTexts !== null && (
            <div
              className={`rounded-lg px-3 py-2 text-sm ${supported ? "bg-emerald-50 text-emerald-800" : "bg-amber-50 text-amber-800"}`}
              role={supported ? undefined : "alert"}
            >
              <p>{providerTexts.summary}</p>
              {providerTexts.steps.length > 0 && (
                <ol className="mt-1 list-decimal pl-5">
                  {providerTexts.steps.map((step) => (
                    <li key={step.text}>
                      {step.text}
                      {step.link !== undefined && provider?.links[step.link] !== undefined && (
                        <button
                          type="button"
                          className="ml-2 text-emerald-700 underline"
                          onClick={() =>
                            void invokeCommand("open_external", { url: provider.links[step.link!] }).catch(
                              () => undefined,
                            )
                          }
                        >
                          {step.linkLabel}
                        </button>
                      )}
                    </li>
                  ))}
                </ol>
              )}
            </div>
          )}
          <label className="flex flex-col gap-1 text-sm text-slate-700">
            {passwordLabel}
            <input
              className={field}
              type="password"
              autoComplete="new-password"
              value={form.password}
              placeholder={passwordPlaceholder}
              disabled={disabled}
              onChange={(event) => onForm({ ...form, password: event.target.value })}
            />
          </label>
          {props.passwordReusable && <p className="text-xs text-slate-500">{texts.passwordSaved}</p>}
          {/* Below the password, beside the servers it is about: shown as the address is left, it must
              not move the field the person is moving to. */}
          {unknownAddress && unknownShown && (
            <p className="rounded-lg bg-slate-100 px-3 py-2 text-sm text-slate-700">{texts.unknownProvider}</p>
          )}
          <details
            open={serversOpen}
            onToggle={(event) => setServersOpen((event.target as HTMLDetailsElement).open)}
            className="rounded-lg border border-slate-200 p-3"
          >
            <summary className="cursor-pointer text-sm font-medium text-slate-700">
              {provider !== null ? texts.serversAuto : texts.servers}
            </summary>
            <div className="mt-3 grid grid-cols-2 gap-3">
              <label className="flex flex-col gap-1 text-sm text-slate-700">
                {texts.imapHost}
                <input
                  className={field}
                  value={form.host}
                  placeholder={texts.imapPlaceholder}
                  disabled={disabled}
                  onChange={(event) => onForm({ ...form, host: event.target.value })}
                  onBlur={() => onForm(guessSmtpHost(form))}
                />
              </label>
              <label className="flex flex-col gap-1 text-sm text-slate-700">
                {texts.port}
                <input
                  className={field}
                  inputMode="numeric"
                  value={form.port}
                  disabled={disabled}
                  onChange={(event) => onForm({ ...form, port: event.target.value })}
                />
              </label>
              <label className="flex flex-col gap-1 text-sm text-slate-700">
                {texts.smtpHost}
                <input
                  className={field}
                  value={form.smtpHost}
                  placeholder={texts.smtpPlaceholder}
                  disabled={disabled}
                  onChange={(event) => onForm({ ...form, smtpHost: event.target.value })}
                />
              </label>
              <label className="flex flex-col gap-1 text-sm text-slate-700">
                {texts.smtpPort}
                <input
                  className={field}
                  inputMode="numeric"
                  value={form.smtpPort}
                  disabled={disabled}
                  onChange={(event) => onForm({ ...form, smtpPort: event.target.value })}
                />
              </label>
              <label className="col-span-2 flex flex-col gap-1 text-sm text-slate-700">
                {texts.smtpSecurity}
                <select
                  className={field}
                  value={form.smtpSecurity}
                  disabled={disabled}
                  onChange={(event) => onForm({ ...form, smtpSecurity: event.target.value as SmtpSecurity })}
                >
                  <option value="tls">{texts.smtpTls}</option>
                  <option value="starttls">{texts.smtpStarttls}</option>
                  <option value="none">{texts.smtpNone}</option>
                </select>
              </label>
              <label className="col-span-2 flex items-center gap-2 text-sm text-slate-700">
                <input
                  type="checkbox"
                  checked={form.secure}
                  disabled={disabled}
                  onChange={(event) => onForm({ ...form, secure: event.target.checked })}
                />
                {texts.secure}
              </label>
            </div>
          </details>
          {(running || strip.failed !== null) && (
            <ol aria-label={texts.submitTitle} className="flex items-center gap-2 text-xs">
              {connectStages.map((stage) => {
                const state = stageState(strip, stage);
                return (
                  <li
                    key={stage}
                    data-state={state}
                    className={`flex items-center gap-1 rounded-full px-2 py-1 ${
                      state === "done"
                        ? "bg-emerald-50 text-emerald-700"
                        : state === "running"
                          ? "bg-sky-50 text-sky-700"
                          : state === "failed"
                            ? "bg-red-50 text-red-700"
                            : "bg-slate-100 text-slate-500"
                    }`}
                  >
                    {state === "done" && <Check className="size-3" />}
                    {state === "running" && <LoaderCircle className="size-3 animate-spin" />}
                    {state === "failed" && <X className="size-3" />}
                    {texts.stages[stage]}
                  </li>
                );
              })}
            </ol>
          )}
          {props.error !== "" && (
            <p role="alert" className="rounded-lg bg-red-50 px-3 py-2 text-sm text-red-700">
              {props.error}
            </p>
          )}
          <p className="text-xs text-slate-500">{texts.footerNote}</p>
          <button
            type="submit"
            title={texts.submitTitle}
            disabled={!canSubmit(form, running, props.passwordReusable)}
            className="flex items-center justify-center gap-2 rounded-lg bg-emerald-600 px-4 py-2 text-sm font-medium text-white hover:bg-emerald-700 disabled:opacity-50"
          >
            {running && <LoaderCircle className="size-4 animate-spin" />}
            {running ? runningText : texts.submit}
          </button>
        </form>
      </div>
    </div>,
    document.body,
  );
}
