import { useState } from "react";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { computeMenuLayout, Select, type SelectOption } from "./index";

const options: SelectOption[] = [
  { value: "off", label: "Off" },
  { value: "6h", label: "Every 6 hours" },
  { value: "12h", label: "Every 12 hours" },
  { value: "24h", label: "Every 24 hours" },
];

// The trigger's rectangle as the layout would give it.
let triggerRect = { top: 100, bottom: 152, left: 20, width: 360 };

beforeEach(() => {
  triggerRect = { top: 100, bottom: 152, left: 20, width: 360 };
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    if (this.classList.contains("ui-select-trigger")) {
      const { top, bottom, left, width } = triggerRect;
      return {
        top,
        bottom,
        left,
        width,
        right: left + width,
        height: bottom - top,
        x: left,
        y: top,
        toJSON: () => ({}),
      } as DOMRect;
    }
    return new DOMRect();
  });
  Object.defineProperty(window, "innerHeight", { configurable: true, value: 770 });
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function Controlled({
  initial = "12h",
  onValueChange,
  disabled = false,
}: {
  initial?: string;
  onValueChange?: (value: string) => void;
  disabled?: boolean;
}) {
  const [value, setValue] = useState(initial);
  return (
    <Select
      aria-label="Auto refresh"
      className="settings-select"
      value={value}
      options={options}
      disabled={disabled}
      onValueChange={(next) => {
        onValueChange?.(next);
        setValue(next);
      }}
    />
  );
}

const trigger = () => screen.getByRole("button", { name: "Auto refresh" });
const menu = () => screen.queryByRole("listbox");
const activeLabel = () => document.querySelector(".ui-select-option.is-active")?.textContent;

describe("computeMenuLayout", () => {
  it.each([
    [
      "room below",
      { top: 100, bottom: 152, left: 20, width: 360 },
      770,
      { placement: "bottom", left: 20, width: 360, maxHeight: 610, offset: 158 },
    ],
    [
      "under 120 below with more above",
      { top: 650, bottom: 702, left: 20, width: 360 },
      770,
      { placement: "top", left: 20, width: 360, maxHeight: 642, offset: 126 },
    ],
    [
      "40 below and 30 above",
      { top: 38, bottom: 90, left: 10, width: 200 },
      138,
      { placement: "bottom", left: 10, width: 200, maxHeight: 120, offset: 96 },
    ],
    [
      "100 below and 90 above",
      { top: 98, bottom: 150, left: 0, width: 100 },
      258,
      { placement: "bottom", left: 0, width: 100, maxHeight: 120, offset: 156 },
    ],
    [
      "exactly 120 below",
      { top: 590, bottom: 642, left: 20, width: 360 },
      770,
      { placement: "bottom", left: 20, width: 360, maxHeight: 120, offset: 648 },
    ],
  ])("%s", (_name, rect, innerHeight, expected) => {
    expect(computeMenuLayout(rect, innerHeight)).toEqual(expected);
  });
});

