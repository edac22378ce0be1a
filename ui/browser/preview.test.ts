// The page in an ordinary browser, without the shell marker: the demonstration
// account and the simulated actions, under the production policy.
import type { Page } from "playwright-core";
import { afterAll, describe, expect, test } from "vitest";
import { closeBrowser, openPage, settle, type OpenOptions } from "./harness";

afterAll(closeBrowser);

function openPreview(options: Omit<OpenOptions, "shellless" | "shell"> = {}) {
  return openPage({ ...options, shellless: true });
}

// Waits until the element's text (trimmed) is `text`.
async function waitText(page: Page, selector: string, text: string): Promise<void> {
  await page.waitForFunction(([sel, want]) => document.querySelector(sel!)?.textContent?.trim() === want, [
    selector,
    text,
  ] as const);
}

const textOf = (page: Page, selector: string) =>
  page.evaluate((sel) => document.querySelector(sel)?.textContent?.trim() ?? null, selector);

async function openSettings(page: Page): Promise<void> {
  await page.getByRole("button", { name: "Settings", exact: true }).first().click();
  await page.waitForSelector(".settings-panel");
}

// Two frames: a scroll's event arrives at the next frame, and a scroll while
// a select is open closes it, so the list is brought into view first.
const nextFrames = (page: Page) =>
  page.evaluate(() => new Promise<void>((done) => requestAnimationFrame(() => requestAnimationFrame(() => done()))));

async function openSelect(page: Page, select: string): Promise<void> {
  const trigger = page.getByRole("button", { name: select, exact: true });
  await trigger.scrollIntoViewIfNeeded();
  await nextFrames(page);
  await trigger.click();
  await page.waitForSelector(".ui-select-menu");
}

async function choose(page: Page, select: string, option: string): Promise<void> {
  await openSelect(page, select);
  await page.getByRole("option", { name: option, exact: true }).click();
}

async function closeTopmost(page: Page): Promise<void> {
  await page.keyboard.press("Escape");
}

const rowOf = (page: Page, name: string) => page.locator(".node-row", { hasText: name });

