// The home screen's dialogs in Chromium, with a scripted fake shell: every
// dialog in both themes and in English and Russian (the longest texts) for
// screenshots, the account pages handed to the shell's URL opener, and
// Escape closing one layer at a time.
import type { Page } from "playwright-core";
import { afterAll, describe, expect, test } from "vitest";
import { account, node, settings, startupAnswers } from "../src/test/fixtures";
import { answering, closeBrowser, openPage, screenshot, settle, type ShellScript } from "./harness";

afterAll(closeBrowser);

const gib = 2 ** 30;

type Account = ReturnType<typeof account>;

function user(extra: Partial<Account> = {}): Account {
  return account({
    nodes: [
      node("11", "Seattle 01", "us"),
      node("12", "Frankfurt 02", "de", { sponsor: "CloudRoute", sponsorUrl: "https://cloudroute.example/" }),
      node("13", "London Pro", "gb", { proOnly: true }),
    ],
    ...extra,
  });
}

function shellFor(locale: string | null, accountRecord: Account, more: ShellScript["replies"] = {}): ShellScript {
  const answers = startupAnswers({
    key: "VESK-QZTR-HLMNBCX-7315",
    account: accountRecord,
    settings: settings({ selectedNodeId: "11", locale }),
  });
  return { replies: answering(answers, more) };
}

const settingsButton = ".topbar-actions button:nth-child(3)";
const disclosureButton = ".topbar-actions button:nth-child(2)";

// Opens each dialog in turn and writes its screenshot.
async function shootDialogs(page: Page, suffix: string): Promise<void> {
  await page.click(settingsButton);
  await page.waitForSelector(".settings-panel");
  await settle(page);
  await screenshot(page, `dialog-settings-${suffix}`);

  await page.click(".key-row button");
  await page.waitForSelector(".replace-key-dialog");
  await page.fill("#replace-key-input", "NOT-A-VALID-KEY");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => (document.getElementById("replace-key-error")?.textContent ?? "") !== "");
  await settle(page);
  await screenshot(page, `dialog-replace-key-${suffix}`);
  await page.keyboard.press("Escape");
  await page.waitForSelector(".ui-overlay-dialog", { state: "detached" });

  await page.click(disclosureButton);
  await page.waitForSelector(".disclosure-panel");
  await settle(page);
  await screenshot(page, `dialog-disclosure-${suffix}`);
  await page.keyboard.press("Escape");
  await page.waitForSelector(".ui-overlay-dialog", { state: "detached" });

  await page.click(".upgrade-badge");
  await page.waitForSelector(".pro-dialog");
  await settle(page);
  await screenshot(page, `dialog-upgrade-${suffix}`);
  await page.keyboard.press("Escape");
  await page.waitForSelector(".ui-overlay-dialog", { state: "detached" });
}

// The dialog panel lies inside the window and nothing in it is cut off or
// runs past its box.
async function overflowIn(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const found: string[] = [];
    const panel = document.querySelector(".ui-dialog");
    if (panel === null) return ["no dialog"];
    const box = panel.getBoundingClientRect();
    if (box.left < 0 || box.top < 0 || box.right > window.innerWidth || box.bottom > window.innerHeight)
      found.push("panel outside the window");
    for (const element of Array.from(
      panel.querySelectorAll<HTMLElement>("button, h2, p, li, strong, .ui-select-value"),
    )) {
      const ellipsis = getComputedStyle(element).textOverflow === "ellipsis";
      if (!ellipsis && element.scrollWidth > element.clientWidth + 1)
        found.push(`${element.tagName}: ${element.textContent}`);
    }
    return found;
  });
}

