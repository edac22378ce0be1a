// The page's font in Chromium with the built page: the body's font list starts
// with the desktop's own font, ahead of the CJK font and the generic fallback,
// in every language, and the Latin words of the Chinese home screen are drawn
// in the same font, at the same width, as on the English one.
import type { BrowserContext, Page } from "playwright-core";
import { afterAll, expect, test } from "vitest";
import { account, node, settings, startupAnswers } from "../src/test/fixtures";
import { answering, closeBrowser, openPage, screenshot, type ShellScript } from "./harness";
import { type Language, languages } from "./languages";

afterAll(closeBrowser);

// The names under which engines give the desktop's own font: WebKitGTK's for
// GTK's font setting, and the standard one.
const systemFontNames = ["-webkit-system-font", "system-ui"];

function shellFor(language: Language): ShellScript {
  const user = account({ nodes: [node("1", "Singapore Residential 02", "sg", { city: "Singapore" })] });
  return {
    replies: answering(
      startupAnswers({ account: user, settings: settings({ selectedNodeId: "1", locale: language.code }) }),
    ),
  };
}

async function openHome(language: Language) {
  const opened = await openPage({ shell: shellFor(language) });
  await opened.page.waitForFunction(
    ([tag, text]) =>
      document.documentElement.lang === tag && document.querySelector(".connection-status")?.textContent === text,
    [language.tag, language.messages.status_disconnected] as const,
  );
  await opened.page.evaluate(async () => {
    await document.fonts.ready;
  });
  return opened;
}

test.each(languages)("$code: the body's fonts start with the desktop's own", async (language) => {
  const { page, problems, close } = await openHome(language);
  const families = await page.evaluate(() =>
    getComputedStyle(document.body)
      .fontFamily.split(",")
      .map((name) => name.trim().replace(/^["']|["']$/g, "")),
  );
  const systemUi = families.indexOf("system-ui");
  expect(systemUi).toBeGreaterThanOrEqual(0);
  // Nothing but the desktop's font comes before system-ui: no CJK font, no generic.
  expect(families.slice(0, systemUi + 1).filter((name) => !systemFontNames.includes(name))).toEqual([]);
  expect(families.indexOf("sans-serif")).toBeGreaterThan(systemUi);
  expect(await problems()).toEqual([]);
  await close();
});

// Each word's width on one line and the fonts Chromium drew it with, glyph
// counts included.
async function latinWords(page: Page, context: BrowserContext, selectors: readonly string[]) {
  const cdp = await context.newCDPSession(page);
  await cdp.send("DOM.enable");
  await cdp.send("CSS.enable");
  const { root } = await cdp.send("DOM.getDocument");
  const words: Record<string, { text: string; width: number; fonts: string[] }> = {};
  for (const selector of selectors) {
    const { text, width } = await page.evaluate((scope) => {
      const element = document.querySelector<HTMLElement>(scope)!;
      // A copy beside it, with the same rules and language, on one line.
      const copy = element.cloneNode(true) as HTMLElement;
      copy.style.cssText = "position: absolute; white-space: nowrap; width: auto; max-width: none";
      element.after(copy);
      const range = document.createRange();
      range.selectNodeContents(copy);
      const box = range.getBoundingClientRect();
      copy.remove();
      return { text: element.textContent?.trim() ?? "", width: box.width };
    }, selector);
    const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector });
    const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
    words[selector] = { text, width, fonts: fonts.map((font) => `${font.familyName}: ${font.glyphCount}`) };
  }
  await cdp.detach();
  return words;
}

test("the Latin words of the Chinese home screen are drawn as in English", async () => {
  // The bold title in the title bar and on the page, and a node's name.
  const selectors = [".window-titlebar-title", ".brand-name", ".node-summary .summary-title"];
  const drawn: Record<string, Awaited<ReturnType<typeof latinWords>>> = {};
  for (const language of [languages[0], languages[1]]) {
    const { page, context, problems, close } = await openHome(language);
    drawn[language.code] = await latinWords(page, context, selectors);
    await screenshot(page, `fonts-home-${language.code}`);
    expect(await problems()).toEqual([]);
    await close();
  }
  expect(Object.values(drawn["en"]!).map((word) => word.text)).toEqual(["Vesk", "Vesk", "Singapore Residential 02"]);
  for (const word of Object.values(drawn["en"]!)) expect(word.width).toBeGreaterThan(0);
  expect(drawn["zh"]).toEqual(drawn["en"]);
});
