// The built page under the policy the shell sends with it.
import { afterAll, expect, test } from "vitest";
import { closeBrowser, openPage, pagePolicy } from "./harness";

afterAll(closeBrowser);

test("the page loads under the production policy without a violation or an error", async () => {
  const { page, server, problems } = await openPage();
  await page.waitForLoadState("networkidle");
  expect(await problems()).toEqual([]);
  // Every file the page fetched is its own.
  expect(server.requests.length).toBeGreaterThan(1);
  const response = await page.request.get(server.origin + "/");
  expect(response.headers()["content-security-policy"]).toBe(pagePolicy());
});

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

test("the fake shell answers per channel, records calls and delivers events in order", async () => {
  const { page, shell } = await openPage({
    shell: {
      replies: {
        "settings:get": { data: { theme: "dark" } },
        "node:list": [{ data: [] }, { data: ["a"] }],
        "vpn:start": { data: "started", hold: true },
        "account:getInfo": { error: { code: "network_error", message: "offline" } },
      },
      events: { "vpn:onStatus": [{ n: 1 }, { n: 2 }] },
    },
  });
  const answered = await page.evaluate(async () => {
    const shellApi = window.__VESK_SHELL__!;
    const ipc = (channel: string) => shellApi.invoke("ipc_invoke", { request: { channel, payload: { from: channel } } });
    const received: unknown[] = [];
    await shellApi.listen("vpn:onStatus", (payload) => received.push(payload));
    const held = ipc("vpn:start");
    const replies = [await ipc("settings:get"), await ipc("node:list"), await ipc("node:list"), await ipc("node:list")];
    const failed = await ipc("account:getInfo");
    const unscripted = await ipc("key:get");
    await new Promise((resolve) => setTimeout(resolve, 0));
    return { replies, failed, unscripted, received, held: held.then((value) => value) };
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
    error: { code: "test_unscripted", message: "no reply scripted for key:get" },
  });
  expect(answered.received).toEqual([{ n: 1 }, { n: 2 }]);

  expect(await shell.listenerCount("vpn:onStatus")).toBe(1);
  expect(await shell.emit("vpn:onStatus", { n: 3 })).toBe(1);
  expect(await shell.emit("node:onListUpdated", null)).toBe(0);
  expect(await shell.release("vpn:start")).toBe(1);
  expect(await shell.release("vpn:start")).toBe(0);
  expect((await shell.ipcCalls()).map((call) => call.channel)).toEqual([
    "vpn:start",
    "settings:get",
    "node:list",
    "node:list",
    "node:list",
    "account:getInfo",
    "key:get",
  ]);
  expect(await shell.ipcCalls("settings:get")).toEqual([{ channel: "settings:get", payload: { from: "settings:get" } }]);
  expect((await shell.calls()).filter((call) => call.command.startsWith("plugin:event|"))).toEqual([
    { command: "plugin:event|listen", args: { event: "vpn:onStatus" } },
  ]);
});
