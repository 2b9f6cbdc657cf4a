import { Check } from "lucide-react";
import { useState } from "react";
import { replyError } from "../../bridge/jsonRequest";
import { useTexts } from "../../i18n/LanguageProvider";
import { trimWhiteSpace } from "../../text";
import { ModalFrame } from "../labels/ModalFrame";
import { type InviteOutcome, inviteOutcome } from "./teamsModel";
import { inviteMember, succeeded } from "./teamsRequests";

const field =
  "mt-1 w-full rounded-lg border border-slate-300 px-3 py-2 text-sm text-slate-900 focus:border-emerald-600 focus:outline-none";
const primary =
  "rounded-lg bg-emerald-700 px-3 py-1.5 text-sm font-medium text-white hover:bg-emerald-800 disabled:opacity-60";
const secondary = "rounded-lg border border-slate-300 px-3 py-1.5 text-sm text-slate-700 hover:bg-slate-50";

// Copies through the system clipboard, else through a hidden field and the copy command.
async function copyText(text: string): Promise<"copied" | "refused" | "failed"> {
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return "copied";
    }
  } catch {
    // The clipboard said no: the copy command is the second way.
  }
  try {
    const hidden = document.createElement("textarea");
    hidden.value = text;
    hidden.setAttribute("readonly", "");
    hidden.style.position = "fixed";
    hidden.style.opacity = "0";
    document.body.appendChild(hidden);
    hidden.select();
    const done = document.execCommand("copy");
    hidden.remove();
    return done ? "copied" : "refused";
  } catch {
    return "failed";
  }
}

// Invites one person into the selected team. The address and the name go as typed; the result
// names the trimmed address.
export function InviteMemberDialog({
  team,
  signInDelivery,
  onInvited,
  onClose,
}: {
  team: { id: string; name: string };
  // Invitations reach people by their signing in, not by mail (the team list's "inviteDelivery").
  signInDelivery: boolean;
  onInvited: () => void;
  onClose: () => void;
}) {
  const texts = useTexts();
  const t = texts.teams;
  const [email, setEmail] = useState("");
  const [name, setName] = useState("");
  const [role, setRole] = useState("member");
  const [sending, setSending] = useState(false);
  const [error, setError] = useState("");
  const [outcome, setOutcome] = useState<InviteOutcome | null>(null);
  const [copyNote, setCopyNote] = useState<{ tone: "ok" | "bad"; text: string } | null>(null);

  const send = async () => {
    setSending(true);
    setError("");
    const reply = await inviteMember({ email, displayName: name, chains: [{ id: team.id, role }] });
    setSending(false);
    if (!succeeded(reply)) {
      setError(replyError(reply, t.inviteFailed));
      return;
    }
    setOutcome(inviteOutcome(reply.data, email));
    onInvited();
  };

  const copy = async (link: string) => {
    const result = await copyText(link);
    if (result === "copied") setCopyNote({ tone: "ok", text: t.copied });
    else setCopyNote({ tone: "bad", text: result === "refused" ? t.copyRefused : t.copyFailed });
  };

  const again = () => {
    setEmail("");
    setName("");
    setError("");
    setOutcome(null);
    setCopyNote(null);
  };

  const ready = !sending && trimWhiteSpace(email) !== "";
  let line: { tone: "ok" | "warn"; text: string } | null = null;
  if (outcome !== null) {
    if (outcome.kind === "emailFailed") line = { tone: "warn", text: t.emailFailed(outcome.why ?? t.emailFailedDefault) };
    else line = { tone: "ok", text: t[outcome.kind](outcome.email) };
  }
  return (
    <ModalFrame label={t.inviteTitle} busy={sending} onClose={onClose} lockScroll className="w-full max-w-md rounded-2xl bg-white p-5 shadow-xl">
      <h2 className="text-base font-semibold text-slate-900">{t.inviteTitle}</h2>
      <p className="mt-1 text-sm text-slate-600">{signInDelivery ? t.inviteTextSignIn : t.inviteText}</p>
      {outcome === null ? (
        <form
          onSubmit={(event) => {
            event.preventDefault();
            if (ready) void send();
          }}
        >
          <input
            name="email"
            aria-label={t.inviteEmail}
            placeholder={t.inviteEmail}
            value={email}
            onChange={(event) => setEmail(event.target.value)}
            className={`${field} mt-4`}
          />
          <input
            name="displayName"
            aria-label={t.inviteName}
            placeholder={t.inviteName}
            value={name}
            onChange={(event) => setName(event.target.value)}
            className={`${field} mt-3`}
          />
          <fieldset className="mt-4">
            <legend className="text-sm text-slate-700">{t.inviteTeams}</legend>
            <div className="mt-2 flex items-center gap-2 rounded-lg border border-slate-200 px-3 py-2 text-sm">
              <Check className="size-4 text-emerald-700" aria-hidden="true" />
              <span className="min-w-0 flex-1 truncate">{team.name}</span>
              <select
                aria-label={t.roleOf(team.name)}
                value={role}
                onChange={(event) => setRole(event.target.value)}
                className="rounded-md border border-slate-300 px-2 py-1 text-sm"
              >
                {["team_admin", "member", "viewer"].map((value) => (
                  <option key={value} value={value}>
                    {texts.roles.chainRole[value]}
                  </option>
                ))}
              </select>
            </div>
          </fieldset>
          {error !== "" && (
            <p role="alert" className="mt-3 rounded-lg bg-rose-50 px-3 py-2 text-sm text-rose-700">
              {error}
            </p>
          )}
          <div className="mt-5 flex justify-end gap-2">
            <button type="button" onClick={onClose} disabled={sending} className={secondary}>
              {t.cancel}
            </button>
            <button type="submit" disabled={!ready} className={primary}>
              {sending ? t.adding : t.add}
            </button>
          </div>
        </form>
      ) : (
        <div data-testid="invite-result">
          {line !== null && (
            <p
              role="status"
              className={`mt-4 rounded-lg px-3 py-2 text-sm ${
                line.tone === "ok" ? "bg-emerald-50 text-emerald-800" : "bg-amber-50 text-amber-800"
              }`}
            >
              {line.text}
            </p>
          )}
          {outcome.link !== null && (
            <div className="mt-3">
              <label className="block text-sm text-slate-700">
                {t.linkLabel}
                <input
                  readOnly
                  name="inviteLink"
                  value={outcome.link}
                  onFocus={(event) => event.target.select()}
                  className={field}
                />
              </label>
              <button type="button" onClick={() => void copy(outcome.link!)} className={`${secondary} mt-2`}>
                {t.copy}
              </button>
              {copyNote !== null && (
                <p role="status" className={`mt-2 text-sm ${copyNote.tone === "ok" ? "text-emerald-800" : "text-rose-700"}`}>
                  {copyNote.text}
                </p>
              )}
            </div>
          )}
          <div className="mt-5 flex justify-end gap-2">
            <button type="button" onClick={again} className={secondary}>
              {t.addAnother}
            </button>
            <button type="button" onClick={onClose} className={primary}>
              {t.done}
            </button>
          </div>
        </div>
      )}
    </ModalFrame>
  );
}
