import { afterEach, describe, expect, it } from "vitest";
import { FakeShell, installShell, loadWithShell } from "../test/fakeShell";

type ShellModule = typeof import("./shell");
const loadShell = (shell: FakeShell | undefined) => loadWithShell(shell, () => import("./shell"));

afterEach(() => installShell(undefined));

// Every operation of the module, as a call on a freshly loaded copy.
const operations: Array<[string, (m: ShellModule) => Promise<unknown>]> = [
  ["invoke", (m) => m.invoke("ipc_invoke", { request: { channel: "vpn:getStatus", payload: null } })],
  ["listen", (m) => m.listen("vpn:onStatus", () => {})],
  ["showWindow", (m) => m.showWindow()],
  ["focusWindow", (m) => m.focusWindow()],
  ["setWindowTheme", (m) => m.setWindowTheme("dark")],
  ["minimizeWindow", (m) => m.minimizeWindow()],
  ["closeWindow", (m) => m.closeWindow()],
  ["openUrl", (m) => m.openUrl("https://example.com/")],
];

describe("outside the desktop shell", () => {
  it.each(operations)("%s rejects at once with an Error", async (_name, call) => {
    const shell = await loadShell(undefined);
    expect(shell.isDesktopShell).toBe(false);
    const pending = Symbol("pending");
    const first = await Promise.race([
      call(shell).then(
        () => "resolved",
        (error: unknown) => error,
      ),
      new Promise((resolve) => setTimeout(() => resolve(pending), 0)),
    ]);
    expect(first).toBeInstanceOf(Error);
    expect((first as Error).message).toBe("The desktop shell is not available");
  });

  it("keeps the flag read at load: a marker set later changes nothing", async () => {
    const shell = await loadShell(undefined);
    const late = new FakeShell();
    installShell(late);
    expect(shell.isDesktopShell).toBe(false);
    await expect(shell.showWindow()).rejects.toThrow("The desktop shell is not available");
    expect(late.calls).toEqual([]);
  });
});

describe("inside the desktop shell", () => {
  const setTheme = "plugin:window|set_theme";
  it.each<[string, (m: ShellModule) => Promise<void>, string, Record<string, unknown>]>([
    ["showWindow", (m) => m.showWindow(), "plugin:window|show", { label: "main" }],
    ["focusWindow", (m) => m.focusWindow(), "plugin:window|set_focus", { label: "main" }],
    ["setWindowTheme light", (m) => m.setWindowTheme("light"), setTheme, { label: "main", value: "light" }],
    ["setWindowTheme dark", (m) => m.setWindowTheme("dark"), setTheme, { label: "main", value: "dark" }],
    ["setWindowTheme system", (m) => m.setWindowTheme(null), setTheme, { label: "main", value: null }],
    ["minimizeWindow", (m) => m.minimizeWindow(), "plugin:window|minimize", { label: "main" }],
    ["closeWindow", (m) => m.closeWindow(), "plugin:window|close", { label: "main" }],
    ["openUrl", (m) => m.openUrl("https://example.com/a"), "plugin:opener|open_url", { url: "https://example.com/a" }],
  ])("%s sends %s", async (_name, call, command, args) => {
    const fake = new FakeShell();
    fake.respond = () => Promise.resolve({ ignored: true });
    const shell = await loadShell(fake);
    expect(shell.isDesktopShell).toBe(true);
    await expect(call(shell)).resolves.toBeUndefined();
    expect(fake.calls).toEqual([{ command, args }]);
  });

  it("passes the shell's refusal through unchanged", async () => {
    const fake = new FakeShell();
    fake.respond = () => Promise.reject("command plugin:window|show not allowed");
    const shell = await loadShell(fake);
    await expect(shell.showWindow()).rejects.toBe("command plugin:window|show not allowed");
  });

  it("listens through the shell and unlistens with the listener's id", async () => {
    const fake = new FakeShell();
    const shell = await loadShell(fake);
    const seen: unknown[] = [];
    const unlisten = await shell.listen("vpn:onStatus", (payload) => seen.push(payload));
    await shell.listen("vpn:onStatus", () => {});

    fake.emit("vpn:onStatus", { state: "connecting" });
    await unlisten();
    fake.emit("vpn:onStatus", { state: "connected" });

    expect(seen).toEqual([{ state: "connecting" }]);
    expect(fake.unlistened).toEqual([{ event: "vpn:onStatus", id: 1 }]);
    expect(fake.listenerCount()).toBe(1);
  });

  it("rejects when the shell refuses the registration", async () => {
    const fake = new FakeShell();
    fake.failListen = "event listening not allowed";
    const shell = await loadShell(fake);
    await expect(shell.listen("vpn:onStatus", () => {})).rejects.toBe("event listening not allowed");
  });
});

