import { describe, expect, it } from "vitest";
import { createMessageLoader, englishMessages, loadMessages, translate, type TableImporters } from "./messages";

describe("translate", () => {
  const spanish = { nodes_refresh: "Actualizar", node_sponsor_format: "de {sponsor}" };

  it.each<[string, Readonly<Record<string, string>>, string, Record<string, unknown> | null | undefined, string]>([
    ["a key of the current table", spanish, "nodes_refresh", undefined, "Actualizar"],
    ["a key the current table lacks", spanish, "tab_nodes", undefined, "Nodes"],
    ["a key no table holds", spanish, "home_unknown_key", undefined, "home_unknown_key"],
    ["a placeholder filled", englishMessages, "nodes_delay_ms_format", { delay: 184 }, "184ms"],
    ["no params", englishMessages, "nodes_delay_ms_format", undefined, "{delay}ms"],
    ["null params", englishMessages, "nodes_delay_ms_format", null, "{delay}ms"],
    ["empty params", englishMessages, "nodes_delay_ms_format", {}, "{delay}ms"],
    ["a zero", englishMessages, "nodes_delay_ms_format", { delay: 0 }, "0ms"],
    ["a text value", englishMessages, "quota_speed_limit", { speed: "20" }, "Limit: 20 Mbps"],
    ["another table's text", spanish, "node_sponsor_format", { sponsor: "Vesk" }, "de Vesk"],
    [
      "an apostrophe next to a placeholder",
      englishMessages,
      "sponsor_dialog_message",
      { sponsor: "CloudRoute" },
      "Go to CloudRoute's website?",
    ],
    [
      "an inserted value is not scanned again",
      englishMessages,
      "node_sponsor_format",
      { sponsor: "{sponsor}" },
      "by {sponsor}",
    ],
    ["an unrelated param", englishMessages, "quota_device_limit", { speed: 3 }, "Limit: {devices} devices"],
  ])("%s", (_name, table, key, params, expected) => {
    expect(translate(table, key, params)).toBe(expected);
  });

  it("reads params by own member only", () => {
    const inherited = Object.create({ delay: 5 }) as Record<string, unknown>;
    expect(translate(englishMessages, "nodes_delay_ms_format", inherited)).toBe("{delay}ms");
    expect(translate({ x: "{toString}/{constructor}" }, "x", {})).toBe("{toString}/{constructor}");
    expect(translate({ x: "{a}{a}{b}" }, "x", { a: 1, b: null })).toBe("11null");
  });

  it.each(["constructor", "__proto__", "toString", "hasOwnProperty", "valueOf"])(
    "an inherited name %s gives the key back",
    (key) => {
      expect(translate({}, key)).toBe(key);
      expect(translate(englishMessages, key, { a: 1 })).toBe(key);
    },
  );
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe("createMessageLoader", () => {
  function recordingImporters() {
    const imports: string[] = [];
    let failures = 0;
    const importer = (tag: string, text: string) => () => {
      imports.push(tag);
      if (failures > 0) {
        failures -= 1;
        return Promise.reject(new Error(`cannot load ${tag}`));
      }
      return Promise.resolve({ default: { tab_nodes: text } });
    };
    const importers: TableImporters = {
      "zh-CN": importer("zh-CN", "节点"),
      "ru-RU": importer("ru-RU", "Узлы"),
      "es-ES": importer("es-ES", "Nodos"),
      "pt-BR": importer("pt-BR", "Nós"),
    };
    return { importers, imports, failNext: (count: number) => (failures = count) };
  }

  it("answers English without an import and each other table after one import", async () => {
    const { importers, imports } = recordingImporters();
    const load = createMessageLoader(importers);
    expect(await load("en-US")).toBe(englishMessages);
    const first = await load("es-ES");
    expect(first).toEqual({ tab_nodes: "Nodos" });
    expect(await load("es-ES")).toBe(first);
    await load("ru-RU");
    expect(imports).toEqual(["es-ES", "ru-RU"]);
  });

  it("answers a cached table asynchronously", async () => {
    const load = createMessageLoader(recordingImporters().importers);
    const answer = load("en-US");
    expect(answer).toBeInstanceOf(Promise);
    await expect(answer).resolves.toBe(englishMessages);
  });

  it("caches nothing after a failure, so the next load tries again", async () => {
    const { importers, imports, failNext } = recordingImporters();
    const load = createMessageLoader(importers);
    failNext(1);
    await expect(load("pt-BR")).rejects.toThrow("cannot load pt-BR");
    await expect(load("pt-BR")).resolves.toEqual({ tab_nodes: "Nós" });
    await load("pt-BR");
    expect(imports).toEqual(["pt-BR", "pt-BR"]);
  });

  it("caches a table whose load was overtaken", async () => {
    const slow = deferred<{ default: Record<string, string> }>();
    let imports = 0;
    const importers: TableImporters = {
      ...recordingImporters().importers,
      "es-ES": () => {
        imports += 1;
        return slow.promise;
      },
    };
    const load = createMessageLoader(importers);
    const pending = load("es-ES");
    await load("ru-RU");
    slow.resolve({ default: { tab_nodes: "Nodos" } });
    await pending;
    await expect(load("es-ES")).resolves.toEqual({ tab_nodes: "Nodos" });
    expect(imports).toBe(1);
  });
});

describe("the page's own tables", () => {
  it.each<[Parameters<typeof loadMessages>[0], string]>([
    ["en-US", "Settings"],
    ["zh-CN", "设置"],
  ])("%s loads with its own texts", async (tag, settingsText) => {
    expect((await loadMessages(tag)).tab_settings).toBe(settingsText);
  });
});