describe("every dialog, light and dark, English and Russian", () => {
  for (const locale of ["en", "ru"] as const) {
    for (const colorScheme of ["light", "dark"] as const) {
      test(`${locale}, ${colorScheme}`, async () => {
        const suffix = `${locale}-${colorScheme}`;
        const { page, problems, close } = await openPage({
          colorScheme,
          shell: shellFor(locale, user(), {
            "key:replace": { error: { code: "KEY_INVALID", message: "The account key was rejected" } },
          }),
        });
        await page.waitForSelector(".home-page");
        await page.waitForFunction(
          (lang) => document.documentElement.lang === lang,
          locale === "en" ? "en-US" : "ru-RU",
        );
        if (locale === "ru")
          await page.waitForFunction(() => document.querySelector(".connection-status")?.textContent === "Отключено");
        await shootDialogs(page, suffix);
        expect(await problems()).toEqual([]);
        await close();

        for (const [status, record] of [
          ["disabled", user({ enabled: false })],
          ["exhausted", user({ traffic: { used: 50 * gib, total: 50 * gib, remaining: 0 } })],
        ] as const) {
          const opened = await openPage({ colorScheme, shell: shellFor(locale, record) });
          await opened.page.waitForSelector(".account-status-dialog");
          await settle(opened.page);
          await screenshot(opened.page, `dialog-account-${status}-${suffix}`);
          expect(await overflowIn(opened.page)).toEqual([]);
          expect(await opened.problems()).toEqual([]);
          await opened.close();
        }
      });
    }
  }

  test("no dialog text overflows its box in Russian at the smallest window", async () => {
    const { page, close } = await openPage({ viewport: { width: 360, height: 560 }, shell: shellFor("ru", user()) });
    await page.waitForSelector(".home-page");
    await page.waitForFunction(() => document.querySelector(".connection-status")?.textContent === "Отключено");
    const seen: Record<string, string[]> = {};
    for (const [name, open] of [
      ["settings", settingsButton],
      ["disclosure", disclosureButton],
      ["upgrade", ".upgrade-badge"],
    ] as const) {
      await page.click(open);
      await page.waitForSelector('.ui-overlay-dialog[data-state="open"]');
      await settle(page);
      await screenshot(page, `dialog-${name}-ru-360x560`);
      seen[name] = await overflowIn(page);
      await page.keyboard.press("Escape");
      await page.waitForSelector(".ui-overlay-dialog", { state: "detached" });
    }
    expect(seen).toEqual({ settings: [], disclosure: [], upgrade: [] });
    await close();
  });
});

describe("the account pages", () => {
  test.each([
    ["disabled", user({ enabled: false }), "account:getActivateUrl", "https://account.example/activate"],
    [
      "exhausted",
      user({ traffic: { used: 9, total: 9, remaining: 0 } }),
      "account:getResetUrl",
      "https://account.example/reset",
    ],
  ] as const)(
    "%s: Go hands the answered page to the shell's URL opener and closes",
    async (_status, record, channel, url) => {
      const { page, shell, problems, close } = await openPage({
        shell: shellFor(null, record, { [channel]: { data: { url } } }),
      });
      await page.waitForSelector(".account-status-dialog");
      await page.click(".account-status-action");
      await page.waitForSelector(".ui-overlay-dialog", { state: "detached" });
      expect(await shell.ipcCalls(channel)).toEqual([{ channel, payload: null }]);
      const opens = (await shell.calls()).filter((call) => call.command === "plugin:opener|open_url");
      expect(opens.map((call) => call.args)).toEqual([{ url }]);
      expect(await problems()).toEqual([]);
      await close();
    },
  );

  test("a page that is not https is never handed over, and the dialog stays", async () => {
    const { page, shell, close } = await openPage({
      shell: shellFor(null, user(), { "account:getBuyProUrl": { data: { url: "http://account.example/pro" } } }),
    });
    await page.waitForSelector(".home-page");
    await page.click(".upgrade-badge");
    await page.waitForSelector(".pro-dialog");
    await page.click(".pro-action");
    await page.waitForFunction(async () => !(document.querySelector(".pro-action") as HTMLButtonElement).disabled);
    expect((await shell.ipcCalls("account:getBuyProUrl")).length).toBe(1);
    expect((await shell.calls()).filter((call) => call.command === "plugin:opener|open_url")).toEqual([]);
    expect(await page.getAttribute(".ui-overlay-dialog", "data-state")).toBe("open");
    await close();
  });
});

