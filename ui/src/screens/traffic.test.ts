import { describe, expect, it } from "vitest";
import { trafficUpdate } from "./traffic";

const sample = (uploadTotal: number, downloadTotal: number, sampledAtMs: number) => ({
  uploadTotal,
  downloadTotal,
  sampledAtMs,
});

describe("trafficUpdate", () => {
  it.each([
    ["the first reply of a run shows its totals at 0 speed", null, sample(5000, 9000, 10_000), [5000, 9000, 0, 0]],
    [
      "the deltas over the elapsed seconds",
      sample(1000, 2000, 10_000),
      sample(3048, 10_192, 12_000),
      [3048, 10_192, 1024, 4096],
    ],
    ["a fraction of a second keeps its fraction", sample(0, 0, 0), sample(300, 1, 1500), [300, 1, 200, 1 / 1.5]],
    [
      "the same sampling time divides by a millisecond",
      sample(100, 100, 5000),
      sample(101, 103, 5000),
      [101, 103, 1000, 3000],
    ],
    [
      "a clock that went back divides by a millisecond",
      sample(100, 100, 5000),
      sample(102, 100, 4000),
      [102, 100, 2000, 0],
    ],
    [
      "a restarted core shows the lower total at 0 speed",
      sample(9000, 4000, 1000),
      sample(200, 5000, 2000),
      [200, 5000, 0, 1000],
    ],
  ])("%s", (_name, previous, reply, [up, down, upSpeed, downSpeed]) => {
    expect(trafficUpdate(previous, reply)).toEqual({
      sessionUploadBytes: up,
      sessionDownloadBytes: down,
      uploadSpeedBps: upSpeed,
      downloadSpeedBps: downSpeed,
    });
  });
});
