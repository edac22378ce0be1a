import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { AppState } from "../store/appStore";
import { loadWithShell } from "../test/fakeShell";
import { accountRecord, flush, onFakeTimers, ScriptedShell } from "./testShell";

// Each test loads the page's modules afresh; on a busy machine that alone can take seconds.
vi.setConfig({ testTimeout: 30_000 });

type Store = typeof import("../store/appStore");

async function showHome(shell: ScriptedShell | undefined, state: Partial<AppState> = {}): Promise<Store> {
  const modules = await loadWithShell(shell, async () => ({
    home: await import("./Home"),
    store: await import("../store/appStore"),
    i18n: await import("../i18n"),
  }));
  modules.store.applyAccountSnapshot(accountRecord);
  modules.store.appStore.update({ route: "home", accountKey: "KEY-1", selectedNodeId: "2", ...state });
  render(
    <modules.i18n.I18nProvider>
      <modules.home.HomeScreen />
    </modules.i18n.I18nProvider>,
  );
  await flush();
  return modules.store;
}

async function advance(ms: number): Promise<void> {
  await act(() => vi.advanceTimersByTimeAsync(ms));
}

const dial = () => document.querySelector<HTMLButtonElement>(".connection-dial") as HTMLButtonElement;
const dialState = () => document.querySelector(".connection-dial-wrap")?.getAttribute("data-state");
const statusText = () => document.querySelector(".connection-status")?.textContent;
const snackbarText = () => document.querySelector(".snackbar[data-state='open']")?.textContent ?? null;
const refreshButton = () => screen.getByRole("button", { name: "Refresh" });

onFakeTimers();

describe("the connection dial", () => {
  const disabledAccount = { accountEnabled: false };
  const exhausted = { remainingBytes: 0, totalBytes: 100 };

  it.each([
    {
      name: "disconnected connects",
      state: { connectionState: "disconnected" },
      shown: "disconnected",
      label: "Disconnected",
      enabled: true,
      next: "connecting",
    },
    {
      name: "error connects",
      state: { connectionState: "error" },
      shown: "error",
      label: "Connection error",
      enabled: true,
      next: "connecting",
    },
    {
      name: "connected waits for the reply",
      state: { connectionState: "connected" },
      shown: "connected",
      label: "Connected",
      enabled: true,
      next: "connected",
    },
    {
      name: "reconnecting waits for the reply",
      state: { connectionState: "reconnecting" },
      shown: "reconnecting",
      label: "Reconnecting",
      enabled: true,
      next: "reconnecting",
    },
    {
      name: "connecting ignores the dial",
      state: { connectionState: "connecting" },
      shown: "connecting",
      label: "Connecting",
      enabled: false,
      next: "connecting",
    },
    {
      name: "a disabled key blocks connecting",
      state: { connectionState: "disconnected", ...disabledAccount },
      shown: "blocked",
      label: "Key disabled",
      enabled: false,
      next: "disconnected",
    },
    {
      name: "exhausted traffic blocks connecting",
      state: { connectionState: "error", ...exhausted },
      shown: "blocked",
      label: "Traffic exhausted",
      enabled: false,
      next: "error",
    },
    {
      name: "a disabled key shows blocked and still disconnects",
      state: { connectionState: "connected", ...disabledAccount },
      shown: "blocked",
      label: "Key disabled",
      enabled: true,
      next: "connected",
    },
    {
      name: "exhausted traffic shows blocked and still disconnects",
      state: { connectionState: "reconnecting", ...exhausted },
      shown: "blocked",
      label: "Traffic exhausted",
      enabled: true,
      next: "reconnecting",
    },
    {
      name: "no quota at all is not exhausted",
      state: { connectionState: "disconnected", remainingBytes: 0, totalBytes: 0 },
      shown: "disconnected",
      label: "Disconnected",
      enabled: true,
      next: "connecting",
    },
  ] as const)("$name", async ({ state, shown, label, enabled, next }) => {
    const shell = new ScriptedShell().hold("vpn:toggle");
    const store = await showHome(shell, state);
    expect([dialState(), statusText(), dial().disabled]).toEqual([shown, label, !enabled]);
    fireEvent.click(dial());
    await flush();
    expect(store.appStore.get().connectionState).toBe(next);
    expect(shell.count("vpn:toggle")).toBe(enabled ? 1 : 0);
  });

  it("ignores presses while a toggle runs, then applies its answer", async () => {
    const shell = new ScriptedShell().hold("vpn:toggle");
    const store = await showHome(shell, { connectionState: "connected" });
    fireEvent.click(dial());
    await flush();
    expect(dial().disabled).toBe(true);
    fireEvent.click(dial());
    await flush();
    expect(shell.count("vpn:toggle")).toBe(1);
    await act(async () =>
      shell.heldCalls("vpn:toggle")[0]?.resolve({ state: "disconnected", detail: null, connectedAtMs: null }),
    );
    await flush();
    expect(store.appStore.get().connectionState).toBe("disconnected");
    expect(dial().disabled).toBe(false);
  });

  it.each([
    ["the status read is applied", { state: "disconnected", detail: null, connectedAtMs: null }, "disconnected"],
    ["a failed status read leaves an error", null, "error"],
  ])("a failed toggle says why; %s", async (_name, status, final) => {
    const shell = new ScriptedShell().fail("vpn:toggle", "NO_AVAILABLE_NODES");
    if (status === null) shell.fail("vpn:getStatus", "PRIVILEGED_COMMAND_FAILED");
    else shell.reply("vpn:getStatus", status);
    const store = await showHome(shell, { connectionState: "disconnected", sessionUploadBytes: 5 });
    fireEvent.click(dial());
    await flush();
    expect(snackbarText()).toBe("Node data is not ready. Try again later.");
    expect(shell.channels).toEqual(["vpn:toggle", "vpn:getStatus"]);
    expect(store.appStore.get().connectionState).toBe(final);
  });
});

