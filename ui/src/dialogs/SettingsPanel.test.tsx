import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { UserSettings } from "../bridge/types";
import { useI18n } from "../i18n";
import { loadMessages } from "../i18n/messages";
import { appStore, applySelection, createInitialState, useAppState } from "../store/appStore";
import { saveSettingsChange } from "./settingsSave";
import { SettingsPanel, type SettingsPanelState } from "./SettingsPanel";
import { deferred, ipcRequests, otherCommands, routeIpc, withI18n } from "./testing";

// The page looks the shell up once, when its modules load.
const { shell } = await vi.hoisted(async () => {
  const { FakeShell, installShell } = await import("../test/fakeShell");
  const fake = new FakeShell();
  installShell(fake);
  return { shell: fake };
});

const shown: SettingsPanelState = {
  locale: "zh-CN",
  theme: "system",
  autoRefresh: "12h",
  closeToTray: true,
  startOnBoot: false,
  accountKey: "VESK-QZTR-HLMNBCX-7315",
};

beforeEach(() => {
  shell.calls.length = 0;
  appStore.update(createInitialState());
  document.documentElement.removeAttribute("data-theme");
});

afterEach(() => {
  cleanup();
});

function renderPanel(overrides: Partial<{ state: SettingsPanelState; busy: boolean; answer: boolean }> = {}) {
  const onSave = vi.fn((_change: Partial<UserSettings>) => Promise.resolve(overrides.answer ?? true));
  const onReplaceKey = vi.fn();
  const onLocaleSaved = vi.fn();
  render(
    withI18n((t) => (
      <SettingsPanel
        open
        onOpenChange={() => {}}
        state={overrides.state ?? shown}
        busy={overrides.busy ?? false}
        t={t}
        onSave={onSave}
        onReplaceKey={onReplaceKey}
        onLocaleSaved={onLocaleSaved}
      />
    )),
  );
  return { onSave, onReplaceKey, onLocaleSaved };
}

function choose(selectName: string, optionName: string) {
  fireEvent.click(screen.getByRole("button", { name: selectName }));
  fireEvent.click(screen.getByRole("option", { name: optionName }));
}

