// The node sheet's long list in Chromium with the built page: it draws only
// the rows in and near view, and its rows differ in height, as a long name
// takes a second line.
import { afterAll, expect, test } from "vitest";
import { account, node, settings, startupAnswers } from "../src/test/fixtures";
import { answering, closeBrowser, openPage } from "./harness";
import { everyRow } from "./nodeList";

afterAll(closeBrowser);

const nodes = Array.from({ length: 300 }, (_, index) =>
  node(
    String(index + 1),
    index % 7 === 3 ? `Node ${index + 1} with a name long enough for a second line` : `Node ${index + 1}`,
    ["us", "jp", "de"][index % 3] ?? "us",
    { city: `City ${index % 13}` },
  ),
);

test("a long list with rows of different heights stays at its end when scrolled there, and shows every row in order", async () => {
  const { page, problems } = await openPage({
    shell: {
      replies: answering(startupAnswers({ account: account({ nodes }), settings: settings({ selectedNodeId: "1" }) }), {
        "vpn:getTraffic": { data: { uploadTotal: 0, downloadTotal: 0, sampledAtMs: 0 } },
      }),
    },
  });
  await page.locator(".node-summary").click();
  await page.locator(".nodes-sheet .node-row").first().waitFor();

  await page.evaluate(() => {
    const list = document.querySelector(".node-list")!;
    list.scrollTop = list.scrollHeight;
  });
  const lastName = nodes.at(-1)!.name;
  await page.locator(".node-row", { hasText: lastName }).waitFor();
  // Once the rows drawn there are measured, the list is still at its end, the last row whole in view.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  expect(
    await page.evaluate(() => {
      const list = document.querySelector(".node-list")!;
      const rows = list.querySelectorAll(".node-row");
      return {
        atEnd: list.scrollTop + list.clientHeight >= list.scrollHeight - 1,
        lastInView: rows[rows.length - 1]!.getBoundingClientRect().bottom <= list.getBoundingClientRect().bottom,
        last: rows[rows.length - 1]!.querySelector(".summary-title")!.textContent,
      };
    }),
  ).toEqual({ atEnd: true, lastInView: true, last: lastName });

  expect((await everyRow(page)).map((row) => row.name)).toEqual(nodes.map((entry) => entry.name));
  expect(await problems()).toEqual([]);
});