describe("traffic polling", () => {
  const connectedAt = Date.UTC(2026, 11, 16, 10, 0, 0);

  it("polls once a second after each answer, never two at once, and works out the speeds", async () => {
    vi.setSystemTime(connectedAt + 5000);
    const shell = new ScriptedShell().hold("vpn:getTraffic");
    const store = await showHome(shell, { connectionState: "connected", connectedAt });
    expect(shell.count("vpn:getTraffic")).toBe(1);
    // The answer takes long: no second poll meanwhile.
    await advance(5000);
    expect(shell.count("vpn:getTraffic")).toBe(1);
    await act(async () =>
      shell.heldCalls("vpn:getTraffic")[0]?.resolve({ uploadTotal: 1000, downloadTotal: 2000, sampledAtMs: 10_000 }),
    );
    await flush();
    expect(store.appStore.get()).toMatchObject({
      sessionUploadBytes: 1000,
      sessionDownloadBytes: 2000,
      uploadSpeedBps: 0,
      downloadSpeedBps: 0,
    });
    await advance(999);
    expect(shell.count("vpn:getTraffic")).toBe(1);
    await advance(1);
    expect(shell.count("vpn:getTraffic")).toBe(2);
    await act(async () =>
      shell.heldCalls("vpn:getTraffic")[1]?.resolve({ uploadTotal: 3048, downloadTotal: 10_192, sampledAtMs: 12_000 }),
    );
    await flush();
    expect(store.appStore.get()).toMatchObject({ uploadSpeedBps: 1024, downloadSpeedBps: 4096 });
    expect(document.querySelector(".stat-upload .stat-secondary")?.textContent).toBe("1 KB/s");
    expect(document.querySelector(".stat-download .stat-value")?.textContent).toBe("9.95 KB");
    // The duration follows the clock at each traffic render.
    expect(document.querySelector(".stat-block .stat-value")?.textContent).toBe("00:00:11");
  });

  it("a failed poll zeroes the speeds, keeps the totals, and polling goes on", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const shell = new ScriptedShell().hold("vpn:getTraffic");
    const store = await showHome(shell, { connectionState: "connected", sessionUploadBytes: 70, uploadSpeedBps: 9 });
    await act(async () => shell.heldCalls("vpn:getTraffic")[0]?.reject("MIHOMO_CONTROL_TIMEOUT"));
    await flush();
    expect(store.appStore.get()).toMatchObject({ sessionUploadBytes: 70, uploadSpeedBps: 0 });
    expect(warn.mock.calls[0]?.[0]).toBe("Traffic polling failed");
    await advance(1000);
    expect(shell.count("vpn:getTraffic")).toBe(2);
  });

  it("stops when the connection ends and drops an answer that arrives afterwards", async () => {
    const shell = new ScriptedShell().hold("vpn:getTraffic");
    const store = await showHome(shell, { connectionState: "connected" });
    act(() => store.applyVpnStatus({ state: "reconnecting", detail: null, connectedAtMs: null }));
    await act(async () =>
      shell.heldCalls("vpn:getTraffic")[0]?.resolve({ uploadTotal: 500, downloadTotal: 500, sampledAtMs: 1 }),
    );
    await advance(5000);
    expect(shell.count("vpn:getTraffic")).toBe(1);
    expect(store.appStore.get().sessionUploadBytes).toBe(0);
    // A new run starts without the old sample: its first answer shows no speed.
    shell.reply("vpn:getTraffic", { uploadTotal: 900, downloadTotal: 900, sampledAtMs: 2 });
    act(() => store.applyVpnStatus({ state: "connected", detail: null, connectedAtMs: 1 }));
    await flush();
    expect(store.appStore.get()).toMatchObject({ sessionUploadBytes: 900, uploadSpeedBps: 0 });
  });
});

