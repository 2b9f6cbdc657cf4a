import { X } from "lucide-react";
import { useEffect, useState } from "react";
import { useTexts } from "../i18n/LanguageProvider";
import { ModalFrame } from "../pages/labels/ModalFrame";
import { trimWhiteSpace } from "../text";

interface Profile {
  displayName: string;
  email: string | null;
  maxLength?: number;
}

interface Props {
  onClose: () => void;
  // The saved (normalised) name; the account menu shows it from then on.
  onSaved: (name: string) => void;
}

function failureText(reply: unknown, fallback: string): string {
  const error = (reply as { error?: unknown } | null)?.error;
  return typeof error === "string" && error !== "" ? error : fallback;
}

function thrownText(failure: unknown, fallback: string): string {
  const message = failure instanceof Error ? failure.message : typeof failure === "string" ? failure : "";
  return message !== "" ? message : fallback;
}

// The signed-in user's name and sign-in address; the name can be changed. A modal layer over the
// whole window; each opening loads the profile afresh. After a save the frame shows the new name
// and reloads its shell data ("desktop:refresh").
export function ProfileDialog({ onClose, onSaved }: Props) {
  const texts = useTexts().shell.profile;
  const [profile, setProfile] = useState<Profile | null>(null);
  const [name, setName] = useState("");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");

  useEffect(() => {
    let current = true;
    (async () => {
      try {
        const response = await fetch("/api/me/profile", { cache: "no-store" });
        const reply = (await response.json()) as Partial<Profile> | null;
        if (!current) return;
        if (response.status < 200 || response.status > 299 || typeof reply?.displayName !== "string") {
          setError(failureText(reply, texts.loadFailed));
          return;
        }
        setProfile({
          displayName: reply.displayName,
          email: typeof reply.email === "string" ? reply.email : null,
          maxLength: typeof reply.maxLength === "number" ? reply.maxLength : undefined,
        });
        setName(reply.displayName);
      } catch (failure) {
        if (current) setError(thrownText(failure, texts.loadFailed));
      }
    })();
    return () => {
      current = false;
    };
    // Loaded once per opening: a change of language does not load again.
  }, []);

  const changed = profile !== null && trimWhiteSpace(name) !== profile.displayName;
  const canSave = changed && trimWhiteSpace(name) !== "" && !saving;

  const save = async () => {
    setSaving(true);
    setError("");
    try {
      const response = await fetch("/api/me/profile", {
        method: "PUT",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ displayName: name }),
      });
      const reply = (await response.json()) as { success?: unknown; displayName?: unknown } | null;
      const ok = response.status >= 200 && response.status <= 299 && Boolean(reply?.success);
      if (!ok || typeof reply?.displayName !== "string") {
        setError(failureText(reply, texts.saveFailed));
        return;
      }
      const saved = reply.displayName;
      setProfile((loaded) => (loaded ? { ...loaded, displayName: saved } : loaded));
      setName(saved);
      onSaved(saved);
      window.dispatchEvent(new Event("desktop:refresh"));
      onClose();
    } catch (failure) {
      setError(thrownText(failure, texts.saveFailed));
    } finally {
      setSaving(false);
    }
  };

  return (
    <ModalFrame
      label={texts.title}
      busy={false}
      onClose={onClose}
      raised
      className="flex max-h-[calc(95vh-1rem)] w-full max-w-md flex-col overflow-hidden rounded-2xl bg-white shadow-xl"
    >
      <header className="flex items-center justify-between border-b border-slate-100 px-5 py-4">
        <h2 className="text-base font-semibold text-slate-900">{texts.title}</h2>
        <button
          type="button"
          aria-label={texts.close}
          onClick={onClose}
          className="rounded-md p-1 text-slate-500 hover:bg-slate-100"
        >
          <X className="size-4" />
        </button>
      </header>
      <div className="flex flex-col gap-4 overflow-y-auto px-5 py-4">
        <label className="flex flex-col gap-1.5 text-sm font-medium text-slate-700">
          {texts.name}
          <input
            type="text"
            value={name}
            maxLength={profile?.maxLength ?? 60}
            disabled={profile === null}
            onChange={(event) => setName(event.target.value)}
            className="rounded-lg border border-slate-300 px-3 py-2 font-normal text-slate-900 outline-none focus:border-emerald-600 focus:ring-2 focus:ring-emerald-100 disabled:bg-slate-100"
          />
        </label>
        <div className="flex flex-col gap-1.5">
          <label htmlFor="account-profile-email" className="text-sm font-medium text-slate-700">
            {texts.email}
          </label>
          <input
            id="account-profile-email"
            type="email"
            readOnly
            value={profile?.email ?? ""}
            aria-describedby="account-profile-email-hint"
            className="rounded-lg border border-slate-200 bg-slate-100 px-3 py-2 text-sm text-slate-500"
          />
          <span id="account-profile-email-hint" className="text-xs text-slate-500">
            {texts.emailHint}
          </span>
        </div>
      </div>
      <footer className="flex items-center justify-between gap-3 border-t border-slate-100 px-5 py-3">
        <p role="status" className="min-w-0 text-sm text-red-600">
          {error}
        </p>
        <button
          type="button"
          disabled={!canSave}
          onClick={() => void save()}
          className="rounded-lg bg-emerald-600 px-4 py-2 text-sm font-semibold text-white hover:bg-emerald-700 disabled:cursor-not-allowed disabled:bg-slate-300"
        >
          {saving ? texts.saving : texts.save}
        </button>
      </footer>
    </ModalFrame>
  );
}
