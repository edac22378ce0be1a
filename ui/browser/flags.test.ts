// Country flags in Chromium with the built page: nothing of a flag is fetched
// before it is shown, each flag's module and image are fetched once however
// often it is shown, codes that share an image show the same file, and codes
// without a flag show the United Nations flag.
import type { Page } from "playwright-core";
import { afterAll, expect, test } from "vitest";
import { account, node, settings, startupAnswers, type NodeRecord } from "../src/test/fixtures";
import { answering, closeBrowser, openPage, screenshot, type ShellScript } from "./harness";

afterAll(closeBrowser);

// A stored key and an account with these nodes, the first one chosen.
function withNodes(nodes: NodeRecord[]): ShellScript {
  const answers = startupAnswers({
    key: "VESK-QZTR-HLMNBCX-7315",
    account: account({ traffic: { used: 1, total: 100, remaining: 99 }, speedLimit: 0, nodes }),
    settings: settings({ selectedNodeId: "1" }),
  });
  return { replies: answering(answers) };
}

// A flag's files by the build's names: "/assets/" + code + "-" + 8-character hash.
const flagFile = /^\/assets\/([a-z]{2})-[A-Za-z0-9_-]{8}\.(js|svg)$/;
function flagFetches(requests: readonly string[]): string[] {
  return requests.flatMap((request) => {
    const match = flagFile.exec(request);
    return match ? [`${match[1]}.${match[2]}`] : [];
  });
}

async function flagsLoaded(page: Page, selector: string, count: number): Promise<string[]> {
  await page.waitForFunction(
    ([sel, n]) => {
      const images = [...document.querySelectorAll<HTMLImageElement>(sel)];
      return images.length === n && images.every((image) => image.complete && image.naturalWidth > 0);
    },
    [selector, count] as const,
  );
  // Let any answer still on its way arrive before the sources are read.
  await page.waitForLoadState("networkidle");
  return page.$$eval(selector, (images) => images.map((image) => image.getAttribute("src") ?? ""));
}

test("a flag is fetched on its first showing only, and once", async () => {
  const nodes = [node("1", "Frankfurt", "de"), node("2", "London", "gb"), node("3", "Leeds", "UK ")];
  const { page, server, problems } = await openPage({ shell: withNodes(nodes) });

  // The home screen shows the selected node's flag only, the fallback
  // until it has arrived.
  const [cardFlag] = await flagsLoaded(page, ".node-summary img.country-flag", 1);
  expect(cardFlag).toMatch(/^\/assets\/de-[A-Za-z0-9_-]{8}\.svg$/);
  // Only the shown flags, each once; the fallback and the flag may arrive in
  // either order.
  expect(flagFetches(server.requests).sort()).toEqual(["de.js", "de.svg", "un.svg"]);

  // The sheet shows the three rows: the German flag and the fallback come
  // from memory.
  await page.click(".node-summary");
  const rows = await flagsLoaded(page, ".node-row img", 3);
  expect(flagFetches(server.requests).sort()).toEqual(["de.js", "de.svg", "gb.js", "gb.svg", "uk.js", "un.svg"]);
  await screenshot(page, "flags-node-sheet");

  // "uk" is drawn with the image of "gb".
  const byName = Object.fromEntries(
    await page.$$eval(".node-row", (elements) =>
      elements.map((row) => [
        row.querySelector(".summary-title")?.textContent,
        row.querySelector("img")?.getAttribute("src"),
      ]),
    ),
  );
  expect(byName["Leeds"]).toBe(byName["London"]);
  expect(byName["Frankfurt"]).toBe(cardFlag);
  expect(new Set(rows).size).toBe(2);

  // Closing and opening again fetches nothing more.
  const before = server.requests.length;
  await page.keyboard.press("Escape");
  await page.waitForSelector(".ui-overlay-sheet", { state: "detached" });
  await page.click(".node-summary");
  await flagsLoaded(page, ".node-row img", 3);
  expect(server.requests.slice(before).filter((request) => flagFile.test(request))).toEqual([]);
  expect(await problems()).toEqual([]);
});

test("codes without a flag show the United Nations flag and fetch no flag module", async () => {
  const nodes = [
    node("1", "Nowhere", "zz"),
    node("2", "Blank", ""),
    node("3", "Three", "usa"),
    node("4", "United", "un"),
  ];
  const { page, server, problems } = await openPage({ shell: withNodes(nodes) });
  const [cardFlag] = await flagsLoaded(page, ".node-summary img.country-flag", 1);
  await page.click(".node-summary");
  const rows = await flagsLoaded(page, ".node-row img", 4);
  expect(cardFlag).toMatch(/^\/assets\/un-[A-Za-z0-9_-]{8}\.svg$/);
  expect(rows).toEqual([cardFlag, cardFlag, cardFlag, cardFlag]);
  // Only the fallback's image, once; no flag module at all.
  expect(flagFetches(server.requests)).toEqual(["un.svg"]);
  expect(await problems()).toEqual([]);
});

test("the unknown-country flag is a grey question mark", async () => {
  const { page } = await openPage({ shell: withNodes([node("1", "Somewhere", "xx")]) });
  await flagsLoaded(page, ".node-summary img.country-flag", 1);
  // The disc's centre column holds the mark's grey; its edge the light ground.
  const colours = await page.$eval(".node-summary img.country-flag", (image) => {
    const img = image as HTMLImageElement;
    const canvas = document.createElement("canvas");
    canvas.width = 64;
    canvas.height = 64;
    const context = canvas.getContext("2d")!;
    context.drawImage(img, 0, 0, 64, 64);
    const at = (x: number, y: number) => [...context.getImageData(x, y, 1, 1).data];
    return { dot: at(32, 47), ground: at(12, 32), corner: at(1, 1) };
  });
  expect(colours).toEqual({ dot: [172, 171, 177, 255], ground: [238, 238, 238, 255], corner: [0, 0, 0, 0] });
});
