// The home screen's actions as the browser preview answers them, without the
// native side. The screen owns the timers; these are the values they apply.

import type { VpnStatusSnapshot } from "../bridge/types";
import type { AppState, NodeEntry } from "../store/appStore";

// How long a simulated connect, refresh or latency test takes.
export const previewActionDelayMs = 300;

export const previewDisconnected: VpnStatusSnapshot = { state: "disconnected", detail: null, connectedAtMs: null };

export function previewConnected(nowMs: number): VpnStatusSnapshot {
  return { state: "connected", detail: null, connectedAtMs: nowMs };
}

// The latencies a simulated test gives the first five nodes, by position.
export const previewDelays: readonly number[] = [142, 286, 231, 2380, 3180];

export function withPreviewDelays(nodes: readonly NodeEntry[]): NodeEntry[] {
  return nodes.map((node, index) => {
    const delayMs = previewDelays[index];
    return delayMs === undefined ? node : { ...node, delayMs };
  });
}

// One second of simulated traffic: speeds that wander with the clock, and
// totals that grow by them.
export function previewTrafficChange(
  state: Pick<AppState, "sessionUploadBytes" | "sessionDownloadBytes">,
  nowMs: number,
): Pick<AppState, "uploadSpeedBps" | "downloadSpeedBps" | "sessionUploadBytes" | "sessionDownloadBytes"> {
  const seconds = Math.floor(nowMs / 1000);
  const uploadSpeedBps = (18 + (seconds % 8)) * 1024;
  const downloadSpeedBps = (420 + (seconds % 13) * 19) * 1024;
  return {
    uploadSpeedBps,
    downloadSpeedBps,
    sessionUploadBytes: state.sessionUploadBytes + uploadSpeedBps,
    sessionDownloadBytes: state.sessionDownloadBytes + downloadSpeedBps,
  };
}
