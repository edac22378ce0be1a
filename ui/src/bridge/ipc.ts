// The bridge client: every request to the native side goes through the shell
// command "ipc_invoke" as a channel and a payload and comes back as a reply
// envelope {ok, data, error}; five native events carry state changes. Screens
// use `ipcClient` and never the shell command themselves.

import { invoke, listen, openUrl, type Unlisten } from "./shell";
import type {
  AccountSnapshot,
  KeyResponse,
  NewKeyResponse,
  NodeDelaySnapshot,
  NodeView,
  RuntimeEnsureResult,
  RuntimeSnapshot,
  SelectionChange,
  SelectionSnapshot,
  TrafficResponse,
  UrlResponse,
  UserSettings,
  VpnStatusSnapshot,
} from "./types";

export { isDesktopShell } from "./shell";

// In the order of the native dispatch.
export const ipcChannels = {
  vpnStart: "vpn:start",
  vpnStop: "vpn:stop",
  vpnToggle: "vpn:toggle",
  vpnGetStatus: "vpn:getStatus",
  vpnGetTraffic: "vpn:getTraffic",
  runtimeEnsure: "runtime:ensure",
  selectionGet: "selection:get",
  selectionSet: "selection:set",
  nodeList: "node:list",
  nodeRefresh: "node:refresh",
  nodeTestDelay: "node:testDelay",
  accountGetInfo: "account:getInfo",
  accountActivate: "account:activate",
  accountReset: "account:reset",
  accountGetBuyProUrl: "account:getBuyProUrl",
  accountGetResetUrl: "account:getResetUrl",
  accountGetActivateUrl: "account:getActivateUrl",
  keyGet: "key:get",
  keyReplace: "key:replace",
  keyRequestNew: "key:requestNew",
  settingsGet: "settings:get",
  settingsSet: "settings:set",
} as const;

export const ipcEvents = {
  vpnStatus: "vpn:onStatus",
  selectionChange: "selection:onChange",
  nodeListUpdated: "node:onListUpdated",
  settingsChange: "settings:onChange",
  runtimeProgress: "runtime:onProgress",
} as const;

export type IpcChannel = (typeof ipcChannels)[keyof typeof ipcChannels];
export type IpcEvent = (typeof ipcEvents)[keyof typeof ipcEvents];
export type IpcErrorDetails = Record<string, unknown>;

// The error record of a failed reply, as the native side writes it.
export interface IpcErrorRecord {
  code: string;
  message: string;
  details?: IpcErrorDetails;
}

// A request that the native side answered with a failure.
export class IpcError extends Error {
  readonly code: string;
  // Left out entirely (not undefined) when the native record has none.
  declare readonly details?: IpcErrorDetails;

  constructor(record: IpcErrorRecord) {
    super(record.message);
    this.name = "IpcError";
    this.code = record.code;
    if (record.details != null) {
      this.details = record.details;
    }
  }
}

const unknownFailure: IpcErrorRecord = { code: "UNKNOWN_IPC_ERROR", message: "The backend request failed" };
const missingData: IpcErrorRecord = {
  code: "INVALID_IPC_RESPONSE",
  message: "The backend response did not include data",
};

interface ReplyEnvelope {
  ok?: unknown;
  data?: unknown;
  error?: IpcErrorRecord | null;
}

// Resolves with the reply's "data"; rejects with an IpcError for a failed reply,
// or with the shell's own rejection unchanged.
export async function invokeIpc<T = unknown>(channel: string, payload: unknown = null): Promise<T> {
  const reply = await invoke("ipc_invoke", { request: { channel, payload } });
  const envelope = (typeof reply === "object" && reply !== null ? reply : {}) as ReplyEnvelope;
  if (envelope.ok !== true) {
    throw new IpcError(envelope.error ?? unknownFailure);
  }
  if (!Object.hasOwn(envelope, "data")) {
    throw new IpcError(missingData);
  }
  return envelope.data as T;
}

// The handler receives the event's payload only.
export function subscribeIpcEvent<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  return listen(event, (payload) => handler(payload as T));
}

// Opens `url` in the default browser; settles when the shell has accepted or refused.
export function openExternalUrl(url: string): Promise<void> {
  return openUrl(url);
}

const request =
  <T>(channel: IpcChannel) =>
  (): Promise<T> =>
    invokeIpc<T>(channel);

const subscription =
  <T>(event: IpcEvent) =>
  (handler: (payload: T) => void): Promise<Unlisten> =>
    subscribeIpcEvent<T>(event, handler);

export const ipcClient = {
  startVpn: request<VpnStatusSnapshot>(ipcChannels.vpnStart),
  stopVpn: request<VpnStatusSnapshot>(ipcChannels.vpnStop),
  toggleVpn: request<VpnStatusSnapshot>(ipcChannels.vpnToggle),
  getVpnStatus: request<VpnStatusSnapshot>(ipcChannels.vpnGetStatus),
  getTraffic: request<TrafficResponse>(ipcChannels.vpnGetTraffic),
  ensureRuntime: request<RuntimeEnsureResult>(ipcChannels.runtimeEnsure),
  getSelection: request<SelectionSnapshot>(ipcChannels.selectionGet),
  setSelection: (change: SelectionChange): Promise<SelectionSnapshot> =>
    invokeIpc<SelectionSnapshot>(ipcChannels.selectionSet, change),
  getCachedAccount: request<AccountSnapshot | null>(ipcChannels.accountGetInfo),
  listCachedNodes: request<NodeView[]>(ipcChannels.nodeList),
  refreshAccount: request<AccountSnapshot>(ipcChannels.nodeRefresh),
  testNodeDelays: request<NodeDelaySnapshot[]>(ipcChannels.nodeTestDelay),
  activateAccount: request<AccountSnapshot>(ipcChannels.accountActivate),
  resetTraffic: request<AccountSnapshot>(ipcChannels.accountReset),
  getBuyProUrl: request<UrlResponse>(ipcChannels.accountGetBuyProUrl),
  getResetUrl: request<UrlResponse>(ipcChannels.accountGetResetUrl),
  getActivateUrl: request<UrlResponse>(ipcChannels.accountGetActivateUrl),
  getKey: request<KeyResponse>(ipcChannels.keyGet),
  // The key goes as given; callers trim it.
  replaceKey: (key: string): Promise<AccountSnapshot> => invokeIpc<AccountSnapshot>(ipcChannels.keyReplace, { key }),
  requestNewKey: request<NewKeyResponse>(ipcChannels.keyRequestNew),
  getSettings: request<UserSettings>(ipcChannels.settingsGet),
  saveSettings: (settings: UserSettings): Promise<UserSettings> =>
    invokeIpc<UserSettings>(ipcChannels.settingsSet, settings),
  onVpnStatus: subscription<VpnStatusSnapshot>(ipcEvents.vpnStatus),
  onSelectionChange: subscription<SelectionSnapshot>(ipcEvents.selectionChange),
  onAccountChange: subscription<AccountSnapshot>(ipcEvents.nodeListUpdated),
  onSettingsChange: subscription<UserSettings>(ipcEvents.settingsChange),
  onRuntimeProgress: subscription<RuntimeSnapshot>(ipcEvents.runtimeProgress),
};
