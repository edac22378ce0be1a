// The fit factor in Chromium with the built page: the factor on the root and
// the connection dial's size derived from it. The real-window test
// (tests/gtk, EmbeddedPageFitsTheWindowAsInChromium) expects the same values
// from WebKitGTK at 400 by 665.
import { afterAll, expect, test } from "vitest";
import { closeBrowser, openPage } from "./harness";

afterAll(closeBrowser);

test.each([
  { height: 665, fit: "0.5", dialWidth: "114px" },
  { height: 560, fit: "0", dialWidth: "92px" },
  { height: 520, fit: "0", dialWidth: "92px" },
  { height: 770, fit: "1", dialWidth: "136px" },
  { height: 900, fit: "1", dialWidth: "136px" },
])("a window $height px high: factor $fit, dial $dialWidth", async ({ height, fit, dialWidth }) => {
  const { page, problems } = await openPage({ viewport: { width: 400, height } });
  await page.waitForFunction(() => document.getElementById("app")?.firstElementChild != null);
  const report = await page.evaluate(() => {
    const dial = document.createElement("div");
    dial.className = "connection-dial-wrap";
    document.body.append(dial);
    const measured = {
      fit: getComputedStyle(document.documentElement).getPropertyValue("--fit-t").trim(),
      dialWidth: getComputedStyle(dial).width,
      innerWidth: window.innerWidth,
      innerHeight: window.innerHeight,
    };
    dial.remove();
    return measured;
  });
  expect(report).toEqual({ fit, dialWidth, innerWidth: 400, innerHeight: height });
  expect(await problems()).toEqual([]);
});
