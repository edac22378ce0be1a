// A fake shell scripted like the native side: a reply per channel (data, a
// failure, or a call held open until the test settles it), every channel
// called recorded in order, and native events pushed by the test.

import { FakeShell } from "../test/fakeShell";

export interface HeldCall {
  resolve(data: unknown): void;
  reject(code: string, message?: string): void;
}

type Reply = (payload: unknown) => Promise<unknown>;

const envelope = (data: unknown) => ({ ok: true, data, error: null });

export class ScriptedShell extends FakeShell {
  readonly channels: string[] = [];
  readonly payloads: Array<{ channel: string; payload: unknown }> = [];
  private readonly replies = new Map<string, Reply>();
  private readonly failingEvents = new Set<string>();
  private readonly held = new Map<string, HeldCall[]>();

  constructor() {
    super();
    // A connected screen polls the traffic; unscripted, it reads nothing new.
    this.reply("vpn:getTraffic", { uploadTotal: 0, downloadTotal: 0, sampledAtMs: 0 });
    this.respond = (call) => {
      if (call.command !== "ipc_invoke") return Promise.resolve(null);
      const request = call.args["request"] as { channel: string; payload: unknown };
      this.channels.push(request.channel);
      this.payloads.push(request);
      const reply = this.replies.get(request.channel);
      return reply === undefined ? Promise.resolve(envelope(null)) : reply(request.payload);
    };
  }

  // Every call of `channel` answers `data` (or what `data` makes of the payload).
  reply(channel: string, data: unknown): this {
    this.replies.set(channel, (payload) =>
      Promise.resolve(envelope(typeof data === "function" ? (data as (p: unknown) => unknown)(payload) : data)),
    );
    return this;
  }

  fail(channel: string, code: string, message = "failed"): this {
    this.replies.set(channel, () => Promise.resolve({ ok: false, data: null, error: { code, message } }));
    return this;
  }

  // Calls of `channel` stay open until `heldCalls(channel)[i]` settles them.
  hold(channel: string): this {
    this.replies.set(
      channel,
      () =>
        new Promise((resolve) => {
          const calls = this.held.get(channel) ?? [];
          calls.push({
            resolve: (data) => resolve(envelope(data)),
            reject: (code, message = "failed") => resolve({ ok: false, data: null, error: { code, message } }),
          });
          this.held.set(channel, calls);
        }),
    );
    return this;
  }

  heldCalls(channel: string): HeldCall[] {
    return this.held.get(channel) ?? [];
  }

  failSubscription(event: string): this {
    this.failingEvents.add(event);
    return this;
  }

  override listen(event: string, handler: (payload: unknown) => void): Promise<number> {
    if (this.failingEvents.has(event)) return Promise.reject(new Error(`cannot listen to ${event}`));
    return super.listen(event, handler);
  }

  count(channel: string): number {
    return this.channels.filter((called) => called === channel).length;
  }
}

export const settingsRecord = {
  proxyMode: "split",
  selectedNodeId: "2",
  locale: null,
  autoRefresh: "12h",
  closeToTray: true,
  startOnBoot: false,
  theme: "system",
} as const;

export const accountRecord = {
  uuid: "u-1",
  enabled: true,
  isPro: false,
  traffic: { used: 71, total: 100, remaining: 29 },
  speedLimit: 20,
  deviceLimit: 2,
  nodes: [
    {
      id: "1",
      name: "Tokyo Edge",
      nodeType: "hysteria2",
      country: "jp",
      city: "Tokyo",
      sponsor: null,
      sponsorUrl: null,
      proOnly: true,
      available: true,
    },
    {
      id: "2",
      name: "Seattle 01",
      nodeType: "vless",
      country: "us",
      city: "Seattle",
      sponsor: "Acme",
      sponsorUrl: "https://acme.example/",
      proOnly: false,
      available: true,
    },
  ],
};

export const disconnected = { state: "disconnected", detail: null, connectedAtMs: null };

// The native side of a user with a key and a cached account, disconnected.
export function nativeWithKey(shell: ScriptedShell = new ScriptedShell()): ScriptedShell {
  return shell
    .reply("key:get", { key: "KEY-1" })
    .reply("settings:get", settingsRecord)
    .reply("account:getInfo", accountRecord)
    .reply("selection:get", { mode: "split", nodeId: "2" })
    .reply("vpn:getStatus", disconnected)
    .reply("runtime:ensure", { state: "ready" });
}
