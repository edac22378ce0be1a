import { afterEach, describe, expect, it } from "vitest";
import { FakeShell, installShell, loadWithShell, type ShellCall } from "../test/fakeShell";

type IpcModule = typeof import("./ipc");
const loadIpc = (shell: FakeShell | undefined) => loadWithShell(shell, () => import("./ipc"));

afterEach(() => installShell(undefined));

// A shell whose "ipc_invoke" answers with `reply`.
function shellAnswering(reply: unknown): FakeShell {
  const fake = new FakeShell();
  fake.respond = () => Promise.resolve(reply);
  return fake;
}

async function failureOf(promise: Promise<unknown>): Promise<unknown> {
  return promise.then(
    (value) => {
      throw new Error(`expected a rejection, got ${JSON.stringify(value)}`);
    },
    (error: unknown) => error,
  );
}

const settings = {
  proxyMode: "smart",
  selectedNodeId: "7",
  locale: "zh-CN",
  autoRefresh: "6h",
  closeToTray: false,
  startOnBoot: true,
  theme: "dark",
} as const;

describe("ipcClient requests", () => {
  const nullPayload: Array<[keyof IpcModule["ipcClient"], string]> = [
    ["startVpn", "vpn:start"],
    ["stopVpn", "vpn:stop"],
    ["toggleVpn", "vpn:toggle"],
    ["getVpnStatus", "vpn:getStatus"],
    ["getTraffic", "vpn:getTraffic"],
    ["ensureRuntime", "runtime:ensure"],
    ["getSelection", "selection:get"],
    ["getCachedAccount", "account:getInfo"],
    ["listCachedNodes", "node:list"],
    ["refreshAccount", "node:refresh"],
    ["testNodeDelays", "node:testDelay"],
    ["activateAccount", "account:activate"],
    ["resetTraffic", "account:reset"],
    ["getBuyProUrl", "account:getBuyProUrl"],
    ["getResetUrl", "account:getResetUrl"],
    ["getActivateUrl", "account:getActivateUrl"],
    ["getKey", "key:get"],
    ["requestNewKey", "key:requestNew"],
    ["getSettings", "settings:get"],
  ];

  it.each(nullPayload)("%s sends %s with a null payload", async (method, channel) => {
    const fake = shellAnswering({ ok: true, data: { answer: channel }, error: null });
    const { ipcClient } = await loadIpc(fake);
    const call = ipcClient[method] as () => Promise<unknown>;
    await expect(call()).resolves.toEqual({ answer: channel });
    expect(fake.calls).toEqual<ShellCall[]>([{ command: "ipc_invoke", args: { request: { channel, payload: null } } }]);
  });

  it.each<[string, (client: IpcModule["ipcClient"]) => Promise<unknown>, string, unknown]>([
    ["setSelection with a mode only", (c) => c.setSelection({ mode: "global" }), "selection:set", { mode: "global" }],
    ["setSelection with a node only", (c) => c.setSelection({ nodeId: "42" }), "selection:set", { nodeId: "42" }],
    ["replaceKey, untrimmed", (c) => c.replaceKey("  VESK-KEY \n"), "key:replace", { key: "  VESK-KEY \n" }],
    ["saveSettings, the whole record", (c) => c.saveSettings(settings), "settings:set", settings],
  ])("%s", async (_name, call, channel, payload) => {
    const fake = shellAnswering({ ok: true, data: {}, error: null });
    const { ipcClient } = await loadIpc(fake);
    await call(ipcClient);
    expect(fake.calls).toEqual([{ command: "ipc_invoke", args: { request: { channel, payload } } }]);
  });
});

