// The screens in Chromium with the built page and a fake shell scripted like
// the native side: start-up behind the installation overlay, onboarding, the
// connect flow, the title bar per platform, the input guards, and screenshots
// of every screen at the window's full and smallest sizes in both themes.
import type { Page } from "playwright-core";
import { afterAll, describe, expect, test } from "vitest";
import { account, disconnected, installedCore, node, settings, startupAnswers } from "../src/test/fixtures";
import { answering, closeBrowser, openPage, screenshot, type Json, type ShellScript } from "./harness";

afterAll(closeBrowser);

const gib = 2 ** 30;

const nodes = [
  node("1", "Tokyo Edge", "jp", { nodeType: "hysteria2", city: "Tokyo" }),
  node("2", "Seattle 01", "us", { city: "Seattle", sponsor: "CloudRoute", sponsorUrl: "https://cloudroute.example/" }),
  node("3", "Singapore Pro with a long name that does not fit", "sg", {
    nodeType: "trojan",
    city: "Singapore",
    proOnly: true,
  }),
  node("4", "Frankfurt 02", "de", { nodeType: "vmess", city: "Frankfurt", available: false }),
  node("5", "London", "gb", { nodeType: "tuic", city: "London" }),
];

const user = account({ traffic: { used: 71 * gib, total: 100 * gib, remaining: 29 * gib }, nodes });

// A stored key with a cached account, disconnected, the core already current.
function withKey(replies: ShellScript["replies"] = {}, events: ShellScript["events"] = {}): ShellScript {
  const answers = startupAnswers({ account: user, settings: settings({ selectedNodeId: "2" }) });
  return {
    replies: answering(answers, {
      "vpn:getTraffic": { data: { uploadTotal: 0, downloadTotal: 0, sampledAtMs: 0 } },
      ...replies,
    }),
    events,
  };
}

// No stored key yet; once onboarding stores one, the core installs.
function withoutKey(replies: ShellScript["replies"] = {}): ShellScript {
  return {
    replies: answering(startupAnswers({ key: null }), { "runtime:ensure": { data: installedCore }, ...replies }),
  };
}

const text = (page: Page, selector: string) => page.locator(selector).first().textContent();

describe("start-up and the installation overlay", () => {
  test("the overlay keeps the keyboard, follows the progress and ends with the installation's answer", async () => {
    const { page, shell, problems } = await openPage({
      shell: withKey({ "runtime:ensure": { data: { state: "ready" }, hold: true } }),
    });
    await page.waitForFunction(() => document.querySelector(".startup-page[aria-busy='true']") !== null);
    await shell.emit("runtime:onProgress", { state: "downloading", progress: 37, detail: null });
    const dialog = page.locator(".runtime-blocking-dialog");
    await dialog.waitFor();
    // An event reaches the page's script before React draws it: the text is awaited.
    await expect.poll(() => text(page, ".runtime-progress-label")).toBe("37%");
    for (const key of ["Tab", "Shift+Tab", "Escape", "Tab"]) {
      await page.keyboard.press(key);
      expect(await page.evaluate(() => document.activeElement?.className)).toBe("runtime-blocking-dialog");
    }
    // The last progress event never comes: the answer ends the overlay.
    await shell.emit("runtime:onProgress", { state: "installing", progress: null, detail: null });
    await expect.poll(() => text(page, ".runtime-blocking-dialog p")).toBe("Installing the VPN core");
    await shell.release("runtime:ensure");
    await page.locator(".home-page").waitFor();
    expect(await dialog.count()).toBe(0);
    expect(await problems()).toEqual([]);
  });

  test("a failed installation shows its reason and Reload starts again", async () => {
    const { page, shell } = await openPage({
      shell: withKey({
        "runtime:ensure": [
          { error: { code: "MIHOMO_RUNTIME_DOWNLOAD_FAILED", message: "download failed" } },
          { data: { state: "ready" } },
        ],
      }),
    });
    await page.locator("main[role='alert']").waitFor();
    expect(await text(page, "main[role='alert'] p")).toBe("Network error. Try again.");
    await page.getByRole("button", { name: "Reload" }).click();
    await page.locator(".home-page").waitFor();
    expect((await shell.ipcCalls("runtime:ensure")).length).toBe(2);
    expect(await shell.listenerCount("vpn:onStatus")).toBe(1);
  });
});

