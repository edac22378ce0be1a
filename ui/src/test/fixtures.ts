// Records as the native side sends them, for the page's tests: the unit
// tests' scripted shell and the browser tests' fake shell both answer with
// these. Each builder gives an ordinary record; a test names only what it
// needs to differ.

import type { AccountSnapshot, NodeView, UserSettings, VpnStatusSnapshot } from "../bridge/types";

// A vless node without city or sponsor, open to every account.
export function node(id: string, name: string, country: string | null, extra: Partial<NodeView> = {}) {
  return {
    id,
    name,
    nodeType: "vless",
    country,
    city: null,
    sponsor: null,
    sponsorUrl: null,
    proOnly: false,
    available: true,
    ...extra,
  } satisfies NodeView;
}

export type NodeRecord = ReturnType<typeof node>;

const gib = 2 ** 30;

// An enabled account without Pro: 32 GiB of 50 left, 20 Mbps, two devices, no nodes.
export function account(extra: Partial<Omit<AccountSnapshot, "nodes">> & { nodes?: NodeRecord[] } = {}) {
  return {
    uuid: "u-1",
    enabled: true,
    isPro: false,
    traffic: { used: 18 * gib, total: 50 * gib, remaining: 32 * gib },
    speedLimit: 20,
    deviceLimit: 2,
    nodes: [] as NodeRecord[],
    ...extra,
  } satisfies AccountSnapshot;
}

export type AccountRecord = ReturnType<typeof account>;

// The settings of a new installation, with no node chosen yet.
export function settings(extra: Partial<UserSettings> = {}) {
  return {
    proxyMode: "split",
    selectedNodeId: null,
    locale: null,
    autoRefresh: "12h",
    closeToTray: true,
    startOnBoot: false,
    theme: "system",
    ...extra,
  } satisfies UserSettings;
}

export type SettingsRecord = ReturnType<typeof settings>;

export const disconnected = { state: "disconnected", detail: null, connectedAtMs: null } satisfies VpnStatusSnapshot;

// The answer of "runtime:ensure" when the core is installed and current.
export const installedCore = {
  state: "ready",
  target: "linux-amd64",
  version: "1.19.0",
  sha256: "00",
  path: "/x",
} as const;

export interface NativeSide {
  // The stored key; null for a first start (no account, nothing to install).
  key?: string | null;
  account?: AccountRecord | null;
  settings?: SettingsRecord;
  status?: VpnStatusSnapshot;
}

// What the native side answers to the page's start-up requests, by channel:
// by default a stored key with a cached account, disconnected, the core
// current. The selection is the one the settings hold.
export function startupAnswers(side: NativeSide = {}): Record<string, unknown> {
  const key = side.key === undefined ? "KEY-1" : side.key;
  const stored = side.settings ?? settings();
  return {
    "key:get": { key },
    "settings:get": stored,
    "account:getInfo": side.account === undefined ? (key === null ? null : account()) : side.account,
    "selection:get": { mode: stored.proxyMode, nodeId: stored.selectedNodeId },
    "vpn:getStatus": side.status ?? disconnected,
    "runtime:ensure": key === null ? { state: "skipped", reason: "key_missing" } : installedCore,
  };
}
