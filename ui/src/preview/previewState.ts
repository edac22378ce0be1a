// The page outside the desktop shell: a fixed demonstration account, so every
// screen can be seen and tried without the native side. Nothing here is ever
// sent anywhere.

// Only types come from the store: the store itself is made from this state
// when the page loads, so a value import here would be a cycle.
import type { AppState, NodeEntry } from "../store/appStore";

// Shown as the stored key when the page opens directly on the home screen.
export const previewPlaceholderKey = "VESK-QZTR-HLMNBCX-7315";

const gibibyte = 2 ** 30;

const sampleNodes: readonly NodeEntry[] = [
  {
    id: "us-seattle",
    name: "Seattle 01",
    country: "us",
    city: "Seattle",
    type: "VL",
    sponsor: "Vesk",
    proOnly: false,
    available: true,
    delayMs: 184,
  },
  {
    id: "jp-tokyo",
    name: "Tokyo Edge",
    country: "jp",
    city: "Tokyo",
    type: "HY",
    proOnly: false,
    available: true,
    delayMs: 328,
  },
  {
    id: "sg-central",
    name: "Singapore Pro",
    country: "sg",
    city: "Singapore",
    type: "VL",
    proOnly: true,
    available: true,
    delayMs: 246,
  },
  {
    id: "de-frankfurt",
    name: "Frankfurt 02",
    country: "de",
    city: "Frankfurt",
    type: "TR",
    sponsor: "CloudRoute",
    proOnly: false,
    available: true,
    delayMs: 2460,
  },
  {
    id: "gb-london",
    name: "London Pro",
    country: "gb",
    city: "London",
    type: "TU",
    proOnly: true,
    available: true,
    delayMs: 3140,
  },
];

// `initial` is the store's initial state (createInitialState).
export function createPreviewState(initial: AppState): AppState {
  return {
    ...initial,
    route: "onboarding",
    selectedNodeId: "us-seattle",
    nodes: sampleNodes.map((node) => ({ ...node })),
    sessionUploadBytes: 0,
    sessionDownloadBytes: 0,
    uploadSpeedBps: 0,
    downloadSpeedBps: 0,
    remainingBytes: 32.6 * gibibyte,
    totalBytes: 50 * gibibyte,
    speedLimitMbps: 20,
    deviceLimit: 2,
    isPro: false,
  };
}

// The store's first state outside the shell; "?screen=home" opens the home
// screen as if a key were stored.
export function createPreviewAppState(initial: AppState, search: string): AppState {
  const state = createPreviewState(initial);
  if (new URLSearchParams(search).get("screen") === "home") {
    return { ...state, route: "home", accountKey: previewPlaceholderKey };
  }
  return state;
}