describe("browser preview", () => {
  test("onboarding: a generated key, then Continue opens the home screen with that key", async () => {
    const { page, problems, close } = await openPreview();
    await page.waitForSelector(".onboarding-page");

    await page.getByRole("button", { name: "Continue" }).click();
    await waitText(page, "#onboarding-error", "Enter a Key");

    await page.getByRole("button", { name: "Get Key" }).click();
    await page.waitForFunction(() => (document.getElementById("onboarding-key") as HTMLInputElement).value !== "");
    const key = await page.inputValue("#onboarding-key");
    expect(key).toMatch(/^VESK-DEMO-\d{6}$/);

    await page.getByRole("button", { name: "Continue" }).click();
    await page.waitForSelector(".home-page");
    expect(await textOf(page, ".node-summary .summary-title")).toBe("Seattle 01");
    await openSettings(page);
    // Sixteen characters: four, eight bullets, four.
    expect(await textOf(page, ".key-row .settings-key-value")).toBe(`VESK${"•".repeat(8)}${key.slice(-4)}`);
    expect(await problems()).toEqual([]);
    await close();
  });

  test("?screen=home opens the home screen with the placeholder key and the sample account", async () => {
    const { page, problems, close } = await openPreview({ path: "/?screen=home" });
    await page.waitForSelector(".home-page");
    expect(await textOf(page, ".node-summary .summary-title")).toBe("Seattle 01");
    expect(await page.locator(".pro-badge").count()).toBe(0);
    await openSettings(page);
    expect(await textOf(page, ".key-row .settings-key-value")).toBe("VESK••••••••••••7315");
    expect(await problems()).toEqual([]);
    await close();
  });

  test("the dial connects after a moment, counts traffic, and disconnects at once", async () => {
    const { page, problems, close } = await openPreview({ path: "/?screen=home" });
    await page.waitForSelector(".home-page");
    expect(await textOf(page, ".connection-status")).toBe("Disconnected");

    await page.click(".connection-dial");
    await waitText(page, ".connection-status", "Connected");
    expect(await page.getAttribute(".connection-dial-wrap", "data-state")).toBe("connected");
    // The first simulated second of traffic.
    await page.waitForFunction(
      () => document.querySelector(".stat-download .stat-value")?.textContent?.trim() !== "0 B",
    );

    await page.click(".connection-dial");
    await waitText(page, ".connection-status", "Disconnected");
    expect(await textOf(page, ".stat-download .stat-value")).toBe("0 B");
    expect(await textOf(page, ".stat-upload .stat-value")).toBe("0 B");
    expect(await problems()).toEqual([]);
    await close();
  });

  test("the node sheet: latency badges by tier, locked pro nodes, a choice, and a latency test", async () => {
    const { page, problems, close } = await openPreview({ path: "/?screen=home" });
    await page.waitForSelector(".home-page");
    await page.click(".node-summary");
    await page.waitForSelector(".nodes-sheet");
    // The sheet slides in: a row clicked before it stops may still be below
    // the window.
    await settle(page);

    // Pro nodes show their lock in place of a latency.
    const rows: Array<[string, string | null, string | null, number]> = [
      ["Seattle 01", "184ms", "good", 0],
      ["Tokyo Edge", "328ms", "good", 0],
      ["Singapore Pro", null, null, 1],
      ["Frankfurt 02", "2460ms", "fair", 0],
      ["London Pro", null, null, 1],
    ];
    for (const [name, text, tier, locks] of rows) {
      const row = rowOf(page, name);
      const badge = row.locator(".delay-badge");
      const seen =
        (await badge.count()) === 0 ? [null, null] : [await badge.textContent(), await badge.getAttribute("data-tier")];
      expect([name, ...seen, await row.locator(".node-lock").count()]).toEqual([name, text, tier, locks]);
    }
    // Only while connected.
    expect(await page.getByRole("button", { name: "Test latency" }).isDisabled()).toBe(true);

    // A pro node is refused for this account: the sheet stays, the choice too.
    await rowOf(page, "Singapore Pro").click({ force: true });
    expect(await page.getAttribute(".ui-overlay-sheet", "data-state")).toBe("open");
    expect(await rowOf(page, "Seattle 01").getAttribute("aria-pressed")).toBe("true");

    await rowOf(page, "Tokyo Edge").click();
    await page.waitForSelector(".ui-overlay-sheet", { state: "detached" });
    expect(await textOf(page, ".node-summary .summary-title")).toBe("Tokyo Edge");

    await page.click(".connection-dial");
    await waitText(page, ".connection-status", "Connected");
    await page.click(".node-summary");
    await page.waitForSelector(".nodes-sheet");
    await settle(page);
    await page.getByRole("button", { name: "Test latency" }).click();
    await page.waitForFunction(() =>
      Array.from(document.querySelectorAll(".node-row .delay-badge")).some((badge) => badge.textContent === "142ms"),
    );
    const tested: Array<[string, string | null]> = [
      ["Seattle 01", "142ms"],
      ["Tokyo Edge", "286ms"],
      ["Singapore Pro", null],
      ["Frankfurt 02", "2380ms"],
      ["London Pro", null],
    ];
    for (const [name, text] of tested) {
      const badge = rowOf(page, name).locator(".delay-badge");
      expect([name, (await badge.count()) === 0 ? null : await badge.textContent()]).toEqual([name, text]);
    }
    expect(await problems()).toEqual([]);
    await close();
  });

  test("the mode keys: a press or an arrow key changes the mode at once", async () => {
    const { page, problems, close } = await openPreview({ path: "/?screen=home" });
    await page.waitForSelector(".home-page");
    const checked = () =>
      page.evaluate(() => document.querySelector('.mode-option[aria-checked="true"]')?.textContent?.trim() ?? null);
    expect(await checked()).toBe("Split");

    await page.getByRole("radio", { name: "Smart" }).click();
    expect(await checked()).toBe("Smart");
    expect(await textOf(page, ".node-summary .summary-title")).toBe("Smart mode");
    expect(await page.isDisabled(".node-summary")).toBe(true);

    await page.keyboard.press("ArrowRight");
    await page.waitForFunction(() => document.activeElement?.id === "mode-option-global");
    expect(await checked()).toBe("Global");
    await page.keyboard.press("ArrowRight");
    await page.waitForFunction(() => document.activeElement?.id === "mode-option-split");
    expect(await checked()).toBe("Split");
    await page.keyboard.press("ArrowLeft");
    await page.waitForFunction(() => document.activeElement?.id === "mode-option-global");
    expect(await checked()).toBe("Global");
    expect(await problems()).toEqual([]);
    await close();
  });

  test("a language and a theme chosen in the settings apply at once, and the system default returns", async () => {
    const { page, server, problems, close } = await openPreview({ path: "/?screen=home" });
    await page.waitForSelector(".home-page");
    await openSettings(page);

    await choose(page, "Language", "Русский");
    await page.waitForFunction(() => document.querySelector(".settings-panel h2")?.textContent === "Настройки");
    expect(await page.evaluate(() => document.documentElement.lang)).toBe("ru-RU");
    // The notice of a saved language, in that language.
    await page.waitForSelector('.snackbar[data-state="open"]');
    expect(await page.textContent(".snackbar")).toBe("Язык изменён");
    expect(server.count("/assets/ru-RU")).toBe(1);

    await choose(page, "Тема", "Тёмная");
    await page.waitForFunction(() => document.documentElement.getAttribute("data-theme") === "dark");
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe("rgb(16, 20, 20)");
    await choose(page, "Тема", "Светлая");
    await page.waitForFunction(() => document.documentElement.getAttribute("data-theme") === "light");
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe("rgb(252, 254, 253)");
    await choose(page, "Тема", "Как в системе");
    await page.waitForFunction(() => !document.documentElement.hasAttribute("data-theme"));

    await choose(page, "Язык", "Как в системе");
    await page.waitForFunction(() => document.querySelector(".settings-panel h2")?.textContent === "Settings");
    expect(await page.evaluate(() => document.documentElement.lang)).toBe("en-US");
    expect(await problems()).toEqual([]);
    await close();
  });

  test("Escape closes only the topmost layer: a select's menu before its dialog", async () => {
    const { page, problems, close } = await openPreview({ path: "/?screen=home" });
    await page.waitForSelector(".home-page");
    await openSettings(page);
    await openSelect(page, "Theme");

    await closeTopmost(page);
    await page.waitForSelector(".ui-select-menu", { state: "detached" });
    expect(await page.getAttribute(".ui-overlay-dialog", "data-state")).toBe("open");

    await closeTopmost(page);
    await page.waitForSelector(".ui-overlay-dialog", { state: "detached" });
    expect(await problems()).toEqual([]);
    await close();
  });

  test("Replace opens the replace-key dialog alone, which takes a key at once and closes", async () => {
    const { page, problems, close } = await openPreview({ path: "/?screen=home" });
    await page.waitForSelector(".home-page");
    await openSettings(page);
    await page.getByRole("button", { name: "Replace", exact: true }).click();
    await page.waitForSelector(".replace-key-dialog");
    await page.waitForSelector(".settings-panel", { state: "detached" });

    await page.getByRole("button", { name: "Save", exact: true }).click();
    await waitText(page, "#replace-key-error", "Enter a Key");
    await page.fill("#replace-key-input", "  DEMO-REPLACED-0042  ");
    await page.keyboard.press("Enter");
    await page.waitForSelector(".replace-key-dialog", { state: "detached" });
    // No notice outside the shell.
    expect(await page.locator(".snackbar").count()).toBe(0);

    await openSettings(page);
    expect(await textOf(page, ".key-row .settings-key-value")).toBe("DEMO••••••••••0042");
    expect(await problems()).toEqual([]);
    await close();
  });

  test("Upgrade now fails outside the shell and the dialog stays open", async () => {
    const { page, problems, close } = await openPreview({ path: "/?screen=home" });
    await page.waitForSelector(".home-page");
    const warnings: string[] = [];
    page.on("console", (message) => {
      if (message.type() === "warning") warnings.push(message.text());
    });
    await page.click(".upgrade-badge");
    await page.waitForSelector(".pro-dialog");
    await page.getByRole("button", { name: "Upgrade now" }).click();
    await page.waitForFunction(() => !(document.querySelector(".pro-action") as HTMLButtonElement).disabled);
    expect(warnings.some((text) => text.startsWith("Failed to open the upgrade page"))).toBe(true);
    expect(await page.getAttribute(".ui-overlay-dialog", "data-state")).toBe("open");
    expect(await problems()).toEqual([]);
    await close();
  });

  test("with reduced motion the dialog layers still animate and are removed after closing; the rest settles at once", async () => {
    const { page, problems, close } = await openPreview({ path: "/?screen=home", reducedMotion: "reduce" });
    await page.waitForSelector(".home-page");
    expect(
      await page.evaluate(() => getComputedStyle(document.querySelector(".connection-dial")!).transitionDuration),
    ).toMatch(/^0\.001s/);
    await page.getByRole("button", { name: "Privacy & ads" }).click();
    await page.waitForSelector(".disclosure-panel");
    expect(
      await page.evaluate(() => getComputedStyle(document.querySelector(".ui-dialog")!).animationDuration),
    ).not.toBe("0.001s");
    await closeTopmost(page);
    await page.waitForSelector(".ui-overlay-dialog", { state: "detached" });
    // The focus goes back to the button that opened it.
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Privacy & ads");
    expect(await problems()).toEqual([]);
    await close();
  });
});
