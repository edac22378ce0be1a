// The traffic figures arrive every second while connected: they must render the
// stats card again, and neither the rest of the screen nor the node list.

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

it("a traffic tick renders the stats card alone", async () => {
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
  modules.store.applyAccountSnapshot({ ...accountRecord, isPro: true });
  modules.store.appStore.update({ route: "home", accountKey: "KEY-1", connectionState: "connected", connectedAt: 1 });
  render(
    <modules.i18n.I18nProvider>
      <modules.home.HomeScreen />
    </modules.i18n.I18nProvider>,
  );
  await act(() => vi.advanceTimersByTimeAsync(0));
  // The node sheet open, with its two rows.
  fireEvent.click(document.querySelector(".node-summary") as HTMLElement);
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(document.querySelectorAll(".node-row")).toHaveLength(2);

  const before = { ...renders };
  for (let tick = 0; tick < 5; tick += 1) {
    await act(() => vi.advanceTimersByTimeAsync(1000));
  }
  expect(shell.count("vpn:getTraffic")).toBe(6);
  expect(renders.stats - before.stats).toBeGreaterThanOrEqual(5);
  expect(renders.mode - before.mode).toBe(0);
  expect(renders.row - before.row).toBe(0);
  // The sixth poll read 14,000 bytes up.
  expect(document.querySelector(".stat-upload .stat-value")?.textContent).toBe("13.7 KB");
});
