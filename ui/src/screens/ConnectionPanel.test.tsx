import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { I18nProvider, englishMessages, translate, type Translate } from "../i18n";
import type { NodeEntry } from "../store/appStore";
import { ConnectionStage, modeForKey, NodeSummaryCard, QuotaCard } from "./ConnectionPanel";

// The first render pulls in the icon set; on a busy machine that can take seconds.
vi.setConfig({ testTimeout: 30_000 });

const t: Translate = (key, params) => translate(englishMessages, key, params);
const show = (element: ReactNode) => render(<I18nProvider>{element}</I18nProvider>);

const seattle: NodeEntry = {
  id: "2",
  name: "Seattle 01",
  country: "us",
  city: "Seattle",
  type: "vless",
  sponsor: "Acme",
  proOnly: true,
  available: true,
  delayMs: 2000,
};

afterEach(cleanup);

describe("ConnectionStage", () => {
  it.each([
    ["disconnected", false, false, true],
    ["connected", false, false, true],
    ["error", false, false, true],
    ["connecting", false, false, false],
    ["blocked", false, false, false],
    // A blocked account over a connection that is still up can end it.
    ["blocked", true, false, true],
    ["blocked", true, true, false],
    ["connected", false, true, false],
  ] as const)("%s, stoppable %s, busy %s: enabled %s", (state, stoppable, busy, enabled) => {
    const onToggle = vi.fn();
    show(<ConnectionStage state={state} stoppable={stoppable} label="Label" busy={busy} onToggle={onToggle} />);
    const dial = screen.getByRole("button", { name: "Label" }) as HTMLButtonElement;
    expect(dial.disabled).toBe(!enabled);
    expect(document.querySelector(".connection-status")?.getAttribute("data-state")).toBe(state);
  });
});

describe("mode keys", () => {
  it.each([
    ["split", "ArrowRight", "smart"],
    ["split", "ArrowLeft", "global"],
    ["global", "ArrowDown", "split"],
    ["smart", "ArrowUp", "split"],
    ["smart", "Enter", null],
  ] as const)("%s + %s is %s", (from, key, next) => {
    expect(modeForKey(from, key)).toBe(next);
  });
});

describe("NodeSummaryCard", () => {
  const lines = () =>
    Array.from(document.querySelectorAll(".node-summary .summary-line")).map((line) => line.textContent);

  it.each([
    {
      name: "a node",
      mode: "split",
      node: seattle,
      title: "Seattle 01",
      lines: ["US · Seattle · Pro node", "VL · by Acme"],
      badge: "2000ms",
      flag: "US",
      disabled: false,
    },
    {
      name: "no node",
      mode: "global",
      node: null,
      title: "Tap to choose a node",
      lines: ["", ""],
      badge: null,
      flag: "",
      disabled: false,
    },
    {
      name: "smart mode",
      mode: "smart",
      node: seattle,
      title: "Smart mode",
      lines: [
        "Automatically picks the best available node",
        "Automatically decides whether to route traffic through the node",
      ],
      badge: null,
      flag: null,
      disabled: true,
    },
  ] as const)("$name", ({ mode, node, title, lines: expected, badge, flag, disabled }) => {
    show(<NodeSummaryCard state={{ mode }} node={node} t={t} onOpen={() => {}} />);
    const card = document.querySelector(".node-summary") as HTMLButtonElement;
    expect(card.disabled).toBe(disabled);
    expect(card.querySelector(".summary-title")?.textContent).toBe(title);
    expect(lines()).toEqual(expected);
    expect(card.querySelector(".delay-badge")?.textContent ?? null).toBe(badge);
    expect(card.querySelector(".country-flag")?.getAttribute("alt") ?? null).toBe(flag);
  });

  it("marks a pro node's name and tiers its latency", () => {
    show(<NodeSummaryCard state={{ mode: "split" }} node={seattle} t={t} onOpen={() => {}} />);
    expect(document.querySelector(".summary-title")?.classList.contains("is-pro")).toBe(true);
    expect(document.querySelector(".delay-badge")?.getAttribute("data-tier")).toBe("fair");
  });
});

describe("QuotaCard", () => {
  const quota = { remainingBytes: 29, totalBytes: 100, speedLimitMbps: 0, deviceLimit: 0, isPro: false };

  it("fills the ring to the exact share and shows the limits", () => {
    const onUpgrade = vi.fn();
    show(<QuotaCard state={quota} t={t} onUpgrade={onUpgrade} />);
    const ring = document.querySelector<HTMLElement>(".quota-ring") as HTMLElement;
    expect(ring.style.getPropertyValue("--quota")).toBe("29%");
    expect(document.querySelector(".quota-leading")?.textContent).toBe("29%");
    expect(document.querySelector(".quota-title")?.textContent).toBe("29 B");
    expect(Array.from(document.querySelectorAll(".quota-detail")).map((line) => line.textContent)).toEqual([
      "No speed limit",
      "Limit: 0 devices",
    ]);
    fireEvent.click(screen.getByRole("button", { name: "Upgrade to Pro" }));
    expect(onUpgrade).toHaveBeenCalledTimes(1);
  });

  it("a pro account with a speed limit shows no upgrade button", () => {
    show(
      <QuotaCard state={{ ...quota, isPro: true, speedLimitMbps: 1000, deviceLimit: 5 }} t={t} onUpgrade={() => {}} />,
    );
    expect(screen.queryByRole("button", { name: "Upgrade to Pro" })).toBeNull();
    expect(Array.from(document.querySelectorAll(".quota-detail")).map((line) => line.textContent)).toEqual([
      "Limit: 1000 Mbps",
      "Limit: 5 devices",
    ]);
  });
});