describe("reply envelope", () => {
  it.each<[string, unknown, unknown]>([
    ["data", { ok: true, data: { state: "connected" }, error: null }, { state: "connected" }],
    ["null data (no cached account)", { ok: true, data: null, error: null }, null],
    ["false data", { ok: true, data: false, error: null }, false],
  ])("ok with %s resolves with it", async (_name, reply, expected) => {
    const { invokeIpc } = await loadIpc(shellAnswering(reply));
    await expect(invokeIpc("account:getInfo")).resolves.toEqual(expected);
  });

  it.each<[string, unknown, { code: string; message: string; details?: Record<string, unknown> }]>([
    [
      "a failure with its error record",
      {
        ok: false,
        data: null,
        error: { code: "KEY_INVALID", message: "The account key was rejected", details: { stage: "fetch" } },
      },
      { code: "KEY_INVALID", message: "The account key was rejected", details: { stage: "fetch" } },
    ],
    [
      "a failure whose record has no details",
      { ok: false, data: null, error: { code: "KEY_MISSING", message: "No account key is stored" } },
      { code: "KEY_MISSING", message: "No account key is stored" },
    ],
    [
      "a failure without an error record",
      { ok: false, data: null, error: null },
      { code: "UNKNOWN_IPC_ERROR", message: "The backend request failed" },
    ],
    [
      "a reply without ok",
      { data: { state: "connected" }, error: null },
      { code: "UNKNOWN_IPC_ERROR", message: "The backend request failed" },
    ],
    ["a reply that is not an object", null, { code: "UNKNOWN_IPC_ERROR", message: "The backend request failed" }],
    [
      "a success without a data key",
      { ok: true, error: null },
      { code: "INVALID_IPC_RESPONSE", message: "The backend response did not include data" },
    ],
  ])("%s rejects with an IpcError", async (_name, reply, expected) => {
    const { invokeIpc, IpcError } = await loadIpc(shellAnswering(reply));
    const error = await failureOf(invokeIpc("node:refresh"));
    expect(error).toBeInstanceOf(IpcError);
    expect(error).toBeInstanceOf(Error);
    const ipcError = error as InstanceType<typeof IpcError>;
    expect(ipcError.name).toBe("IpcError");
    const details = "details" in ipcError ? { details: ipcError.details } : {};
    expect({ code: ipcError.code, message: ipcError.message, ...details }).toEqual(expected);
    expect("details" in ipcError).toBe(expected.details !== undefined);
  });

  it("passes a refusal of the shell through unchanged, not as an IpcError", async () => {
    const fake = new FakeShell();
    fake.respond = () => Promise.reject("invalid args `request` for command `ipc_invoke`");
    const { invokeIpc, IpcError } = await loadIpc(fake);
    const error = await failureOf(invokeIpc("vpn:toggle"));
    expect(error).toBe("invalid args `request` for command `ipc_invoke`");
    expect(error).not.toBeInstanceOf(IpcError);
  });

  it("fails at once outside the shell, not as an IpcError", async () => {
    const { invokeIpc, subscribeIpcEvent, openExternalUrl, isDesktopShell, IpcError } = await loadIpc(undefined);
    expect(isDesktopShell).toBe(false);
    const attempts = [
      invokeIpc("vpn:getStatus"),
      subscribeIpcEvent("vpn:onStatus", () => {}),
      openExternalUrl("https://example.com/"),
    ];
    for (const attempt of attempts) {
      const error = await failureOf(attempt);
      expect(error).toBeInstanceOf(Error);
      expect(error).not.toBeInstanceOf(IpcError);
    }
  });
});

describe("events", () => {
  it.each<[keyof IpcModule["ipcClient"], string]>([
    ["onVpnStatus", "vpn:onStatus"],
    ["onSelectionChange", "selection:onChange"],
    ["onAccountChange", "node:onListUpdated"],
    ["onSettingsChange", "settings:onChange"],
    ["onRuntimeProgress", "runtime:onProgress"],
  ])("%s delivers only the payload of %s", async (method, event) => {
    const fake = new FakeShell();
    const { ipcClient } = await loadIpc(fake);
    const received: unknown[][] = [];
    const subscribe = ipcClient[method] as (handler: (...args: unknown[]) => void) => Promise<() => Promise<void>>;
    await subscribe((...args) => received.push(args));

    fake.emit("some:otherEvent", { ignored: true });
    fake.emit(event, settings);

    expect(received).toEqual([[settings]]);
  });

  it("unsubscribing removes the listener here and in the shell", async () => {
    const fake = new FakeShell();
    const { subscribeIpcEvent } = await loadIpc(fake);
    const received: unknown[] = [];
    const unsubscribe = await subscribeIpcEvent("runtime:onProgress", (payload) => received.push(payload));

    fake.emit("runtime:onProgress", { state: "checking", progress: null, detail: null });
    await unsubscribe();
    fake.emit("runtime:onProgress", { state: "ready", progress: 100, detail: null });

    expect(received).toEqual([{ state: "checking", progress: null, detail: null }]);
    expect(fake.unlistened).toEqual([{ event: "runtime:onProgress", id: 1 }]);
    expect(fake.listenerCount()).toBe(0);
  });

  it("a refused registration rejects the subscription", async () => {
    const fake = new FakeShell();
    fake.failListen = "event listening not allowed";
    const { ipcClient } = await loadIpc(fake);
    await expect(ipcClient.onVpnStatus(() => {})).rejects.toBe("event listening not allowed");
  });
});

describe("openExternalUrl", () => {
  it("asks the shell to open the URL and resolves once it accepted", async () => {
    const fake = new FakeShell();
    const { openExternalUrl } = await loadIpc(fake);
    await expect(openExternalUrl("https://vesk.example/upgrade")).resolves.toBeUndefined();
    expect(fake.calls).toEqual([{ command: "plugin:opener|open_url", args: { url: "https://vesk.example/upgrade" } }]);
  });

  it("rejects when the shell refused", async () => {
    const fake = new FakeShell();
    fake.respond = () => Promise.reject("url not allowed");
    const { openExternalUrl } = await loadIpc(fake);
    await expect(openExternalUrl("http://vesk.example/")).rejects.toBe("url not allowed");
  });
});
