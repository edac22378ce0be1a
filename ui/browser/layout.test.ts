// What the page draws in Chromium with the built page: the longest figures
// and realistic node names whole in every language at the window's full and
// smallest sizes, dialog titles at one height whatever their length, a focus
// ring for the keyboard only, error lines that look alike, the snackbar's
// single exit, and the blocked dial over a live connection.
import type { Page } from "playwright-core";
import { afterAll, describe, expect, test } from "vitest";
import { account, node, settings, startupAnswers } from "../src/test/fixtures";
import { answering, closeBrowser, openPage, screenshot, settle, type ShellScript } from "./harness";
import { type Language, languages } from "./languages";

afterAll(closeBrowser);

const mib = 2 ** 20;
const gib = 2 ** 30;

const sizes = [
  { width: 400, height: 770 },
  { width: 360, height: 560 },
] as const;

// Names and providers as services name them, each long enough to meet the
// latency badge.
const nodes = [
  node("1", "Singapore Residential 02", "sg", {
    nodeType: "trojan",
    city: "Singapore",
    sponsor: "Polder Hosting",
    sponsorUrl: "https://polder.example/",
  }),
  node("2", "Frankfurt am Main 03", "de", { nodeType: "vmess", city: "Frankfurt" }),
  node("3", "Los Angeles Premium", "us", { nodeType: "hysteria2", city: "Los Angeles", proOnly: true }),
];

function shellFor(language: Language | null, remaining: number, more: ShellScript["replies"] = {}): ShellScript {
  const user = account({ traffic: { used: 0, total: 2048 * gib, remaining }, nodes });
  const answers = startupAnswers({
    account: user,
    settings: settings({ selectedNodeId: "1", locale: language?.code ?? null }),
  });
  return {
    replies: answering(answers, {
      "vpn:toggle": { data: { state: "connected", detail: null, connectedAtMs: Date.now() - 5_000 } },
      "selection:set": { data: { mode: "smart", nodeId: "1" } },
      "vpn:getTraffic": { data: { uploadTotal: 0, downloadTotal: 0, sampledAtMs: 1 } },
      "node:testDelay": {
        data: [
          { nodeId: "1", delayMs: 1840 },
          { nodeId: "2", delayMs: 2460 },
          { nodeId: "3", delayMs: 3140 },
        ],
      },
      ...more,
    }),
  };
}

async function showHome(page: Page, language: Language): Promise<void> {
  await page.waitForFunction(
    ([tag, text]) =>
      document.documentElement.lang === tag && document.querySelector(".connection-status")?.textContent === text,
    [language.tag, language.messages.status_disconnected] as const,
  );
}

// The texts under `selector` that are cut short: running past their box or
// held to fewer lines than they need.
function cutTexts(page: Page, selector: string): Promise<string[]> {
  return page.evaluate(
    (scope) =>
      Array.from(document.querySelectorAll<HTMLElement>(scope))
        .filter(
          (element) => element.scrollWidth > element.clientWidth + 1 || element.scrollHeight > element.clientHeight + 1,
        )
        .map((element) => element.textContent ?? ""),
    selector,
  );
}

