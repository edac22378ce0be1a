// The home screen's display parts, top to bottom: the connection dial, the
// stats card, the mode selector, the node card and the quota card. They hold no
// state and call nothing native; the home screen performs what they report.

import type { CSSProperties, KeyboardEvent, Ref } from "react";
import type { ProxyMode } from "../bridge/types";
import { Button, Card, CardContent, Separator } from "../components/ui";
import { CountryFlag } from "../icons/CountryFlag";
import { Icon } from "../icons/Icon";
import { useI18n } from "../i18n";
import { joinClassNames } from "../lib/classNames";
import {
  delayTier,
  elapsedSeconds,
  formatBytes,
  formatConnectedAt,
  formatDuration,
  formatSpeed,
  nodeLocationLine,
  nodeProtocolLine,
  quotaPercent,
  type Translate,
} from "../lib/format";
import type { AppState, NodeEntry } from "../store/appStore";

export type DialState = AppState["connectionState"] | "blocked";

export const proxyModes: readonly ProxyMode[] = ["split", "smart", "global"];

interface ConnectionStageProps {
  state: DialState;
  // Blocked over a connection that is still up: the dial stays pressable so
  // that the connection can be ended.
  stoppable?: boolean;
  label: string;
  busy: boolean;
  onToggle: () => void;
}

export function ConnectionStage({ state, stoppable = false, label, busy, onToggle }: ConnectionStageProps) {
  const disabled = busy || state === "connecting" || (state === "blocked" && !stoppable);
  return (
    <section className="connection-stage" aria-live="polite">
      <div className="connection-dial-wrap" data-state={state}>
        <Button className="connection-dial" aria-label={label} disabled={disabled} onClick={onToggle}>
          <Icon name="fa-plane-departure plane-icon" />
        </Button>
      </div>
      <div className="connection-status" data-state={state}>
        {label}
      </div>
    </section>
  );
}

interface StatBlockProps {
  icon: string;
  label: string;
  value: string;
  secondary: string;
  kind: string;
  // Name the block's figures that change every second (see writeStatsTexts).
  valueFigure: keyof StatsTexts;
  secondaryFigure?: keyof StatsTexts;
}

function StatBlock({ icon, label, value, secondary, kind, valueFigure, secondaryFigure }: StatBlockProps) {
  return (
    <div className={joinClassNames("stat-block", kind !== "" && `stat-${kind}`)}>
      <div className="stat-label">
        <Icon name={icon} />
        {label}
      </div>
      <div className="stat-value" data-figure={valueFigure}>
        {value}
      </div>
      {secondary !== "" ? (
        <div className="stat-secondary" data-figure={secondaryFigure}>
          {secondary}
        </div>
      ) : null}
    </div>
  );
}

export type StatsFields = Pick<
  AppState,
  | "connectionState"
  | "connectedAt"
  | "sessionUploadBytes"
  | "sessionDownloadBytes"
  | "uploadSpeedBps"
  | "downloadSpeedBps"
>;

// The card's figures that change every second while connected, none of them empty.
export interface StatsTexts {
  duration: string;
  upload: string;
  uploadSpeed: string;
  download: string;
  downloadSpeed: string;
}

export function statsTexts(state: StatsFields, locale: string, now: number): StatsTexts {
  return {
    duration: formatDuration(elapsedSeconds(state.connectedAt, now)),
    upload: formatBytes(state.sessionUploadBytes, locale),
    uploadSpeed: formatSpeed(state.uploadSpeedBps, locale),
    download: formatBytes(state.sessionDownloadBytes, locale),
    downloadSpeed: formatSpeed(state.downloadSpeedBps, locale),
  };
}

/**
 * Writes the figures into a rendered stats card without a render: a figure
 * that differs gets a new text node, and nothing else changes. A text node
 * replaced, not changed in place: WebKitGTK keeps its display link running
 * for about 20 frames after characters change in place (measured: 0.15% of a
 * core more at one tick a second), and not after a replacement.
 */
export function writeStatsTexts(card: Element, texts: StatsTexts): void {
  for (const [figure, text] of Object.entries(texts)) {
    const element = card.querySelector(`[data-figure="${figure}"]`);
    if (element === null) continue;
    if (element.textContent !== text) element.textContent = text;
  }
}

// Duration, upload and download, as they stand at the render.
export function StatsCard({ state, ref }: { state: StatsFields; ref?: Ref<HTMLDivElement> }) {
  const { t, locale } = useI18n();
  const texts = statsTexts(state, locale, Date.now());
  return (
    <Card ref={ref} className="stats-card" data-state={state.connectionState}>
      <CardContent className="stats-card-content">
        <StatBlock
          icon="fa-clock"
          label={t("home_stat_duration")}
          value={texts.duration}
          secondary={formatConnectedAt(state.connectedAt)}
          kind=""
          valueFigure="duration"
        />
        <Separator className="stat-divider" />
        <StatBlock
          icon="fa-upload"
          label={t("home_stat_upload")}
          value={texts.upload}
          secondary={texts.uploadSpeed}
          kind="upload"
          valueFigure="upload"
          secondaryFigure="uploadSpeed"
        />
        <Separator className="stat-divider" />
        <StatBlock
          icon="fa-download"
          label={t("home_stat_download")}
          value={texts.download}
          secondary={texts.downloadSpeed}
          kind="download"
          valueFigure="download"
          secondaryFigure="downloadSpeed"
        />
      </CardContent>
    </Card>
  );
}

