import { describe, expect, it } from "vitest";
import { englishMessages } from "./messages";

// Every table module in the folder, found by name, so that none can be missed.
const modules = import.meta.glob<Record<string, unknown>>("./locales/*.ts", { import: "default", eager: true });
const tables = new Map(
  Object.entries(modules).map(([path, table]) => [path.replace("./locales/", "").replace(".ts", ""), table]),
);
const foreign = ["zh-CN", "ru-RU", "es-ES", "pt-BR"] as const;

function placeholders(text: string): string[] {
  return [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((match) => match[1]!).sort();
}

describe("the message tables", () => {
  it("are the five languages", () => {
    expect([...tables.keys()].sort()).toEqual(["en-US", "es-ES", "pt-BR", "ru-RU", "zh-CN"]);
    expect(tables.get("en-US")).toBe(englishMessages);
  });

  it("English has 108 keys of lower-case words joined by underscores", () => {
    const keys = Object.keys(englishMessages);
    expect(keys).toHaveLength(108);
    for (const key of keys) expect(key).toMatch(/^[a-z0-9]+(_[a-z0-9]+)+$/);
    expect(keys.slice(0, 3)).toEqual(["tab_nodes", "tab_settings", "onboarding_title"]);
    expect(keys.at(-1)).toBe("sponsor_dialog_cancel");
  });

  it.each(foreign)("%s has the English keys, each a non-empty text with the English placeholders", (tag) => {
    const table = tables.get(tag)!;
    expect(Object.keys(table).sort()).toEqual(Object.keys(englishMessages).sort());
    for (const [key, english] of Object.entries(englishMessages)) {
      const text = table[key];
      expect(typeof text, key).toBe("string");
      expect((text as string).trim(), key).not.toBe("");
      expect(placeholders(text as string), key).toEqual(placeholders(english));
    }
  });

  it.each(foreign)("%s keeps the product word and the word Key in Latin letters", (tag) => {
    const table = tables.get(tag)!;
    for (const [key, english] of Object.entries(englishMessages)) {
      const text = table[key] as string;
      if (english.includes("Vesk")) expect(text, key).toContain("Vesk");
      if (/\bKey\b/.test(english)) expect(text, key).toMatch(/\bKey\b/);
    }
    expect(table.onboarding_key_label).toBe("Key");
    expect(table.pro_badge).toBe("PRO");
    expect(table.nodes_delay_ms_format).toBe("{delay}ms");
  });

  it.each<[string, string, string, string, string]>([
    ["onboarding_title", "欢迎使用 Vesk", "Добро пожаловать в Vesk", "Bienvenido a Vesk", "Bem-vindo ao Vesk"],
    ["onboarding_get_key", "获取 Key", "Получить Key", "Obtener Key", "Obter Key"],
    ["mode_rule", "分流", "Раздельный", "División", "Divisão"],
    ["mode_global", "全局", "Глобальный", "Global", "Global"],
    ["quota_speed_limit", "限速 {speed} Mbps", "Лимит: {speed} Мбит/с", "Límite: {speed} Mbps", "Limite: {speed} Mbps"],
    ["home_stat_download", "下载", "Получено", "Bajada", "Download"],
    ["settings_locale_system_default", "跟随系统", "Как в системе", "Idioma del sistema", "Padrão do sistema"],
    ["settings_locale_restart_notice", "语言已切换", "Язык изменён", "Idioma cambiado", "Idioma alterado"],
  ])("%s reads as fixed in every language", (key, zh, ru, es, pt) => {
    expect(foreign.map((tag) => tables.get(tag)![key])).toEqual([zh, ru, es, pt]);
  });

  it.each<[string, string]>([
    ["onboarding_subtitle", "Enter the Key from Vesk to get nodes."],
    ["node_sponsor_format", "by {sponsor}"],
    ["sponsor_dialog_message", "Go to {sponsor}'s website?"],
    [
      "disclosure_ads_body",
      "This app has no built-in Google ad module, but may open Google-related ad pages. " +
        "See Google's privacy policy for details.",
    ],
    ["settings_start_on_boot_summary", "Open Vesk automatically after you sign in"],
    ["window_maximize_disabled", "Maximize unavailable"],
  ])("English %s is %j", (key, text) => {
    expect((englishMessages as Record<string, string>)[key]).toBe(text);
  });
});
