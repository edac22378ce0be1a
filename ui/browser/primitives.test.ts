// The theme and the primitives in Chromium, on the test-only gallery page
// (browser/gallery), served under the production policy.
import { afterAll, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { closeBrowser, openPage, screenshot } from "./harness";

afterAll(closeBrowser);

const activeLabel = (page: Page) =>
  page.evaluate(() => {
    const active = document.activeElement as HTMLElement | null;
    return active?.getAttribute("aria-label") ?? active?.textContent?.trim() ?? null;
  });

const insideDialog = (page: Page) =>
  page.evaluate(() => document.querySelector('[role="dialog"]')?.contains(document.activeElement) ?? false);

describe("gallery screenshots at 400 by 770", () => {
  for (const colorScheme of ["light", "dark"] as const) {
    test(`every primitive in the ${colorScheme} theme, without a policy violation`, async () => {
      for (const scene of ["controls", "form", "select", "dialog", "alert", "sheet"]) {
        const { page, problems, close } = await openPage({ entry: "gallery", path: `/?scene=${scene}`, colorScheme });
        await page.waitForSelector(".page");
        if (scene === "select") await page.click('[aria-label="Bottom select"]');
        if (scene === "dialog") {
          await page.waitForFunction(() => document.activeElement?.closest('[role="dialog"]') != null);
          await page.click('[aria-label="Language"]');
        }
        // Past every opening animation.
        await page.waitForTimeout(400);
        await screenshot(page, `primitives-${scene}-${colorScheme}`);
        expect(await problems()).toEqual([]);
        await close();
      }
    });
  }
});

describe("theme tokens", () => {
  const light = { background: "rgb(252, 254, 253)", primary: "#1b7a63", surface: "#fff" };
  const dark = { background: "rgb(16, 20, 20)", primary: "#4cd9b0", surface: "#1b2120" };

  test.each([
    ["light", null, light, "light dark"],
    ["dark", null, dark, "light dark"],
    ["dark", "light", light, "light"],
    ["light", "dark", dark, "dark"],
    ["light", "light", light, "light"],
    ["dark", "dark", dark, "dark"],
  ] as const)("system %s with data-theme %s", async (colorScheme, theme, expected, scheme) => {
    const { page, close } = await openPage({
      entry: "gallery",
      path: theme === null ? "/" : `/?theme=${theme}`,
      colorScheme,
    });
    const seen = await page.evaluate(() => {
      const root = getComputedStyle(document.documentElement);
      return {
        background: getComputedStyle(document.body).backgroundColor,
        primary: root.getPropertyValue("--primary").trim(),
        surface: root.getPropertyValue("--surface").trim(),
        scheme: root.colorScheme,
        statusError: root.getPropertyValue("--status-error").trim(),
      };
    });
    expect(seen).toEqual({ ...expected, scheme, statusError: "#e0503c" });
    await close();
  });

  test("going back to the system theme follows a dark system at once", async () => {
    const { page, close } = await openPage({ entry: "gallery", path: "/?theme=light", colorScheme: "dark" });
    const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    expect(await background()).toBe("rgb(252, 254, 253)");
    await page.evaluate(() => document.documentElement.removeAttribute("data-theme"));
    expect(await background()).toBe("rgb(16, 20, 20)");
    await close();
  });
});

test.each([
  [560, "0", 92],
  [665, "0.5", 114],
  [770, "1", 136],
  [900, "1", 136],
])("a window %d px high has the fit factor %s and a %d px dial", async (height, factor, dial) => {
  const { page, close } = await openPage({ entry: "gallery", viewport: { width: 400, height } });
  const seen = await page.evaluate(() => ({
    factor: getComputedStyle(document.documentElement).getPropertyValue("--fit-t").trim(),
    dial: document.querySelector<HTMLElement>('[data-testid="fit-probe"]')!.getBoundingClientRect().width,
  }));
  expect(seen).toEqual({ factor, dial });
  await close();
});

describe("dialog focus trap", () => {
  test("Tab from a select's portalled list moves on inside the dialog and never leaves it", async () => {
    const { page, close } = await openPage({ entry: "gallery", path: "/?scene=dialog" });
    await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Close");
    await page.click('[aria-label="Language"]');
    expect(await page.evaluate(() => document.activeElement?.getAttribute("role"))).toBe("listbox");

    await page.keyboard.press("Tab");
    expect(await page.locator('[role="listbox"]').count()).toBe(0);
    expect(await activeLabel(page)).toBe("Close to tray");
    await page.keyboard.press("Tab");
    expect(await activeLabel(page)).toBe("Last control");
    await page.keyboard.press("Tab");
    expect(await activeLabel(page)).toBe("Close");
    await page.keyboard.press("Shift+Tab");
    expect(await activeLabel(page)).toBe("Last control");
    for (let press = 0; press < 7; press += 1) {
      await page.keyboard.press(press % 3 === 0 ? "Shift+Tab" : "Tab");
      expect(await insideDialog(page)).toBe(true);
    }
    await close();
  });

  test("Escape closes an open list first, then the dialog", async () => {
    const { page, close } = await openPage({ entry: "gallery", path: "/?scene=dialog" });
    await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Close");
    await page.click('[aria-label="Language"]');
    await page.keyboard.press("Escape");
    expect(await page.locator('[role="listbox"]').count()).toBe(0);
    expect(await activeLabel(page)).toBe("Language");
    expect(await page.getAttribute(".ui-overlay", "data-state")).toBe("open");
    await page.keyboard.press("Escape");
    expect(await page.getAttribute(".ui-overlay", "data-state")).toBe("closed");
    await page.waitForSelector(".ui-overlay", { state: "detached" });
    await close();
  });
});

describe("select list", () => {
  test("near the bottom edge it opens upward, above the trigger", async () => {
    const { page, close } = await openPage({ entry: "gallery", path: "/?scene=select" });
    await page.click('[aria-label="Bottom select"]');
    // Measured once its opening scale has played.
    await page
      .locator('[role="listbox"]')
      .evaluate((menu) => Promise.all(menu.getAnimations().map((animation) => animation.finished)));
    const seen = await page.evaluate(() => {
      const menu = document.querySelector<HTMLElement>('[role="listbox"]')!;
      const trigger = document.querySelector<HTMLElement>('[aria-label="Bottom select"]')!.getBoundingClientRect();
      const list = menu.getBoundingClientRect();
      return {
        placement: menu.dataset.placement,
        gap: Math.round(trigger.top - list.bottom),
        left: list.left === trigger.left,
        width: list.width === trigger.width,
      };
    });
    expect(seen).toEqual({ placement: "top", gap: 6, left: true, width: true });
    await close();
  });

  test("scrolling the list keeps it open; scrolling the box around it closes it", async () => {
    const { page, close } = await openPage({ entry: "gallery", path: "/?scene=select" });
    await page.click('[aria-label="Node"]');
    const menu = page.locator('[role="listbox"]');
    expect(await menu.getAttribute("data-placement")).toBe("bottom");
    // Keys move the active option out of view: the list scrolls, and stays.
    await page.keyboard.press("End");
    expect(await menu.evaluate((element) => element.scrollTop > 0)).toBe(true);
    await page.keyboard.press("Home");
    const box = (await menu.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, 300);
    await page.waitForFunction(() => document.querySelector('[role="listbox"]')!.scrollTop > 0);
    expect(await menu.count()).toBe(1);

    await page.evaluate(() => {
      document.querySelector<HTMLElement>('[data-testid="scroller"]')!.scrollTop = 40;
    });
    await page.waitForFunction(() => document.querySelector('[role="listbox"]') === null);
    await close();
  });
});

describe("closing animations", () => {
  test.each([
    ["no-preference", "dialog", "0.2s"],
    ["reduce", "dialog", "0.2s"],
    ["no-preference", "sheet", "0.24s"],
    ["reduce", "sheet", "0.24s"],
  ] as const)(
    "with motion %s a closing %s animates for %s and is then removed",
    async (reducedMotion, scene, duration) => {
      const { page, close } = await openPage({ entry: "gallery", path: `/?scene=${scene}`, reducedMotion });
      await page.waitForFunction(() => document.activeElement?.closest('[role="dialog"]') != null);
      await page.keyboard.press("Escape");
      const seen = await page.evaluate(() => ({
        state: document.querySelector<HTMLElement>(".ui-overlay")!.dataset.state,
        panel: getComputedStyle(document.querySelector('[role="dialog"]')!).animationDuration,
      }));
      expect(seen).toEqual({ state: "closed", panel: duration });
      await page.waitForSelector(".ui-overlay", { state: "detached" });
      await close();
    },
  );

  test("reduced motion cuts ordinary transitions and keeps the switch's", async () => {
    const { page, close } = await openPage({ entry: "gallery", reducedMotion: "reduce" });
    const seen = await page.evaluate(() => ({
      button: getComputedStyle(document.querySelector(".ui-button")!).transitionDuration.split(", ")[0],
      thumb: getComputedStyle(document.querySelector(".ui-switch-thumb")!).transitionDuration.split(", ")[0],
    }));
    expect(seen).toEqual({ button: "0.001s", thumb: "0.14s" });
    await close();
  });
});
