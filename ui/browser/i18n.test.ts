// The page's languages in Chromium with the built page: English costs no
// fetch, each other language's module is fetched the first time it is chosen
// and never again, and the texts follow the latest choice.
import type { Page } from "playwright-core";
import { afterAll, expect, test } from "vitest";
import { settings, startupAnswers } from "../src/test/fixtures";
import { answering, closeBrowser, openPage, type ShellScript } from "./harness";

afterAll(closeBrowser);

// No stored key: the page opens on the onboarding screen.
function withoutKey(locale: string | null): ShellScript {
  return { replies: answering(startupAnswers({ key: null, settings: settings({ locale }) })) };
}

const title = (page: Page) => page.locator("h1").first().textContent();

// The script modules of the four tables, by the name the build gives them
// ("es-ES-" and the content hash; the Spanish flag's module is "es-" and its hash).
const tableModule = /^\/assets\/(zh-CN|ru-RU|es-ES|pt-BR)-[A-Za-z0-9_-]{8}\.js$/;
function tableRequests(requests: readonly string[]): string[] {
  return requests.flatMap((request) => tableModule.exec(request)?.[1] ?? []);
}

async function waitForTitle(page: Page, expected: string): Promise<void> {
  await page.waitForFunction(
    (text) => [...document.querySelectorAll("h1")].some((node) => node.textContent === text),
    expected,
  );
}

test("English loads nothing; each other language is fetched once, on its first choice", async () => {
  const { page, shell, server, problems } = await openPage({ shell: withoutKey(null) });
  await waitForTitle(page, "Welcome to Vesk");
  await page.waitForLoadState("networkidle");
  expect(tableRequests(server.requests)).toEqual([]);
  expect(await page.evaluate(() => document.documentElement.lang)).toBe("en-US");

  await shell.emit("settings:onChange", settings({ locale: "es" }));
  await waitForTitle(page, "Bienvenido a Vesk");
  await shell.emit("settings:onChange", settings({ locale: "ru" }));
  await waitForTitle(page, "Добро пожаловать в Vesk");
  await shell.emit("settings:onChange", settings({ locale: "es" }));
  await waitForTitle(page, "Bienvenido a Vesk");
  await shell.emit("settings:onChange", settings({ locale: "ru" }));
  await waitForTitle(page, "Добро пожаловать в Vesk");
  await shell.emit("settings:onChange", settings({ locale: null }));
  await waitForTitle(page, "Welcome to Vesk");
  await page.waitForLoadState("networkidle");

  expect(tableRequests(server.requests)).toEqual(["es-ES", "ru-RU"]);
  expect(await page.evaluate(() => document.documentElement.lang)).toBe("en-US");
  expect(await problems()).toEqual([]);
});

test("a language saved in the settings is the first one fetched, and only it", async () => {
  const { page, server, problems } = await openPage({ shell: withoutKey("zh") });
  await waitForTitle(page, "欢迎使用 Vesk");
  await page.waitForLoadState("networkidle");
  expect(tableRequests(server.requests)).toEqual(["zh-CN"]);
  expect(await page.evaluate(() => document.documentElement.lang)).toBe("zh-CN");
  expect(await title(page)).toBe("欢迎使用 Vesk");
  expect(await problems()).toEqual([]);
});