describe("the page's window handle", () => {
  it("is null outside the desktop shell", async () => {
    const shell = await loadShell(undefined);
    expect(shell.pageWindow).toBeNull();
  });

  it.each<[string, (w: NonNullable<ShellModule["pageWindow"]>) => Promise<void>, string, Record<string, unknown>]>([
    ["show", (w) => w.show(), "plugin:window|show", { label: "main" }],
    ["setFocus", (w) => w.setFocus(), "plugin:window|set_focus", { label: "main" }],
    ["minimize", (w) => w.minimize(), "plugin:window|minimize", { label: "main" }],
    ["close", (w) => w.close(), "plugin:window|close", { label: "main" }],
    ["setTheme dark", (w) => w.setTheme("dark"), "plugin:window|set_theme", { label: "main", value: "dark" }],
    ["setTheme system", (w) => w.setTheme(null), "plugin:window|set_theme", { label: "main", value: null }],
  ])('%s acts on the window "main"', async (_name, call, command, args) => {
    const fake = new FakeShell();
    const shell = await loadShell(fake);
    const handle = shell.pageWindow;
    expect(handle?.label).toBe("main");
    await call(handle!);
    expect(fake.calls).toEqual([{ command, args }]);
  });

  it("is taken at load: a shell that appears later gives no handle", async () => {
    const shell = await loadShell(undefined);
    installShell(new FakeShell());
    expect(shell.pageWindow).toBeNull();
  });
});

describe("drag regions", () => {
  it("use the attribute that the shell's own script looks for", async () => {
    const { default: script } = await import("../../../src/shell/gtk/bridge.js?raw");
    const shell = await loadShell(undefined);
    expect(shell.dragRegionAttribute).toBe("data-vesk-drag-region");
    expect(script).toContain(`hasAttribute('${shell.dragRegionAttribute}')`);
  });

  it("spread onto an element, mark it with an empty attribute", async () => {
    const shell = await loadShell(undefined);
    const element = document.createElement("header");
    for (const [name, value] of Object.entries(shell.dragRegion)) element.setAttribute(name, value);
    expect(element.outerHTML).toBe('<header data-vesk-drag-region=""></header>');
  });
});

// The shell's own script, run against a stand-in for WebKit's message handler
// whose answer to each message is given by the case.
async function bridgeAnswering(answer: () => Promise<unknown>) {
  const { default: script } = await import("../../../src/shell/gtk/bridge.js?raw");
  const posted: string[] = [];
  const fakeWindow: Record<string, unknown> = {
    webkit: {
      messageHandlers: {
        vesk: {
          postMessage(text: string) {
            posted.push(text);
            return answer();
          },
        },
      },
    },
  };
  fakeWindow.top = fakeWindow;
  new Function("window", "location", "document", script)(fakeWindow, { protocol: "vesk:", host: "app" }, document);
  const shell = fakeWindow.__VESK_SHELL__ as { invoke: (command: string, args?: unknown) => Promise<unknown> };
  return { shell, posted };
}

describe("the shell's own script", () => {
  const mark = "\u0001vesk:";
  const settle = (promise: Promise<unknown>) =>
    promise.then(
      (value) => ({ resolved: value }),
      (reason: unknown) => ({ rejected: reason }),
    );

  it.each([
    [
      "a value",
      () => Promise.reject(new Error(`${mark}+{"ok":true,"data":[1,"+"]}`)),
      { resolved: { ok: true, data: [1, "+"] } },
    ],
    [
      "a refusal",
      () => Promise.reject(new Error(`${mark}-command plugin:made|up not allowed`)),
      { rejected: "command plugin:made|up not allowed" },
    ],
    ["a refusal that reads like a value", () => Promise.reject(new Error(`${mark}-+{}`)), { rejected: "+{}" }],
    [
      "WebKit's own rejection",
      () => Promise.reject(new Error("the handler went away")),
      { rejected: "the handler went away" },
    ],
    ["a dropped message", () => Promise.resolve(undefined), { rejected: "no answer to ipc_invoke" }],
    ["a stray value reply", () => Promise.resolve('{"ok":true}'), { rejected: "no answer to ipc_invoke" }],
  ])("settles the call by the answer's frame: %s", async (_name, answer, expected) => {
    const { shell, posted } = await bridgeAnswering(answer);
    expect(await settle(shell.invoke("ipc_invoke", { request: { channel: "vpn:getTraffic", payload: null } }))).toEqual(
      expected,
    );
    expect(JSON.parse(posted[0] ?? "")).toMatchObject({ id: 1, command: "ipc_invoke", token: "__VESK_BRIDGE_TOKEN__" });
  });

  it("rejects a value that is not JSON instead of resolving it", async () => {
    const { shell } = await bridgeAnswering(() => Promise.reject(new Error(`${mark}+{not json`)));
    const outcome = await settle(shell.invoke("ipc_invoke", {}));
    expect(outcome).toEqual({ rejected: expect.stringContaining("SyntaxError") });
  });
});
