// Message tables: English is part of the main script; each other language is
// its own script module, fetched the first time the language is needed and
// kept for the life of the page.

import englishMessages, { type MessageKey, type MessageTable } from "./locales/en-US";
import type { PageLocale } from "./locale";

export { englishMessages };
export type { MessageKey, MessageTable };

// A loaded table is read by own property only, so it is kept as plain text entries.
export type LoadedTable = Readonly<Record<string, string>>;
export type MessageParams = Readonly<Record<string, unknown>> | null | undefined;

type TableModule = { default: LoadedTable };
export type TableImporters = Readonly<Record<Exclude<PageLocale, "en-US">, () => Promise<TableModule>>>;

// Each import() becomes a separate script module in the build.
const tableImporters: TableImporters = {
  "zh-CN": () => import("./locales/zh-CN"),
  "ru-RU": () => import("./locales/ru-RU"),
  "es-ES": () => import("./locales/es-ES"),
  "pt-BR": () => import("./locales/pt-BR"),
};

// A loader with its own cache: a cached table is answered (asynchronously)
// without a fetch; a failed load is not cached, so the next call tries again.
export function createMessageLoader(importers: TableImporters): (tag: PageLocale) => Promise<LoadedTable> {
  const cache = new Map<PageLocale, LoadedTable>([["en-US", englishMessages]]);
  return async (tag) => {
    const cached = cache.get(tag);
    if (cached !== undefined) return cached;
    if (tag === "en-US") return englishMessages;
    const table = (await importers[tag]()).default;
    cache.set(tag, table);
    return table;
  };
}

export const loadMessages: (tag: PageLocale) => Promise<LoadedTable> = createMessageLoader(tableImporters);

function entry(table: LoadedTable, key: string): string | undefined {
  if (!Object.hasOwn(table, key)) return undefined;
  const text = table[key];
  return typeof text === "string" ? text : undefined;
}

const placeholder = /\{([A-Za-z0-9_]+)\}/g;

// The text for `key` from `table`, else from English, else the key itself;
// with params, each placeholder that params holds as an own member is
// replaced by its value as text, in one left-to-right pass.
export function translate(table: LoadedTable, key: string, params?: MessageParams): string {
  const text = entry(table, key) ?? entry(englishMessages, key) ?? key;
  if (params == null) return text;
  return text.replace(placeholder, (whole, name: string) =>
    Object.hasOwn(params, name) ? String(params[name]) : whole,
  );
}
