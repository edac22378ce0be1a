// A recording stand-in for the interface the desktop shell injects as
// `window.__VESK_SHELL__`, and a loader that imports page modules afresh so
// they see it (the page looks the interface up once, when it loads).

import { vi } from "vitest";
import type { ShellPayloadHandler, VeskShellInterface } from "../bridge/shell";

export interface ShellCall {
  command: string;
  args: Record<string, unknown>;
}

export class FakeShell implements VeskShellInterface {
  readonly calls: ShellCall[] = [];
  readonly unlistened: Array<{ event: string; id: number }> = [];
  // What `invoke` answers; a rejected promise models the shell's refusal.
  respond: (call: ShellCall) => Promise<unknown> = () => Promise.resolve(null);
  failListen: unknown = undefined;
  private nextId = 1;
  private readonly listeners = new Map<number, { event: string; handler: ShellPayloadHandler }>();

  invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
    const call = { command, args };
    this.calls.push(call);
    return this.respond(call);
  }

  listen(event: string, handler: ShellPayloadHandler): Promise<number> {
    if (this.failListen !== undefined) {
      return Promise.reject(this.failListen);
    }
    const id = this.nextId++;
    this.listeners.set(id, { event, handler });
    return Promise.resolve(id);
  }

  unlisten(event: string, id: number): Promise<void> {
    this.unlistened.push({ event, id });
    this.listeners.delete(id);
    return Promise.resolve();
  }

  // Delivers a native event the way the injected script does.
  emit(event: string, payload: unknown): void {
    for (const listener of this.listeners.values()) {
      if (listener.event === event) {
        listener.handler(payload);
      }
    }
  }

  listenerCount(): number {
    return this.listeners.size;
  }
}

export function installShell(shell: FakeShell | undefined): void {
  if (shell === undefined) {
    delete window.__VESK_SHELL__;
  } else {
    window.__VESK_SHELL__ = shell;
  }
}

// Imports `load()` with fresh module state under the given shell (or none).
export async function loadWithShell<T>(shell: FakeShell | undefined, load: () => Promise<T>): Promise<T> {
  installShell(shell);
  vi.resetModules();
  return load();
}