describe("Select", () => {
  it("shows the chosen label and opens its list in the body, focused on it", () => {
    render(<Controlled />);
    const button = trigger();
    expect(button.getAttribute("type")).toBe("button");
    expect(button.getAttribute("aria-haspopup")).toBe("listbox");
    expect(button.getAttribute("aria-expanded")).toBe("false");
    expect(button.parentElement!.className).toBe("ui-select settings-select");
    expect(button.querySelector(".ui-select-value")!.textContent).toBe("Every 12 hours");

    fireEvent.click(button);
    const list = menu()!;
    expect(list.parentElement).toBe(document.body);
    expect(button.getAttribute("aria-expanded")).toBe("true");
    expect(button.getAttribute("aria-controls")).toBe(list.id);
    expect(list.className).toBe("ui-select-menu");
    expect(list.dataset.placement).toBe("bottom");
    expect(list.getAttribute("tabindex")).toBe("-1");
    expect([list.style.top, list.style.left, list.style.width, list.style.maxHeight, list.style.bottom]).toEqual([
      "158px",
      "20px",
      "360px",
      "610px",
      "",
    ]);
    expect(document.activeElement).toBe(list);
    expect(activeLabel()).toBe("Every 12 hours");
    const selected = screen.getByRole("option", { selected: true });
    expect(selected.textContent).toBe("Every 12 hours");
    expect(selected.className).toBe("ui-select-option is-active");
  });

  it("opens upward near the window's bottom edge", () => {
    triggerRect = { top: 650, bottom: 702, left: 20, width: 360 };
    render(<Controlled />);
    fireEvent.click(trigger());
    expect(menu()!.dataset.placement).toBe("top");
    expect([menu()!.style.bottom, menu()!.style.top, menu()!.style.maxHeight]).toEqual(["126px", "", "642px"]);
  });

  it("makes the first option active when nothing is chosen, and shows no label", () => {
    render(<Controlled initial="unknown" />);
    expect(trigger().querySelector(".ui-select-value")!.textContent).toBe("");
    fireEvent.click(trigger());
    expect(activeLabel()).toBe("Off");
  });

  it.each(["ArrowDown", "ArrowUp", "Enter", " "])("the key %j on the trigger opens the list", (key) => {
    render(<Controlled />);
    const event = fireEvent.keyDown(trigger(), { key });
    expect(event).toBe(false);
    expect(menu()).not.toBeNull();
  });

  it("a disabled select never opens", () => {
    render(<Controlled disabled />);
    expect(trigger().hasAttribute("disabled")).toBe(true);
    fireEvent.keyDown(trigger(), { key: "ArrowDown" });
    fireEvent.click(trigger());
    expect(menu()).toBeNull();
  });

  it("a press on the trigger while open closes the list", () => {
    render(<Controlled />);
    fireEvent.click(trigger());
    fireEvent.pointerDown(trigger());
    fireEvent.click(trigger());
    expect(menu()).toBeNull();
  });

  it.each([
    ["ArrowDown", ["ArrowDown"], "Every 24 hours", "24h"],
    ["ArrowDown stops at the end", ["ArrowDown", "ArrowDown", "ArrowDown"], "Every 24 hours", "24h"],
    ["ArrowUp", ["ArrowUp"], "Every 6 hours", "6h"],
    ["ArrowUp stops at the start", ["ArrowUp", "ArrowUp", "ArrowUp", "ArrowUp"], "Off", "off"],
    ["Home", ["Home"], "Off", "off"],
    ["End", ["Home", "End"], "Every 24 hours", "24h"],
  ])("%s moves the active option; Enter chooses it", (_name, keys, active, chosen) => {
    const onValueChange = vi.fn();
    render(<Controlled onValueChange={onValueChange} />);
    fireEvent.click(trigger());
    for (const key of keys) {
      expect(fireEvent.keyDown(menu()!, { key })).toBe(false);
    }
    expect(activeLabel()).toBe(active);
    fireEvent.keyDown(menu()!, { key: "Enter" });
    expect(onValueChange).toHaveBeenCalledExactlyOnceWith(chosen);
    expect(menu()).toBeNull();
    expect(document.activeElement).toBe(trigger());
  });

  it("the pointer makes an option active and a press chooses it", () => {
    const onValueChange = vi.fn();
    render(<Controlled onValueChange={onValueChange} />);
    fireEvent.click(trigger());
    const option = screen.getByRole("option", { name: "Off" });
    fireEvent.mouseEnter(option);
    expect(activeLabel()).toBe("Off");
    fireEvent.pointerDown(option);
    fireEvent.click(option);
    expect(onValueChange).toHaveBeenCalledExactlyOnceWith("off");
    expect(trigger().querySelector(".ui-select-value")!.textContent).toBe("Off");
  });

  it.each([
    ["a press on it", (option: HTMLElement) => fireEvent.click(option)],
    ["Space on it", () => fireEvent.keyDown(menu()!, { key: " " })],
  ])("choosing the option already chosen by %s calls nothing and only closes", (_name, choose) => {
    const onValueChange = vi.fn();
    render(<Controlled onValueChange={onValueChange} />);
    fireEvent.click(trigger());
    choose(screen.getByRole("option", { name: "Every 12 hours" }));
    expect(onValueChange).not.toHaveBeenCalled();
    expect(menu()).toBeNull();
    expect(document.activeElement).toBe(trigger());
  });

  it("Escape closes the list, returns the focus and goes no further", () => {
    const onWindowKey = vi.fn();
    window.addEventListener("keydown", onWindowKey);
    render(<Controlled />);
    fireEvent.click(trigger());
    fireEvent.keyDown(menu()!, { key: "Escape" });
    window.removeEventListener("keydown", onWindowKey);
    expect(menu()).toBeNull();
    expect(document.activeElement).toBe(trigger());
    expect(onWindowKey).not.toHaveBeenCalled();
  });

  it("Tab closes the list without cancelling the key, from the trigger", () => {
    render(<Controlled />);
    fireEvent.click(trigger());
    expect(fireEvent.keyDown(menu()!, { key: "Tab" })).toBe(true);
    expect(menu()).toBeNull();
    expect(document.activeElement).toBe(trigger());
  });

  describe("closing by itself", () => {
    function Page({ disabled = false }: { disabled?: boolean }) {
      return (
        <div>
          <div data-testid="scroller" style={{ overflow: "auto" }}>
            <Controlled disabled={disabled} />
          </div>
          <button type="button">Elsewhere</button>
        </div>
      );
    }

    it.each([
      ["a press outside", () => fireEvent.pointerDown(screen.getByRole("button", { name: "Elsewhere" })), false],
      ["a resize of the window", () => fireEvent(window, new Event("resize")), false],
      ["a scroll of the page", () => fireEvent.scroll(document), false],
      ["a scroll of a box around the trigger", () => fireEvent.scroll(screen.getByTestId("scroller")), false],
      ["the window losing the focus", () => fireEvent.blur(window), false],
      ["a scroll of the list itself", () => fireEvent.scroll(menu()!), true],
      ["a press inside the list", () => fireEvent.pointerDown(screen.getByRole("option", { name: "Off" })), true],
      ["an element inside losing the focus", () => fireEvent.blur(menu()!), true],
    ])("%s", (_name, happen, staysOpen) => {
      render(<Page />);
      fireEvent.click(trigger());
      const list = menu()!;
      happen();
      expect(menu() !== null).toBe(staysOpen);
      if (!staysOpen) {
        // Closing by itself does not pull the focus back to the trigger.
        expect(document.activeElement).toBe(list.isConnected ? list : document.body);
      }
    });

    it("when the select becomes disabled", () => {
      const { rerender } = render(<Page />);
      fireEvent.click(trigger());
      act(() => rerender(<Page disabled />));
      expect(menu()).toBeNull();
    });
  });
});
