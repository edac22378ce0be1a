import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { isDesktopShell } from "../bridge/ipc";
import { ReplaceKeyDialog } from "../dialogs/ReplaceKeyDialog";
import { saveSettingsChange } from "../dialogs/settingsSave";
import { withI18n } from "../dialogs/testing";
import { UpgradeDialog } from "../dialogs/UpgradeDialog";
import { englishMessages, translate } from "../i18n";
import { appStore, createInitialState } from "../store/appStore";
import { createPreviewAppState, createPreviewState, previewPlaceholderKey } from "./previewState";
import { previewConnected, previewDisconnected, previewTrafficChange, withPreviewDelays } from "./simulations";

// No shell marker: this whole file runs as the page does in an ordinary browser.

beforeEach(() => {
  appStore.update({ ...createPreviewState(createInitialState()), route: "home", accountKey: previewPlaceholderKey });
  document.documentElement.removeAttribute("data-theme");
});

afterEach(() => {
  cleanup();
});

describe("the demonstration state", () => {
  it("is the initial state with the sample account", () => {
    const state = createPreviewState(createInitialState());
    expect(state).toEqual({
      ...createInitialState(),
      route: "onboarding",
      selectedNodeId: "us-seattle",
      nodes: state.nodes,
      remainingBytes: 35003983462.4,
      totalBytes: 53687091200,
      speedLimitMbps: 20,
      deviceLimit: 2,
      isPro: false,
    });
    expect(state).toMatchObject({
      accountEnabled: true,
      mode: "split",
      connectionState: "disconnected",
      accountKey: "",
      theme: "system",
    });
  });

  it("holds the five sample nodes in order", () => {
    expect(createPreviewState(createInitialState()).nodes).toEqual([
      {
        id: "us-seattle",
        name: "Seattle 01",
        country: "us",
        city: "Seattle",
        type: "VL",
        sponsor: "Vesk",
        proOnly: false,
        available: true,
        delayMs: 184,
      },
      {
        id: "jp-tokyo",
        name: "Tokyo Edge",
        country: "jp",
        city: "Tokyo",
        type: "HY",
        proOnly: false,
        available: true,
        delayMs: 328,
      },
      {
        id: "sg-central",
        name: "Singapore Pro",
        country: "sg",
        city: "Singapore",
        type: "VL",
        proOnly: true,
        available: true,
        delayMs: 246,
      },
      {
        id: "de-frankfurt",
        name: "Frankfurt 02",
        country: "de",
        city: "Frankfurt",
        type: "TR",
        sponsor: "CloudRoute",
        proOnly: false,
        available: true,
        delayMs: 2460,
      },
      {
        id: "gb-london",
        name: "London Pro",
        country: "gb",
        city: "London",
        type: "TU",
        proOnly: true,
        available: true,
        delayMs: 3140,
      },
    ]);
  });

  it("gives every call a fresh copy", () => {
    const first = createPreviewState(createInitialState());
    expect(createPreviewState(createInitialState()).nodes).not.toBe(first.nodes);
    expect(createPreviewState(createInitialState()).nodes[0]).not.toBe(first.nodes[0]);
  });

  it.each([
    ["no query", "", "onboarding", ""],
    ["the home screen", "?screen=home", "home", "VESK-QZTR-HLMNBCX-7315"],
    ["the home screen among other parameters", "?lang=ru&screen=home", "home", "VESK-QZTR-HLMNBCX-7315"],
    ["another screen", "?screen=settings", "onboarding", ""],
    ["a value in another case", "?screen=HOME", "onboarding", ""],
  ])("%s opens %s", (_name, search, route, accountKey) => {
    const state = createPreviewAppState(createInitialState(), search);
    expect(state.route).toBe(route);
    expect(state.accountKey).toBe(accountKey);
    expect(state.selectedNodeId).toBe("us-seattle");
  });
});