describe("input guards", () => {
  test("no context menu anywhere, no selection outside fields, copying inside a field works", async () => {
    const { page } = await openPage({ shell: withoutKey() });
    await page.locator(".onboarding-page").waitFor();
    const prevented = await page.evaluate(() =>
      ["h1", "#onboarding-key"].map((selector) => {
        const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
        document.querySelector(selector)!.dispatchEvent(event);
        return event.defaultPrevented;
      }),
    );
    expect(prevented).toEqual([true, true]);
    await page.locator("h1").click({ clickCount: 3 });
    await page.mouse.move(10, 10);
    await page.mouse.down();
    await page.mouse.move(390, 700);
    await page.mouse.up();
    expect(await page.evaluate(() => window.getSelection()?.toString() ?? "")).toBe("");

    await page.locator("#onboarding-key").fill("KEY-TO-COPY");
    await page.locator("#onboarding-key").selectText();
    const copy = await page.evaluate(() => {
      const field = document.querySelector<HTMLInputElement>("#onboarding-key")!;
      const event = new ClipboardEvent("copy", { bubbles: true, cancelable: true });
      field.dispatchEvent(event);
      return {
        prevented: event.defaultPrevented,
        selected: field.value.slice(field.selectionStart ?? 0, field.selectionEnd ?? 0),
      };
    });
    expect(copy).toEqual({ prevented: false, selected: "KEY-TO-COPY" });
  });
});

describe("title bar", () => {
  test("on Linux: a drag region with a title and controls that act on the window", async () => {
    const { page, shell } = await openPage({ shell: withoutKey() });
    await page.locator(".onboarding-page").waitFor();
    const bar = await page.evaluate(() => {
      const header = document.querySelector("header.window-titlebar")!;
      return {
        className: header.className,
        drag: header.hasAttribute("data-vesk-drag-region"),
        title: document.querySelector(".window-titlebar-title")?.textContent,
        height: header.getBoundingClientRect().height,
      };
    });
    expect(bar).toEqual({ className: "window-titlebar window-titlebar--linux", drag: true, title: "Vesk", height: 36 });
    expect(await page.getByRole("button", { name: "Maximize unavailable" }).isDisabled()).toBe(true);
    await page.getByRole("button", { name: "Minimize" }).click();
    await page.getByRole("button", { name: "Close" }).click();
    const windowCalls = (await shell.calls()).filter((call) => /minimize|close/.test(call.command));
    expect(windowCalls).toEqual([
      { command: "plugin:window|minimize", args: { label: "main" } },
      { command: "plugin:window|close", args: { label: "main" } },
    ]);
  });

  test("on macOS: an empty strip over the content", async () => {
    const { page, context } = await openPage({ shell: withoutKey() });
    await context.addInitScript(() => {
      Object.defineProperty(Navigator.prototype, "userAgent", {
        get: () => "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15",
      });
    });
    await page.reload();
    await page.locator(".onboarding-page").waitFor();
    const bar = await page.evaluate(() => {
      const header = document.querySelector("header.window-titlebar")!;
      return {
        className: header.className,
        children: header.childElementCount,
        frame: document.querySelector(".app-window-shell")?.className,
      };
    });
    expect(bar).toEqual({
      className: "window-titlebar window-titlebar--macos",
      children: 0,
      frame: "app-window-shell app-window-shell--macos",
    });
    await screenshot(page, "onboarding-macos-400x770-light");
  });
});

