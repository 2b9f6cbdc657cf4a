import { useState } from "react";
import { useTexts } from "../../i18n/LanguageProvider";
import { SceneCards, useSceneList } from "./scenes/SceneCards";

const categories = ["all", "life"] as const;
type Category = (typeof categories)[number];

// The app centre: the user's custom plug-ins first, in the categories that hold them.
export function AppsPage() {
  const t = useTexts().apps;
  const [category, setCategory] = useState<Category>("all");
  const [scenes, setScenes] = useSceneList();
  const showScenes = category === "all" || category === "life";
  return (
    <div className="mx-auto max-w-5xl space-y-4 p-6">
      <header className="flex items-baseline justify-between">
        <h1 className="text-xl font-semibold text-slate-900">{t.title}</h1>
        <span className="text-sm text-slate-500">{t.count(showScenes ? scenes.length : 0)}</span>
      </header>
      <nav className="flex gap-2" aria-label={t.categoriesLabel}>
        {categories.map((name) => (
          <button
            key={name}
            type="button"
            aria-pressed={category === name}
            onClick={() => setCategory(name)}
            className={`rounded-full px-3 py-1 text-sm ${category === name ? "bg-slate-900 text-white" : "bg-slate-100 text-slate-700"}`}
          >
            {t.categories[name]}
          </button>
        ))}
      </nav>
      {showScenes && (
        <section aria-label={t.userScenes.title} className="grid grid-cols-1 gap-3 sm:grid-cols-2 lg:grid-cols-3">
          <SceneCards scenes={scenes} setScenes={setScenes} />
        </section>
      )}
    </div>
  );
}