describe("traffic polling while the page is hidden", () => {
  const setVisibility = (state: DocumentVisibilityState) => {
    vi.spyOn(document, "visibilityState", "get").mockReturnValue(state);
    act(() => {
      document.dispatchEvent(new Event("visibilitychange"));
    });
  };
  afterEach(() => {
    vi.restoreAllMocks();
  });

  it("stops while hidden, drops an answer from before, and starts afresh at once when shown", async () => {
    const shell = new ScriptedShell().hold("vpn:getTraffic");
    const store = await showHome(shell, { connectionState: "connected" });
    expect(shell.count("vpn:getTraffic")).toBe(1);
    await act(async () =>
      shell.heldCalls("vpn:getTraffic")[0]?.resolve({ uploadTotal: 100, downloadTotal: 100, sampledAtMs: 1000 }),
    );
    await advance(1000);
    expect(shell.count("vpn:getTraffic")).toBe(2);

    setVisibility("hidden");
    // The poll that was on its way when the window hid is dropped.
    await act(async () =>
      shell.heldCalls("vpn:getTraffic")[1]?.resolve({ uploadTotal: 700, downloadTotal: 700, sampledAtMs: 2000 }),
    );
    await advance(60_000);
    expect(shell.count("vpn:getTraffic")).toBe(2);
    expect(store.appStore.get().sessionUploadBytes).toBe(100);

    setVisibility("visible");
    await flush();
    expect(shell.count("vpn:getTraffic")).toBe(3);
    // A new run: its first answer shows totals and no speed, the next one the speed.
    await act(async () =>
      shell.heldCalls("vpn:getTraffic")[2]?.resolve({ uploadTotal: 5100, downloadTotal: 100, sampledAtMs: 62_000 }),
    );
    expect(store.appStore.get()).toMatchObject({ sessionUploadBytes: 5100, uploadSpeedBps: 0 });
    await advance(1000);
    await act(async () =>
      shell.heldCalls("vpn:getTraffic")[3]?.resolve({ uploadTotal: 7100, downloadTotal: 100, sampledAtMs: 63_000 }),
    );
    expect(store.appStore.get()).toMatchObject({ sessionUploadBytes: 7100, uploadSpeedBps: 2000 });
  });

  it("does not start while the page is hidden", async () => {
    vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    const shell = new ScriptedShell();
    const store = await showHome(shell, { connectionState: "disconnected" });
    act(() => store.applyVpnStatus({ state: "connected", detail: null, connectedAtMs: 1 }));
    await advance(5000);
    expect(shell.count("vpn:getTraffic")).toBe(0);
  });
});