const modeOptions: Record<ProxyMode, { icon: string; text: "mode_rule" | "mode_smart" | "mode_global" }> = {
  split: { icon: "fa-shuffle", text: "mode_rule" },
  smart: { icon: "fa-wand-magic-sparkles", text: "mode_smart" },
  global: { icon: "fa-globe", text: "mode_global" },
};

// The mode an arrow key moves to from `from`, wrapping at both ends; null for other keys.
export function modeForKey(from: ProxyMode, key: string): ProxyMode | null {
  const step = key === "ArrowRight" || key === "ArrowDown" ? 1 : key === "ArrowLeft" || key === "ArrowUp" ? -1 : 0;
  if (step === 0) return null;
  const at = proxyModes.indexOf(from);
  return proxyModes[(at + step + proxyModes.length) % proxyModes.length] ?? null;
}

interface ModeSelectorProps {
  mode: ProxyMode;
  disabled: boolean;
  t: Translate;
  onChange: (mode: ProxyMode) => void;
}

export function ModeSelector({ mode, disabled, t, onChange }: ModeSelectorProps) {
  const onKeyDown = (from: ProxyMode) => (event: KeyboardEvent<HTMLButtonElement>) => {
    const next = modeForKey(from, event.key);
    if (next === null) return;
    event.preventDefault();
    onChange(next);
    window.requestAnimationFrame(() => document.getElementById(`mode-option-${next}`)?.focus());
  };
  return (
    <div className="mode-selector" role="radiogroup" aria-label={t("mode_selector_label")}>
      {proxyModes.map((option) => (
        <button
          key={option}
          type="button"
          id={`mode-option-${option}`}
          className="mode-option"
          role="radio"
          aria-checked={option === mode}
          tabIndex={option === mode ? 0 : -1}
          disabled={disabled}
          onClick={() => onChange(option)}
          onKeyDown={onKeyDown(option)}
        >
          <Icon name={`${modeOptions[option].icon} mode-icon`} />
          <span>{t(modeOptions[option].text)}</span>
        </button>
      ))}
    </div>
  );
}

export function DelayBadge({ delayMs, t }: { delayMs: number; t: Translate }) {
  return (
    <span className="delay-badge" data-tier={delayTier(delayMs)}>
      {t("nodes_delay_ms_format", { delay: delayMs })}
    </span>
  );
}

interface NodeSummaryCardProps {
  state: Pick<AppState, "mode">;
  node: NodeEntry | null;
  t: Translate;
  onOpen: () => void;
}

export function NodeSummaryCard({ state, node, t, onOpen }: NodeSummaryCardProps) {
  const smart = state.mode === "smart";
  const title = smart ? t("home_smart_mode_name") : node !== null ? node.name : t("home_select_node_prompt");
  const firstLine = smart ? t("home_smart_mode_select_hint") : node !== null ? nodeLocationLine(node, t) : "";
  const secondLine = smart ? t("home_smart_mode_route_hint") : node !== null ? nodeProtocolLine(node, t) : "";
  return (
    <button type="button" className="summary-card node-summary" disabled={smart} onClick={onOpen}>
      <span className="summary-leading">
        {smart ? (
          <span className="smart-avatar">
            <Icon name="fa-robot" />
          </span>
        ) : (
          <CountryFlag
            className="country-flag"
            countryCode={node?.country ?? "un"}
            alt={node !== null ? node.country.toUpperCase() : ""}
          />
        )}
      </span>
      <span className="summary-copy">
        <span className={joinClassNames("summary-title", node?.proOnly === true && "is-pro")}>{title}</span>
        <span className="summary-line">{firstLine}</span>
        <span className="summary-line">{secondLine}</span>
      </span>
      <span className="summary-trailing">
        {!smart && node?.delayMs !== undefined ? <DelayBadge delayMs={node.delayMs} t={t} /> : null}
        <Icon name={`${smart ? "fa-wand-magic-sparkles" : "fa-caret-right"} summary-arrow`} />
      </span>
    </button>
  );
}

export type QuotaFields = Pick<AppState, "remainingBytes" | "totalBytes" | "speedLimitMbps" | "deviceLimit" | "isPro">;

interface QuotaCardProps {
  state: QuotaFields;
  t: Translate;
  onUpgrade: () => void;
}

export function QuotaCard({ state, t, onUpgrade }: QuotaCardProps) {
  const { locale } = useI18n();
  const percent = quotaPercent(state.remainingBytes, state.totalBytes);
  return (
    <Card className="summary-card quota-card">
      <CardContent className="quota-card-content">
        <div className="summary-leading quota-leading">
          <div className="quota-ring" style={{ "--quota": `${percent}%` } as CSSProperties} />
          <span className="quota-percent">{percent}%</span>
        </div>
        <div className="summary-copy quota-copy">
          <div className="summary-title quota-title">
            <Icon name="fa-hourglass-half" />
            <span>{formatBytes(state.remainingBytes, locale)}</span>
          </div>
          <div className="summary-line quota-detail">
            <Icon name="fa-gauge-high" />
            <span>
              {state.speedLimitMbps > 0
                ? t("quota_speed_limit", { speed: state.speedLimitMbps })
                : t("quota_speed_unlimited")}
            </span>
          </div>
          <div className="summary-line quota-detail">
            <Icon name="fa-laptop" />
            <span>{t("quota_device_limit", { devices: state.deviceLimit })}</span>
          </div>
        </div>
        {!state.isPro ? (
          <Button className="upgrade-badge" onClick={onUpgrade}>
            <Icon name="fa-crown" />
            {t("home_upgrade_pro_button")}
          </Button>
        ) : null}
      </CardContent>
    </Card>
  );
}
