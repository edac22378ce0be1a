// A fake shell scripted like the native side: a reply per channel (data, a
// failure, or a call held open until the test settles it), every channel
// called recorded in order, and native events pushed by the test.

import { act, cleanup } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";
import { FakeShell, installShell } from "../test/fakeShell";
import { account, disconnected, node, settings, startupAnswers } from "../test/fixtures";

export interface HeldCall {
  resolve(data: unknown): void;
  reject(code: string, message?: string): void;
}

type Reply = (payload: unknown) => Promise<unknown>;

// Each test of the file on fake timers; after it, nothing rendered and no shell.
export function onFakeTimers(): void {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    cleanup();
    installShell(undefined);
    vi.useRealTimers();
  });
}

// Lets what is due now on the fake clock, and the promise chains it starts, run.
export async function flush(): Promise<void> {
  for (let round = 0; round < 6; round += 1) await act(() => vi.advanceTimersByTimeAsync(0));
}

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

// The unit tests' user: a key, two nodes (a pro-only one and one with a
// sponsor), the second one chosen, 29 bytes of 100 left.
export const settingsRecord = settings({ selectedNodeId: "2" });

export const accountRecord = account({
  traffic: { used: 71, total: 100, remaining: 29 },
  nodes: [
    node("1", "Tokyo Edge", "jp", { nodeType: "hysteria2", city: "Tokyo", proOnly: true }),
    node("2", "Seattle 01", "us", { city: "Seattle", sponsor: "Acme", sponsorUrl: "https://acme.example/" }),
  ],
});

export { disconnected };

// The native side of that user, disconnected, the core current.
export function nativeWithKey(shell: ScriptedShell = new ScriptedShell()): ScriptedShell {
  const answers = startupAnswers({ key: "KEY-1", account: accountRecord, settings: settingsRecord });
  for (const [channel, data] of Object.entries(answers)) shell.reply(channel, data);
  return shell;
}
