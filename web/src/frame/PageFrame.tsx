import { LoaderCircle } from "lucide-react";
import { type MouseEvent, useEffect, useRef, useState } from "react";
import { Navigate, NavLink, Outlet, useLocation, useNavigate } from "react-router-dom";
import { groupEvents } from "../bridge/apiCache";
import { pageLanguage } from "../bridge/language";
import { uiDictionary } from "../i18n/dictionary";
import { LanguageProvider, useLanguage, useTexts } from "../i18n/LanguageProvider";
import { AboutDialog } from "../pages/about/AboutDialog";
import { UpdateOverlay } from "../pages/updates/UpdateOverlay";
import { signInPath } from "../pages/login/nextPath";
import { NotificationCenterOfSpace } from "../pages/notifications/NotificationCenter";
import { OnboardingBanner, OnboardingCard, OnboardingRing } from "../pages/onboarding/OnboardingWidgets";
import { narrowFrameWidth } from "../pages/onboarding/steps";
import { use_onboarding_progress } from "../pages/onboarding/useOnboardingProgress";
import { FrameTeamCreate } from "../pages/teams/FrameTeamCreate";
import { InvitationBanner } from "../pages/teams/InvitationBanner";
import { AccountMenu } from "./AccountMenu";
import { ConfirmDialog } from "./ConfirmDialog";
import { DeepLinkListener } from "./DeepLinkListener";
import { heldLeaving, leaveThen, linkLeaving, noteShownEntry } from "./leaving";
import { frameNavigation, navReselectEvent } from "./navigation";
import { Notice } from "./Notice";
import { guardedRoute } from "./routeGuard";
import { SpaceMenu } from "./SpaceMenu";
import { accountName, isPersonalShell, type ShellData, ShellDataContext, shellOnboarding, useShellLoad } from "./shellData";
import { Toasts } from "./Toasts";
import { useKeepAlive } from "./useKeepAlive";
import { useWindowWidth } from "./useWindowWidth";

// The frame of every signed-in route. It keeps the session alive, loads the desktop shell data
// (again on "desktop:refresh") and, once it has them, shows the space menu, the navigation, the account menu, the
// invitation banner and the route's page (or sends a route the user may not see elsewhere), with
// the notification center, the create-team dialog, the About dialog and the deep-link listener,
// inside `LanguageProvider`. A page opened at "/" or "/dashboard" in a personal space whose setup
// is not finished moves on to the setup guide, as long as the user has been nowhere else since
// the page was loaded.
// The addresses a signed-in person starts from, which may lead on to the setup guide.
const isEntryPath = (path: string) => path === "/" || path === "/dashboard";

export function PageFrame() {
  const [load, reload] = useShellLoad();
  const navigate = useNavigate();
  const location = useLocation();
  useKeepAlive();

  const leftEntry = useRef(false);
  useEffect(() => {
    const path = location.pathname;
    if (!isEntryPath(path)) {
      leftEntry.current = true;
      return;
    }
    if (leftEntry.current || load.state !== "ready") return;
    // A link the person followed a moment ago may not have reached this render yet (the router
    // applies a navigation as a transition, which this shell answer overtook), but the address
    // already names where they went: the guide must not take them back.
    if (!isEntryPath(window.location.pathname)) return;
    if (isPersonalShell(load.shell) && shellOnboarding(load.shell) !== null) navigate("/onboarding", { replace: true });
  }, [location.pathname, load]);

  const signedOut = load.state === "signedOut";
  useEffect(() => {
    if (signedOut) navigate(signInPath(location.pathname + location.search), { replace: true });
    // Only when the shell data says nobody is signed in; the location is the one of that moment.
  }, [signedOut]);

  const frame = uiDictionary[pageLanguage()].shell.frame;
  if (load.state !== "ready") {
    return (
      <main className="flex min-h-screen flex-col items-center justify-center gap-3 bg-slate-50 text-sm text-slate-600">
        {load.state === "failed" ? (
          <>
            <p>{frame.loadFailed}</p>
            <p className="text-xs text-slate-500">{load.error}</p>
            <button
              type="button"
              onClick={reload}
              className="rounded-lg border border-slate-300 bg-white px-3 py-1.5 text-slate-700 hover:bg-slate-100"
            >
              {frame.retry}
            </button>
          </>
        ) : (
          <p className="flex items-center gap-2">
            <LoaderCircle className="size-4 animate-spin" />
            {load.state === "signedOut" ? frame.toSignIn : frame.loading}
          </p>
        )}
        <Notice dismissLabel={frame.dismiss} />
      </main>
    );
  }
  return (
    <LanguageProvider>
      <FrameContent shell={load.shell} />
    </LanguageProvider>
  );
}

