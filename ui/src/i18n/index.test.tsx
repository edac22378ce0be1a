import { act, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { I18nProvider, useI18n, type I18nContextValue, type LoadedTable, type PageLocale } from ".";
import { englishMessages } from "./messages";

afterEach(() => {
  vi.restoreAllMocks();
  document.documentElement.removeAttribute("lang");
});

// A table loader whose answers the test releases one by one.
function gatedLoader() {
  const pending = new Map<PageLocale, Array<{ resolve: (t: LoadedTable) => void; reject: (e: unknown) => void }>>();
  const requested: PageLocale[] = [];
  const load = (tag: PageLocale): Promise<LoadedTable> => {
    requested.push(tag);
    if (tag === "en-US") return Promise.resolve(englishMessages);
    return new Promise((resolve, reject) => {
      pending.set(tag, [...(pending.get(tag) ?? []), { resolve, reject }]);
    });
  };
  const take = (tag: PageLocale) => {
    const waiting = pending.get(tag) ?? [];
    const first = waiting.shift();
    if (first === undefined) throw new Error(`no load of ${tag} is waiting`);
    return first;
  };
  return {
    load,
    requested,
    resolve: async (tag: PageLocale, table: LoadedTable) => {
      await act(async () => take(tag).resolve(table));
    },
    reject: async (tag: PageLocale, error: unknown) => {
      await act(async () => take(tag).reject(error));
    },
  };
}

const spanish = { tab_nodes: "Nodos" };
const russian = { tab_nodes: "Серверы" };
const chinese = { tab_nodes: "节点" };

function mount(load: (tag: PageLocale) => Promise<LoadedTable>) {
  const seen: { current: I18nContextValue | null } = { current: null };
  function Probe() {
    const context = useI18n();
    seen.current = context;
    return <span>{`${context.locale}:${context.t("tab_nodes")}`}</span>;
  }
  const view = render(
    <I18nProvider load={load}>
      <Probe />
    </I18nProvider>,
  );
  const choose = (value: unknown) => act(() => seen.current!.setLocale(value));
  return { text: () => view.container.textContent, context: () => seen.current!, choose };
}

describe("I18nProvider", () => {
  it("applies only the latest choice when a slower table arrives after it", async () => {
    const loader = gatedLoader();
    const page = mount(loader.load);
    await act(async () => {});
    expect(page.text()).toBe("en-US:Nodes");

    page.choose("es-ES");
    page.choose("ru-RU");
    await loader.resolve("ru-RU", russian);
    expect(page.text()).toBe("ru-RU:Серверы");
    await loader.resolve("es-ES", spanish);
    expect(page.text()).toBe("ru-RU:Серверы");
    expect(document.documentElement.lang).toBe("ru-RU");
    expect(loader.requested).toEqual(["en-US", "es-ES", "ru-RU"]);
  });

  it("ignores an overtaken load that fails", async () => {
    const loader = gatedLoader();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const page = mount(loader.load);
    page.choose("es-ES");
    page.choose("pt-BR");
    await loader.resolve("pt-BR", { tab_nodes: "Servidores" });
    await loader.reject("es-ES", new Error("offline"));
    expect(page.text()).toBe("pt-BR:Servidores");
    expect(warn).toHaveBeenCalledWith("Failed to load locale es-ES", new Error("offline"));
  });

  it("keeps the previous texts while a table loads", async () => {
    const loader = gatedLoader();
    const page = mount(loader.load);
    page.choose("zh");
    await loader.resolve("zh-CN", chinese);
    page.choose("es");
    expect(page.text()).toBe("es-ES:节点");
    await loader.resolve("es-ES", spanish);
    expect(page.text()).toBe("es-ES:Nodos");
  });

  it("on a failed load shows English and keeps the chosen language", async () => {
    const loader = gatedLoader();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const page = mount(loader.load);
    page.choose("zh-CN");
    await loader.resolve("zh-CN", chinese);
    page.choose("ru-RU");
    const failure = new Error("module failed");
    await loader.reject("ru-RU", failure);
    expect(page.text()).toBe("ru-RU:Nodes");
    expect(document.documentElement.lang).toBe("ru-RU");
    expect(warn).toHaveBeenCalledWith("Failed to load locale ru-RU", failure);
  });

  it("starts in the web view's language with English texts until its table arrives", async () => {
    vi.spyOn(navigator, "language", "get").mockReturnValue("zh-TW");
    const loader = gatedLoader();
    const page = mount(loader.load);
    expect(page.text()).toBe("zh-CN:Nodes");
    expect(document.documentElement.lang).toBe("zh-CN");
    await loader.resolve("zh-CN", chinese);
    expect(page.text()).toBe("zh-CN:节点");
  });

  it.each<[unknown, string]>([
    [null, "zh-CN"],
    ["es", "es-ES"],
    ["pt_BR", "pt-BR"],
    ["fr", "en-US"],
    [undefined, "en-US"],
  ])("setLocale(%j) makes %s current", async (value, expected) => {
    vi.spyOn(navigator, "language", "get").mockReturnValue("zh-CN");
    const page = mount(gatedLoader().load);
    page.choose("ru-RU");
    page.choose(value);
    expect(page.context().locale).toBe(expected);
  });

  it("changes t only when the table changes", async () => {
    const loader = gatedLoader();
    const page = mount(loader.load);
    await act(async () => {});
    const { t, setLocale } = page.context();
    page.choose("es-ES");
    expect(page.context().t).toBe(t);
    await loader.resolve("es-ES", spanish);
    expect(page.context().t).not.toBe(t);
    expect(page.context().setLocale).toBe(setLocale);
    expect(page.context().t("nodes_delay_ms_format", { delay: 184 })).toBe("184ms");
  });

  it("loads the real tables as separate modules", async () => {
    const { loadMessages } = await import("./messages");
    // The module itself, loaded before the provider asks for it.
    expect((await loadMessages("ru-RU")).tab_nodes).toBe("Серверы");
    const page = mount(loadMessages);
    page.choose("ru-RU");
    await vi.waitFor(() => expect(page.text()).toBe("ru-RU:Серверы"));
  });
});

describe("useI18n", () => {
  it("throws outside I18nProvider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    function Lonely() {
      useI18n();
      return null;
    }
    expect(() => render(<Lonely />)).toThrow("useI18n must be used within I18nProvider");
  });
});
