import { act, fireEvent, render, screen } from "@testing-library/react";
import { StrictMode } from "react";
import { describe, expect, it, vi } from "vitest";
import {
  accountRecord,
  disconnected,
  flush,
  nativeWithKey,
  onFakeTimers,
  ScriptedShell,
  settingsRecord,
} from "./screens/testShell";
import { loadWithShell } from "./test/fakeShell";

// Each test loads the page's modules afresh; on a busy machine that alone can take seconds.
vi.setConfig({ testTimeout: 30_000 });

type Modules = {
  app: typeof import("./App");
  store: typeof import("./store/appStore");
  i18n: typeof import("./i18n");
};

async function startApp(shell: ScriptedShell | undefined, strict = false): Promise<Modules> {
  const modules = await loadWithShell(shell, async () => ({
    app: await import("./App"),
    store: await import("./store/appStore"),
    i18n: await import("./i18n"),
  }));
  const { App } = modules.app;
  const { I18nProvider } = modules.i18n;
  const tree = (
    <I18nProvider>
      <App />
    </I18nProvider>
  );
  render(strict ? <StrictMode>{tree}</StrictMode> : tree);
  await flush();
  return modules;
}

// The error boundary around a component that throws while it renders.
async function renderCrashPage(shell: ScriptedShell | undefined): Promise<void> {
  const { app, i18n } = await loadWithShell(shell, async () => ({
    app: await import("./App"),
    i18n: await import("./i18n"),
  }));
  const Broken = (): never => {
    throw new Error("boom");
  };
  render(
    <i18n.I18nProvider>
      <app.ErrorBoundary>
        <Broken />
      </app.ErrorBoundary>
    </i18n.I18nProvider>,
  );
}

// The start-up error page or the crash page.
const alertText = () => document.querySelector('main[role="alert"]')?.textContent ?? null;

onFakeTimers();