function FrameContent({ shell }: { shell: ShellData }) {
  const texts = useTexts();
  const { language } = useLanguage();
  // What the back end wrote for the page (a verdict, the history, a notice) is in the language it
  // was read in: a switch tells every page its data changed, so each reads it again in place,
  // with the open mail or work still open.
  const readInLanguage = useRef(language);
  useEffect(() => {
    if (readInLanguage.current === language) return;
    readInLanguage.current = language;
    for (const name of Object.values(groupEvents)) window.dispatchEvent(new Event(name));
  }, [language]);
  const [savedName, setSavedName] = useState<string | null>(null);
  const name = accountName(shell, savedName, texts.shell.frame.defaultUserName);
  const navigate = useNavigate();
  const location = useLocation();
  const guarded = guardedRoute(shell, location.pathname);
  const path = location.pathname;
  // The setup guide keeps the progress current itself; everywhere else the widgets poll.
  const progress = use_onboarding_progress(shellOnboarding(shell), !(path === "/onboarding" || path.startsWith("/onboarding/")));
  const narrow = useWindowWidth() < narrowFrameWidth;
  const space = isPersonalShell(shell) ? "personal" : "team";
  // Any in-app link (the navigation or one inside the page) leaves through the page's own
  // question while the page holds unsaved work.
  const askBeforeLeaving = (event: MouseEvent) => {
    const to = heldLeaving() === null ? null : linkLeaving(event, location.pathname);
    if (to === null) return;
    event.preventDefault();
    leaveThen(() => navigate(to));
  };
  // The entry on screen, against which a back or forward step is measured.
  useEffect(() => noteShownEntry(), [location.key]);
  return (
    <ShellDataContext.Provider value={shell}>
      <div className="flex h-screen bg-white text-slate-900" onClickCapture={askBeforeLeaving}>
        <aside className="flex w-60 shrink-0 flex-col border-r border-slate-200 bg-slate-50">
          <div className="flex items-center gap-2.5 px-4 py-4">
            {/* The program's own icon, as the window, the tray and About show it. */}
            <img src="/favicon.svg" alt="" draggable={false} className="size-8" />
            <span className="font-semibold">{texts.productName}</span>
            <NotificationCenterOfSpace organizationId={shell.activeTenantId} spaceId={shell.activeTeamId} />
          </div>
          <SpaceMenu />
          <nav aria-label={texts.shell.frame.navigation} className="flex flex-1 flex-col gap-0.5 overflow-y-auto px-2">
            {/* An entry the route guard would turn away is not offered. */}
            {frameNavigation.filter((entry) => (entry.shown === undefined || entry.shown(shell)) && guardedRoute(shell, entry.path) === null).map(({ path, icon: Icon, label }) => (
              <NavLink
                key={path}
                to={path}
                // The entry of the page already shown: the page may go back to its start (a list
                // behind an editor), which a navigation to the same address would not tell it.
                onClick={() => {
                  if (location.pathname === path) window.dispatchEvent(new CustomEvent(navReselectEvent, { detail: path }));
                }}
                className={({ isActive }) =>
                  `flex items-center gap-2 rounded-lg px-3 py-2 text-sm ${
                    isActive ? "bg-emerald-50 font-medium text-emerald-700" : "text-slate-700 hover:bg-slate-100"
                  }`
                }
              >
                <Icon className="size-4" />
                {label(texts)}
              </NavLink>
            ))}
          </nav>
          {progress !== null && !narrow && <OnboardingCard progress={progress} space={space} path={path} />}
          <div className="border-t border-slate-200 p-2">
            <AccountMenu name={name} onNameSaved={setSavedName} />
          </div>
        </aside>
        <div className="flex min-w-0 flex-1 flex-col">
          <InvitationBanner />
          {progress !== null && narrow && (
            <div className="flex h-11 shrink-0 items-center justify-end border-b border-slate-200 px-3">
              <OnboardingRing progress={progress} path={path} />
            </div>
          )}
          {progress !== null && narrow && <OnboardingBanner progress={progress} space={space} path={path} />}
          <main className="min-h-0 flex-1 overflow-auto">
            {/* A page belongs to the space it was opened in: another space starts it over. */}
            {guarded !== null ? <Navigate to={guarded} replace /> : <Outlet key={String(shell.activeTeamId ?? "")} />}
          </main>
        </div>
      </div>
      {/* What they show was written in the language the page had then (the back end's notices
          too): a switch takes it away rather than leave it in the other language. */}
      <Notice key={`notice-${language}`} dismissLabel={texts.shell.frame.dismiss} />
      <Toasts key={`toasts-${language}`} dismissLabel={texts.shell.frame.dismiss} />
      <ConfirmDialog />
      <FrameTeamCreate />
      <AboutDialog />
      <UpdateOverlay />
      <DeepLinkListener />
    </ShellDataContext.Provider>
  );
}