describe("refresh and notices", () => {
  it("keeps the refresh icon turning for at least 750 ms and ignores presses meanwhile", async () => {
    const shell = new ScriptedShell().hold("node:refresh");
    await showHome(shell);
    fireEvent.click(refreshButton());
    await advance(100);
    await act(async () => shell.heldCalls("node:refresh")[0]?.reject("NODE_API_NETWORK_ERROR"));
    await flush();
    expect(snackbarText()).toBe("Network error. Try again.");
    expect(refreshButton().classList.contains("is-loading")).toBe(true);
    fireEvent.click(refreshButton());
    await advance(649);
    expect(refreshButton().classList.contains("is-loading")).toBe(true);
    await advance(1);
    expect(refreshButton().classList.contains("is-loading")).toBe(false);
    expect(shell.count("node:refresh")).toBe(1);
  });

  it.each([
    ["connecting", "Refresh successful; changes apply after reconnecting"],
    ["disconnected", "Refresh successful"],
  ] as const)("a refresh started while %s ends with %j", async (connectionState, notice) => {
    const shell = new ScriptedShell().reply("node:refresh", { ...accountRecord, speedLimit: 0 }).hold("vpn:toggle");
    const store = await showHome(shell, { connectionState });
    fireEvent.click(refreshButton());
    await flush();
    expect(snackbarText()).toBe(notice);
    expect(store.appStore.get().speedLimitMbps).toBe(0);
    // A slow answer ends the turning at once.
    await advance(750);
    expect(refreshButton().classList.contains("is-loading")).toBe(false);
  });

  it("a notice lasts 2.6 s from when it was first set; a different one starts its own time", async () => {
    const shell = new ScriptedShell().fail("node:refresh", "KEY_INVALID").fail("selection:set", "NODE_API_TIMEOUT");
    await showHome(shell);
    fireEvent.click(refreshButton());
    await flush();
    await advance(1000);
    fireEvent.click(refreshButton());
    await flush();
    expect(snackbarText()).toBe("Key is invalid or expired");
    await advance(1000);
    // The same text again does not extend it.
    await advance(600);
    expect(snackbarText()).toBeNull();
    expect(document.querySelector(".snackbar[data-state='closed']")?.textContent).toBe("Key is invalid or expired");
    await advance(200);
    expect(document.querySelector(".snackbar")).toBeNull();

    fireEvent.click(screen.getByRole("radio", { name: "Global" }));
    await flush();
    await advance(2000);
    fireEvent.click(screen.getByRole("radio", { name: "Smart" }));
    await flush();
    expect(snackbarText()).toBe("Network error. Try again.");
  });
});

describe("mode selector", () => {
  it("sends only another mode, and keeps the mode until the answer", async () => {
    const shell = new ScriptedShell().hold("selection:set");
    const store = await showHome(shell, { mode: "split" });
    fireEvent.click(screen.getByRole("radio", { name: "Split" }));
    fireEvent.click(screen.getByRole("radio", { name: "Global" }));
    await flush();
    expect(store.appStore.get().mode).toBe("split");
    expect((screen.getByRole("radio", { name: "Smart" }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => shell.heldCalls("selection:set")[0]?.resolve({ mode: "global", nodeId: "2" }));
    await flush();
    expect(shell.payloads).toEqual([{ channel: "selection:set", payload: { mode: "global" } }]);
    expect(store.appStore.get().mode).toBe("global");
    expect(screen.getByRole("radio", { name: "Global" }).getAttribute("aria-checked")).toBe("true");
  });

  it.each([
    ["split", "ArrowLeft", "global"],
    ["global", "ArrowDown", "split"],
    ["smart", "ArrowRight", "global"],
    ["smart", "ArrowUp", "split"],
  ] as const)("on %s, %s reports %s and moves the focus there", async (mode, key, next) => {
    const shell = new ScriptedShell().reply("selection:set", ({ mode: chosen }: { mode: string }) => ({
      mode: chosen,
      nodeId: "2",
    }));
    await showHome(shell, { mode });
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) =>
      window.setTimeout(() => callback(0), 16),
    );
    const option = document.getElementById(`mode-option-${mode}`) as HTMLElement;
    fireEvent.keyDown(option, { key });
    await advance(16);
    expect(shell.payloads).toEqual([{ channel: "selection:set", payload: { mode: next } }]);
    expect(document.activeElement?.id).toBe(`mode-option-${next}`);
  });
});

