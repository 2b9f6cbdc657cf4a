import { useCallback, useEffect, useRef, useState } from "react";
import { allApps } from "../../../../kit/src/apps/catalog";
import type { AppCategory, AppManifest } from "../../../../kit/src/apps/define";
import { RetryNotice } from "../../frame/RetryNotice";
import { shellCanManageTenant, useShellData } from "../../frame/shellData";
import { showToast } from "../../frame/toasts";
import { useLanguage, useTexts } from "../../i18n/LanguageProvider";
import { appIsOn, loadPurchases, type PurchasesLoad, sendSwitch, switchBlock, withSwitch } from "./appSwitches";
import { BuiltInAppCard } from "./BuiltInAppCard";
import { SceneCards, useSceneList } from "./scenes/SceneCards";

// The catalogue's groups in the order their first app comes in the catalogue.
const groups: AppCategory[] = allApps.reduce<AppCategory[]>(
  (list, app) => (list.includes(app.category) ? list : [...list, app.category]),
  [],
);
const categories = ["all", "life", "business", "automation", "intelligence"] as const;
type Category = (typeof categories)[number];

const toastMs = 4000;

// The apps `app` needs that are off.
function missingApps(app: AppManifest, purchases: Parameters<typeof appIsOn>[1]): string[] {
  return (app.requires ?? [])
    .map((requirement) => requirement.app)
    .filter((id) => {
      const needed = allApps.find((candidate) => candidate.id === id);
      return needed === undefined || !appIsOn(needed, purchases);
    });
}

// The app centre: the user's custom plug-ins first (in "all" and "life"), then the built-in apps
// of the catalogue by group, each with its switch for the whole account.
export function AppsPage() {
  const texts = useTexts().apps;
  const t = texts.builtIn;
  const { language } = useLanguage();
  const shell = useShellData();
  const [category, setCategory] = useState<Category>("all");
  const [scenes, setScenes] = useSceneList();
  const [load, setLoad] = useState<PurchasesLoad>({ state: "loading" });
  const [switching, setSwitching] = useState<string | null>(null);
  const [errors, setErrors] = useState<Record<string, string>>({});
  const live = useRef(true);

  const reload = useCallback(() => {
    setLoad({ state: "loading" });
    void loadPurchases(t.loadFailed).then((next) => {
      if (live.current) setLoad(next);
    });
  }, [t.loadFailed]);

  useEffect(() => {
    live.current = true;
    reload();
    return () => {
      live.current = false;
    };
    // Loaded once per visit; a retry asks again.
  }, []);

  const block = switchBlock(load, shellCanManageTenant(shell), switching);

  async function toggle(app: AppManifest, enabled: boolean) {
    if (block !== null || load.state !== "ready") return;
    const before = load.purchases;
    setSwitching(app.id);
    setErrors((all) => ({ ...all, [app.id]: "" }));
    setLoad({ state: "ready", purchases: withSwitch(before, app.id, enabled) });
    const outcome = await sendSwitch(app.id, enabled, t.switchFailed);
    if (!live.current) return;
    setSwitching(null);
    if (!outcome.ok) {
      setLoad({ state: "ready", purchases: before });
      setErrors((all) => ({ ...all, [app.id]: outcome.error }));
      return;
    }
    if (enabled) showToast(t.enabledToast(app.name[language]), "success", { lifetimeMs: toastMs });
    // The frame loads the shell again, so what it offers by app follows the switch.
    window.dispatchEvent(new Event("desktop:refresh"));
  }

  const showScenes = category === "all" || category === "life";
  const shownGroups = category === "all" ? groups : groups.filter((group) => group === category);
  const appsShown = allApps.filter((app) => shownGroups.includes(app.category));
  const hint = block === null ? null : t.hints[block];

  return (
    <div className="mx-auto max-w-5xl space-y-4 p-6">
      <header className="flex items-baseline justify-between">
        <h1 className="text-xl font-semibold text-slate-900">{texts.title}</h1>
        <span className="text-sm text-slate-500">
          {texts.count((showScenes ? scenes.length : 0) + appsShown.length)}
        </span>
      </header>
      <nav className="flex flex-wrap gap-2" aria-label={texts.categoriesLabel}>
        {categories.map((name) => (
          <button
            key={name}
            type="button"
            aria-pressed={category === name}
            onClick={() => setCategory(name)}
            className={`rounded-full px-3 py-1 text-sm ${category === name ? "bg-slate-900 text-white" : "bg-slate-100 text-slate-700"}`}
          >
            {texts.categories[name]}
          </button>
        ))}
      </nav>
      {showScenes && (
        <section aria-label={texts.userScenes.title} className="grid grid-cols-1 gap-3 sm:grid-cols-2 lg:grid-cols-3">
          <SceneCards scenes={scenes} setScenes={setScenes} />
        </section>
      )}
      {load.state === "failed" && <RetryNotice message={load.error} onRetry={reload} />}
      {hint !== null && (
        <p role="status" className="rounded-lg bg-slate-50 px-3 py-2 text-sm text-slate-600">
          {hint}
        </p>
      )}
      {shownGroups.map((group) => (
        <section key={group} aria-label={texts.categories[group]} className="space-y-2">
          {category === "all" && <h2 className="text-sm font-semibold text-slate-700">{texts.categories[group]}</h2>}
          <div className="grid grid-cols-1 gap-3 sm:grid-cols-2 lg:grid-cols-3">
            {allApps
              .filter((app) => app.category === group)
              .map((app) => (
                <BuiltInAppCard
                  key={app.id}
                  app={app}
                  on={load.state === "ready" && appIsOn(app, load.purchases)}
                  missing={load.state === "ready" ? missingApps(app, load.purchases) : []}
                  disabled={block !== null}
                  hint={hint}
                  error={errors[app.id] ?? ""}
                  onSwitch={(enabled) => void toggle(app, enabled)}
                />
              ))}
          </div>
        </section>
      ))}
    </div>
  );
}
