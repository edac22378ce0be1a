// The page's one observable store. The native side owns every value: its
// records are folded in through the reducers below, whether they come as a
// request's result or as an event. Components read the store with useAppState.
//
// Each reducer is a pure function from the current state and a record to the
// change it makes (`accountSnapshotChange` and the like), applied by its
// `apply...` counterpart as one update of `appStore`.

import { useSyncExternalStore } from "react";
import { IpcError } from "../bridge/ipc";
import { isDesktopShell, pageWindow } from "../bridge/shell";
import type {
  AccountSnapshot,
  ConnectionState,
  NodeView,
  ProxyMode,
  SelectionSnapshot,
  UserSettings,
  VpnStatusSnapshot,
} from "../bridge/types";
import { normalizeLocale, type PageLocale } from "../i18n/locale";
import type { MessageKey } from "../i18n/messages";
import { createPreviewAppState } from "../preview/previewState";

export type Route = "loading" | "onboarding" | "home";
export type Theme = UserSettings["theme"];
export type AutoRefresh = UserSettings["autoRefresh"];

// One node as the store keeps it.
export interface NodeEntry {
  id: string;
  name: string;
  // Two lower-case letters; "un" when the node names no country.
  country: string;
  // Empty when the node names no city.
  city: string;
  type: string;
  sponsor?: string;
  sponsorUrl?: string;
  proOnly: boolean;
  available: boolean;
  // The last measured latency; absent until a latency test sets it.
  delayMs?: number;
}

export interface AppState {
  route: Route;
  locale: PageLocale | null;
  accountKey: string;
  connectionState: ConnectionState;
  connectedAt: number | null;
  mode: ProxyMode;
  selectedNodeId: string | null;
  nodes: readonly NodeEntry[];
  sessionUploadBytes: number;
  sessionDownloadBytes: number;
  uploadSpeedBps: number;
  downloadSpeedBps: number;
  remainingBytes: number;
  totalBytes: number;
  speedLimitMbps: number;
  deviceLimit: number;
  accountEnabled: boolean;
  // Counts the applied account snapshots, so screens can react to each one.
  accountSnapshotRevision: number;
  isPro: boolean;
  autoRefresh: AutoRefresh;
  closeToTray: boolean;
  startOnBoot: boolean;
  theme: Theme;
}

export type StateChange = Partial<AppState> | ((state: AppState) => Partial<AppState>);
export type StateListener = (state: AppState) => void;

export interface AppStateStore {
  get(): AppState;
  update(change: StateChange): void;
  // Calls the listener at once with the current state; returns its removal.
  subscribe(listener: StateListener): () => void;
}

export function createInitialState(): AppState {
  return {
    route: "loading",
    locale: null,
    accountKey: "",
    connectionState: "disconnected",
    connectedAt: null,
    mode: "split",
    selectedNodeId: null,
    nodes: [],
    sessionUploadBytes: 0,
    sessionDownloadBytes: 0,
    uploadSpeedBps: 0,
    downloadSpeedBps: 0,
    remainingBytes: 0,
    totalBytes: 0,
    speedLimitMbps: 0,
    deviceLimit: 0,
    accountEnabled: true,
    accountSnapshotRevision: 0,
    isPro: false,
    autoRefresh: "12h",
    closeToTray: true,
    startOnBoot: false,
    theme: "system",
  };
}

// The state object is replaced, never changed in place, so it serves as the
// snapshot of useSyncExternalStore: it keeps its identity between updates.
export function createAppStateStore(initial: AppState): AppStateStore {
  let state = initial;
  const listeners = new Set<{ listener: StateListener }>();
  return {
    get: () => state,
    update: (change) => {
      const partial = typeof change === "function" ? change(state) : change;
      const next: AppState = { ...state, ...partial };
      state = next;
      // Listeners added during this round are called by their own subscribe.
      for (const entry of Array.from(listeners)) {
        if (listeners.has(entry)) entry.listener(next);
      }
    },
    subscribe: (listener) => {
      // Wrapped, so one function subscribed twice counts twice.
      const entry = { listener };
      listeners.add(entry);
      listener(state);
      return () => {
        listeners.delete(entry);
      };
    },
  };
}

// Inside the shell the page starts empty and loads everything from the native
// side; outside it, it shows the demonstration account.
export const appStore: AppStateStore = createAppStateStore(
  isDesktopShell ? createInitialState() : createPreviewAppState(createInitialState(), window.location.search),
);

// The current state; the component renders again after every update.
export function useAppState(store: AppStateStore = appStore): AppState {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}

// "connected", "connecting" and "reconnecting".
export function isActiveConnection(state: ConnectionState): boolean {
  return state === "connected" || state === "connecting" || state === "reconnecting";
}

function isUsable(node: NodeEntry, isPro: boolean): boolean {
  return !node.proOnly || isPro;
}

function nodeEntry(view: NodeView): NodeEntry {
  const country = typeof view.country === "string" ? view.country.trim().toLowerCase() : "";
  const entry: NodeEntry = {
    id: view.id,
    name: view.name,
    country: country === "" ? "un" : country,
    city: typeof view.city === "string" ? view.city.trim() : "",
    type: view.nodeType,
    proOnly: view.proOnly,
    available: view.available,
  };
  if (view.sponsor != null) entry.sponsor = view.sponsor;
  if (view.sponsorUrl != null) entry.sponsorUrl = view.sponsorUrl;
  return entry;
}