describe("node sheet", () => {
  const openSheet = async () => {
    fireEvent.click(document.querySelector(".node-summary") as HTMLElement);
    await flush();
    return document.querySelector(".nodes-sheet") as HTMLElement;
  };
  const rowNames = (sheet: HTMLElement) =>
    Array.from(sheet.querySelectorAll(".node-row .summary-title")).map((title) => title.textContent);

  it("lists usable nodes first, locks pro nodes, and a choice closes the sheet", async () => {
    const shell = new ScriptedShell().reply("selection:set", { mode: "split", nodeId: "2" });
    const store = await showHome(shell, { selectedNodeId: "2" });
    const sheet = await openSheet();
    expect(rowNames(sheet)).toEqual(["Seattle 01", "Tokyo Edge"]);
    const [seattle, tokyo] = Array.from(sheet.querySelectorAll<HTMLButtonElement>(".node-row"));
    expect([seattle?.getAttribute("aria-pressed"), seattle?.disabled, tokyo?.disabled]).toEqual(["true", false, true]);
    expect(tokyo?.querySelector(".node-lock")).not.toBeNull();
    // The selected node chosen again is sent all the same.
    fireEvent.click(seattle as HTMLElement);
    await flush();
    expect(shell.payloads).toEqual([{ channel: "selection:set", payload: { nodeId: "2" } }]);
    await advance(300);
    expect(document.querySelector(".nodes-sheet")).toBeNull();
    expect(store.appStore.get().selectedNodeId).toBe("2");
  });

  it("merges latencies into the rows and the node card; the test needs a connection", async () => {
    const shell = new ScriptedShell()
      .reply("node:testDelay", [
        { nodeId: "2", delayMs: 1999 },
        { nodeId: "1", delayMs: 3000 },
      ])
      .hold("vpn:getTraffic");
    const store = await showHome(shell, { connectionState: "disconnected", isPro: true });
    const sheet = await openSheet();
    const testButton = within(sheet).getByRole("button", { name: "Test latency" }) as HTMLButtonElement;
    expect(testButton.disabled).toBe(true);
    act(() => store.applyVpnStatus({ state: "connected", detail: null, connectedAtMs: 1 }));
    expect(testButton.disabled).toBe(false);
    fireEvent.click(testButton);
    await flush();
    const badges = Array.from(sheet.querySelectorAll(".delay-badge")).map((badge) => [
      badge.textContent,
      badge.getAttribute("data-tier"),
    ]);
    expect(badges).toEqual([
      ["3000ms", "poor"],
      ["1999ms", "good"],
    ]);
    expect(document.querySelector(".node-summary .delay-badge")?.textContent).toBe("1999ms");
    // The next account snapshot drops every latency.
    act(() => store.applyAccountSnapshot(accountRecord));
    expect(sheet.querySelectorAll(".delay-badge")).toHaveLength(0);
  });

  it("a provider link asks before opening the website and does not choose the node", async () => {
    const shell = new ScriptedShell();
    await showHome(shell);
    const sheet = await openSheet();
    const link = sheet.querySelector(".node-sponsor-link") as HTMLElement;
    expect(link.closest(".summary-line")?.textContent).toBe("VL · by Acme");
    fireEvent.click(link);
    await flush();
    expect(shell.count("selection:set")).toBe(0);
    expect(screen.getByText("Go to Acme's website?")).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Go" }));
    await flush();
    expect(shell.calls.filter((call) => call.command === "plugin:opener|open_url").map((call) => call.args)).toEqual([
      { url: "https://acme.example/" },
    ]);
  });
});

