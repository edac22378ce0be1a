// Speeds from two traffic samples of the running proxy core.

import type { TrafficResponse } from "../bridge/types";
import type { AppState } from "../store/appStore";

export type TrafficFields = Pick<
  AppState,
  "sessionUploadBytes" | "sessionDownloadBytes" | "uploadSpeedBps" | "downloadSpeedBps"
>;

// The figures that a reply gives, with the previous reply of the same polling
// run or none. The totals are the core's own; a total lower than before (the
// core restarted) gives a speed of 0 for that direction.
export function trafficUpdate(previous: TrafficResponse | null, reply: TrafficResponse): TrafficFields {
  const elapsed = previous === null ? 0 : Math.max(0.001, (reply.sampledAtMs - previous.sampledAtMs) / 1000);
  const uploadDelta = previous === null ? 0 : Math.max(0, reply.uploadTotal - previous.uploadTotal);
  const downloadDelta = previous === null ? 0 : Math.max(0, reply.downloadTotal - previous.downloadTotal);
  return {
    sessionUploadBytes: reply.uploadTotal,
    sessionDownloadBytes: reply.downloadTotal,
    uploadSpeedBps: elapsed > 0 ? uploadDelta / elapsed : 0,
    downloadSpeedBps: elapsed > 0 ? downloadDelta / elapsed : 0,
  };
}
