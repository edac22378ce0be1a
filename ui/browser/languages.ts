// The page's five languages with their messages, for the browser tests that
// draw the page in each.
import englishMessages from "../src/i18n/locales/en-US";
import spanishMessages from "../src/i18n/locales/es-ES";
import portugueseMessages from "../src/i18n/locales/pt-BR";
import russianMessages from "../src/i18n/locales/ru-RU";
import chineseMessages from "../src/i18n/locales/zh-CN";

export const languages = [
  { code: "en", tag: "en-US", messages: englishMessages },
  { code: "zh", tag: "zh-CN", messages: chineseMessages },
  { code: "ru", tag: "ru-RU", messages: russianMessages },
  { code: "es", tag: "es-ES", messages: spanishMessages },
  { code: "pt", tag: "pt-BR", messages: portugueseMessages },
] as const;
export type Language = (typeof languages)[number];