// The nodes anew (no latencies carried over), the selection kept while the
// account may use it, else moved to the first usable node or none.
export function accountSnapshotChange(state: AppState, snapshot: AccountSnapshot): Partial<AppState> {
  const nodes = snapshot.nodes.map(nodeEntry);
  const current = nodes.find((node) => node.id === state.selectedNodeId);
  const selectedNodeId =
    current !== undefined && isUsable(current, snapshot.isPro)
      ? current.id
      : (nodes.find((node) => isUsable(node, snapshot.isPro))?.id ?? null);
  return {
    nodes,
    selectedNodeId,
    remainingBytes: snapshot.traffic.remaining,
    totalBytes: snapshot.traffic.total,
    speedLimitMbps: snapshot.speedLimit,
    deviceLimit: snapshot.deviceLimit,
    accountEnabled: snapshot.enabled,
    isPro: snapshot.isPro,
    accountSnapshotRevision: state.accountSnapshotRevision + 1,
  };
}

// The stored selection is taken as it is, without a usability test.
export function settingsChange(settings: UserSettings): Partial<AppState> {
  return {
    locale: settings.locale == null ? null : normalizeLocale(settings.locale),
    mode: settings.proxyMode,
    selectedNodeId: settings.selectedNodeId,
    autoRefresh: settings.autoRefresh,
    closeToTray: settings.closeToTray,
    startOnBoot: settings.startOnBoot,
    theme: settings.theme,
  };
}

export function selectionChange(selection: SelectionSnapshot): Partial<AppState> {
  return { mode: selection.mode, selectedNodeId: selection.nodeId };
}

// A connection that ended takes its byte and speed figures with it.
export function vpnStatusChange(status: VpnStatusSnapshot): Partial<AppState> {
  const change: Partial<AppState> = { connectionState: status.state, connectedAt: status.connectedAtMs };
  if (status.state === "disconnected" || status.state === "error") {
    change.sessionUploadBytes = 0;
    change.sessionDownloadBytes = 0;
    change.uploadSpeedBps = 0;
    change.downloadSpeedBps = 0;
  }
  return change;
}

export function applyAccountSnapshot(snapshot: AccountSnapshot): void {
  appStore.update((state) => accountSnapshotChange(state, snapshot));
}

// The page language itself is switched by the callers, through setLocale.
export function applySettings(settings: UserSettings): void {
  const themeChanged = settings.theme !== appStore.get().theme;
  appStore.update(settingsChange(settings));
  if (themeChanged) applyTheme(settings.theme);
}

export function applySelection(selection: SelectionSnapshot): void {
  appStore.update(selectionChange(selection));
}

export function applyVpnStatus(status: VpnStatusSnapshot): void {
  appStore.update(vpnStatusChange(status));
}

// The stylesheet sees the theme as the root's "data-theme" ("system" removes
// it); inside the shell the window follows too, without being waited for.
export function applyTheme(theme: Theme): void {
  const root = document.documentElement;
  if (theme === "system") {
    root.removeAttribute("data-theme");
  } else {
    root.setAttribute("data-theme", theme);
  }
  if (pageWindow !== null) {
    pageWindow.setTheme(theme === "system" ? null : theme).catch((error: unknown) => {
      console.warn("Failed to sync window theme", error);
    });
  }
}

// Native error codes with a text of their own; every other code, and every
// failure that is not a native one, shows `error_unknown`.
const errorMessageKeys: ReadonlyMap<string, MessageKey> = new Map<string, MessageKey>([
  ["KEY_INVALID", "error_key_invalid"],
  ["KEY_MISMATCH", "error_key_invalid"],
  ["ACCOUNT_DISABLED", "account_disabled_status"],
  ["TRAFFIC_EXHAUSTED", "traffic_exhausted_status"],
  ["SUDO_PROMPT_BOOTSTRAP_FAILED", "error_permission"],
  ["PRIVILEGED_COMMAND_FAILED", "error_permission"],
  ["SUDOERS_USER_INVALID", "error_permission"],
  ["MAC_RUNTIME_SCRIPT_NOT_FOUND", "error_permission"],
  ["MIHOMO_BINARY_NOT_FOUND", "error_permission"],
  ["MIHOMO_BINARY_UNTRUSTED", "error_permission"],
  ["MIHOMO_CONFIG_REFUSED", "error_permission"],
  ["PRIVILEGED_DATA_DIR_MISMATCH", "error_permission"],
  ["NODE_API_NETWORK_ERROR", "error_network"],
  ["NODE_API_TIMEOUT", "error_network"],
  ["MIHOMO_RUNTIME_DOWNLOAD_FAILED", "error_network"],
  ["MIHOMO_RUNTIME_STORAGE_FAILED", "error_network"],
  ["MIHOMO_RUNTIME_VERIFY_FAILED", "error_malformed_response"],
  ["MIHOMO_RUNTIME_SIZE_INVALID", "error_malformed_response"],
  ["MIHOMO_CORE_URL_INVALID", "error_malformed_response"],
  ["MIHOMO_CORE_SHA256_INVALID", "error_malformed_response"],
  ["MIHOMO_CORE_SIZE_INVALID", "error_malformed_response"],
  ["MIHOMO_CORE_TARGET_UNAVAILABLE", "error_malformed_response"],
  ["MIHOMO_CORE_RESPONSE_EMPTY", "error_malformed_response"],
  ["NODE_API_MALFORMED_RESPONSE", "error_malformed_response"],
  ["NODE_API_RESPONSE_TOO_LARGE", "error_malformed_response"],
  ["NODE_DATA_NOT_READY", "error_data_not_ready"],
  ["NO_AVAILABLE_NODES", "error_data_not_ready"],
]);

// The translated text to show for a caught failure; never fails.
export function describeError(error: unknown, t: (key: MessageKey) => string): string {
  const key = error instanceof IpcError ? (errorMessageKeys.get(error.code) ?? "error_unknown") : "error_unknown";
  return t(key);
}
