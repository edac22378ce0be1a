// The page's formatters: byte counts, speeds, durations, connection times,
// latency tiers and the text lines of a node, shared by the home screen and the
// node sheet. All pure; texts come through the translation function given.

import type { Translate } from "../i18n";

export type { Translate };

// The node fields the formatters read.
export interface NodeText {
  country: string;
  city: string;
  type: string;
  sponsor?: string | undefined;
  proOnly: boolean;
}

export type DelayTier = "good" | "fair" | "poor";

export const middleDot = " \u00b7 ";

const byteUnits = ["B", "KB", "MB", "GB", "TB"] as const;
const numberFormats = new Map<string, Intl.NumberFormat>();

function numberFormat(locale: string, fractionDigits: number): Intl.NumberFormat {
  const cacheKey = `${locale}|${fractionDigits}`;
  let format = numberFormats.get(cacheKey);
  if (format === undefined) {
    format = new Intl.NumberFormat(locale, { maximumFractionDigits: fractionDigits });
    numberFormats.set(cacheKey, format);
  }
  return format;
}

function fractionDigitsFor(unit: number, scaled: number): number {
  if (unit === 0 || scaled >= 100) return 0;
  return scaled >= 10 ? 1 : 2;
}

// 1024-based units: the largest unit of which the value holds at least one,
// so a value just under the next unit reads "1,024 KB" rather than "1 MB".
export function formatBytes(value: number, locale: string): string {
  if (!Number.isFinite(value) || value <= 0) return "0 B";
  let unit = Math.floor(Math.log(value) / Math.log(1024));
  // The logarithm can land a hair off at exact powers of 1024.
  while (unit < byteUnits.length - 1 && value >= 1024 ** (unit + 1)) unit += 1;
  while (unit > 0 && value < 1024 ** unit) unit -= 1;
  unit = Math.min(Math.max(unit, 0), byteUnits.length - 1);
  const scaled = value / 1024 ** unit;
  return `${numberFormat(locale, fractionDigitsFor(unit, scaled)).format(scaled)} ${byteUnits[unit]}`;
}

export function formatSpeed(bytesPerSecond: number, locale: string): string {
  return `${formatBytes(bytesPerSecond, locale)}/s`;
}

const twoDigits = (value: number): string => String(value).padStart(2, "0");

export function formatDuration(seconds: number): string {
  const whole = Number.isFinite(seconds) ? Math.max(0, Math.floor(seconds)) : 0;
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor((whole % 3600) / 60);
  return `${twoDigits(hours)}:${twoDigits(minutes)}:${twoDigits(whole % 60)}`;
}

// Month, day and time of day in local time.
export function formatConnectedAt(epochMs: number | null): string {
  if (epochMs === null) return "----- --:--:--";
  const at = new Date(epochMs);
  return (
    `${twoDigits(at.getMonth() + 1)}-${twoDigits(at.getDate())} ` +
    `${twoDigits(at.getHours())}:${twoDigits(at.getMinutes())}:${twoDigits(at.getSeconds())}`
  );
}

// Seconds since the connection started, 0 without a start time.
export function elapsedSeconds(connectedAt: number | null, nowMs: number): number {
  if (connectedAt === null || connectedAt === 0) return 0;
  return (nowMs - connectedAt) / 1000;
}

export function delayTier(delayMs: number): DelayTier {
  if (delayMs < 2000) return "good";
  return delayMs < 3000 ? "fair" : "poor";
}

// Whole per cent of the quota left, 0 without a quota. The multiplication comes
// first so that whole ratios stay exact (29 of 100 is 29, not 28.999…).
export function quotaPercent(remainingBytes: number, totalBytes: number): number {
  if (!(totalBytes > 0)) return 0;
  const percent = Math.floor((remainingBytes * 100) / totalBytes);
  return Math.min(100, Math.max(0, Number.isFinite(percent) ? percent : 0));
}

export function nodeLocationLine(node: NodeText, t: Translate): string {
  const country = (node.country.trim() || "un").toUpperCase();
  const tier = t(node.proOnly ? "node_tier_pro" : "node_tier_standard");
  return [country, node.city, tier].filter((part) => part !== "").join(middleDot);
}

const protocolPrefixes: ReadonlyArray<readonly [string, string]> = [
  ["vmess", "VM"],
  ["vless", "VL"],
  ["trojan", "TR"],
  ["shadowsocks", "SS"],
  ["ss", "SS"],
  ["hysteria", "HY"],
  ["anytls", "AN"],
  ["tuic", "TU"],
];

export function protocolAbbreviation(name: string): string {
  const normalised = name.trim().toLowerCase();
  for (const [prefix, abbreviation] of protocolPrefixes) {
    if (normalised.startsWith(prefix)) return abbreviation;
  }
  return normalised.slice(0, 2).toUpperCase();
}

export function nodeProtocolLine(node: NodeText, t: Translate): string {
  const abbreviation = protocolAbbreviation(node.type);
  if (node.sponsor === undefined) return abbreviation;
  return `${abbreviation}${middleDot}${t("node_sponsor_format", { sponsor: node.sponsor })}`;
}

// The protocol line cut around the sponsor's name so that the name can be shown
// as a link; null when the translated text does not contain the name.
export interface SponsorLineParts {
  lead: string;
  before: string;
  name: string;
  after: string;
}

export function splitSponsorLine(line: string, sponsor: string): SponsorLineParts | null {
  const cut = line.indexOf(middleDot);
  const abbreviation = cut < 0 ? "" : line.slice(0, cut);
  const sponsorText = cut < 0 ? line : line.slice(cut + middleDot.length);
  const at = sponsor === "" ? -1 : sponsorText.indexOf(sponsor);
  if (at < 0) return null;
  return {
    lead: abbreviation === "" ? "" : `${abbreviation}${middleDot}`,
    before: sponsorText.slice(0, at),
    name: sponsor,
    after: sponsorText.slice(at + sponsor.length),
  };
}