describe("start-up sequence", () => {
  const noKey = (shell: ScriptedShell) =>
    nativeWithKey(shell).reply("key:get", { key: null }).reply("account:getInfo", null);
  const keyWithoutCache = (shell: ScriptedShell) =>
    nativeWithKey(shell).reply("account:getInfo", null).reply("node:refresh", accountRecord);

  it.each([
    {
      name: "no key: onboarding, without refresh or installation",
      script: noKey,
      route: "onboarding",
      channels: ["key:get", "settings:get", "account:getInfo", "selection:get", "vpn:getStatus"],
      alert: null,
    },
    {
      name: "a key with a cached account: installation, then home",
      script: (shell: ScriptedShell) => nativeWithKey(shell),
      route: "home",
      channels: ["key:get", "settings:get", "account:getInfo", "selection:get", "vpn:getStatus", "runtime:ensure"],
      alert: null,
    },
    {
      name: "a key without a cached account: refresh before installation",
      script: keyWithoutCache,
      route: "home",
      channels: [
        "key:get",
        "settings:get",
        "account:getInfo",
        "selection:get",
        "vpn:getStatus",
        "node:refresh",
        "runtime:ensure",
      ],
      alert: null,
    },
    {
      name: "a failed refresh shows its text",
      script: (shell: ScriptedShell) => keyWithoutCache(shell).fail("node:refresh", "KEY_INVALID"),
      route: "loading",
      channels: ["key:get", "settings:get", "account:getInfo", "selection:get", "vpn:getStatus", "node:refresh"],
      alert: "Key is invalid or expired",
    },
    {
      name: "a refresh answering no account shows the general text",
      script: (shell: ScriptedShell) => keyWithoutCache(shell).reply("node:refresh", null),
      route: "loading",
      channels: ["key:get", "settings:get", "account:getInfo", "selection:get", "vpn:getStatus", "node:refresh"],
      alert: "Something went wrong",
    },
    {
      name: "a failed installation shows its text",
      script: (shell: ScriptedShell) => nativeWithKey(shell).fail("runtime:ensure", "MIHOMO_RUNTIME_DOWNLOAD_FAILED"),
      route: "loading",
      channels: ["key:get", "settings:get", "account:getInfo", "selection:get", "vpn:getStatus", "runtime:ensure"],
      alert: "Network error. Try again.",
    },
    {
      name: "a failed key read wins over everything else",
      script: (shell: ScriptedShell) => nativeWithKey(shell).fail("key:get", "KEY_INVALID").fail("selection:get", "X"),
      route: "loading",
      channels: ["key:get", "settings:get", "account:getInfo", "selection:get", "vpn:getStatus"],
      alert: "Key is invalid or expired",
    },
    {
      name: "a failed selection read alone shows the general text",
      script: (shell: ScriptedShell) => nativeWithKey(shell).fail("selection:get", "DATA_STORE_READ_FAILED"),
      route: "loading",
      channels: ["key:get", "settings:get", "account:getInfo", "selection:get", "vpn:getStatus"],
      alert: "Something went wrong",
    },
    {
      name: "a failed subscription stops before the installation",
      script: (shell: ScriptedShell) => nativeWithKey(shell).failSubscription("node:onListUpdated"),
      route: "loading",
      channels: ["key:get", "settings:get", "account:getInfo", "selection:get", "vpn:getStatus"],
      alert: "Something went wrong",
      warned: true,
    },
  ])("$name", async ({ script, route, channels, alert, warned = false }) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const shell = script(new ScriptedShell());
    const { store } = await startApp(shell);
    expect(shell.channels).toEqual(channels);
    expect(store.appStore.get().route).toBe(route);
    expect(alertText()).toBe(alert);
    if (route === "home") expect(store.appStore.get().accountKey).toBe("KEY-1");
    const warnings = warn.mock.calls.filter(([text]) => text === "Backend event subscription failed");
    expect(warnings).toHaveLength(warned ? 1 : 0);
  });

  it("applies what loaded even when start-up fails, and Reload runs it again from the start", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const shell = nativeWithKey(new ScriptedShell()).fail("runtime:ensure", "SUDO_PROMPT_BOOTSTRAP_FAILED");
    const { store } = await startApp(shell);
    expect(alertText()).toBe("System permission setup failed. Try again.");
    expect(store.appStore.get()).toMatchObject({ selectedNodeId: "2", remainingBytes: 29, route: "loading" });
    expect(shell.listenerCount()).toBe(5);

    shell.reply("runtime:ensure", { state: "ready" });
    fireEvent.click(screen.getByRole("button", { name: "Reload" }));
    await flush();
    expect(shell.count("key:get")).toBe(2);
    expect(shell.count("runtime:ensure")).toBe(2);
    // The first run's five subscriptions went; the second run's five stay.
    expect(shell.unlistened).toHaveLength(5);
    expect(shell.listenerCount()).toBe(5);
    expect(store.appStore.get().route).toBe("home");
    expect(alertText()).toBeNull();
  });

  it("shows the home screen only after the installation answered", async () => {
    const shell = nativeWithKey(new ScriptedShell()).hold("runtime:ensure");
    const { store } = await startApp(shell);
    expect(store.appStore.get().route).toBe("loading");
    expect(document.querySelector("main.startup-page")?.getAttribute("aria-busy")).toBe("true");
    await act(async () => shell.heldCalls("runtime:ensure")[0]?.resolve({ state: "ready" }));
    await flush();
    expect(store.appStore.get().route).toBe("home");
  });

  it("applies events that arrive during the loads", async () => {
    const shell = nativeWithKey(new ScriptedShell()).hold("vpn:getStatus");
    const { store } = await startApp(shell);
    act(() => shell.emit("selection:onChange", { mode: "global", nodeId: "2" }));
    expect(store.appStore.get().mode).toBe("global");
    act(() => shell.emit("settings:onChange", { ...settingsRecord, proxyMode: "smart", locale: "zh" }));
    expect(store.appStore.get()).toMatchObject({ mode: "smart", locale: "zh-CN" });
    expect(document.documentElement.lang).toBe("zh-CN");
    await act(async () => shell.heldCalls("vpn:getStatus")[0]?.resolve(disconnected));
    await flush();
    // The loaded selection is applied after the event.
    expect(store.appStore.get().mode).toBe("split");
  });

  it("under StrictMode subscribes once and sends each request once", async () => {
    const shell = nativeWithKey(new ScriptedShell());
    await startApp(shell, true);
    expect(shell.channels).toEqual([
      "key:get",
      "settings:get",
      "account:getInfo",
      "selection:get",
      "vpn:getStatus",
      "runtime:ensure",
    ]);
    expect(shell.listenerCount()).toBe(5);
    expect(shell.unlistened).toEqual([]);
  });

  it("outside the shell sends nothing and keeps the route", async () => {
    const { store } = await startApp(undefined);
    const route = store.appStore.get().route;
    await flush();
    expect(store.appStore.get().route).toBe(route);
    expect(document.querySelector(".app-window-shell")).not.toBeNull();
  });
});

