// The built page under the policy the shell sends with it.
import { afterAll, expect, test } from "vitest";
import { account, node, settings, startupAnswers } from "../src/test/fixtures";
import { answering, closeBrowser, openPage, pagePolicy, type ShellScript } from "./harness";

afterAll(closeBrowser);

const chosenFirst = settings({ selectedNodeId: "1" });

const startUps: Array<{ screen: string; ready: string; shell: ShellScript }> = [
  {
    screen: "onboarding",
    ready: "h1",
    shell: { replies: answering(startupAnswers({ key: null, settings: chosenFirst })) },
  },
  {
    screen: "home",
    ready: ".node-summary img.country-flag",
    shell: {
      replies: answering(
        startupAnswers({
          key: "VESK-QZTR-HLMNBCX-7315",
          settings: chosenFirst,
          account: account({
            traffic: { used: 1, total: 100, remaining: 99 },
            speedLimit: 0,
            nodes: [node("1", "Frankfurt", "de")],
          }),
        }),
      ),
    },
  },
];

test.each(startUps)(
  "the $screen screen loads under the production policy without a violation or an error",
  async ({ ready, shell }) => {
    const { page, server, problems } = await openPage({ shell });
    await page.waitForSelector(ready);
    await page.waitForLoadState("networkidle");
    expect(await problems()).toEqual([]);
    expect(server.requests.length).toBeGreaterThan(1);
    const response = await page.request.get(server.origin + "/");
    expect(response.headers()["content-security-policy"]).toBe(pagePolicy());
  },
);

// (Code that the test itself runs in the page is exempt from the policy, so
// eval is not tried here.)
test("the policy is in force: inline script and other origins are refused", async () => {
  const { page, problems } = await openPage();
  const outcome = await page.evaluate(async () => {
    const inline = document.createElement("script");
    inline.textContent = "window.__inlineRan = true";
    document.head.append(inline);
    let fetchRefused = false;
    try {
      await fetch("http://127.0.0.2:9/elsewhere");
    } catch {
      fetchRefused = true;
    }
    return { inlineRan: "__inlineRan" in window, fetchRefused };
  });
  expect(outcome).toEqual({ inlineRan: false, fetchRefused: true });
  const reported = (await problems()).filter((line) => line.startsWith("policy: "));
  expect(reported).toEqual(
    expect.arrayContaining([
      "policy: script-src-elem refused inline",
      "policy: connect-src refused http://127.0.0.2:9/elsewhere",
    ]),
  );
});

// Channels and events of the test's own, so that the page's start-up
// (which talks to the shell too) never takes one of the scripted replies.
test("the fake shell answers per channel, records calls and delivers events in order", async () => {
  const { page, shell } = await openPage({
    shell: {
      replies: {
        "test:settings": { data: { theme: "dark" } },
        "test:list": [{ data: [] }, { data: ["a"] }],
        "test:start": { data: "started", hold: true },
        "test:account": { error: { code: "network_error", message: "offline" } },
      },
      events: { "test:status": [{ n: 1 }, { n: 2 }] },
    },
  });
  const answered = await page.evaluate(async () => {
    const shellApi = window.__VESK_SHELL__!;
    const ipc = (channel: string) =>
      shellApi.invoke("ipc_invoke", { request: { channel, payload: { from: channel } } });
    const received: unknown[] = [];
    await shellApi.listen("test:status", (payload) => received.push(payload));
    const held = ipc("test:start");
    const replies = [
      await ipc("test:settings"),
      await ipc("test:list"),
      await ipc("test:list"),
      await ipc("test:list"),
    ];
    const failed = await ipc("test:account");
    const unscripted = await ipc("test:unscripted");
    await new Promise((resolve) => setTimeout(resolve, 0));
    (window as { heldReply?: Promise<unknown> }).heldReply = held;
    return { replies, failed, unscripted, received };
  });
  expect(answered.replies).toEqual([
    { ok: true, data: { theme: "dark" }, error: null },
    { ok: true, data: [], error: null },
    { ok: true, data: ["a"], error: null },
    { ok: true, data: ["a"], error: null },
  ]);
  expect(answered.failed).toEqual({ ok: false, data: null, error: { code: "network_error", message: "offline" } });
  expect(answered.unscripted).toEqual({
    ok: false,
    data: null,
    error: { code: "test_unscripted", message: "no reply scripted for test:unscripted" },
  });
  expect(answered.received).toEqual([{ n: 1 }, { n: 2 }]);

  expect(await shell.listenerCount("test:status")).toBe(1);
  expect(await shell.emit("test:status", { n: 3 })).toBe(1);
  expect(await shell.emit("test:nobody", null)).toBe(0);
  expect(await shell.release("test:start", { data: "released" })).toBe(1);
  expect(await shell.release("test:start")).toBe(0);
  expect(await page.evaluate(() => (window as { heldReply?: Promise<unknown> }).heldReply)).toEqual({
    ok: true,
    data: "released",
    error: null,
  });
  const ours = (await shell.ipcCalls()).filter((call) => call.channel.startsWith("test:"));
  expect(ours.map((call) => call.channel)).toEqual([
    "test:start",
    "test:settings",
    "test:list",
    "test:list",
    "test:list",
    "test:account",
    "test:unscripted",
  ]);
  expect(await shell.ipcCalls("test:settings")).toEqual([
    { channel: "test:settings", payload: { from: "test:settings" } },
  ]);
  expect((await shell.calls()).filter((call) => call.args["event"] === "test:status")).toEqual([
    { command: "plugin:event|listen", args: { event: "test:status" } },
  ]);
});