describe("the main road", () => {
  test("onboarding: a rejected key, then an accepted one", async () => {
    const { page, shell, problems } = await openPage({
      shell: withoutKey({
        "key:replace": [{ error: { code: "KEY_INVALID", message: "The account key was rejected" } }, { data: user }],
      }),
    });
    const field = page.locator("#onboarding-key");
    await field.waitFor();
    await page.waitForFunction(() => document.activeElement?.id === "onboarding-key");
    await field.fill("BAD-KEY");
    await page.getByRole("button", { name: "Continue" }).click();
    await page.waitForFunction(
      () => document.getElementById("onboarding-error")?.textContent === "Key is invalid or expired",
    );
    await field.fill("  GOOD-KEY  ");
    expect(await text(page, "#onboarding-error")).toBe("");
    await field.press("Enter");
    await page.locator(".home-page").waitFor();
    expect(
      (await shell.ipcCalls()).filter((call) => call.channel === "key:replace" || call.channel === "runtime:ensure"),
    ).toEqual([
      { channel: "key:replace", payload: { key: "BAD-KEY" } },
      { channel: "key:replace", payload: { key: "GOOD-KEY" } },
      { channel: "runtime:ensure", payload: null },
    ]);
    expect(await problems()).toEqual([]);
  });

  test("connecting ends in connected with the stats ticking; disconnecting zeroes them", async () => {
    const started = Date.now() - 65_000;
    const connected = { state: "connected", detail: null, connectedAtMs: started };
    const traffic: Json[] = [1, 2, 3, 4, 5, 6, 7, 8].map((step) => ({
      data: { uploadTotal: step * 20_480, downloadTotal: step * 512_000, sampledAtMs: started + step * 1000 },
    }));
    const { page, shell, problems } = await openPage({
      shell: withKey({ "vpn:toggle": { data: connected, hold: true }, "vpn:getTraffic": traffic as never }),
    });
    await page.locator(".home-page").waitFor();
    await page.locator(".connection-dial").click();
    expect(await text(page, ".connection-status")).toBe("Connecting");
    await shell.emit("vpn:onStatus", { state: "connecting", detail: null, connectedAtMs: null });
    await shell.emit("vpn:onStatus", connected);
    await shell.release("vpn:toggle");
    await page.waitForFunction(() => document.querySelector(".connection-status")?.textContent === "Connected");
    await page.waitForFunction(() => document.querySelector(".stat-upload .stat-secondary")?.textContent === "20 KB/s");
    const first = await text(page, ".stat-block .stat-value");
    await page.waitForFunction(
      (before) => document.querySelector(".stat-block .stat-value")?.textContent !== before,
      first,
    );
    expect(await text(page, ".stat-download .stat-secondary")).toBe("500 KB/s");
    expect(await page.locator(".stats-card").getAttribute("data-state")).toBe("connected");
    const polls = (await shell.ipcCalls("vpn:getTraffic")).length;
    expect(polls).toBeGreaterThanOrEqual(2);

    await shell.setReply("vpn:toggle", { data: disconnected });
    await page.locator(".connection-dial").click();
    await page.waitForFunction(() => document.querySelector(".connection-status")?.textContent === "Disconnected");
    expect(await text(page, ".stat-upload .stat-value")).toBe("0 B");
    expect(await problems()).toEqual([]);
  });

  test("a once-a-second update changes only the text of the figures that changed", async () => {
    const started = Date.now() - 3_725_000;
    const connected = { state: "connected", detail: null, connectedAtMs: started };
    // The upload total stays put, so its figures must not be written again;
    // the download total and its speed change on every poll.
    const traffic: Json[] = [1, 2, 3, 4, 5, 6].map((step) => ({
      data: { uploadTotal: 20_480, downloadTotal: step * step * 512_000, sampledAtMs: started + step * 1000 },
    }));
    const { page, shell, problems } = await openPage({
      shell: withKey({ "vpn:getStatus": { data: connected }, "vpn:getTraffic": traffic as never }),
    });
    await page.locator(".stats-card").waitFor();
    const polls = async () => (await shell.ipcCalls("vpn:getTraffic")).length;
    await expect.poll(polls, { timeout: 10_000 }).toBeGreaterThanOrEqual(2);
    await page.evaluate(() => {
      const seen: string[] = [];
      (window as unknown as { __seen: string[] }).__seen = seen;
      new MutationObserver((records) => {
        for (const record of records) {
          const element = record.target instanceof Element ? record.target : record.target.parentElement;
          const what = record.type === "attributes" ? `attribute ${record.attributeName}` : record.type;
          const block = element?.closest(".stat-block")?.className ?? "outside the figures";
          seen.push(`${what} in ${element?.className} of ${block}`);
        }
      }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    });
    const from = await polls();
    await expect.poll(polls, { timeout: 10_000 }).toBeGreaterThanOrEqual(from + 2);
    await page.waitForTimeout(100);
    const seen = await page.evaluate(() => (window as unknown as { __seen: string[] }).__seen);
    // Two ticks: the connection time and the download total and speed, each
    // figure's text replaced as a whole, nothing else.
    expect(new Set(seen)).toEqual(
      new Set([
        "childList in stat-value of stat-block",
        "childList in stat-value of stat-block stat-download",
        "childList in stat-secondary of stat-block stat-download",
      ]),
    );
    expect(await problems()).toEqual([]);
  });

  test("between the once-a-second updates the connected page asks for no frame and changes no style", async () => {
    const started = Date.now() - 3_725_000;
    const connected = { state: "connected", detail: null, connectedAtMs: started };
    // Every total grows, so each tick writes the duration and all four traffic figures.
    const traffic: Json[] = Array.from({ length: 12 }, (_, step) => ({
      data: {
        uploadTotal: (step + 1) ** 2 * 30_000,
        downloadTotal: (step + 1) ** 2 * 512_000,
        sampledAtMs: step * 1000,
      },
    }));
    const { page, shell, problems } = await openPage({
      shell: withKey({ "vpn:getStatus": { data: connected }, "vpn:getTraffic": traffic as never }),
    });
    await page.locator(".stats-card").waitFor();
    const polls = async () => (await shell.ipcCalls("vpn:getTraffic")).length;
    await expect.poll(polls, { timeout: 10_000 }).toBeGreaterThanOrEqual(2);
    // The entry animations have ended.
    await page.waitForFunction(() => document.getAnimations().length === 0);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Performance.enable");
    const styleRecalcs = async () =>
      (await cdp.send("Performance.getMetrics")).metrics.find((metric) => metric.name === "RecalcStyleCount")!.value;
    await page.evaluate(() => {
      const seen = { frames: 0, texts: 0, other: [] as string[], animations: [] as string[] };
      (window as unknown as { __seen: typeof seen }).__seen = seen;
      const request = window.requestAnimationFrame.bind(window);
      window.requestAnimationFrame = (callback) => {
        seen.frames += 1;
        return request(callback);
      };
      new MutationObserver((records) => {
        for (const record of records) {
          // A figure's text is replaced as a whole: one text node for another.
          const figure = record.type === "childList" && (record.target as Element).hasAttribute?.("data-figure");
          const oneText = (nodes: NodeList) => nodes.length === 1 && nodes[0]!.nodeType === Node.TEXT_NODE;
          if (figure && oneText(record.addedNodes) && oneText(record.removedNodes)) seen.texts += 1;
          else seen.other.push(`${record.type} ${record.attributeName ?? ""}`);
        }
        for (const animation of document.getAnimations()) seen.animations.push(String(animation.id || animation));
      }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    });
    const recalcsBefore = await styleRecalcs();
    const from = await polls();
    await expect.poll(polls, { timeout: 10_000 }).toBeGreaterThanOrEqual(from + 3);
    await page.waitForTimeout(300);
    const seen = await page.evaluate(() => (window as unknown as { __seen: Record<string, unknown> }).__seen);
    const recalcs = (await styleRecalcs()) - recalcsBefore;
    const ticks = (await polls()) - from;
    await cdp.detach();
    expect(seen).toEqual({ frames: 0, texts: expect.any(Number), other: [], animations: [] });
    // Three ticks of five figures each: the figures did change meanwhile.
    expect(seen.texts).toBeGreaterThanOrEqual(15);
    // No style changes: Chromium's one style pass per tick is for the
    // replaced text nodes of the figures, and there is none between ticks.
    expect(recalcs).toBeLessThanOrEqual(ticks);
    expect(await page.evaluate(() => document.getAnimations().length)).toBe(0);
    expect(await problems()).toEqual([]);
  });
});

describe("the smallest and the default window", () => {
  // Texts that end in an ellipsis, or run past their box, inside `scope`.
  const cutShort = (page: Page, scope: string) =>
    page.evaluate(
      (selector) =>
        Array.from(
          document.querySelectorAll<HTMLElement>(
            `${selector} :is(.summary-title, .summary-line, .stat-label, .stat-value, .mode-option, .upgrade-badge)`,
          ),
        )
          .filter((element) => element.scrollWidth > element.clientWidth + 1)
          .map((element) => element.textContent),
      scope,
    );

  // The stats card is sized without its content (size containment), so its
  // figures must fit the height it has without them.
  test.each([
    { width: 360, height: 560 },
    { width: 400, height: 770 },
  ])("at $width×$height the stats card holds its longest figures", async ({ width, height }) => {
    const connected = { state: "connected", detail: null, connectedAtMs: Date.now() - 3_599_000 * 100 };
    const traffic: Json[] = [0, 1].map((step) => ({
      data: { uploadTotal: step * 1_023_000_000, downloadTotal: step * 987_600_000_000, sampledAtMs: step * 1000 },
    }));
    const { page, shell, problems } = await openPage({
      viewport: { width, height },
      shell: withKey({ "vpn:getStatus": { data: connected }, "vpn:getTraffic": traffic as never }),
    });
    await page.locator(".stats-card").waitFor();
    await expect.poll(async () => (await shell.ipcCalls("vpn:getTraffic")).length).toBeGreaterThanOrEqual(2);
    await page.waitForFunction(() => document.querySelector(".stat-download .stat-value")?.textContent !== "0 B");
    const fit = await page.evaluate(() => {
      const card = document.querySelector(".stats-card")!;
      const box = card.getBoundingClientRect();
      const style = getComputedStyle(card);
      const top = box.top + parseFloat(style.borderTopWidth) + parseFloat(style.paddingTop);
      const bottom = box.bottom - parseFloat(style.borderBottomWidth) - parseFloat(style.paddingBottom);
      return Array.from(card.querySelectorAll(".stat-label, .stat-value, .stat-secondary"))
        .filter((element) => {
          const rect = element.getBoundingClientRect();
          return rect.top < top - 0.5 || rect.bottom > bottom + 0.5 || element.scrollWidth > element.clientWidth + 1;
        })
        .map((element) => element.textContent);
    });
    expect(fit).toEqual([]);
    expect(await problems()).toEqual([]);
  });

  test.each([
    { width: 360, height: 560 },
    { width: 400, height: 770 },
  ])("at $width×$height the home screen's texts are whole and node names fit", async ({ width, height }) => {
    const { page, problems } = await openPage({ viewport: { width, height }, shell: withKey() });
    await page.locator(".quota-card").waitFor();
    expect(await cutShort(page, ".home-page")).toEqual([]);
    const layout = await page.evaluate(() => ({
      // One line: 14 px of text in 6 px of padding above and below stays within the 34 px minimum.
      badgeHeight: document.querySelector(".upgrade-badge")!.getBoundingClientRect().height,
      quotaInside: document.querySelector(".quota-card")!.getBoundingClientRect().bottom <= window.innerHeight,
    }));
    expect(layout).toEqual({ badgeHeight: 34, quotaInside: true });

    await page.locator(".node-summary").click();
    await page.locator(".nodes-sheet .node-row").first().waitFor();
    // A name takes a second line before it ends in an ellipsis.
    const titles = await page.evaluate(() =>
      Array.from(document.querySelectorAll<HTMLElement>(".nodes-sheet .summary-title")).map((element) => ({
        name: element.textContent,
        lines: Math.round(element.getBoundingClientRect().height / parseFloat(getComputedStyle(element).lineHeight)),
        cut: element.scrollHeight > element.clientHeight + 1 || element.scrollWidth > element.clientWidth + 1,
      })),
    );
    expect(titles.filter((title) => title.lines > 1 || title.cut)).toEqual([
      { name: "Singapore Pro with a long name that does not fit", lines: 2, cut: true },
    ]);
    expect(await problems()).toEqual([]);
  });
});

describe("screenshots", () => {
  const sizes = [
    { width: 400, height: 770 },
    { width: 360, height: 560 },
  ];
  const schemes = ["light", "dark"] as const;

  test.each(sizes.flatMap((viewport) => schemes.map((colorScheme) => ({ viewport, colorScheme }))))(
    "every screen at $viewport.width×$viewport.height, $colorScheme",
    async ({ viewport, colorScheme }) => {
      const suffix = `${viewport.width}x${viewport.height}-${colorScheme}`;
      const onboarding = await openPage({ viewport, colorScheme, shell: withoutKey() });
      await onboarding.page.locator(".onboarding-page").waitFor();
      await screenshot(onboarding.page, `onboarding-${suffix}`);
      await onboarding.page.locator("#onboarding-key").fill("   ");
      await onboarding.page.getByRole("button", { name: "Continue" }).click();
      await screenshot(onboarding.page, `onboarding-error-${suffix}`);
      await onboarding.close();

      const connectedAtMs = Date.now() - 3_725_000;
      const { page, shell, close, problems } = await openPage({
        viewport,
        colorScheme,
        shell: withKey({
          "runtime:ensure": { data: { state: "ready" }, hold: true },
          "vpn:toggle": { data: { state: "connected", detail: null, connectedAtMs } },
          "node:testDelay": {
            data: [
              { nodeId: "1", delayMs: 184 },
              { nodeId: "2", delayMs: 2460 },
              { nodeId: "5", delayMs: 3140 },
            ],
          },
          "vpn:getTraffic": [
            { data: { uploadTotal: 1_500_000, downloadTotal: 91_000_000, sampledAtMs: connectedAtMs + 3_724_000 } },
            { data: { uploadTotal: 1_524_000, downloadTotal: 91_450_000, sampledAtMs: connectedAtMs + 3_725_000 } },
          ],
        }),
      });
      await page.waitForFunction(() => document.querySelector(".startup-page") !== null);
      await screenshot(page, `loading-${suffix}`);
      await shell.emit("runtime:onProgress", { state: "downloading", progress: 64, detail: null });
      await page.locator(".runtime-blocking-dialog").waitFor();
      await screenshot(page, `overlay-${suffix}`);
      await shell.release("runtime:ensure");
      await page.locator(".home-page").waitFor();
      await page.waitForTimeout(150);
      await screenshot(page, `home-disconnected-${suffix}`);
      await page.locator(".connection-dial").click();
      await page.waitForFunction(
        () => document.querySelector(".stat-download .stat-secondary")?.textContent !== "0 B/s",
      );
      await screenshot(page, `home-connected-${suffix}`);
      await page.locator(".node-summary").click();
      await page.locator(".nodes-sheet").waitFor();
      await page.getByRole("button", { name: "Test latency" }).click();
      await page.locator(".nodes-sheet .delay-badge").first().waitFor();
      await page.waitForTimeout(400);
      await screenshot(page, `node-sheet-${suffix}`);
      expect(await problems()).toEqual([]);
      await close();
    },
  );
});