describe("SettingsPanel controls", () => {
  it.each([
    ["a language", "Language", "Русский", { locale: "ru-RU" }],
    ["English", "Language", "English", { locale: "en-US" }],
    ["the system language", "Language", "System default", { locale: null }],
    ["the dark theme", "Theme", "Dark", { theme: "dark" }],
    ["the light theme", "Theme", "Light", { theme: "light" }],
    ["no automatic refresh", "Auto-refresh nodes", "Off", { autoRefresh: "off" }],
    ["a six-hour refresh", "Auto-refresh nodes", "Every 6 hours", { autoRefresh: "6h" }],
    ["a daily refresh", "Auto-refresh nodes", "Every 24 hours", { autoRefresh: "24h" }],
  ])("choosing %s sends exactly its one member", (_name, select, option, expected) => {
    const { onSave } = renderPanel();
    choose(select, option);
    expect(onSave.mock.calls).toEqual([[expected]]);
  });

  it.each([
    ["close to tray, shown on, sends off", "Close to tray", { closeToTray: false }],
    ["start at login, shown off, sends on", "Start at login", { startOnBoot: true }],
  ])("the switch %s", (_name, title, expected) => {
    const { onSave } = renderPanel();
    fireEvent.click(screen.getByRole("switch", { name: title }));
    expect(onSave.mock.calls).toEqual([[expected]]);
  });

  it("shows the values of the state it is given", () => {
    renderPanel({
      state: { ...shown, locale: null, theme: "dark", autoRefresh: "off", closeToTray: false, startOnBoot: true },
    });
    expect(screen.getByRole("button", { name: "Language" }).textContent).toBe("System default");
    expect(screen.getByRole("button", { name: "Theme" }).textContent).toBe("Dark");
    expect(screen.getByRole("button", { name: "Auto-refresh nodes" }).textContent).toBe("Off");
    expect(screen.getByRole("switch", { name: "Close to tray" }).getAttribute("aria-checked")).toBe("false");
    expect(screen.getByRole("switch", { name: "Start at login" }).getAttribute("aria-checked")).toBe("true");
  });

  it("lists the system default, then the five languages by their own names", () => {
    renderPanel();
    fireEvent.click(screen.getByRole("button", { name: "Language" }));
    expect(screen.getAllByRole("option").map((option) => option.textContent)).toEqual([
      "System default",
      "English",
      "中文",
      "Русский",
      "Español",
      "Português",
    ]);
  });

  it.each([
    ["the language already shown", "Language", "中文"],
    ["the theme already shown", "Theme", "Follow system"],
    ["the interval already shown", "Auto-refresh nodes", "Every 12 hours"],
  ])("choosing %s sends nothing", (_name, select, option) => {
    const { onSave } = renderPanel();
    choose(select, option);
    expect(onSave).not.toHaveBeenCalled();
  });

  it("tells the home screen about a saved language, and only when it was saved", async () => {
    const saved = renderPanel({ answer: true });
    choose("Language", "Español");
    await waitFor(() => expect(saved.onLocaleSaved).toHaveBeenCalledTimes(1));
    cleanup();

    const refused = renderPanel({ answer: false });
    choose("Language", "Español");
    await act(async () => {});
    expect(refused.onSave).toHaveBeenCalledTimes(1);
    expect(refused.onLocaleSaved).not.toHaveBeenCalled();

    cleanup();
    const theme = renderPanel({ answer: true });
    choose("Theme", "Dark");
    await act(async () => {});
    expect(theme.onLocaleSaved).not.toHaveBeenCalled();
  });

  it("while a save runs, disables the five controls but not Replace", () => {
    const { onSave, onReplaceKey } = renderPanel({ busy: true });
    for (const name of ["Language", "Theme", "Auto-refresh nodes"]) {
      expect(screen.getByRole("button", { name }).hasAttribute("disabled")).toBe(true);
    }
    for (const name of ["Close to tray", "Start at login"]) {
      expect(screen.getByRole("switch", { name }).hasAttribute("disabled")).toBe(true);
    }
    const replace = screen.getByRole("button", { name: "Replace" });
    expect(replace.hasAttribute("disabled")).toBe(false);
    fireEvent.click(replace);
    expect(onReplaceKey).toHaveBeenCalledTimes(1);
    expect(onSave).not.toHaveBeenCalled();
  });

  it.each([
    ["a stored key, masked", "VESK-QZTR-HLMNBCX-7315", "VESK••••••••••••7315"],
    ["no stored key", "", "No Key configured"],
  ])("the key row shows %s", (_name, accountKey, expected) => {
    renderPanel({ state: { ...shown, accountKey } });
    expect(document.querySelector(".key-row .settings-key-value")?.textContent).toBe(expected);
  });

  it("never shows the whole key", () => {
    renderPanel();
    expect(document.body.textContent).not.toContain("HLMNBCX");
  });
});

// The panel bound to the page state and the home screen's save, as the home
// screen wires them.
function LiveSettings({ notify, onLocaleSaved }: { notify: (text: string) => void; onLocaleSaved: () => void }) {
  const state = useAppState();
  const { t, setLocale } = useI18n();
  const [busy, setBusy] = useState(false);
  const onSave = async (change: Partial<UserSettings>) => {
    setBusy(true);
    try {
      return await saveSettingsChange(change, { setLocale, notify, t });
    } finally {
      setBusy(false);
    }
  };
  return (
    <SettingsPanel
      open
      onOpenChange={() => {}}
      state={state}
      busy={busy}
      t={t}
      onSave={onSave}
      onReplaceKey={() => {}}
      onLocaleSaved={onLocaleSaved}
    />
  );
}

function renderLive() {
  const notify = vi.fn();
  const onLocaleSaved = vi.fn();
  render(withI18n(() => <LiveSettings notify={notify} onLocaleSaved={onLocaleSaved} />));
  return { notify, onLocaleSaved };
}

const stored: UserSettings = {
  proxyMode: "split",
  selectedNodeId: "n1",
  locale: null,
  autoRefresh: "12h",
  closeToTray: true,
  startOnBoot: false,
  theme: "system",
};

function themeCommands() {
  return otherCommands(shell).filter((call) => call.command === "plugin:window|set_theme");
}