describe("a refused action", () => {
  const openSheet = async () => {
    fireEvent.click(document.querySelector(".node-summary") as HTMLElement);
    await flush();
  };
  // Latencies measured before the refused test.
  const measured = (store: Store) =>
    act(() =>
      store.appStore.update({
        nodes: store.appStore.get().nodes.map((entry) => ({ ...entry, delayMs: entry.id === "1" ? 120 : 80 })),
      }),
    );

  it.each([
    {
      action: "refresh",
      channel: "node:refresh",
      code: "NODE_API_NETWORK_ERROR",
      notice: "Network error. Try again.",
      state: {},
      prepare: () => {},
      run: async () => fireEvent.click(refreshButton()),
      kept: { remainingBytes: 29, totalBytes: 100, speedLimitMbps: 20 },
      sheetOpen: false,
    },
    {
      action: "mode change",
      channel: "selection:set",
      code: "NODE_API_TIMEOUT",
      notice: "Network error. Try again.",
      state: { mode: "split" },
      prepare: () => {},
      run: async () => fireEvent.click(screen.getByRole("radio", { name: "Global" })),
      kept: { mode: "split", selectedNodeId: "2" },
      sheetOpen: false,
    },
    {
      action: "node choice",
      channel: "selection:set",
      code: "NODE_NOT_SELECTABLE",
      notice: "Something went wrong",
      state: { isPro: true },
      prepare: () => {},
      run: async () => {
        await openSheet();
        fireEvent.click(within(document.querySelector(".nodes-sheet") as HTMLElement).getByText("Tokyo Edge"));
      },
      kept: { selectedNodeId: "2" },
      sheetOpen: true,
    },
    {
      action: "latency test",
      channel: "node:testDelay",
      code: "MIHOMO_CONTROL_TIMEOUT",
      notice: "Something went wrong",
      state: { connectionState: "connected", isPro: true },
      prepare: measured,
      run: async () => {
        await openSheet();
        fireEvent.click(screen.getByRole("button", { name: "Test latency" }));
      },
      kept: {
        nodes: [
          { id: "1", delayMs: 120 },
          { id: "2", delayMs: 80 },
        ],
      },
      sheetOpen: true,
    },
  ] as const)(
    "$action: the notice says why and nothing changes",
    async ({ channel, code, notice, state, prepare, run, kept, sheetOpen }) => {
      const shell = new ScriptedShell().fail(channel, code);
      const store = await showHome(shell, state);
      prepare(store);
      await run();
      await flush();
      await advance(300);
      expect(shell.count(channel)).toBe(1);
      expect(snackbarText()).toBe(notice);
      expect(store.appStore.get()).toMatchObject(kept);
      expect(document.querySelector(".nodes-sheet") !== null).toBe(sheetOpen);
    },
  );
});

describe("account status", () => {
  it("opens by itself for a disabled key, in place of the open sheet, and again with the next snapshot", async () => {
    const shell = new ScriptedShell();
    const store = await showHome(shell);
    fireEvent.click(document.querySelector(".node-summary") as HTMLElement);
    await flush();
    act(() => store.applyAccountSnapshot({ ...accountRecord, enabled: false }));
    await advance(300);
    expect(document.querySelector(".nodes-sheet")).toBeNull();
    const dialog = () => document.querySelector(".ui-overlay-dialog[data-state='open']");
    expect(dialog()?.querySelector("h2")?.textContent).toContain("Key disabled");
    fireEvent.keyDown(document.body, { key: "Escape" });
    await advance(300);
    expect(dialog()).toBeNull();
    act(() => store.applyAccountSnapshot({ ...accountRecord, enabled: false }));
    await flush();
    expect(dialog()).not.toBeNull();
    act(() => store.applyAccountSnapshot(accountRecord));
    await advance(300);
    expect(dialog()).toBeNull();
  });
});
