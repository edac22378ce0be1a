// Test helpers for the dialogs: a router of "ipc_invoke" replies over the
// recording fake shell, promises the test settles itself, and a wrapper that
// hands a dialog the translate operation of a real I18nProvider.

import type { ReactNode } from "react";
import { I18nProvider, useI18n, type Translate } from "../i18n";
import type { FakeShell, ShellCall } from "../test/fakeShell";

export interface NativeFailure {
  code: string;
  message: string;
  details?: Record<string, unknown>;
}

// Throw a NativeFailure from a handler to answer {ok: false}.
export type ChannelHandler = (payload: unknown) => unknown;

export function routeIpc(shell: FakeShell, handlers: Record<string, ChannelHandler>): void {
  shell.respond = async (call: ShellCall) => {
    if (call.command !== "ipc_invoke") return null;
    const request = call.args.request as { channel: string; payload: unknown };
    const handler = handlers[request.channel];
    if (handler === undefined) {
      return { ok: false, data: null, error: { code: "TEST_UNSCRIPTED", message: request.channel } };
    }
    try {
      return { ok: true, data: (await handler(request.payload)) ?? null, error: null };
    } catch (failure) {
      return { ok: false, data: null, error: failure };
    }
  };
}

// The channels of the "ipc_invoke" calls so far, with their payloads.
export function ipcRequests(shell: FakeShell): Array<{ channel: string; payload: unknown }> {
  return shell.calls
    .filter((call) => call.command === "ipc_invoke")
    .map((call) => call.args.request as { channel: string; payload: unknown });
}

export function otherCommands(shell: FakeShell): ShellCall[] {
  return shell.calls.filter((call) => call.command !== "ipc_invoke");
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function WithTranslate({ children }: { children: (t: Translate) => ReactNode }) {
  const { t } = useI18n();
  return <>{children(t)}</>;
}

export function withI18n(children: (t: Translate) => ReactNode) {
  return (
    <I18nProvider>
      <WithTranslate>{children}</WithTranslate>
    </I18nProvider>
  );
}