describe("the settings save behind the panel", () => {
  beforeEach(() => {
    appStore.update({ mode: "split", selectedNodeId: "n1", locale: null, theme: "system" });
  });

  it("shows a theme at once, sends the whole record, and keeps what the native side answers", async () => {
    const reply = deferred<UserSettings>();
    routeIpc(shell, { "settings:set": () => reply.promise });
    const { notify } = renderLive();

    choose("Theme", "Dark");
    expect(screen.getByRole("button", { name: "Theme" }).textContent).toBe("Dark");
    expect(screen.getByRole("button", { name: "Theme" }).hasAttribute("disabled")).toBe(true);
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    expect(ipcRequests(shell)).toEqual([{ channel: "settings:set", payload: { ...stored, theme: "dark" } }]);

    await act(async () => reply.resolve({ ...stored, theme: "dark", autoRefresh: "24h" }));
    expect(appStore.get().autoRefresh).toBe("24h");
    expect(screen.getByRole("button", { name: "Theme" }).hasAttribute("disabled")).toBe(false);
    // The window's own frame follows the page's theme.
    expect(themeCommands().map((call) => call.args)).toEqual([{ label: "main", value: "dark" }]);
    expect(notify).not.toHaveBeenCalled();
  });

  it.each([
    [
      "an error without a text of its own",
      { code: "AUTOSTART_ERROR", message: "autostart entry not written" },
      "Something went wrong",
    ],
    ["a known error", { code: "NODE_API_NETWORK_ERROR", message: "offline" }, "Network error. Try again."],
  ])(
    "a failed save puts the previous theme back in the store and the control, and shows %s",
    async (_name, failure, text) => {
      const reply = deferred<UserSettings>();
      routeIpc(shell, { "settings:set": () => reply.promise });
      const { notify } = renderLive();

      choose("Theme", "Dark");
      expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
      await act(async () => reply.reject(failure));

      expect(appStore.get().theme).toBe("system");
      expect(screen.getByRole("button", { name: "Theme" }).textContent).toBe("Follow system");
      expect(document.documentElement.hasAttribute("data-theme")).toBe(false);
      expect(themeCommands().map((call) => call.args)).toEqual([
        { label: "main", value: "dark" },
        { label: "main", value: null },
      ]);
      expect(notify.mock.calls).toEqual([[text]]);
    },
  );

  it("a failed switch change shows the former position again", async () => {
    routeIpc(shell, {
      "settings:set": () => {
        throw { code: "AUTOSTART_ERROR", message: "could not write the autostart entry" };
      },
    });
    renderLive();
    fireEvent.click(screen.getByRole("switch", { name: "Start at login" }));
    await waitFor(() =>
      expect(screen.getByRole("switch", { name: "Start at login" }).hasAttribute("disabled")).toBe(false),
    );
    expect(screen.getByRole("switch", { name: "Start at login" }).getAttribute("aria-checked")).toBe("false");
    expect(appStore.get().startOnBoot).toBe(false);
  });

  it("a failed save leaves a mode and node that changed meanwhile as they now are", async () => {
    const reply = deferred<UserSettings>();
    routeIpc(shell, { "settings:set": () => reply.promise });
    renderLive();

    choose("Auto-refresh nodes", "Off");
    // The tray picks another mode and node while the save runs.
    act(() => applySelection({ mode: "global", nodeId: "n7" }));
    await act(async () => reply.reject({ code: "SETTINGS_INVALID", message: "bad" }));

    expect(appStore.get()).toMatchObject({ autoRefresh: "12h", mode: "global", selectedNodeId: "n7" });
  });

  it("a saved language comes back as its two-letter code and the page follows it", async () => {
    routeIpc(shell, { "settings:set": (payload) => ({ ...(payload as UserSettings), locale: "ru" }) });
    const { onLocaleSaved } = renderLive();

    choose("Language", "Русский");
    expect(ipcRequests(shell)).toEqual([{ channel: "settings:set", payload: { ...stored, locale: "ru-RU" } }]);
    await waitFor(() => expect(onLocaleSaved).toHaveBeenCalledTimes(1));
    expect(appStore.get().locale).toBe("ru-RU");
    await waitFor(() => expect(document.documentElement.lang).toBe("ru-RU"));
    // The Russian table is its own module: once it has loaded, the page draws with it.
    await loadMessages("ru-RU");
    await waitFor(() => expect(screen.getByRole("heading", { name: "Настройки" })).toBeTruthy());
  });

  it("a failed language change returns the menu and the page to the former language", async () => {
    routeIpc(shell, {
      "settings:set": () => {
        throw { code: "SETTINGS_INVALID", message: "The selected locale is not supported" };
      },
    });
    const { notify, onLocaleSaved } = renderLive();

    choose("Language", "Español");
    await waitFor(() => expect(notify).toHaveBeenCalledWith("Something went wrong"));
    expect(appStore.get().locale).toBe(null);
    expect(screen.getByRole("button", { name: "Language" }).textContent).toBe("System default");
    expect(document.documentElement.lang).toBe("en-US");
    expect(onLocaleSaved).not.toHaveBeenCalled();
  });
});
