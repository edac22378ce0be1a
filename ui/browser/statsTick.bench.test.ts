// Benchmark, not a test: what each once-a-second update of the connected home
// screen costs the page in Chromium, in counts that do not depend on the
// machine's load: the DOM mutations per tick (from a MutationObserver over the
// whole page), Chromium's own counters (Performance.getMetrics) and the
// layouts' dirty-object counts (trace events) over the same ticks, against the
// same page disconnected, where nothing ticks.
//
//   VESK_PAGE_BENCH=1 npx vitest run --config browser/vitest.config.ts browser/statsTick.bench.test.ts
import { afterAll, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { account, node, settings, startupAnswers } from "../src/test/fixtures";
import { answering, closeBrowser, openPage, type ReplySpec } from "./harness";

afterAll(closeBrowser);

const windowMs = Number(process.env.VESK_TICK_WINDOW_MS ?? 20_000);
const counters = ["LayoutCount", "RecalcStyleCount", "Nodes", "JSEventListeners", "Documents", "Frames"] as const;

const user = account({
  uuid: "u-bench",
  traffic: { used: 1, total: 100, remaining: 99 },
  nodes: [node("1", "Tokyo 1", "jp")],
});

// A reply per poll whose totals grow by a varying amount, so that the figures
// and the speeds change on every tick, as they do with traffic flowing.
function trafficReplies(count: number): ReplySpec[] {
  let up = 0;
  let down = 0;
  return Array.from({ length: count }, (_, index) => {
    up += 1_000 + ((index * 7919) % 50_000);
    down += 20_000 + ((index * 104_729) % 900_000);
    return { data: { uploadTotal: up, downloadTotal: down, sampledAtMs: index * 1000 } };
  });
}

interface Observed {
  mutations: number;
  byKind: Record<string, number>;
}

async function measure(page: Page, durationMs: number) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const read = async () => {
    const { metrics } = await cdp.send("Performance.getMetrics");
    return Object.fromEntries(metrics.map((metric) => [metric.name, metric.value]));
  };
  const callsBefore = await page.evaluate(
    () => window.__VESK_FAKE_SHELL__!.calls().filter((call) => call.command === "ipc_invoke").length,
  );
  // The layouts' own accounts of their scope: how many layout objects each
  // one found dirty, out of how many.
  const events: Array<{ name: string; args?: { beginData?: { dirtyObjects?: number; totalObjects?: number } } }> = [];
  cdp.on("Tracing.dataCollected", ({ value }) => events.push(...(value as unknown as typeof events)));
  await cdp.send("Tracing.start", { categories: "devtools.timeline", transferMode: "ReportEvents" });
  const before = await read();
  const observed = await page.evaluate(
    (ms) =>
      new Promise<Observed>((resolve) => {
        const byKind: Record<string, number> = {};
        let mutations = 0;
        const name = (target: Node) => {
          const element = target instanceof Element ? target : target.parentElement;
          const classes = element?.getAttribute("class")?.split(" ")[0] ?? "";
          return `${element?.tagName.toLowerCase() ?? "?"}${classes === "" ? "" : `.${classes}`}`;
        };
        const observer = new MutationObserver((records) => {
          for (const record of records) {
            mutations += 1;
            let kind: string = record.type;
            if (record.type === "attributes") kind += ` ${record.attributeName} on ${name(record.target)}`;
            else if (record.type === "characterData") kind += ` in ${name(record.target)}`;
            else kind += ` +${record.addedNodes.length} -${record.removedNodes.length} in ${name(record.target)}`;
            byKind[kind] = (byKind[kind] ?? 0) + 1;
          }
        });
        observer.observe(document.body, {
          subtree: true,
          childList: true,
          attributes: true,
          characterData: true,
        });
        window.setTimeout(() => {
          observer.takeRecords();
          observer.disconnect();
          resolve({ mutations, byKind });
        }, ms);
      }),
    durationMs,
  );
  const after = await read();
  const traced = new Promise<void>((resolve) => cdp.once("Tracing.tracingComplete", () => resolve()));
  await cdp.send("Tracing.end");
  await traced;
  const layouts = events
    .filter((event) => event.name === "Layout" && event.args?.beginData?.dirtyObjects !== undefined)
    .map((event) => `${event.args!.beginData!.dirtyObjects}/${event.args!.beginData!.totalObjects}`);
  const callsAfter = await page.evaluate(() =>
    window.__VESK_FAKE_SHELL__!.calls().filter((call) => call.command === "ipc_invoke"),
  );
  await cdp.detach();
  const polls = callsAfter
    .slice(callsBefore)
    .filter((call) => (call.args as { request?: { channel?: string } }).request?.channel === "vpn:getTraffic").length;
  const delta = Object.fromEntries(counters.map((key) => [key, (after[key] ?? 0) - (before[key] ?? 0)]));
  return { polls, observed, delta, layouts };
}

async function openHome(connected: boolean, reducedMotion: "reduce" | "no-preference") {
  const status = connected
    ? { state: "connected" as const, detail: null, connectedAtMs: Date.now() - 3_725_000 }
    : { state: "disconnected" as const, detail: null, connectedAtMs: null };
  const opened = await openPage({
    reducedMotion,
    shell: {
      replies: answering(
        startupAnswers({ key: "KEY-BENCH", account: user, settings: settings({ selectedNodeId: "1" }), status }),
        { "vpn:getTraffic": trafficReplies(Math.ceil(windowMs / 1000) + 20) },
      ),
    },
  });
  await opened.page.locator(".home-page").waitFor();
  // Fonts, the entry animations and the first polls have settled.
  await opened.page.waitForTimeout(2500);
  return opened;
}

describe.runIf(process.env.VESK_PAGE_BENCH === "1")("one-second update of the connected home screen", () => {
  test.each([["no-preference"], ["reduce"]] as const)(
    "mutations and Chromium's counters per tick, motion %s",
    async (motion) => {
      const rows: string[] = [];
      for (const connected of [false, true]) {
        const { page, close } = await openHome(connected, motion);
        const { polls, observed, delta, layouts } = await measure(page, windowMs);
        await close();
        const ticks = Math.max(1, windowMs / 1000);
        const label = connected ? "connected" : "disconnected";
        rows.push(
          `${label} (motion ${motion}), ${windowMs / 1000} s, ${polls} polls: ` +
            `mutations ${observed.mutations} (${(observed.mutations / ticks).toFixed(2)}/s), ` +
            counters.map((key) => `${key} ${delta[key]} (${((delta[key] ?? 0) / ticks).toFixed(2)}/s)`).join(", "),
        );
        const scopes = new Map<string, number>();
        for (const scope of layouts) scopes.set(scope, (scopes.get(scope) ?? 0) + 1);
        rows.push(
          `    layouts, dirty/total objects: ${[...scopes].map(([scope, n]) => `${n} x ${scope}`).join(", ") || "none"}`,
        );
        for (const [kind, count] of Object.entries(observed.byKind).sort((a, b) => b[1] - a[1])) {
          rows.push(`    ${count} x ${kind}`);
        }
        if (connected) expect(polls).toBeGreaterThan(0);
      }
      console.log(rows.join("\n"));
    },
    windowMs * 2 + 60_000,
  );
});
