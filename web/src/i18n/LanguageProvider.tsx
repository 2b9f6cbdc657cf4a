import { createContext, type ReactNode, useCallback, useContext, useEffect, useMemo, useState } from "react";
import { documentLanguage, type Language, pageLanguage, saveLanguage } from "../bridge/language";
import { uiDictionary, type UiTexts } from "./dictionary";

interface LanguageState {
  language: Language;
  setLanguage: (language: Language) => void;
}

const LanguageContext = createContext<LanguageState | null>(null);

// Holds the signed-in frame's current language. It starts with `pageLanguage`, reads it once more
// right after mounting (the cookie may have changed meanwhile) and sets the document's language;
// its setter, used by the frame's language switch, also keeps the choice with `saveLanguage`.
export function LanguageProvider({ children }: { children: ReactNode }) {
  const [language, setCurrent] = useState<Language>(pageLanguage);

  useEffect(() => {
    const timer = setTimeout(() => setCurrent(pageLanguage()), 0);
    return () => clearTimeout(timer);
  }, []);

  useEffect(() => {
    document.documentElement.lang = documentLanguage(language);
  }, [language]);

  const setLanguage = useCallback((next: Language) => {
    setCurrent(next);
    saveLanguage(next);
  }, []);

  const state = useMemo(() => ({ language, setLanguage }), [language, setLanguage]);
  return <LanguageContext.Provider value={state}>{children}</LanguageContext.Provider>;
}

// The current language; outside a provider (the sign-in page) `pageLanguage` at every render.
export function useLanguage(): LanguageState {
  const state = useContext(LanguageContext);
  return state ?? { language: pageLanguage(), setLanguage: saveLanguage };
}

export function useTexts(): UiTexts {
  return uiDictionary[useLanguage().language];
}
