import { describe, expect, it } from "vitest";
import { IpcError } from "../bridge/ipc";
import { englishMessages, translate, type MessageKey } from "../i18n/messages";
import { describeError } from "./appStore";

const t = (key: MessageKey): string => translate(englishMessages, key);

const keyInvalid = "Key is invalid or expired";
const permission = "System permission setup failed. Try again.";
const network = "Network error. Try again.";
const malformed = "Invalid server response";
const notReady = "Node data is not ready. Try again later.";
const unknown = "Something went wrong";

// Every error code the native side can answer, with the text the page shows.
const nativeCodes: Record<string, string> = {
  ACCOUNT_DISABLED: "Key disabled",
  APP_QUITTING: unknown,
  APP_DATA_DIR_UNAVAILABLE: unknown,
  AUTOSTART_ERROR: unknown,
  BRIDGE_STATE_LOCK_FAILED: unknown,
  DATA_STORE_INVALID_JSON: unknown,
  DATA_STORE_READ_FAILED: unknown,
  DATA_STORE_SERIALIZE_FAILED: unknown,
  DATA_STORE_WRITE_FAILED: unknown,
  INVALID_CONNECTION_MODE: unknown,
  INVALID_IPC_PAYLOAD: unknown,
  KEY_INVALID: keyInvalid,
  KEY_MISMATCH: keyInvalid,
  KEY_MISSING: unknown,
  MAC_RUNTIME_SCRIPT_NOT_FOUND: permission,
  MAIN_WINDOW_CONFIG_NOT_FOUND: unknown,
  MAIN_WINDOW_CREATE_FAILED: unknown,
  MIHOMO_BINARY_NOT_FOUND: permission,
  MIHOMO_BINARY_UNTRUSTED: permission,
  MIHOMO_CONFIG_ACCOUNT_MISSING: unknown,
  MIHOMO_CONFIG_REFUSED: permission,
  MIHOMO_CONFIG_RENDER_FAILED: unknown,
  MIHOMO_CONFIG_WRITE_FAILED: unknown,
  MIHOMO_CONTROL_BAD_RESPONSE: unknown,
  MIHOMO_CONTROL_TIMEOUT: unknown,
  MIHOMO_CONTROL_UNREACHABLE: unknown,
  MIHOMO_CORE_RESPONSE_EMPTY: malformed,
  MIHOMO_CORE_SHA256_INVALID: malformed,
  MIHOMO_CORE_SIZE_INVALID: malformed,
  MIHOMO_CORE_TARGET_UNAVAILABLE: malformed,
  MIHOMO_CORE_URL_INVALID: malformed,
  MIHOMO_DELAY_RESPONSE_ERROR: unknown,
  MIHOMO_RUNTIME_DOWNLOAD_FAILED: network,
  MIHOMO_RUNTIME_SIZE_INVALID: malformed,
  MIHOMO_RUNTIME_STORAGE_FAILED: network,
  MIHOMO_RUNTIME_VERIFY_FAILED: malformed,
  MIHOMO_SELECTOR_RESPONSE_ERROR: unknown,
  MIHOMO_TRAFFIC_RESPONSE_ERROR: unknown,
  MIHOMO_WORK_DIR_UNAVAILABLE: unknown,
  NODE_API_EMPTY_NODES: unknown,
  NODE_API_HTTP_ERROR: unknown,
  NODE_API_MALFORMED_RESPONSE: malformed,
  NODE_API_NETWORK_ERROR: network,
  NODE_API_RESPONSE_TOO_LARGE: malformed,
  NODE_API_TIMEOUT: network,
  NODE_DATA_NOT_READY: notReady,
  NODE_NOT_SELECTABLE: unknown,
  NO_AVAILABLE_NODES: notReady,
  NO_RENDERABLE_NODES: unknown,
  PRIVILEGED_COMMAND_FAILED: permission,
  PRIVILEGED_DATA_DIR_MISMATCH: permission,
  SETTINGS_INVALID: unknown,
  SUDOERS_USER_INVALID: permission,
  SUDO_PROMPT_BOOTSTRAP_FAILED: permission,
  TRAFFIC_EXHAUSTED: "Traffic exhausted",
  TRAY_ICON_LOAD_FAILED: unknown,
  TRAY_ICON_NOT_FOUND: unknown,
  TRAY_INITIALIZE_FAILED: unknown,
  TRAY_MENU_BUILD_FAILED: unknown,
  TRAY_MENU_SYMBOLS_UPDATE_FAILED: unknown,
  TRAY_NODE_NOT_FOUND: unknown,
  TRAY_NOT_INITIALIZED: unknown,
  TRAY_UPDATE_FAILED: unknown,
  UNKNOWN_IPC_CHANNEL: unknown,
  VPN_NOT_CONNECTED: unknown,
};

