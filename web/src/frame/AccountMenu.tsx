import { ChevronUp, LogOut, Plus, UserPen } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router-dom";
import type { Language } from "../bridge/language";
import { useLanguage, useTexts } from "../i18n/LanguageProvider";
import { AboutMenuItem } from "../pages/about/AboutDialog";
import { joinInvitation, usePendingInvitations } from "../pages/teams/InvitationBanner";
import { ProfileDialog } from "./ProfileDialog";
import { useShellData } from "./shellData";
import { startTeamCreate } from "./spaceSwitch";

const languageNames: [Language, string][] = [
  ["zh", "中文"],
  ["en", "English"],
];

// The account menu of the frame: the user's name on its button and at the top of the open menu,
// with the edit button that opens the profile dialog; the user's pending invitations (read while the
// menu is open) and "create team"; the language switch; About; sign-out, a form posting to
// "/api/orvia-sso/logout" (its answer loads the sign-in page).
export function AccountMenu({ name, onNameSaved }: { name: string; onNameSaved: (name: string) => void }) {
  const texts = useTexts();
  const { language, setLanguage } = useLanguage();
  const [open, setOpen] = useState(false);
  const [profileOpen, setProfileOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const shell = useShellData();
  const navigate = useNavigate();
  const invitations = usePendingInvitations(open);
  const [joining, setJoining] = useState<string | null>(null);
  const [menuError, setMenuError] = useState("");
  const teams = texts.teams;

  useEffect(() => {
    if (!open) setMenuError("");
  }, [open]);

  const join = async (id: string) => {
    setJoining(id);
    setMenuError("");
    const failed = await joinInvitation(id, teams.joinFailed);
    if (failed !== null) {
      setJoining(null);
      setMenuError(failed);
    }
  };

  const createTeam = async () => {
    const failed = await startTeamCreate(shell, navigate, teams.switchFailed, () => setOpen(false));
    if (failed !== null) setMenuError(failed);
  };

  useEffect(() => {
    if (!open) return;
    const outside = (event: MouseEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    const escape = (event: KeyboardEvent) => {
      if (event.key === "Escape") setOpen(false);
    };
    document.addEventListener("mousedown", outside);
    document.addEventListener("keydown", escape);
    return () => {
      document.removeEventListener("mousedown", outside);
      document.removeEventListener("keydown", escape);
    };
  }, [open]);

  const frame = texts.shell.frame;
  const profile = texts.shell.profile;
  return (
    <div ref={root} className="relative">
      <button
        ref={button}
        type="button"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((value) => !value)}
        className="flex w-full items-center gap-2 rounded-lg px-3 py-2 text-left text-sm text-slate-700 hover:bg-slate-100"
      >
        {/* Named "account menu" followed by the name it shows, so that what a person sees on the
            button is also what speech input and screen readers call it. */}
        <span className="sr-only">{frame.accountMenu} </span>
        <span
          aria-hidden="true"
          className="flex size-7 shrink-0 items-center justify-center rounded-full bg-emerald-600 text-xs font-semibold text-white"
        >
          {Array.from(name)[0]?.toUpperCase()}
        </span>
        <span data-testid="account-name" className="min-w-0 flex-1 truncate">
          {name}
        </span>
        <ChevronUp className="size-4 text-slate-400" />
      </button>
      {open && (
        // The popup holds the person's header and the language switch, which are buttons of their
        // own, and two menus of commands; a menu may hold nothing but its items.
        <div className="absolute bottom-full left-0 z-30 mb-2 w-64 rounded-xl border border-slate-200 bg-white p-1.5 shadow-lg">
          <div className="flex items-center gap-2 px-3 py-2">
            <span className="min-w-0 flex-1 truncate text-sm font-semibold text-slate-900">{name}</span>
            <button
              type="button"
              aria-label={profile.menu}
              title={profile.menu}
              onClick={() => {
                setOpen(false);
                setProfileOpen(true);
              }}
              className="rounded-md p-1 text-slate-500 hover:bg-slate-100"
            >
              <UserPen className="size-4" />
            </button>
          </div>
          <div className="my-1 border-t border-slate-100" />
          <div role="menu" aria-label={frame.accountMenu}>
            {invitations.length > 0 && (
              <div role="group" aria-label={teams.pendingInvitations} className="px-3 py-1.5">
                <p className="text-xs font-medium text-slate-600">{teams.pendingInvitations}</p>
                <ul className="mt-1 flex flex-col gap-1">
                  {invitations.map((invitation) => (
                    <li key={invitation.id} className="flex items-center gap-2 text-sm">
                      <span className="min-w-0 flex-1 truncate">
                        {invitation.organizationName}
                        <span className="ml-1 text-xs text-slate-600">
                          {texts.roles.tenantRole[invitation.role] ?? invitation.role}
                        </span>
                      </span>
                      <button
                        type="button"
                        role="menuitem"
                        disabled={joining !== null}
                        onClick={() => void join(invitation.id)}
                        className="rounded-md bg-emerald-700 px-2 py-0.5 text-xs font-medium text-white disabled:opacity-60"
                      >
                        {joining === invitation.id ? teams.joining : teams.join}
                      </button>
                    </li>
                  ))}
                </ul>
              </div>
            )}
            <button
              type="button"
              role="menuitem"
              onClick={() => void createTeam()}
              className="flex w-full items-center gap-2 rounded-md px-3 py-2 text-left text-sm text-slate-700 hover:bg-slate-100"
            >
              <Plus className="size-4" />
              {teams.createTeam}
            </button>
          </div>
          {menuError !== "" && (
            <p role="alert" className="px-3 py-1 text-xs text-rose-700">
              {menuError}
            </p>
          )}
          <div className="my-1 border-t border-slate-100" />
          <div role="group" aria-label={frame.language} className="flex items-center gap-1 px-3 py-1.5">
            <span className="flex-1 text-xs text-slate-500">{frame.language}</span>
            {languageNames.map(([code, label]) => (
              <button
                key={code}
                type="button"
                lang={code === "zh" ? "zh-CN" : "en"}
                aria-pressed={language === code}
                onClick={() => setLanguage(code)}
                className={`rounded-md px-2 py-1 text-xs ${
                  language === code
                    ? "bg-emerald-50 font-semibold text-emerald-700"
                    : "text-slate-600 hover:bg-slate-100"
                }`}
              >
                {label}
              </button>
            ))}
          </div>
          <div className="my-1 border-t border-slate-100" />
          <div role="menu" aria-label={frame.accountMenu}>
            <AboutMenuItem onSelect={() => setOpen(false)} />
            <form method="post" action="/api/orvia-sso/logout">
              <button
                type="submit"
                role="menuitem"
                className="flex w-full items-center gap-2 rounded-md px-3 py-2 text-left text-sm text-slate-700 hover:bg-slate-100"
              >
                <LogOut className="size-4" />
                {frame.signOut}
              </button>
            </form>
          </div>
        </div>
      )}
      {profileOpen && (
        <ProfileDialog
          // The menu item that opened the dialog closed with the menu: focus goes back to the
          // account button instead.
          onClose={() => {
            setProfileOpen(false);
            button.current?.focus();
          }}
          onSaved={onNameSaved}
        />
      )}
    </div>
  );
}
