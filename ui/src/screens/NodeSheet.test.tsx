import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { I18nProvider, englishMessages, translate, type Translate } from "../i18n";
import type { NodeEntry } from "../store/appStore";
import { NodeSheet } from "./NodeSheet";

vi.setConfig({ testTimeout: 30_000 });

const t: Translate = (key, params) => translate(englishMessages, key, params);

const manyNodes = (count: number): NodeEntry[] =>
  Array.from({ length: count }, (_, index) => ({
    id: String(index + 1),
    name: `Node ${index + 1}`,
    country: "us",
    city: "",
    type: "vless",
    proOnly: false,
    available: true,
  }));

const rowNames = () =>
  Array.from(document.querySelectorAll(".node-row .summary-title")).map((title) => title.textContent);

function show(nodes: NodeEntry[]) {
  render(
    <I18nProvider>
      <NodeSheet
        open
        state={{ nodes, selectedNodeId: null, isPro: false, connectionState: "connected" }}
        testing={false}
        t={t}
        onOpenChange={() => {}}
        onTest={() => {}}
        onSelect={() => {}}
      />
    </I18nProvider>,
  );
}

afterEach(cleanup);

it("draws every row of a short list", () => {
  show(manyNodes(60));
  expect(rowNames()).toHaveLength(60);
});

it("a long list draws the rows around the visible part and follows the scrolling", () => {
  // jsdom lays nothing out: the window's 768 px and the estimated 98 px a row hold.
  show(manyNodes(1000));
  expect(rowNames()).toEqual(Array.from({ length: 14 }, (_, index) => `Node ${index + 1}`));
  const list = document.querySelector(".node-list") as HTMLElement;
  act(() => {
    list.scrollTop = 98 * 500;
    fireEvent.scroll(list);
  });
  const names = rowNames();
  expect([names[0], names.at(-1), names.length]).toEqual(["Node 495", "Node 514", 20]);
  // The space of the rows not drawn keeps the list its full height.
  const [above, below] = [list.firstElementChild, list.lastElementChild] as HTMLElement[];
  expect([above?.style.height, below?.style.height]).toEqual([`${494 * 98}px`, `${486 * 98}px`]);
});

it("Escape with the provider dialog open closes the dialog and the sheet together; its backdrop only the dialog", () => {
  vi.useFakeTimers();
  try {
    const onOpenChange = vi.fn();
    const sponsored: NodeEntry = {
      ...manyNodes(1)[0]!,
      sponsor: "CloudRoute",
      sponsorUrl: "https://cloudroute.example/",
    };
    render(
      <I18nProvider>
        <NodeSheet
          open
          state={{ nodes: [sponsored], selectedNodeId: null, isPro: false, connectionState: "connected" }}
          testing={false}
          t={t}
          onOpenChange={onOpenChange}
          onTest={() => {}}
          onSelect={() => {}}
        />
      </I18nProvider>,
    );
    const dialogState = () => document.querySelector(".ui-overlay-dialog")?.getAttribute("data-state") ?? null;
    const followLink = () => {
      fireEvent.click(document.querySelector(".node-sponsor-link") as HTMLElement);
      act(() => vi.advanceTimersByTime(0));
    };

    followLink();
    expect(dialogState()).toBe("open");
    fireEvent.click(document.querySelector(".ui-overlay-dialog .ui-overlay-backdrop") as HTMLElement);
    expect([dialogState(), onOpenChange.mock.calls]).toEqual(["closed", []]);
    act(() => vi.advanceTimersByTime(200));

    followLink();
    expect(dialogState()).toBe("open");
    fireEvent.keyDown(window, { key: "Escape" });
    expect([dialogState(), onOpenChange.mock.calls]).toEqual(["closed", [[false]]]);
  } finally {
    cleanup();
    vi.useRealTimers();
  }
});