describe("runtime overlay", () => {
  const overlay = () => document.querySelector(".runtime-blocking-dialog");

  it.each([
    [{ state: "checking", progress: null, detail: null }, "Preparing Vesk", "Checking the VPN core", null],
    [{ state: "updating", progress: 0, detail: null }, "Updating Vesk", "Downloading the latest VPN core", null],
    [{ state: "downloading", progress: 42, detail: null }, "Preparing Vesk", "Downloading the VPN core", "42%"],
    [{ state: "downloading", progress: null, detail: null }, "Preparing Vesk", "Downloading the VPN core", null],
    [{ state: "verifying", progress: null, detail: null }, "Preparing Vesk", "Verifying the VPN core", null],
    [{ state: "installing", progress: null, detail: null }, "Preparing Vesk", "Installing the VPN core", null],
  ])("%o shows %s / %s", async (progress, title, message, percent) => {
    const shell = nativeWithKey(new ScriptedShell()).hold("runtime:ensure");
    await startApp(shell);
    act(() => shell.emit("runtime:onProgress", progress));
    expect(overlay()?.querySelector("h2")?.textContent).toBe(title);
    expect(overlay()?.querySelector("p")?.textContent).toBe(message);
    expect(document.querySelector(".runtime-progress-label")?.textContent ?? null).toBe(percent);
    if (percent !== null) {
      expect(document.querySelector<HTMLElement>(".runtime-progress-bar")?.style.width).toBe(percent);
      expect(document.querySelector(".runtime-progress")?.getAttribute("aria-label")).toBe(percent);
    }
    expect(document.activeElement).toBe(overlay());
  });

  it.each(["ready", "skipped", "error", "idle"])("hides at %s", async (state) => {
    const shell = nativeWithKey(new ScriptedShell()).hold("runtime:ensure");
    await startApp(shell);
    act(() => shell.emit("runtime:onProgress", { state: "checking", progress: null, detail: null }));
    expect(overlay()).not.toBeNull();
    act(() => shell.emit("runtime:onProgress", { state, progress: 100, detail: null }));
    expect(overlay()).toBeNull();
  });

  it("ends with the installation's answer when the last progress event never came", async () => {
    const shell = nativeWithKey(new ScriptedShell()).hold("runtime:ensure");
    const { store } = await startApp(shell);
    act(() => shell.emit("runtime:onProgress", { state: "installing", progress: null, detail: null }));
    expect(overlay()).not.toBeNull();
    await act(async () => shell.heldCalls("runtime:ensure")[0]?.resolve({ state: "ready" }));
    await flush();
    expect(overlay()).toBeNull();
    expect(store.appStore.get().route).toBe("home");
  });

  it("a failed installation hides the overlay behind the error page", async () => {
    const shell = nativeWithKey(new ScriptedShell()).hold("runtime:ensure");
    await startApp(shell);
    act(() => shell.emit("runtime:onProgress", { state: "downloading", progress: 10, detail: null }));
    await act(async () => shell.heldCalls("runtime:ensure")[0]?.reject("MIHOMO_RUNTIME_VERIFY_FAILED"));
    await flush();
    expect(overlay()).toBeNull();
    expect(alertText()).toBe("Invalid server response");
  });

  it("keeps the keyboard on itself: Escape and Tab reach nothing else", async () => {
    const shell = nativeWithKey(new ScriptedShell()).hold("runtime:ensure");
    await startApp(shell);
    act(() => shell.emit("runtime:onProgress", { state: "checking", progress: null, detail: null }));
    const seen: string[] = [];
    const listener = (event: KeyboardEvent) => seen.push(event.key);
    window.addEventListener("keydown", listener);
    document.body.focus();
    for (const key of ["Escape", "Tab", "a"]) {
      const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
      document.body.dispatchEvent(event);
      expect(event.defaultPrevented).toBe(key !== "a");
      expect(document.activeElement).toBe(overlay());
    }
    window.removeEventListener("keydown", listener);
    expect(seen).toEqual(["a"]);
  });
});

