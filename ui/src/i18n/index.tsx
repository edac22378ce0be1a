// The page's language: I18nProvider holds the current tag and table and hands
// `t`, `locale` and `setLocale` to every component through useI18n.

import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { detectSystemLocale, normalizeLocale, type PageLocale } from "./locale";
import {
  englishMessages,
  loadMessages,
  translate,
  type LoadedTable,
  type MessageKey,
  type MessageParams,
} from "./messages";

export {
  defaultLocale,
  detectSystemLocale,
  localeAliases,
  normalizeLocale,
  supportedLocales,
  type PageLocale,
  type SupportedLocale,
} from "./locale";
export {
  englishMessages,
  loadMessages,
  translate,
  type LoadedTable,
  type MessageKey,
  type MessageParams,
  type MessageTable,
} from "./messages";

export type Translate = (key: MessageKey, params?: MessageParams) => string;

export interface I18nContextValue {
  locale: PageLocale;
  // null follows the web view's language; any other value is normalised.
  setLocale: (value: unknown) => void;
  t: Translate;
}

const I18nContext = createContext<I18nContextValue | null>(null);

interface I18nProviderProps {
  children?: ReactNode;
  // Where the tables come from; tests pass their own.
  load?: (tag: PageLocale) => Promise<LoadedTable>;
}

export function I18nProvider({ children, load = loadMessages }: I18nProviderProps) {
  const [locale, setCurrentLocale] = useState<PageLocale>(detectSystemLocale);
  const [table, setTable] = useState<LoadedTable>(englishMessages);

  useEffect(() => {
    document.documentElement.lang = locale;
    // A newer choice retires this load: whatever it answers is not applied.
    let superseded = false;
    load(locale).then(
      (loaded) => {
        if (!superseded) setTable(loaded);
      },
      (error: unknown) => {
        console.warn(`Failed to load locale ${locale}`, error);
        if (!superseded) setTable(englishMessages);
      },
    );
    return () => {
      superseded = true;
    };
  }, [locale, load]);

  const setLocale = useCallback((value: unknown) => {
    setCurrentLocale(value === null ? detectSystemLocale() : normalizeLocale(value));
  }, []);

  const t = useCallback<Translate>((key, params) => translate(table, key, params), [table]);

  const value = useMemo<I18nContextValue>(() => ({ locale, setLocale, t }), [locale, setLocale, t]);
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18nContextValue {
  const value = useContext(I18nContext);
  if (value === null) {
    throw new Error("useI18n must be used within I18nProvider");
  }
  return value;
}
