// Benchmark, not a test: how long the node sheet takes to open with 1,000
// nodes, and to show a latency result for all of them, in Chromium with the
// built page. Prints the figures; asserts only that the work was done.
//
//   VESK_PAGE_BENCH=1 npx vitest run --config browser/vitest.config.ts browser/nodeSheet.bench.test.ts
//
// VESK_SHEET_RUNS sets how many times the sheet is opened (7 unless given).
import { afterAll, describe, expect, test } from "vitest";
import { account, node, settings, startupAnswers } from "../src/test/fixtures";
import { answering, closeBrowser, openPage } from "./harness";
import { everyRow } from "./nodeList";

afterAll(closeBrowser);

const nodeCount = 1000;
const runs = Number(process.env.VESK_SHEET_RUNS ?? 7);
const countries = ["us", "jp", "de", "gb", "sg", "fr", "nl", "ca", "au", "kr", "br", "in", "se", "ch", "es", "it"];

const nodes = Array.from({ length: nodeCount }, (_, index) =>
  node(String(index + 1), `Node ${index + 1}`, countries[index % countries.length] ?? "us", {
    nodeType: ["vless", "vmess", "trojan", "hysteria2", "tuic"][index % 5] ?? "vless",
    city: `City ${index % 37}`,
    sponsor: index % 10 === 0 ? "CloudRoute" : null,
    sponsorUrl: index % 10 === 0 ? "https://cloudroute.example/" : null,
    proOnly: index % 7 === 0,
    available: index % 11 !== 0,
  }),
);

const user = account({
  uuid: "u-bench",
  isPro: true,
  traffic: { used: 1, total: 100, remaining: 99 },
  speedLimit: 0,
  deviceLimit: 3,
  nodes,
});

const connected = { state: "connected" as const, detail: null, connectedAtMs: Date.now() };

const summary = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)] ?? 0;
  return `median ${median.toFixed(1)} ms, best ${sorted[0]?.toFixed(1)} ms, worst ${sorted.at(-1)?.toFixed(1)} ms`;
};

describe.runIf(process.env.VESK_PAGE_BENCH === "1")("node sheet with 1,000 nodes", () => {
  test("opening the sheet and merging a latency result for every node", async () => {
    const { page } = await openPage({
      shell: {
        replies: answering(
          startupAnswers({
            key: "KEY-BENCH",
            account: user,
            settings: settings({ selectedNodeId: "2" }),
            status: connected,
          }),
          { "vpn:getTraffic": { data: { uploadTotal: 0, downloadTotal: 0, sampledAtMs: 0 } } },
        ),
      },
    });
    await page.locator(".home-page").waitFor();

    const openTimes: number[] = [];
    const mergeTimes: number[] = [];
    let drawnRows = 0;
    for (let run = 0; run < runs; run += 1) {
      const delays = nodes.map((entry, index) => ({
        nodeId: entry.id,
        delayMs: 50 + ((index * 37 + run * 101) % 4000),
      }));
      await page.evaluate(
        (text) => window.__VESK_FAKE_SHELL__!.setReply("node:testDelay", { data: JSON.parse(text) }),
        JSON.stringify(delays),
      );
      // From the click on the node card until its rows are laid out.
      const opened = await page.evaluate(
        () =>
          new Promise<number>((resolve) => {
            const started = performance.now();
            const check = () => {
              if (document.querySelector(".nodes-sheet .node-row") === null) return;
              observer.disconnect();
              void document.body.offsetHeight;
              resolve(performance.now() - started);
            };
            const observer = new MutationObserver(check);
            observer.observe(document.body, { childList: true, subtree: true });
            document.querySelector<HTMLElement>(".node-summary")!.click();
            check();
          }),
      );
      openTimes.push(opened);
      // From the click on the test button until every row shows its latency.
      const merged = await page.evaluate(
        (first) =>
          new Promise<number>((resolve) => {
            const started = performance.now();
            const check = () => {
              // The rows drawn change with the badges' height: every one drawn then has its badge.
              const drawn = document.querySelectorAll(".node-row").length;
              const badges = document.querySelectorAll(".node-row .delay-badge");
              if (drawn === 0 || badges.length !== drawn || badges[0]?.textContent !== first) return;
              observer.disconnect();
              void document.body.offsetHeight;
              resolve(performance.now() - started);
            };
            const observer = new MutationObserver(check);
            observer.observe(document.body, { childList: true, subtree: true, characterData: true });
            document.querySelector<HTMLElement>(".sheet-toolbar button")!.click();
          }),
        // Every row is unlocked for a pro account; the first row is node 1.
        `${delays[0]?.delayMs}ms`,
      );
      drawnRows = await page.locator(".node-row").count();
      // The result reached every node, drawn or not: each one shows its latency once scrolled to.
      expect(await everyRow(page)).toEqual(
        nodes.map((entry, index) => ({ name: entry.name, latency: `${delays[index]?.delayMs}ms` })),
      );
      mergeTimes.push(merged);
      await page.keyboard.press("Escape");
      await page.waitForFunction(() => document.querySelector(".nodes-sheet") === null);
    }
    console.log(`node sheet open, ${nodeCount} nodes: ${summary(openTimes)}`);
    console.log(`latency merge, ${nodeCount} results: ${summary(mergeTimes)}`);
    console.log(`rows drawn at a time: ${drawnRows}`);
    expect(openTimes).toHaveLength(runs);
  });
});