// UPPER_SNAKE literals of the native sources that name something else.
const notErrorCodes = new Set([
  "ALL_PROXY",
  "GTK_IM_MODULE",
  "HTTPS_PROXY",
  "HTTP_PROXY",
  "NO_PROXY",
  "LC_ALL",
  "LC_MESSAGES",
  "PKEXEC_UID",
  "SUDO_UID",
  "VESK_LOG",
  "VESK_LOG_STYLE",
  "WEBKIT_DISABLE_DMABUF_RENDERER",
  "XDG_CONFIG_HOME",
  "XDG_DATA_HOME",
]);

const nativeSources = import.meta.glob<string>("../../../src/**/*.{cpp,hpp}", {
  query: "?raw",
  import: "default",
  eager: true,
});

function codesInNativeSources(): string[] {
  const codes = new Set<string>();
  for (const text of Object.values(nativeSources)) {
    for (const match of text.matchAll(/"([A-Z][A-Z0-9]*(?:_[A-Z0-9]+)+)"/g)) {
      const name = match[1]!;
      if (!notErrorCodes.has(name)) codes.add(name);
    }
  }
  return [...codes].sort();
}

describe("describeError", () => {
  it("knows every error code written in the native sources", () => {
    // Sanity: the sources were found at all.
    expect(Object.keys(nativeSources).length).toBeGreaterThan(50);
    expect(codesInNativeSources()).toEqual(Object.keys(nativeCodes).sort());
  });

  it.each(Object.entries(nativeCodes))("%s shows %j", (code, text) => {
    expect(describeError(new IpcError({ code, message: "native sentence" }), t)).toBe(text);
  });

  it.each<[string, unknown, string]>([
    ["the page's own failed-envelope code", new IpcError({ code: "UNKNOWN_IPC_ERROR", message: "m" }), unknown],
    ["the page's own missing-data code", new IpcError({ code: "INVALID_IPC_RESPONSE", message: "m" }), unknown],
    ["a code with details", new IpcError({ code: "KEY_MISMATCH", message: "m", details: { a: 1 } }), keyInvalid],
    ["a code in other letter case", new IpcError({ code: "key_invalid", message: "m" }), unknown],
    ["a plain Error named like a code", Object.assign(new Error("KEY_INVALID"), { code: "KEY_INVALID" }), unknown],
    ["a look-alike record", { name: "IpcError", code: "KEY_INVALID", message: "m" }, unknown],
    ["the shell's text rejection", "command plugin:window|show not allowed", unknown],
    ["null", null, unknown],
    ["undefined", undefined, unknown],
    ["an inherited name as code", new IpcError({ code: "constructor", message: "m" }), unknown],
  ])("%s shows the general text", (_name, error, text) => {
    expect(describeError(error, t)).toBe(text);
  });

  it("translates through the given t", () => {
    const seen: string[] = [];
    const spy = (key: MessageKey): string => {
      seen.push(key);
      return `<${key}>`;
    };
    expect(describeError(new IpcError({ code: "NO_AVAILABLE_NODES", message: "m" }), spy)).toBe(
      "<error_data_not_ready>",
    );
    expect(describeError(new Error("x"), spy)).toBe("<error_unknown>");
    expect(seen).toEqual(["error_data_not_ready", "error_unknown"]);
  });
});
