import { afterEach, describe, expect, it, vi } from "vitest";
import { detectSystemLocale, normalizeLocale, supportedLocales } from "./locale";

afterEach(() => vi.restoreAllMocks());

describe("normalizeLocale", () => {
  it.each<[unknown, string]>([
    ["en-US", "en-US"],
    ["en_GB", "en-US"],
    ["EN", "en-US"],
    ["zh", "zh-CN"],
    ["ZH", "zh-CN"],
    ["zh_TW", "zh-CN"],
    ["zh-Hant-HK", "zh-CN"],
    ["zh-Hans", "zh-CN"],
    ["  zh_cn  ", "zh-CN"],
    ["ru", "ru-RU"],
    ["ru_UA", "ru-RU"],
    ["es-MX", "es-ES"],
    ["es", "es-ES"],
    ["pt-PT", "pt-BR"],
    ["pt", "pt-BR"],
    ["fr-FR", "en-US"],
    ["de", "en-US"],
    ["-zh", "en-US"],
    ["zhx", "en-US"],
    ["", "en-US"],
    ["   ", "en-US"],
    [null, "en-US"],
    [undefined, "en-US"],
    [42, "en-US"],
    [["zh"], "en-US"],
    ["constructor", "en-US"],
    ["__proto__", "en-US"],
  ])("%j gives %s", (value, expected) => {
    expect(normalizeLocale(value)).toBe(expected);
  });

  it.each<[unknown, string]>([
    ["fr", "ru-RU"],
    ["", "ru-RU"],
    [7, "ru-RU"],
    ["es", "es-ES"],
  ])("with the fallback ru-RU, %j gives %s", (value, expected) => {
    expect(normalizeLocale(value, "ru-RU")).toBe(expected);
  });
});

describe("detectSystemLocale", () => {
  it.each([
    ["zh-TW", "zh-CN"],
    ["pt-BR", "pt-BR"],
    ["fr-CA", "en-US"],
  ])("the web view's %s gives %s", (language, expected) => {
    vi.spyOn(navigator, "language", "get").mockReturnValue(language);
    expect(detectSystemLocale()).toBe(expected);
  });
});

it("lists the languages in menu order with their own names and stored codes", () => {
  expect(supportedLocales.map((locale) => [locale.tag, locale.name, locale.settingsCode])).toEqual([
    ["en-US", "English", "en"],
    ["zh-CN", "中文", "zh"],
    ["ru-RU", "Русский", "ru"],
    ["es-ES", "Español", "es"],
    ["pt-BR", "Português", "pt"],
  ]);
});