describe("the longest figures and realistic names show whole", () => {
  test.each(languages.flatMap((language) => sizes.map((size) => ({ language, size, code: language.code }))))(
    "$code at $size.width×$size.height",
    async ({ language, size }) => {
      const suffix = `${language.code}-${size.width}x${size.height}`;
      for (const remaining of [1023.9 * mib, 1020 * gib]) {
        const { page, problems, close } = await openPage({ viewport: size, shell: shellFor(language, remaining) });
        await showHome(page, language);
        const quota = await page.evaluate(() => {
          const box = (selector: string) => document.querySelector(selector)!.getBoundingClientRect();
          const figure = document.querySelector<HTMLElement>(".quota-title > span")!;
          const card = box(".quota-card");
          const badge = box(".upgrade-badge");
          return {
            figure: figure.textContent,
            whole: figure.scrollWidth <= figure.getBoundingClientRect().width + 0.5,
            clearOfBadge: box(".quota-title").right <= badge.left,
            badgeInCard: badge.right <= card.right && badge.top >= card.top && badge.bottom <= card.bottom,
          };
        });
        expect(quota).toMatchObject({ whole: true, clearOfBadge: true, badgeInCard: true });
        expect(quota.figure).toMatch(/^1\D?0(24 MB|20 GB)$/);
        expect(await cutTexts(page, ".upgrade-badge, .quota-detail > span")).toEqual([]);
        await screenshot(page, `whole-quota-${remaining < gib ? "mb" : "gb"}-${suffix}`);
        if (remaining < gib) {
          await close();
          continue;
        }

        // Connected, with the latency badges on the node card and in the sheet.
        await page.locator(".connection-dial").click();
        await page.locator(".node-summary").click();
        await page.locator(".nodes-sheet .sheet-toolbar button:enabled").click();
        await page.locator(".nodes-sheet .delay-badge").first().waitFor();
        await settle(page);
        await screenshot(page, `whole-sheet-${suffix}`);
        expect(await cutTexts(page, ".node-row :is(.summary-title, .summary-line)")).toEqual([]);
        await page.keyboard.press("Escape");
        await page.locator(".nodes-sheet").waitFor({ state: "detached" });
        await page.locator(".node-summary .delay-badge").waitFor();
        await screenshot(page, `whole-home-${suffix}`);
        expect(await cutTexts(page, ".node-summary :is(.summary-title, .summary-line)")).toEqual([]);

        await page.locator(".mode-option").nth(1).click();
        await page.locator(".node-summary .smart-avatar").waitFor();
        await screenshot(page, `whole-smart-${suffix}`);
        expect(await cutTexts(page, ".node-summary :is(.summary-title, .summary-line)")).toEqual([]);
        await page.locator(".topbar-actions button").nth(2).click();
        await page.locator(".settings-panel").waitFor();
        await settle(page);
        expect(await cutTexts(page, ".switch-row .settings-row-copy > *")).toEqual([]);
        expect(await problems()).toEqual([]);
        await close();
      }
    },
  );
});

describe("dialog titles", () => {
  // The title's distance from the dialog's top edge, and how many lines it takes.
  async function titlePlace(page: Page, opener: string, shot: string): Promise<{ above: number; lines: number }> {
    await page.click(opener);
    await page.waitForSelector('.ui-overlay-dialog[data-state="open"]');
    await settle(page);
    const place = await page.evaluate(() => {
      const dialog = document.querySelector(".ui-dialog")!.getBoundingClientRect();
      const title = document.querySelector(".ui-dialog h2")!;
      const box = title.getBoundingClientRect();
      return {
        above: Math.round((box.top - dialog.top) * 2) / 2,
        lines: Math.round(box.height / parseFloat(getComputedStyle(title).lineHeight)),
      };
    });
    await screenshot(page, shot);
    await page.keyboard.press("Escape");
    await page.waitForSelector(".ui-overlay-dialog", { state: "detached" });
    return place;
  }

  test("a title of two lines starts as high as one of one line", async () => {
    const places: Record<string, { disclosure: { above: number; lines: number }; upgrade: { above: number } }> = {};
    for (const language of languages) {
      const { page, close } = await openPage({ shell: shellFor(language, 32 * gib) });
      await showHome(page, language);
      const disclosure = await titlePlace(
        page,
        ".topbar-actions button:nth-child(2)",
        `title-disclosure-${language.code}`,
      );
      const upgrade = await titlePlace(page, ".upgrade-badge", `title-upgrade-${language.code}`);
      places[language.code] = { disclosure, upgrade: { above: upgrade.above } };
      await close();
    }
    const one = { above: places["en"]!.disclosure.above, lines: 1 };
    const two = { above: places["en"]!.disclosure.above, lines: 2 };
    expect(Object.fromEntries(Object.entries(places).map(([code, place]) => [code, place.disclosure]))).toEqual({
      en: one,
      zh: one,
      ru: two,
      es: two,
      pt: two,
    });
    // The alert dialogs keep their own single height as well.
    const alertTop = places["en"]!.upgrade.above;
    expect(Object.values(places).map((place) => place.upgrade.above)).toEqual(languages.map(() => alertTop));
  });
});

