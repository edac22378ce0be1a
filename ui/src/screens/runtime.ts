// The proxy core's installation as the page sees it: which progress states keep
// the blocking overlay up, and the one way screens ask for "runtime:ensure" so
// that its answer also ends the overlay (the last progress event may be lost,
// or may have arrived before anything listened).

import { createContext, useContext } from "react";
import { ipcClient } from "../bridge/ipc";
import type { RuntimeSnapshot, RuntimeState } from "../bridge/types";

const overlayStates: ReadonlySet<RuntimeState> = new Set([
  "checking",
  "downloading",
  "updating",
  "verifying",
  "installing",
]);

export function isOverlayShown(progress: RuntimeSnapshot | null): boolean {
  return progress !== null && overlayStates.has(progress.state);
}

export type EnsureRuntime = () => Promise<unknown>;

// App provides the tracked call; without it (a screen rendered on its own) the
// plain bridge call is made.
export const EnsureRuntimeContext = createContext<EnsureRuntime>(() => ipcClient.ensureRuntime());

export function useEnsureRuntime(): EnsureRuntime {
  return useContext(EnsureRuntimeContext);
}

// The progress that follows an answer of "runtime:ensure", given the progress
// shown when it arrived: a finished call never leaves the overlay up.
export function progressAfterEnsure(
  shown: RuntimeSnapshot | null,
  outcome: { error: unknown } | { answer: unknown },
): RuntimeSnapshot | null {
  if ("error" in outcome) {
    const message = outcome.error instanceof Error && outcome.error.message !== "" ? outcome.error.message : null;
    return { state: "error", progress: null, detail: message };
  }
  if (!isOverlayShown(shown)) return shown;
  const answer = outcome.answer as { state?: unknown } | null;
  const skipped = answer !== null && typeof answer === "object" && answer.state === "skipped";
  return skipped ? { state: "skipped", progress: null, detail: null } : { state: "ready", progress: 100, detail: null };
}
