// The page's five languages and the rule that maps any language text onto one
// of them.

export type PageLocale = "en-US" | "zh-CN" | "ru-RU" | "es-ES" | "pt-BR";

export interface SupportedLocale {
  tag: PageLocale;
  // Shown untranslated in the language menu, each in its own language.
  name: string;
  // The code under which the settings store keeps the choice.
  settingsCode: "en" | "zh" | "ru" | "es" | "pt";
}

// In the order of the language menu.
export const supportedLocales: readonly SupportedLocale[] = Object.freeze([
  { tag: "en-US", name: "English", settingsCode: "en" },
  { tag: "zh-CN", name: "中文", settingsCode: "zh" },
  { tag: "ru-RU", name: "Русский", settingsCode: "ru" },
  { tag: "es-ES", name: "Español", settingsCode: "es" },
  { tag: "pt-BR", name: "Português", settingsCode: "pt" },
] as const);

export const defaultLocale: PageLocale = "en-US";

// Lower-case language texts and their tags. A Map, so that texts such as
// "constructor" find nothing.
export const localeAliases: ReadonlyMap<string, PageLocale> = new Map<string, PageLocale>([
  ["en", "en-US"],
  ["en-us", "en-US"],
  ["zh", "zh-CN"],
  ["zh-cn", "zh-CN"],
  ["zh-hans", "zh-CN"],
  ["ru", "ru-RU"],
  ["ru-ru", "ru-RU"],
  ["es", "es-ES"],
  ["es-es", "es-ES"],
  ["pt", "pt-BR"],
  ["pt-br", "pt-BR"],
]);

// One of the five tags for `value`, or `fallback` when it names none of them:
// the whole text first ("zh-Hans"), then its language part ("zh-TW" -> "zh").
export function normalizeLocale(value: unknown, fallback: PageLocale = defaultLocale): PageLocale {
  if (typeof value !== "string") return fallback;
  const text = value.trim().replaceAll("_", "-").toLowerCase();
  if (text === "") return fallback;
  const whole = localeAliases.get(text);
  if (whole !== undefined) return whole;
  const dash = text.indexOf("-");
  return localeAliases.get(dash < 0 ? text : text.slice(0, dash)) ?? fallback;
}

// The web view's preferred language as a page tag.
export function detectSystemLocale(): PageLocale {
  if (typeof navigator === "undefined") return defaultLocale;
  return normalizeLocale(navigator.language);
}
