import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import englishMessages from "../i18n/locales/en-US";
import {
  delayTier,
  elapsedSeconds,
  formatBytes,
  formatConnectedAt,
  formatDuration,
  formatSpeed,
  nodeLocationLine,
  nodeProtocolLine,
  protocolAbbreviation,
  quotaPercent,
  splitSponsorLine,
  type NodeText,
  type Translate,
} from "./format";

// English texts with the placeholders filled, as the page's translate does.
const t: Translate = (key, params) =>
  englishMessages[key].replace(/\{(\w+)\}/g, (whole, name: string) =>
    params != null && Object.hasOwn(params, name) ? String(params[name]) : whole,
  );

describe("formatBytes", () => {
  it.each([
    [0, "en-US", "0 B"],
    [-5, "en-US", "0 B"],
    [Number.NaN, "en-US", "0 B"],
    [Number.POSITIVE_INFINITY, "en-US", "0 B"],
    [0.8, "en-US", "1 B"],
    [512, "en-US", "512 B"],
    [1023, "en-US", "1,023 B"],
    [1023.5, "en-US", "1,024 B"],
    [1023.6, "en-US", "1,024 B"],
    [1024, "en-US", "1 KB"],
    [1536, "en-US", "1.5 KB"],
    [10752, "en-US", "10.5 KB"],
    [102394.88, "en-US", "100 KB"],
    [10235.904, "en-US", "10 KB"],
    // A figure that rounds up to 1,024 stays in its unit.
    [1023.6 * 1024, "en-US", "1,024 KB"],
    [1048575, "en-US", "1,024 KB"],
    [1048576, "en-US", "1 MB"],
    [1024 ** 3, "en-US", "1 GB"],
    [1.25 * 1024 ** 3, "en-US", "1.25 GB"],
    [35003983462.4, "en-US", "32.6 GB"],
    [1024 ** 4, "en-US", "1 TB"],
    [1023.9 * 1024 ** 3, "en-US", "1,024 GB"],
    [2048 * 1024 ** 4, "en-US", "2,048 TB"],
    [1536, "ru-RU", "1,5 KB"],
    [1023, "es-ES", "1023 B"],
    [1023, "ru-RU", "1\u00a0023 B"],
    [1.25 * 1024 ** 3, "pt-BR", "1,25 GB"],
  ])("%s bytes for %s is %s", (value, locale, expected) => {
    expect(formatBytes(value, locale)).toBe(expected);
  });

  it("a speed is the byte figure per second", () => {
    expect(formatSpeed(0.8, "en-US")).toBe("1 B/s");
    expect(formatSpeed(0, "en-US")).toBe("0 B/s");
    expect(formatSpeed(-1, "en-US")).toBe("0 B/s");
    expect(formatSpeed(Number.NaN, "en-US")).toBe("0 B/s");
    expect(formatSpeed(430080, "en-US")).toBe("420 KB/s");
  });
});

describe("formatDuration", () => {
  it.each([
    [0, "00:00:00"],
    [59.9, "00:00:59"],
    [61, "00:01:01"],
    [3599, "00:59:59"],
    [3661, "01:01:01"],
    [360000, "100:00:00"],
    [-12, "00:00:00"],
  ])("%s seconds show %s", (seconds, expected) => {
    expect(formatDuration(seconds)).toBe(expected);
  });

  it("elapsed time is 0 without a start and never negative on screen", () => {
    expect(elapsedSeconds(null, 5000)).toBe(0);
    expect(elapsedSeconds(0, 5000)).toBe(0);
    expect(elapsedSeconds(1000, 4500)).toBe(3.5);
    expect(formatDuration(elapsedSeconds(9000, 4000))).toBe("00:00:00");
  });
});

describe("formatConnectedAt in a pinned time zone", () => {
  beforeAll(() => {
    vi.stubEnv("TZ", "Asia/Tokyo");
  });
  afterAll(() => {
    vi.unstubAllEnvs();
  });

  it.each([
    [null, "----- --:--:--"],
    // 2026-12-16T01:02:03Z is 10:02:03 in Tokyo.
    [Date.UTC(2026, 11, 16, 1, 2, 3), "12-16 10:02:03"],
    // Past midnight UTC+9: the next day, month and year roll over.
    [Date.UTC(2026, 11, 31, 15, 0, 9), "01-01 00:00:09"],
    [Date.UTC(2027, 2, 4, 14, 59, 59), "03-04 23:59:59"],
  ])("%s shows %s", (epochMs, expected) => {
    expect(formatConnectedAt(epochMs)).toBe(expected);
  });
});

