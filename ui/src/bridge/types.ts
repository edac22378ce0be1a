// The records the native side sends the page, as the page reads them.

export type ProxyMode = "split" | "smart" | "global";

export type ConnectionState = "disconnected" | "connecting" | "connected" | "reconnecting" | "error";

export interface VpnStatusSnapshot {
  state: ConnectionState;
  detail: string | null;
  connectedAtMs: number | null;
}

export interface TrafficResponse {
  uploadTotal: number;
  downloadTotal: number;
  sampledAtMs: number;
}

export type RuntimeState =
  "idle" | "skipped" | "checking" | "downloading" | "updating" | "verifying" | "installing" | "ready" | "error";

export interface RuntimeSnapshot {
  state: RuntimeState;
  progress: number | null;
  detail: string | null;
}

// The answer of "runtime:ensure": skipped without a stored key, else the installed core.
export type RuntimeEnsureResult =
  | { state: "skipped"; reason: "key_missing" }
  | { state: "ready"; target: string; version: string | null; sha256: string; path: string };

export interface SelectionSnapshot {
  mode: ProxyMode;
  nodeId: string | null;
}

export type SelectionChange = { mode: ProxyMode } | { nodeId: string };

export type SettingsLocale = "en" | "zh" | "ru" | "es" | "pt";

export interface UserSettings {
  proxyMode: ProxyMode;
  selectedNodeId: string | null;
  // The native side stores a two-letter code and accepts a page language tag such as "zh-CN".
  locale: SettingsLocale | string | null;
  autoRefresh: "off" | "6h" | "12h" | "24h";
  closeToTray: boolean;
  startOnBoot: boolean;
  theme: "system" | "light" | "dark";
}

export interface NodeView {
  id: string;
  name: string;
  nodeType: string;
  country: string | null;
  city: string | null;
  sponsor: string | null;
  sponsorUrl: string | null;
  proOnly: boolean;
  available: boolean;
}

export interface AccountSnapshot {
  uuid: string;
  enabled: boolean;
  isPro: boolean;
  traffic: { used: number; total: number; remaining: number };
  speedLimit: number;
  deviceLimit: number;
  nodes: NodeView[];
}

export interface NodeDelaySnapshot {
  nodeId: string;
  delayMs: number;
}

// "key:get": the stored key, or null when none is stored.
export interface KeyResponse {
  key: string | null;
}

// "key:requestNew": a newly issued key, not yet stored.
export interface NewKeyResponse {
  key: string;
}

export interface UrlResponse {
  url: string;
}
