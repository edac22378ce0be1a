// The main screen once a key is stored: connect and disconnect, the proxy mode,
// the account refresh, the figures of the connection and the quota, the node
// sheet and the dialogs. It owns the actions; the parts it shows only report.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { ipcClient, isDesktopShell } from "../bridge/ipc";
import { dragRegion } from "../bridge/shell";
import type { ProxyMode, TrafficResponse } from "../bridge/types";
import { Button } from "../components/ui";
import {
  AccountStatusDialog,
  DisclosurePanel,
  ReplaceKeyDialog,
  SettingsPanel,
  UpgradeDialog,
  saveSettingsChange,
  type SettingsChange,
} from "../dialogs";
import { Icon } from "../icons/Icon";
import { detectSystemLocale, loadMessages, normalizeLocale, translate, useI18n } from "../i18n";
import {
  appStore,
  applyAccountSnapshot,
  applySelection,
  applyVpnStatus,
  describeError,
  isActiveConnection,
  type AppState,
  type NodeEntry,
} from "../store/appStore";
import {
  ConnectionStage,
  ModeSelector,
  NodeSummaryCard,
  QuotaCard,
  StatsCard,
  statsTexts,
  writeStatsTexts,
  type DialState,
} from "./ConnectionPanel";
import { NodeSheet } from "./NodeSheet";
import { isLocked, mergeDelays } from "./nodes";
import {
  previewActionDelayMs,
  previewConnected,
  previewDisconnected,
  previewTrafficChange,
  withPreviewDelays,
} from "../preview/simulations";
import { trafficUpdate } from "./traffic";
import { useAppSlice } from "./useAppSlice";
import { usePageVisible } from "./usePageVisible";

export const snackbarDurationMs = 2600;
export const trafficPollDelayMs = 1000;
export const refreshMinimumMs = 750;
const snackbarExitMs = 200;

export type Panel = "nodes" | "settings" | "disclosure" | "account-status" | "pro" | "replace-key" | null;
export type AccountProblem = "disabled" | "exhausted" | null;

export function accountProblem(
  state: Pick<AppState, "accountEnabled" | "totalBytes" | "remainingBytes">,
): AccountProblem {
  if (!state.accountEnabled) return "disabled";
  return state.totalBytes > 0 && state.remainingBytes === 0 ? "exhausted" : null;
}

// What the dial shows: the blocked state whenever the account cannot be used.
export function dialState(state: Pick<AppState, "connectionState">, problem: AccountProblem): DialState {
  return problem !== null ? "blocked" : state.connectionState;
}

// A blocked account keeps a running connection disconnectable: only
// connecting is refused, so the blocked dial still takes the click that ends
// a connection that is up.
export function blockedButStoppable(state: Pick<AppState, "connectionState">, problem: AccountProblem): boolean {
  return problem !== null && (state.connectionState === "connected" || state.connectionState === "reconnecting");
}

const statusKeys = {
  disconnected: "status_disconnected",
  connecting: "status_connecting",
  connected: "status_connected",
  reconnecting: "status_reconnecting",
  error: "status_error",
} as const;

// The fields the screen itself renders from; the traffic figures and the
// connection time are left to the stats card, which alone renders every second.
const screenFields = [
  "connectionState",
  "mode",
  "selectedNodeId",
  "nodes",
  "remainingBytes",
  "totalBytes",
  "speedLimitMbps",
  "deviceLimit",
  "accountEnabled",
  "accountSnapshotRevision",
  "isPro",
  "accountKey",
  "locale",
  "theme",
  "autoRefresh",
  "closeToTray",
  "startOnBoot",
] as const;

const statsStructureKeys = ["connectionState", "connectedAt"] as const;

// Renders again only when the connection or the language changes; the figures
// that change every second are written into the card's texts as they arrive,
// without a render. In WebKit a render of React every second costs more CPU
// than the drawing of the figures themselves.
function LiveStatsCard() {
  const structure = useAppSlice(statsStructureKeys);
  const { locale } = useI18n();
  const card = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const root = card.current;
    if (root === null) return undefined;
    const write = () => writeStatsTexts(root, statsTexts(appStore.get(), locale, Date.now()));
    write();
    return appStore.subscribe(write);
  }, [structure, locale]);
  return <StatsCard ref={card} state={appStore.get()} />;
}

// An in-flight flag: the ref guards against a second start before the
// re-render, the state shows it.
function useFlag(): [boolean, { current: boolean }, (value: boolean) => void] {
  const [value, setValue] = useState(false);
  const ref = useRef(false);
  const set = useCallback((next: boolean) => {
    ref.current = next;
    setValue(next);
  }, []);
  return [value, ref, set];
}