describe("keyboard focus", () => {
  const primary = { light: "rgb(27, 122, 99)", dark: "rgb(76, 217, 176)" } as const;

  // The focused element and the ring it shows.
  const focusRing = (page: Page) =>
    page.evaluate(() => {
      const element = document.activeElement as HTMLElement | null;
      if (element === null || element === document.body) return null;
      const style = getComputedStyle(element);
      return {
        element: element.getAttribute("aria-label") ?? element.className,
        ring:
          style.outlineStyle === "none" ? "none" : `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor}`,
      };
    });

  test.each(["light", "dark"] as const)(
    "%s: every stop of the home screen and its dialogs shows a ring in the primary colour; a click shows none",
    async (colorScheme) => {
      const { page, problems, close } = await openPage({ colorScheme, shell: shellFor(null, 32 * gib) });
      await showHome(page, languages[0]);
      const ring = `solid 2px ${primary[colorScheme]}`;

      const stops: Array<{ element: string; ring: string }> = [];
      for (let step = 0; step < 20; step += 1) {
        await page.keyboard.press("Tab");
        const focused = await focusRing(page);
        if (focused === null || stops.some((stop) => stop.element === focused.element)) break;
        stops.push(focused);
        if (focused.element === "Disconnected") await screenshot(page, `focus-dial-${colorScheme}`);
        if (focused.element === "summary-card node-summary") await screenshot(page, `focus-node-${colorScheme}`);
      }
      expect(stops.map((stop) => stop.element)).toEqual([
        "Minimize",
        "Close",
        "Refresh",
        "Privacy & ads",
        "Settings",
        "Disconnected",
        "mode-option",
        "summary-card node-summary",
        "ui-button ui-button-default ui-button-default upgrade-badge",
      ]);
      expect(stops.filter((stop) => stop.ring !== ring)).toEqual([]);

      // Opened from the keyboard, a dialog's controls show the ring as well.
      await page.focus(".topbar-actions button:nth-child(3)");
      await page.keyboard.press("Enter");
      await page.waitForSelector('.settings-panel[role="dialog"]');
      await settle(page);
      await page.keyboard.press("Tab");
      expect(await focusRing(page)).toEqual({ element: "Language", ring });
      await page.keyboard.press("Escape");
      await page.waitForSelector(".ui-overlay-dialog", { state: "detached" });

      // A pointer press focuses without a ring.
      await page.locator(".mode-option").first().click();
      expect(await focusRing(page)).toEqual({ element: "mode-option", ring: "none" });
      await page.getByRole("button", { name: "Refresh" }).click();
      expect(await focusRing(page)).toEqual({ element: "Refresh", ring: "none" });
      expect(await problems()).toEqual([]);
      await close();
    },
  );
});

describe("error lines", () => {
  const errorLook = (page: Page, selector: string) =>
    page.evaluate((query) => {
      const style = getComputedStyle(document.querySelector(query)!);
      return {
        color: style.color,
        fontSize: style.fontSize,
        lineHeight: style.lineHeight,
        marginTop: style.marginTop,
      };
    }, selector);

  test("the replace-key dialog's error looks like the onboarding screen's", async () => {
    const onboarding = await openPage({
      shell: { replies: answering(startupAnswers({ key: null })) },
    });
    await onboarding.page.locator("#onboarding-key").waitFor();
    await onboarding.page.getByRole("button", { name: "Continue" }).click();
    await onboarding.page.waitForFunction(() => document.getElementById("onboarding-error")?.textContent !== "");
    const expected = await errorLook(onboarding.page, "#onboarding-error");
    await onboarding.close();
    expect(expected).toEqual({ color: "rgb(224, 80, 60)", fontSize: "12px", lineHeight: "16.2px", marginTop: "4px" });

    const { page, close } = await openPage({ shell: shellFor(null, 32 * gib) });
    await showHome(page, languages[0]);
    await page.locator(".topbar-actions button").nth(2).click();
    await page.locator(".key-row button").click();
    await page.locator("#replace-key-input").press("Enter");
    await page.waitForFunction(() => document.getElementById("replace-key-error")?.textContent === "Enter a Key");
    await settle(page);
    await screenshot(page, "error-replace-key");
    expect(await errorLook(page, "#replace-key-error")).toEqual(expected);
    await close();
  });
});