describe("a failed settings save", () => {
  test("puts the switch back and says why, in a notice drawn above the dialog", async () => {
    const { page, shell, problems, close } = await openPage({
      shell: shellFor(null, user(), {
        "settings:set": { error: { code: "AUTOSTART_ERROR", message: "Failed to write the autostart entry" } },
      }),
    });
    await page.waitForSelector(".home-page");
    await page.click(settingsButton);
    await page.waitForSelector(".settings-panel");
    const startAtLogin = page.getByRole("switch", { name: "Start at login" });
    expect(await startAtLogin.getAttribute("aria-checked")).toBe("false");
    await startAtLogin.click();

    await page.waitForSelector('.snackbar[data-state="open"]');
    expect(await page.textContent(".snackbar")).toBe("Something went wrong");
    expect(await startAtLogin.getAttribute("aria-checked")).toBe("false");
    expect(await startAtLogin.isDisabled()).toBe(false);
    const payloads = (await shell.ipcCalls("settings:set")).map((call) => call.payload);
    expect(payloads).toEqual([
      {
        proxyMode: "split",
        selectedNodeId: "11",
        locale: null,
        autoRefresh: "12h",
        closeToTray: true,
        startOnBoot: true,
        theme: "system",
      },
    ]);
    // The notice is not hidden behind the open dialog's backdrop.
    const onTop = await page.evaluate(() => {
      const box = document.querySelector(".snackbar")!.getBoundingClientRect();
      return (
        document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)?.closest(".snackbar") !== null
      );
    });
    expect(onTop).toBe(true);
    await screenshot(page, "dialog-settings-save-failed");
    expect(await problems()).toEqual([]);
    await close();
  });
});

describe("Escape", () => {
  test("on the provider dialog over the node sheet it closes both, and the focus goes back to the node card", async () => {
    const { page, problems, close } = await openPage({ shell: shellFor(null, user()) });
    await page.waitForSelector(".home-page");
    await page.click(".node-summary");
    await page.waitForSelector('.ui-overlay-sheet[data-state="open"]');
    await page.click(".node-row:has-text('Frankfurt 02') .node-sponsor-link");
    await page.waitForSelector('.ui-overlay-dialog[data-state="open"]');

    await page.keyboard.press("Escape");
    expect(await page.getAttribute(".ui-overlay-sheet", "data-state")).toBe("closed");
    await page.waitForSelector(".ui-overlay-dialog", { state: "detached" });
    await page.waitForSelector(".ui-overlay-sheet", { state: "detached" });
    expect(await page.evaluate(() => document.activeElement?.classList.contains("node-summary"))).toBe(true);
    expect(await problems()).toEqual([]);
    await close();
  });

  test("Escape while a settings save runs closes the dialog, and the saved answer still arrives", async () => {
    const { page, shell, close } = await openPage({
      shell: shellFor(null, user(), {
        "settings:set": {
          hold: true,
          data: {
            proxyMode: "split",
            selectedNodeId: "11",
            locale: null,
            autoRefresh: "24h",
            closeToTray: true,
            startOnBoot: false,
            theme: "dark",
          },
        },
      }),
    });
    await page.waitForSelector(".home-page");
    await page.click(settingsButton);
    await page.waitForSelector(".settings-panel");
    // Brought into view first: a scroll while the select is open would close it.
    const trigger = page.getByRole("button", { name: "Theme", exact: true });
    await trigger.scrollIntoViewIfNeeded();
    await settle(page);
    await page.evaluate(
      () => new Promise<void>((done) => requestAnimationFrame(() => requestAnimationFrame(() => done()))),
    );
    await trigger.click();
    await page.getByRole("option", { name: "Dark", exact: true }).click();
    await page.waitForFunction(() => document.documentElement.getAttribute("data-theme") === "dark");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".ui-overlay-dialog", { state: "detached" });
    expect(await shell.release("settings:set")).toBe(1);

    await page.click(settingsButton);
    await page.waitForFunction(
      () => document.querySelector('[aria-label="Auto-refresh nodes"]')?.textContent === "Every 24 hours",
    );
    const themes = (await shell.calls()).filter((call) => call.command === "plugin:window|set_theme");
    expect(themes.map((call) => call.args)).toEqual([{ label: "main", value: "dark" }]);
    await close();
  });
});
