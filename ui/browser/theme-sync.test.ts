// The settings' theme in Chromium with the built page: it reaches the root's
// "data-theme" and the window's own theme, and a refused window theme leaves
// the page's attribute in place.
import { afterAll, expect, test } from "vitest";
import { settings, startupAnswers } from "../src/test/fixtures";
import { answering, closeBrowser, openPage, type ShellScript } from "./harness";

afterAll(closeBrowser);

// No stored key, the given theme stored.
function script(theme: "system" | "light" | "dark", rejects: Record<string, string> = {}): ShellScript {
  return { replies: answering(startupAnswers({ key: null, settings: settings({ theme }) })), rejects };
}

const themeCalls = (calls: Array<{ command: string; args: unknown }>) =>
  calls.filter((call) => call.command === "plugin:window|set_theme").map((call) => call.args);

test("the stored theme and each change reach the document and the window", async () => {
  const { page, shell, problems } = await openPage({ shell: script("dark") });
  await page.waitForFunction(() => document.documentElement.getAttribute("data-theme") === "dark");

  await shell.emit("settings:onChange", settings({ theme: "light" }));
  await page.waitForFunction(() => document.documentElement.getAttribute("data-theme") === "light");
  // The same theme again changes nothing.
  await shell.emit("settings:onChange", settings({ theme: "light" }));
  await shell.emit("settings:onChange", settings({ theme: "system" }));
  await page.waitForFunction(() => !document.documentElement.hasAttribute("data-theme"));

  expect(themeCalls(await shell.calls())).toEqual([
    { label: "main", value: "dark" },
    { label: "main", value: "light" },
    { label: "main", value: null },
  ]);
  expect(await problems()).toEqual([]);
});

test("the system theme at start touches neither the document nor the window", async () => {
  const { page, shell, problems } = await openPage({ shell: script("system") });
  await page.locator("h1").first().waitFor();
  await page.waitForLoadState("networkidle");
  expect(await page.evaluate(() => document.documentElement.hasAttribute("data-theme"))).toBe(false);
  expect(themeCalls(await shell.calls())).toEqual([]);
  expect(await problems()).toEqual([]);
});

test("a refused window theme is logged as a warning and the page keeps its own theme", async () => {
  const { page, problems } = await openPage({
    shell: script("dark", { "plugin:window|set_theme": "command plugin:window|set_theme not allowed" }),
  });
  await page.waitForFunction(() => document.documentElement.getAttribute("data-theme") === "dark");
  // The warning may come before the page has finished loading, so it is read
  // from the page's recorded messages rather than awaited.
  const warnings = async () =>
    (await page.consoleMessages())
      .filter((message) => message.text().startsWith("Failed to sync window theme"))
      .map((message) => message.type());
  await expect.poll(warnings, { timeout: 20_000 }).toEqual(["warning"]);
  expect(await page.evaluate(() => document.documentElement.getAttribute("data-theme"))).toBe("dark");
  expect(await problems()).toEqual([]);
});