describe("the snackbar", () => {
  test("stays one element while its message fades out, and leaves once", async () => {
    const { page, close } = await openPage({
      shell: shellFor(null, 32 * gib, { "node:refresh": { data: account({ nodes }) } }),
    });
    await showHome(page, languages[0]);
    // Each insertion and removal, and each change of state with the
    // animations it starts.
    await page.evaluate(() => {
      const seen: string[] = [];
      (window as unknown as { snackbarChanges: string[] }).snackbarChanges = seen;
      const animations = (element: Element) =>
        element.getAnimations().map((animation) => (animation as CSSAnimation).animationName);
      new MutationObserver((records) => {
        for (const record of records) {
          const target = record.target as Element;
          if (record.type === "attributes" && target.matches(".snackbar")) {
            seen.push(`${target.getAttribute("data-state")} ${animations(target).join(" ")}`);
          }
          for (const added of record.addedNodes)
            if (added instanceof Element && added.matches(".snackbar"))
              seen.push(`added ${added.getAttribute("data-state")} ${animations(added).join(" ")}`);
          for (const removed of record.removedNodes)
            if (removed instanceof Element && removed.matches(".snackbar")) seen.push("removed");
        }
      }).observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["data-state"] });
    });
    await page.getByRole("button", { name: "Refresh" }).click();
    await page.waitForSelector(".snackbar");
    await page.waitForSelector(".snackbar", { state: "detached", timeout: 5000 });
    expect(await page.evaluate(() => (window as unknown as { snackbarChanges: string[] }).snackbarChanges)).toEqual([
      "added open snackbar-in",
      "closed snackbar-out",
      "removed",
    ]);
    await close();
  });
});

describe("a connected account that turns disabled", () => {
  test("shows the blocked dial in the error colour with its label, and the dial still disconnects", async () => {
    const { page, shell, close } = await openPage({ shell: shellFor(null, 32 * gib) });
    await showHome(page, languages[0]);
    await page.locator(".connection-dial").click();
    await page.waitForFunction(() => document.querySelector(".connection-status")?.textContent === "Connected");
    await shell.emit("node:onListUpdated", account({ nodes, enabled: false }));
    await page.locator(".account-status-dialog").waitFor();
    await page.keyboard.press("Escape");
    await page.waitForSelector(".ui-overlay-dialog", { state: "detached" });
    await settle(page);
    const dial = await page.evaluate(() => {
      const button = document.querySelector<HTMLButtonElement>(".connection-dial")!;
      const status = document.querySelector(".connection-status")!;
      return {
        state: status.getAttribute("data-state"),
        label: status.textContent,
        fill: getComputedStyle(button).backgroundColor,
        text: getComputedStyle(status).color,
        opacity: getComputedStyle(button).opacity,
        enabled: !button.disabled,
      };
    });
    expect(dial).toEqual({
      state: "blocked",
      label: "Key disabled",
      fill: "rgb(224, 80, 60)",
      text: "rgb(224, 80, 60)",
      opacity: "1",
      enabled: true,
    });
    await screenshot(page, "blocked-while-connected");
    await shell.setReply("vpn:toggle", { data: { state: "disconnected", detail: null, connectedAtMs: null } });
    await page.locator(".connection-dial").click();
    await page.waitForFunction(() => document.querySelector<HTMLButtonElement>(".connection-dial")?.disabled === true);
    expect((await shell.ipcCalls("vpn:toggle")).length).toBe(2);
    await close();
  });
});