// One element from the first message until the exit animation has run: a
// cleared message keeps its text, closing, for the 200 ms of that animation.
// The text to keep is taken while rendering, so no frame goes without it.
export function Snackbar({ message }: { message: string | null }) {
  const [lastText, setLastText] = useState<string | null>(message);
  if (message !== null && message !== lastText) setLastText(message);
  useEffect(() => {
    if (message !== null) return undefined;
    const id = window.setTimeout(() => setLastText(null), snackbarExitMs);
    return () => window.clearTimeout(id);
  }, [message]);
  const text = message ?? lastText;
  if (text === null) return null;
  return (
    <div className="snackbar" role="status" aria-live="polite" data-state={message !== null ? "open" : "closed"}>
      {text}
    </div>
  );
}

export function HomeScreen() {
  const { t, setLocale } = useI18n();
  const state = useAppSlice(screenFields);
  const [panel, setPanel] = useState<Panel>(null);
  const [refreshing, refreshingRef, setRefreshing] = useFlag();
  const [testing, testingRef, setTesting] = useFlag();
  const [toggling, togglingRef, setToggling] = useFlag();
  const [selecting, selectingRef, setSelecting] = useFlag();
  const [savingSettings, , setSavingSettings] = useFlag();
  const [snackbar, setSnackbar] = useState<string | null>(null);

  // Actions read the latest translation through a ref, so that they stay the
  // same functions and the node rows need not render again.
  const tRef = useRef(t);
  tRef.current = t;
  const setLocaleRef = useRef(setLocale);
  setLocaleRef.current = setLocale;

  const timers = useRef(new Set<number>());
  const later = useCallback((delayMs: number, action: () => void) => {
    const id = window.setTimeout(() => {
      timers.current.delete(id);
      action();
    }, delayMs);
    timers.current.add(id);
    return id;
  }, []);
  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const id of pending) window.clearTimeout(id);
      pending.clear();
    };
  }, []);

  // One message at a time, each for 2.6 s from when it was first set.
  const snackbarText = useRef<string | null>(null);
  const snackbarTimer = useRef<number | undefined>(undefined);
  const showSnackbar = useCallback(
    (text: string) => {
      if (snackbarText.current === text) return;
      snackbarText.current = text;
      setSnackbar(text);
      if (snackbarTimer.current !== undefined) {
        window.clearTimeout(snackbarTimer.current);
        timers.current.delete(snackbarTimer.current);
      }
      snackbarTimer.current = later(snackbarDurationMs, () => {
        snackbarText.current = null;
        snackbarTimer.current = undefined;
        setSnackbar(null);
      });
    },
    [later],
  );
  const showError = useCallback((error: unknown) => showSnackbar(describeError(error, tRef.current)), [showSnackbar]);

  const problem = accountProblem(state);

  const toggle = useCallback(async () => {
    const current = appStore.get();
    const active = isActiveConnection(current.connectionState);
    if (togglingRef.current || current.connectionState === "connecting") return;
    if (accountProblem(current) !== null && !active) return;
    setToggling(true);
    if (!isDesktopShell) {
      if (current.connectionState === "connected" || current.connectionState === "reconnecting") {
        applyVpnStatus(previewDisconnected);
      } else {
        appStore.update({ connectionState: "connecting" });
        later(previewActionDelayMs, () => applyVpnStatus(previewConnected(Date.now())));
      }
      setToggling(false);
      return;
    }
    if (!active) appStore.update({ connectionState: "connecting" });
    try {
      applyVpnStatus(await ipcClient.toggleVpn());
    } catch (error) {
      showError(error);
      try {
        applyVpnStatus(await ipcClient.getVpnStatus());
      } catch {
        appStore.update({ connectionState: "error" });
      }
    } finally {
      setToggling(false);
    }
  }, [later, setToggling, showError, togglingRef]);

  const refresh = useCallback(async () => {
    if (refreshingRef.current) return;
    setRefreshing(true);
    const startedAt = Date.now();
    const wasActive = isActiveConnection(appStore.get().connectionState);
    const successText = () => tRef.current(wasActive ? "refresh_success_reconnect" : "refresh_success");
    const finish = () => {
      const left = refreshMinimumMs - (Date.now() - startedAt);
      if (left > 0) {
        later(left, () => setRefreshing(false));
      } else {
        setRefreshing(false);
      }
    };
    if (!isDesktopShell) {
      later(previewActionDelayMs, () => {
        showSnackbar(successText());
        finish();
      });
      return;
    }
    try {
      applyAccountSnapshot(await ipcClient.refreshAccount());
      showSnackbar(successText());
    } catch (error) {
      showError(error);
    } finally {
      finish();
    }
  }, [later, refreshingRef, setRefreshing, showError, showSnackbar]);

  const changeMode = useCallback(
    async (mode: ProxyMode) => {
      if (selectingRef.current || mode === appStore.get().mode) return;
      if (!isDesktopShell) {
        appStore.update({ mode });
        return;
      }
      setSelecting(true);
      try {
        applySelection(await ipcClient.setSelection({ mode }));
      } catch (error) {
        showError(error);
      } finally {
        setSelecting(false);
      }
    },
    [selectingRef, setSelecting, showError],
  );

  const selectNode = useCallback(
    async (node: NodeEntry) => {
      if (selectingRef.current || isLocked(node, appStore.get().isPro)) return;
      const closeSheet = () => setPanel((open) => (open === "nodes" ? null : open));
      if (!isDesktopShell) {
        appStore.update({ selectedNodeId: node.id });
        closeSheet();
        return;
      }
      setSelecting(true);
      try {
        applySelection(await ipcClient.setSelection({ nodeId: node.id }));
        closeSheet();
      } catch (error) {
        showError(error);
      } finally {
        setSelecting(false);
      }
    },
    [selectingRef, setSelecting, showError],
  );

  const testDelays = useCallback(async () => {
    if (testingRef.current || appStore.get().connectionState !== "connected") return;
    setTesting(true);
    if (!isDesktopShell) {
      later(previewActionDelayMs, () => {
        appStore.update((current) => ({ nodes: withPreviewDelays(current.nodes) }));
        setTesting(false);
      });
      return;
    }
    try {
      const results = await ipcClient.testNodeDelays();
      appStore.update((current) => ({ nodes: mergeDelays(current.nodes, results) }));
    } catch (error) {
      showError(error);
    } finally {
      setTesting(false);
    }
  }, [later, setTesting, showError, testingRef]);

  // The settings dialog's save: answers whether the settings were saved.
  const saveSettings = useCallback(
    async (change: SettingsChange): Promise<boolean> => {
      setSavingSettings(true);
      try {
        return await saveSettingsChange(change, {
          setLocale: (value) => setLocaleRef.current(value),
          notify: showSnackbar,
          t: tRef.current,
        });
      } finally {
        setSavingSettings(false);
      }
    },
    [setSavingSettings, showSnackbar],
  );

  // Traffic polling while connected: the next poll goes a second after the
  // previous one ended, so polls never overlap; a reply after the run ended is
  // dropped. The first poll goes a turn later, so that a mount undone at once
  // (React's development double effects) sends nothing. While the page is
  // hidden (the window closed to the tray) nobody sees the figures and the
  // tray polls the core on its own, so the run ends and a new one starts, with
  // a poll at once, when the page is shown again.
  const connected = state.connectionState === "connected";
  const visible = usePageVisible();
  useEffect(() => {
    if (!connected || !visible) return undefined;
    let ended = false;
    let timer: number | undefined;
    if (!isDesktopShell) {
      const tick = () => {
        appStore.update((current) => previewTrafficChange(current, Date.now()));
        timer = window.setTimeout(tick, trafficPollDelayMs);
      };
      timer = window.setTimeout(tick, trafficPollDelayMs);
      return () => window.clearTimeout(timer);
    }
    let previous: TrafficResponse | null = null;
    const poll = async () => {
      try {
        const reply = await ipcClient.getTraffic();
        if (ended) return;
        const update = trafficUpdate(previous, reply);
        previous = reply;
        appStore.update(update);
      } catch (error) {
        if (ended) return;
        console.warn("Traffic polling failed", error);
        appStore.update({ uploadSpeedBps: 0, downloadSpeedBps: 0 });
      }
      timer = window.setTimeout(() => void poll(), trafficPollDelayMs);
    };
    timer = window.setTimeout(() => void poll(), 0);
    return () => {
      ended = true;
      window.clearTimeout(timer);
    };
  }, [connected, visible]);

  // The account-status dialog opens by itself while the account cannot be used.
  useEffect(() => {
    if (problem !== null) {
      if (state.accountKey !== "") setPanel("account-status");
    } else {
      setPanel((open) => (open === "account-status" ? null : open));
    }
  }, [problem, state.accountKey, state.accountSnapshotRevision]);

  const onOpenChange = useCallback((open: boolean) => {
    if (!open) setPanel(null);
  }, []);
  const openNodes = useCallback(() => setPanel("nodes"), []);
  const openPro = useCallback(() => setPanel("pro"), []);
  const onToggle = useCallback(() => void toggle(), [toggle]);
  const onTest = useCallback(() => void testDelays(), [testDelays]);
  const onSelect = useCallback((node: NodeEntry) => void selectNode(node), [selectNode]);
  const onMode = useCallback((mode: ProxyMode) => void changeMode(mode), [changeMode]);
  const openReplaceKey = useCallback(() => setPanel("replace-key"), []);
  // The notice is written in the language just chosen, whose table may still
  // be on its way when the save answers.
  const onLocaleSaved = useCallback(() => {
    const saved = appStore.get().locale;
    const tag = saved == null ? detectSystemLocale() : normalizeLocale(saved);
    loadMessages(tag).then(
      (table) => showSnackbar(translate(table, "settings_locale_restart_notice")),
      () => showSnackbar(tRef.current("settings_locale_restart_notice")),
    );
  }, [showSnackbar]);
  // The reconnect notice when the connection is active at the moment of saving.
  const onKeySaved = useCallback(
    () =>
      showSnackbar(
        tRef.current(
          isActiveConnection(appStore.get().connectionState) ? "refresh_success_reconnect" : "refresh_success",
        ),
      ),
    [showSnackbar],
  );

  const sheetState = useMemo(
    () => ({
      nodes: state.nodes,
      selectedNodeId: state.selectedNodeId,
      isPro: state.isPro,
      connectionState: state.connectionState,
    }),
    [state.nodes, state.selectedNodeId, state.isPro, state.connectionState],
  );
  const selectedNode = state.nodes.find((node) => node.id === state.selectedNodeId) ?? null;
  const statusLabel =
    problem === "disabled"
      ? t("account_disabled_status")
      : problem === "exhausted"
        ? t("traffic_exhausted_status")
        : t(statusKeys[state.connectionState]);

  return (
    <main className="page home-page">
      <header className="home-topbar" {...dragRegion}>
        <div className="brand-lockup" {...dragRegion}>
          <span className="brand-name" {...dragRegion}>
            Vesk
          </span>
          {state.isPro ? <span className="pro-badge">{t("pro_badge")}</span> : null}
        </div>
        <div className="topbar-actions">
          <Button
            variant="ghost"
            size="icon"
            className={refreshing ? "is-loading" : undefined}
            aria-label={t("nodes_refresh")}
            title={t("nodes_refresh")}
            aria-busy={refreshing}
            onClick={() => void refresh()}
          >
            <Icon name="fa-rotate-right" />
          </Button>
          <Button
            variant="ghost"
            size="icon"
            aria-label={t("action_disclosure")}
            title={t("action_disclosure")}
            onClick={() => setPanel("disclosure")}
          >
            <Icon name="fa-circle-question" />
          </Button>
          <Button
            variant="ghost"
            size="icon"
            aria-label={t("action_settings")}
            title={t("action_settings")}
            onClick={() => setPanel("settings")}
          >
            <Icon name="fa-gear" />
          </Button>
        </div>
      </header>
      <div className="home-scroll">
        <ConnectionStage
          state={dialState(state, problem)}
          stoppable={blockedButStoppable(state, problem)}
          label={statusLabel}
          busy={toggling}
          onToggle={onToggle}
        />
        <section className="home-controls">
          <LiveStatsCard />
          <ModeSelector mode={state.mode} disabled={selecting} t={t} onChange={onMode} />
          <NodeSummaryCard state={state} node={selectedNode} t={t} onOpen={openNodes} />
          <QuotaCard state={state} t={t} onUpgrade={openPro} />
        </section>
      </div>
      <NodeSheet
        open={panel === "nodes"}
        state={sheetState}
        testing={testing}
        t={t}
        onOpenChange={onOpenChange}
        onTest={onTest}
        onSelect={onSelect}
      />
      <SettingsPanel
        open={panel === "settings"}
        onOpenChange={onOpenChange}
        state={state}
        busy={savingSettings}
        t={t}
        onSave={saveSettings}
        onReplaceKey={openReplaceKey}
        onLocaleSaved={onLocaleSaved}
      />
      <DisclosurePanel open={panel === "disclosure"} onOpenChange={onOpenChange} t={t} />
      <AccountStatusDialog
        open={panel === "account-status" && problem !== null}
        onOpenChange={onOpenChange}
        t={t}
        status={problem ?? "disabled"}
      />
      <UpgradeDialog open={panel === "pro"} onOpenChange={onOpenChange} t={t} />
      <ReplaceKeyDialog open={panel === "replace-key"} onOpenChange={onOpenChange} t={t} onSaved={onKeySaved} />
      <Snackbar message={snackbar} />
    </main>
  );
}