describe("input guards and the error boundary", () => {
  it("cancels selection and copying outside fields and every context menu", async () => {
    await startApp(undefined);
    const input = document.createElement("input");
    const editable = document.createElement("div");
    editable.setAttribute("contenteditable", "true");
    document.body.append(input, editable);
    const cancelled = (target: EventTarget, type: string) => {
      const event = new Event(type, { bubbles: true, cancelable: true });
      target.dispatchEvent(event);
      return event.defaultPrevented;
    };
    const text = document.createTextNode("Vesk");
    document.body.append(text);
    expect(["selectstart", "copy", "cut"].map((type) => cancelled(document.body, type))).toEqual([true, true, true]);
    expect(cancelled(text, "selectstart")).toBe(true);
    expect(["selectstart", "copy", "cut"].map((type) => cancelled(input, type))).toEqual([false, false, false]);
    expect(cancelled(editable, "copy")).toBe(false);
    expect([cancelled(input, "contextmenu"), cancelled(document.body, "contextmenu")]).toEqual([true, true]);
  });

  // The window has no system frame on Linux: both error pages carry the
  // title bar, whose controls reach the window.
  it.each([
    {
      name: "the start-up error page",
      show: async (shell: ScriptedShell) => {
        await startApp(nativeWithKey(shell).fail("runtime:ensure", "MIHOMO_RUNTIME_DOWNLOAD_FAILED"));
      },
    },
    {
      name: "the crash page",
      show: async (shell: ScriptedShell) => {
        vi.spyOn(console, "error").mockImplementation(() => {});
        await renderCrashPage(shell);
      },
    },
  ])("$name keeps the window's controls on Linux", async ({ show }) => {
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue("Mozilla/5.0 (X11; Linux x86_64)");
    const shell = new ScriptedShell();
    await show(shell);
    expect(alertText()).not.toBeNull();
    expect(document.querySelector("header.window-titlebar--linux")?.hasAttribute("data-vesk-drag-region")).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Minimize" }));
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await flush();
    expect(shell.calls.filter((call) => call.command.startsWith("plugin:window|"))).toEqual([
      { command: "plugin:window|minimize", args: { label: "main" } },
      { command: "plugin:window|close", args: { label: "main" } },
    ]);
  });

  it("shows the crash page for good after a render error", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await renderCrashPage(undefined);
    expect(alertText()).toBe("Something went wrong");
    expect(screen.getByRole("button", { name: "Reload" })).not.toBeNull();
    expect(error.mock.calls.some(([text]) => text === "Renderer error")).toBe(true);
  });
});