describe("delayTier", () => {
  it.each([
    [1, "good"],
    [1999, "good"],
    [2000, "fair"],
    [2999, "fair"],
    [3000, "poor"],
    [12000, "poor"],
  ])("%s ms is %s", (delay, tier) => {
    expect(delayTier(delay)).toBe(tier);
  });
});

describe("quotaPercent", () => {
  it.each([
    [29, 100, 29],
    [57, 100, 57],
    [7, 100, 7],
    [1, 3, 33],
    [2, 3, 66],
    [1, 1000, 0],
    [999, 1000, 99],
    [1000, 1000, 100],
    [2000, 1000, 100],
    [0, 1000, 0],
    [-5, 1000, 0],
    [500, 0, 0],
    [35003983462.4, 53687091200, 65],
    [29 * 1024 ** 3, 100 * 1024 ** 3, 29],
  ])("%s left of %s is %s%%", (remaining, total, percent) => {
    expect(quotaPercent(remaining, total)).toBe(percent);
  });
});

const node = (fields: Partial<NodeText>): NodeText => ({
  country: "us",
  city: "",
  type: "vless",
  proOnly: false,
  ...fields,
});

describe("node lines", () => {
  it.each([
    [node({ country: "jp", city: "Tokyo" }), "JP · Tokyo · Standard node"],
    [node({ country: "sg", city: "Singapore", proOnly: true }), "SG · Singapore · Pro node"],
    [node({ country: "un", city: "" }), "UN · Standard node"],
    [node({ country: "", city: "Oslo" }), "UN · Oslo · Standard node"],
  ])("location of %o is %s", (entry, expected) => {
    expect(nodeLocationLine(entry, t)).toBe(expected);
  });

  it.each([
    ["vmess", "VM"],
    ["vless", "VL"],
    ["  VLESS  ", "VL"],
    ["trojan", "TR"],
    ["ss", "SS"],
    ["shadowsocks", "SS"],
    ["ssh", "SS"],
    ["hysteria", "HY"],
    ["hysteria2", "HY"],
    ["anytls", "AN"],
    ["TUIC", "TU"],
    ["wireguard", "WI"],
    ["x", "X"],
    ["", ""],
  ])("protocol %j is %s", (name, expected) => {
    expect(protocolAbbreviation(name)).toBe(expected);
  });

  it("the protocol line names the sponsor when there is one", () => {
    expect(nodeProtocolLine(node({ type: "trojan" }), t)).toBe("TR");
    expect(nodeProtocolLine(node({ type: "trojan", sponsor: "CloudRoute" }), t)).toBe("TR · by CloudRoute");
    expect(nodeProtocolLine(node({ type: "", sponsor: "Acme" }), t)).toBe(" · by Acme");
  });
});

describe("splitSponsorLine", () => {
  it.each([
    ["TR · by CloudRoute", "CloudRoute", { lead: "TR · ", before: "by ", name: "CloudRoute", after: "" }],
    // A translation may put the name anywhere in its text.
    ["VL · CloudRoute 提供", "CloudRoute", { lead: "VL · ", before: "", name: "CloudRoute", after: " 提供" }],
    ["VL · от A · B", "A", { lead: "VL · ", before: "от ", name: "A", after: " · B" }],
    // An empty abbreviation drops the separator too.
    [" · by Acme", "Acme", { lead: "", before: "by ", name: "Acme", after: "" }],
    // The first occurrence is the link.
    ["SS · Acme by Acme", "Acme", { lead: "SS · ", before: "", name: "Acme", after: " by Acme" }],
  ])("%j with %j", (line, sponsor, expected) => {
    expect(splitSponsorLine(line, sponsor)).toEqual(expected);
  });

  it("a text without the sponsor's name gives no link", () => {
    expect(splitSponsorLine("TR · by someone", "CloudRoute")).toBeNull();
    expect(splitSponsorLine("TR · by ", "")).toBeNull();
  });
});
