import { act, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { AccountSnapshot, NodeView, UserSettings, VpnStatusSnapshot } from "../bridge/types";
import { FakeShell, installShell, loadWithShell } from "../test/fakeShell";
import {
  accountSnapshotChange,
  createAppStateStore,
  createInitialState,
  isActiveConnection,
  selectionChange,
  settingsChange,
  useAppState,
  vpnStatusChange,
  type AppState,
  type NodeEntry,
} from "./appStore";

afterEach(() => {
  installShell(undefined);
  document.documentElement.removeAttribute("data-theme");
});

function view(id: string, fields: Partial<NodeView> = {}): NodeView {
  return {
    id,
    name: `Node ${id}`,
    nodeType: "vless",
    country: "us",
    city: "Seattle",
    sponsor: null,
    sponsorUrl: null,
    proOnly: false,
    available: true,
    ...fields,
  };
}

function account(nodes: NodeView[], fields: Partial<AccountSnapshot> = {}): AccountSnapshot {
  return {
    uuid: "c3f0",
    enabled: true,
    isPro: false,
    traffic: { used: 100, total: 1000, remaining: 900 },
    speedLimit: 0,
    deviceLimit: 3,
    nodes,
    ...fields,
  };
}

function entry(id: string, fields: Partial<NodeEntry> = {}): NodeEntry {
  return {
    id,
    name: `Node ${id}`,
    country: "us",
    city: "Seattle",
    type: "vless",
    proOnly: false,
    available: true,
    ...fields,
  };
}

const settings: UserSettings = {
  proxyMode: "smart",
  selectedNodeId: "7",
  locale: null,
  autoRefresh: "6h",
  closeToTray: false,
  startOnBoot: true,
  theme: "system",
};

describe("the store", () => {
  it("merges one level deep into a new object and keeps the old one unchanged", () => {
    const store = createAppStateStore(createInitialState());
    const first = store.get();
    expect(store.get()).toBe(first);

    store.update({ mode: "global", nodes: [entry("1")] });
    const second = store.get();
    expect(second).not.toBe(first);
    expect(first.mode).toBe("split");
    expect(first.nodes).toEqual([]);
    expect(second.mode).toBe("global");
    expect(second.nodes).toEqual([entry("1")]);
    expect(second.route).toBe("loading");

    store.update({ nodes: [entry("2")] });
    expect(store.get().nodes).toEqual([entry("2")]);
    expect(store.get()).toBe(store.get());
  });

  it("calls each listener at once on subscribe, then after every update in subscription order", () => {
    const store = createAppStateStore(createInitialState());
    const calls: string[] = [];
    const stopA = store.subscribe((state) => calls.push(`a:${state.mode}`));
    store.subscribe((state) => calls.push(`b:${state.mode}`));
    // An update that writes the value already held notifies all the same.
    store.update({ mode: "split" });
    store.update({ mode: "smart" });
    stopA();
    store.update({ mode: "global" });
    expect(calls).toEqual(["a:split", "b:split", "a:split", "b:split", "a:smart", "b:smart", "b:global"]);
  });

  it("gives a change function the latest state, also inside a listener", () => {
    const store = createAppStateStore(createInitialState());
    let bumped = false;
    store.subscribe((state) => {
      if (state.mode === "smart" && !bumped) {
        bumped = true;
        store.update((latest) => ({ deviceLimit: latest.deviceLimit + 1 }));
      }
    });
    store.update({ deviceLimit: 5 });
    store.update((state) => ({ mode: "smart", deviceLimit: state.deviceLimit * 2 }));
    store.update((state) => ({ deviceLimit: state.deviceLimit + 100 }));
    expect(store.get().deviceLimit).toBe(111);
  });

  it("keeps a removed listener quiet even when it is removed during a round", () => {
    const store = createAppStateStore(createInitialState());
    const calls: string[] = [];
    let stopB = (): void => {};
    store.subscribe(() => {
      calls.push("a");
      stopB();
    });
    stopB = store.subscribe(() => calls.push("b"));
    calls.length = 0;
    store.update({ mode: "global" });
    expect(calls).toEqual(["a"]);
  });

  it("renders a reader again after every update and never loops", () => {
    const store = createAppStateStore(createInitialState());
    let renders = 0;
    function Reader() {
      renders += 1;
      const state = useAppState(store);
      return <span>{`${state.mode}/${state.deviceLimit}`}</span>;
    }
    const { container } = render(<Reader />);
    expect(container.textContent).toBe("split/0");
    const afterMount = renders;

    act(() => store.update({ mode: "global" }));
    expect(container.textContent).toBe("global/0");
    act(() => store.update({ deviceLimit: 2 }));
    expect(container.textContent).toBe("global/2");
    expect(renders).toBe(afterMount + 2);
  });
});

describe("accountSnapshotChange", () => {
  const base = (fields: Partial<AppState> = {}): AppState => ({ ...createInitialState(), ...fields });

  it.each<[string, Partial<AppState>, AccountSnapshot, string | null]>([
    ["keeps a usable selection", { selectedNodeId: "2" }, account([view("1"), view("2")]), "2"],
    ["picks the first usable node without a selection", {}, account([view("1", { proOnly: true }), view("2")]), "2"],
    [
      "moves off a node that became pro-only",
      { selectedNodeId: "1" },
      account([view("1", { proOnly: true }), view("2"), view("3")]),
      "2",
    ],
    ["moves off a node that is gone", { selectedNodeId: "9" }, account([view("1"), view("2")]), "1"],
    [
      "leaves none when every node is pro-only",
      { selectedNodeId: "1" },
      account([view("1", { proOnly: true }), view("2", { proOnly: true })]),
      null,
    ],
    [
      "keeps a pro-only node for a pro account",
      { selectedNodeId: "1" },
      account([view("0"), view("1", { proOnly: true })], { isPro: true }),
      "1",
    ],
    [
      "does not look at availability",
      { selectedNodeId: "1" },
      account([view("0"), view("1", { available: false })]),
      "1",
    ],
    ["leaves none for an account without nodes", { selectedNodeId: "1" }, account([]), null],
  ])("%s", (_name, state, snapshot, selected) => {
    expect(accountSnapshotChange(base(state), snapshot).selectedNodeId).toBe(selected);
  });

  it.each<[string, Partial<NodeView>, Partial<NodeEntry>]>([
    ["country trimmed and lower-cased", { country: " US " }, { country: "us" }],
    ["no country", { country: null }, { country: "un" }],
    ["an empty country", { country: "" }, { country: "un" }],
    ["a blank country", { country: "  " }, { country: "un" }],
    ["city trimmed", { city: "  Tokyo " }, { city: "Tokyo" }],
    ["no city", { city: null }, { city: "" }],
    [
      "a sponsor",
      { sponsor: "CloudRoute", sponsorUrl: "https://c.example/" },
      { sponsor: "CloudRoute", sponsorUrl: "https://c.example/" },
    ],
  ])("maps a node: %s", (_name, node, expected) => {
    const [mapped] = accountSnapshotChange(base(), account([view("5", node)])).nodes ?? [];
    expect(mapped).toStrictEqual(entry("5", expected));
  });

  it("writes the account figures, counts the snapshot and drops measured latencies", () => {
    const state = base({
      accountSnapshotRevision: 4,
      nodes: [entry("1", { delayMs: 184 })],
      selectedNodeId: "1",
    });
    const change = accountSnapshotChange(
      state,
      account([view("1", { nodeType: "trojan", name: " Tokyo 01 " })], {
        enabled: false,
        isPro: true,
        traffic: { used: 7, total: 50, remaining: 43 },
        speedLimit: 20,
        deviceLimit: 2,
      }),
    );
    expect(change).toStrictEqual({
      nodes: [entry("1", { name: " Tokyo 01 ", type: "trojan" })],
      selectedNodeId: "1",
      remainingBytes: 43,
      totalBytes: 50,
      speedLimitMbps: 20,
      deviceLimit: 2,
      accountEnabled: false,
      isPro: true,
      accountSnapshotRevision: 5,
    });
    // The state it was computed from is left as it was.
    expect(state.nodes).toEqual([entry("1", { delayMs: 184 })]);
  });
});

describe("settingsChange, selectionChange, vpnStatusChange", () => {
  it.each<[UserSettings["locale"], AppState["locale"]]>([
    [null, null],
    ["zh", "zh-CN"],
    ["ru", "ru-RU"],
    ["es", "es-ES"],
    ["pt", "pt-BR"],
    ["en", "en-US"],
    ["zh-CN", "zh-CN"],
  ])("settings locale %j becomes %j", (locale, expected) => {
    expect(settingsChange({ ...settings, locale }).locale).toBe(expected);
  });

  it("takes the settings' selection without a usability test", () => {
    expect(settingsChange({ ...settings, theme: "dark" })).toStrictEqual({
      locale: null,
      mode: "smart",
      selectedNodeId: "7",
      autoRefresh: "6h",
      closeToTray: false,
      startOnBoot: true,
      theme: "dark",
    });
  });

  it.each<[string, { mode: "split" | "smart" | "global"; nodeId: string | null }, Partial<AppState>]>([
    ["a node", { mode: "global", nodeId: "3" }, { mode: "global", selectedNodeId: "3" }],
    ["no node", { mode: "split", nodeId: null }, { mode: "split", selectedNodeId: null }],
  ])("a selection with %s", (_name, selection, expected) => {
    expect(selectionChange(selection)).toStrictEqual(expected);
  });

  const figures = { sessionUploadBytes: 0, sessionDownloadBytes: 0, uploadSpeedBps: 0, downloadSpeedBps: 0 };
  it.each<[VpnStatusSnapshot, Partial<AppState>]>([
    [
      { state: "connecting", detail: null, connectedAtMs: null },
      { connectionState: "connecting", connectedAt: null },
    ],
    [
      { state: "connected", detail: null, connectedAtMs: 1765000000000 },
      { connectionState: "connected", connectedAt: 1765000000000 },
    ],
    [
      { state: "reconnecting", detail: null, connectedAtMs: 1765000000000 },
      { connectionState: "reconnecting", connectedAt: 1765000000000 },
    ],
    [
      { state: "disconnected", detail: null, connectedAtMs: null },
      { connectionState: "disconnected", connectedAt: null, ...figures },
    ],
    [
      { state: "error", detail: "Cannot reach the mihomo control API", connectedAtMs: null },
      { connectionState: "error", connectedAt: null, ...figures },
    ],
  ])("status %j", (status, expected) => {
    expect(vpnStatusChange(status)).toStrictEqual(expected);
  });

  it.each<[VpnStatusSnapshot["state"], boolean]>([
    ["connected", true],
    ["connecting", true],
    ["reconnecting", true],
    ["disconnected", false],
    ["error", false],
  ])("isActiveConnection(%s) is %s", (state, active) => {
    expect(isActiveConnection(state)).toBe(active);
  });
});

// The reducers act on the page's one store; each test loads a fresh copy.
async function loadStore(shell: FakeShell | undefined) {
  return loadWithShell(shell, () => import("./appStore"));
}

describe("the reducers on appStore", () => {
  it("fold requests and events in the order they arrive", async () => {
    const store = await loadStore(new FakeShell());
    store.appStore.update({ sessionUploadBytes: 500, uploadSpeedBps: 20 });
    store.applyVpnStatus({ state: "reconnecting", detail: null, connectedAtMs: 10 });
    expect(store.appStore.get()).toMatchObject({ connectionState: "reconnecting", sessionUploadBytes: 500 });
    store.applyVpnStatus({ state: "error", detail: "x", connectedAtMs: null });
    expect(store.appStore.get()).toMatchObject({ connectionState: "error", sessionUploadBytes: 0, uploadSpeedBps: 0 });

    store.applyAccountSnapshot(account([view("1", { proOnly: true }), view("2")]));
    store.applyAccountSnapshot(account([view("1"), view("2")]));
    expect(store.appStore.get()).toMatchObject({ selectedNodeId: "2", accountSnapshotRevision: 2 });

    store.applySelection({ mode: "global", nodeId: null });
    expect(store.appStore.get()).toMatchObject({ mode: "global", selectedNodeId: null });
  });

  it("applySettings with the stored theme touches neither the document nor the window", async () => {
    const fake = new FakeShell();
    const store = await loadStore(fake);
    store.applySettings(settings);
    store.applySettings(settings);
    expect(document.documentElement.hasAttribute("data-theme")).toBe(false);
    expect(fake.calls).toEqual([]);
  });

  it("applySettings with a new theme sets the document's attribute and the window's theme", async () => {
    const fake = new FakeShell();
    const store = await loadStore(fake);
    const root = document.documentElement;

    store.applySettings({ ...settings, theme: "dark" });
    expect(root.getAttribute("data-theme")).toBe("dark");
    store.applySettings({ ...settings, theme: "dark" });
    store.applySettings({ ...settings, theme: "light" });
    expect(root.getAttribute("data-theme")).toBe("light");
    store.applySettings({ ...settings, theme: "system" });
    expect(root.hasAttribute("data-theme")).toBe(false);
    expect(store.appStore.get().theme).toBe("system");

    expect(fake.calls).toEqual([
      { command: "plugin:window|set_theme", args: { label: "main", value: "dark" } },
      { command: "plugin:window|set_theme", args: { label: "main", value: "light" } },
      { command: "plugin:window|set_theme", args: { label: "main", value: null } },
    ]);
  });

  it("logs a refused window theme and keeps the document's attribute", async () => {
    const fake = new FakeShell();
    fake.respond = () => Promise.reject("command plugin:window|set_theme not allowed");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const store = await loadStore(fake);
    store.applyTheme("dark");
    await vi.waitFor(() =>
      expect(warn).toHaveBeenCalledWith("Failed to sync window theme", "command plugin:window|set_theme not allowed"),
    );
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
  });

  it("outside the shell the theme reaches the document only", async () => {
    const store = await loadStore(undefined);
    const warn = vi.spyOn(console, "warn");
    store.applySettings({ ...settings, theme: "light" });
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    await Promise.resolve();
    expect(warn).not.toHaveBeenCalled();
  });
});

describe("appStore's first state", () => {
  afterEach(() => window.history.replaceState(null, "", "/"));

  it("inside the shell is the empty initial state", async () => {
    const store = await loadStore(new FakeShell());
    expect(store.appStore.get()).toStrictEqual(createInitialState());
  });

  it.each<[string, string, string, number]>([
    ["/", "onboarding", "", 5],
    ["/?screen=home", "home", "VESK-QZTR-HLMNBCX-7315", 5],
    ["/?screen=settings", "onboarding", "", 5],
  ])("outside the shell at %s is the demonstration account", async (address, route, key, nodeCount) => {
    window.history.replaceState(null, "", address);
    const store = await loadStore(undefined);
    const state = store.appStore.get();
    expect([state.route, state.accountKey, state.nodes.length, state.selectedNodeId]).toEqual([
      route,
      key,
      nodeCount,
      "us-seattle",
    ]);
  });

  it("keeps one state object until the first update", async () => {
    const store = await loadStore(undefined);
    const first = store.appStore.get();
    expect(store.appStore.get()).toBe(first);
    store.appStore.update({});
    expect(store.appStore.get()).not.toBe(first);
    expect(store.appStore.get()).toStrictEqual(first);
  });
});