describe("actions outside the shell", () => {
  it("runs without the shell marker", () => {
    expect(isDesktopShell).toBe(false);
  });

  it("a settings change is applied and counts as saved, and the page language follows it", async () => {
    const setLocale = vi.fn();
    const notify = vi.fn();
    const t = (key: keyof typeof englishMessages) => translate(englishMessages, key);

    await expect(saveSettingsChange({ theme: "dark" }, { setLocale, notify, t })).resolves.toBe(true);
    expect(appStore.get().theme).toBe("dark");
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");

    await expect(saveSettingsChange({ locale: "pt-BR" }, { setLocale, notify, t })).resolves.toBe(true);
    expect(appStore.get().locale).toBe("pt-BR");
    expect(setLocale.mock.calls).toEqual([[null], ["pt-BR"]]);
    expect(appStore.get()).toMatchObject({ mode: "split", selectedNodeId: "us-seattle", theme: "dark" });
    expect(notify).not.toHaveBeenCalled();
  });

  it("a replaced key becomes the page's key at once; the dialog closes without a notice", async () => {
    const onSaved = vi.fn();
    const onOpenChange = vi.fn();
    render(withI18n((t) => <ReplaceKeyDialog open onOpenChange={onOpenChange} t={t} onSaved={onSaved} />));
    fireEvent.change(screen.getByLabelText("Key"), { target: { value: " DEMO-KEY-42 " } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(appStore.get().accountKey).toBe("DEMO-KEY-42");
    expect(onOpenChange.mock.calls).toEqual([[false]]);
    expect(onSaved).not.toHaveBeenCalled();
  });

  it("opening the upgrade page fails and leaves the dialog open", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const onOpenChange = vi.fn();
    render(withI18n((t) => <UpgradeDialog open onOpenChange={onOpenChange} t={t} />));
    const dialog = screen.getByRole("dialog");
    fireEvent.click(within(dialog).getByRole("button", { name: "Upgrade now" }));
    await waitFor(() => expect(warn).toHaveBeenCalledWith("Failed to open the upgrade page", expect.any(Error)));
    expect(onOpenChange).not.toHaveBeenCalled();
    expect(within(dialog).getByRole("button", { name: "Upgrade now" }).hasAttribute("disabled")).toBe(false);
  });
});

describe("the home screen's simulations", () => {
  it.each([
    // s = 1700000000: s mod 8 = 0, s mod 13 = 10
    [1_700_000_000_000, 18_432, 624_640],
    [1_700_000_000_999, 18_432, 624_640],
    // s = 1700000007: s mod 8 = 7, s mod 13 = 4
    [1_700_000_007_500, 25_600, 507_904],
  ])("traffic at %i ms", (nowMs, upload, download) => {
    expect(previewTrafficChange({ sessionUploadBytes: 1000, sessionDownloadBytes: 5000 }, nowMs)).toEqual({
      uploadSpeedBps: upload,
      downloadSpeedBps: download,
      sessionUploadBytes: 1000 + upload,
      sessionDownloadBytes: 5000 + download,
    });
  });

  it("a latency test sets the first five nodes by position and leaves the rest", () => {
    const nodes = createPreviewState(createInitialState()).nodes;
    const sixth = { ...nodes[0]!, id: "fr-paris", delayMs: 99 };
    const seventh = { ...nodes[0]!, id: "it-milan" };
    const tested = withPreviewDelays([...nodes, sixth, seventh]);
    expect(tested.map((node) => [node.id, node.delayMs])).toEqual([
      ["us-seattle", 142],
      ["jp-tokyo", 286],
      ["sg-central", 231],
      ["de-frankfurt", 2380],
      ["gb-london", 3180],
      ["fr-paris", 99],
      ["it-milan", 184],
    ]);
    expect(tested[5]).toBe(sixth);
  });

  it("connecting and disconnecting give the statuses the store expects", () => {
    expect(previewConnected(1_700_000_123_456)).toEqual({
      state: "connected",
      detail: null,
      connectedAtMs: 1_700_000_123_456,
    });
    expect(previewDisconnected).toEqual({ state: "disconnected", detail: null, connectedAtMs: null });
  });
});
