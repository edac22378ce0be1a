// The traffic figures arrive every second while connected: they change the
// stats card's texts and render no component, neither the card nor the rest
// of the screen nor the node list.

import { act, fireEvent, render } from "@testing-library/react";
import { expect, it, vi } from "vitest";
import { loadWithShell } from "../test/fakeShell";
import { accountRecord, onFakeTimers, ScriptedShell } from "./testShell";

// Each test loads the page's modules afresh; on a busy machine that alone can take seconds.
vi.setConfig({ testTimeout: 30_000 });

const renders = vi.hoisted(() => ({ stats: 0, mode: 0, row: 0 }));

vi.mock("./ConnectionPanel", async (importOriginal) => {
  const original = await importOriginal<typeof import("./ConnectionPanel")>();
  return {
    ...original,
    StatsCard: (props: Parameters<typeof original.StatsCard>[0]) => {
      renders.stats += 1;
      return original.StatsCard(props);
    },
    // Rendered by the screen itself: counts the screen's own renders.
    ModeSelector: (props: Parameters<typeof original.ModeSelector>[0]) => {
      renders.mode += 1;
      return original.ModeSelector(props);
    },
  };
});

vi.mock("../icons/CountryFlag", () => ({
  // Each node row draws one flag: counts the rows' renders.
  CountryFlag: ({ className, alt }: { className?: string; alt: string }) => {
    renders.row += 1;
    return <img className={className} alt={alt} />;
  },
}));

onFakeTimers();

// The five figures of the stats card, in order.
const figures = () =>
  Array.from(
    document.querySelectorAll(".stats-card :is(.stat-value, .stat-secondary)"),
    (element) => element.textContent,
  );

it("a traffic tick renders nothing: the stats card's figures are written as they arrive", async () => {
  let sampledAtMs = 1000;
  const shell = new ScriptedShell().reply("vpn:getTraffic", () => {
    sampledAtMs += 1000;
    return { uploadTotal: sampledAtMs * 2, downloadTotal: sampledAtMs * 3, sampledAtMs };
  });
  const modules = await loadWithShell(shell, async () => ({
    home: await import("./Home"),
    store: await import("../store/appStore"),
    i18n: await import("../i18n"),
  }));
  let switchLocale: (value: unknown) => void = () => {};
  function LocaleSwitch() {
    switchLocale = modules.i18n.useI18n().setLocale;
    return null;
  }
  modules.store.applyAccountSnapshot({ ...accountRecord, isPro: true });
  const connectedAt = Date.now();
  modules.store.appStore.update({ route: "home", accountKey: "KEY-1", connectionState: "connected", connectedAt });
  render(
    <modules.i18n.I18nProvider>
      <LocaleSwitch />
      <modules.home.HomeScreen />
    </modules.i18n.I18nProvider>,
  );
  await act(() => vi.advanceTimersByTimeAsync(0));
  // The node sheet open, with its two rows.
  fireEvent.click(document.querySelector(".node-summary") as HTMLElement);
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(document.querySelectorAll(".node-row")).toHaveLength(2);

  const before = { ...renders };
  const seen: (string | null)[][] = [];
  for (let tick = 0; tick < 5; tick += 1) {
    await act(() => vi.advanceTimersByTimeAsync(1000));
    seen.push(figures());
  }
  expect(shell.count("vpn:getTraffic")).toBe(6);
  expect(renders).toEqual(before);
  // Every tick wrote a later duration and larger totals.
  expect(new Set(seen.map((texts) => texts[0])).size).toBe(5);
  expect(new Set(seen.map((texts) => texts[2])).size).toBe(5);
  // The sixth poll read 14,000 bytes up and 21,000 down, 2,000 and 3,000 a second.
  expect(figures().slice(2)).toEqual(["13.7 KB", "1.95 KB/s", "20.5 KB", "2.93 KB/s"]);

  // A change of the connection renders the card again, with the figures as they stand.
  await act(async () => modules.store.appStore.update({ connectionState: "reconnecting" }));
  expect(renders.stats - before.stats).toBe(1);
  expect(document.querySelector(".stats-card")?.getAttribute("data-state")).toBe("reconnecting");
  expect(figures().slice(2)).toEqual(["13.7 KB", "1.95 KB/s", "20.5 KB", "2.93 KB/s"]);
  // After it the figures are still written, now in the language chosen.
  await act(async () => modules.store.appStore.update({ connectionState: "connected" }));
  await act(async () => switchLocale("ru-RU"));
  await act(() => vi.advanceTimersByTimeAsync(1000));
  // 18,000 bytes up and 27,000 down by now (the new connection polled at once).
  expect(figures().slice(2)).toEqual(["17,6 KB", "1,95 KB/s", "26,4 KB", "2,93 KB/s"]);
  expect(figures()[0]).toBe(`00:00:0${Math.floor((Date.now() - connectedAt) / 1000)}`);
});
