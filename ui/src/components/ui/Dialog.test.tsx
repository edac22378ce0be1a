import { useState, type ReactNode } from "react";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { I18nProvider } from "../../i18n";
import { Dialog, Select, Sheet } from "./index";

type Kind = "dialog" | "sheet";

function Panel({
  kind,
  ...props
}: {
  kind: Kind;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: string;
  children?: ReactNode;
}) {
  return kind === "dialog" ? <Dialog {...props} /> : <Sheet {...props} />;
}

// A page with the button that opens the panel, and the panel it controls.
function Harness({
  kind = "dialog",
  children,
  onOpenChange,
}: {
  kind?: Kind;
  children?: ReactNode;
  onOpenChange?: (open: boolean) => void;
}) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Open
      </button>
      <button type="button" onClick={() => setOpen(false)}>
        Shut
      </button>
      <Panel
        kind={kind}
        open={open}
        title="Settings"
        onOpenChange={(next) => {
          onOpenChange?.(next);
          setOpen(next);
        }}
      >
        {children}
      </Panel>
    </>
  );
}

function renderPage(ui: ReactNode) {
  return render(<I18nProvider>{ui}</I18nProvider>);
}

function advance(ms: number) {
  act(() => {
    vi.advanceTimersByTime(ms);
  });
}

function openPanel() {
  fireEvent.click(screen.getByRole("button", { name: "Open" }));
  advance(0);
}

function overlay(): HTMLElement | null {
  return document.querySelector(".ui-overlay");
}

function press(key: string, init: KeyboardEventInit = {}) {
  fireEvent.keyDown(document.activeElement ?? document.body, { key, ...init });
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("Dialog and Sheet lifecycle", () => {
  it.each([
    ["dialog", "ui-overlay ui-overlay-dialog", "ui-dialog", "ui-dialog-header", 200],
    ["sheet", "ui-overlay ui-overlay-sheet", "ui-sheet", "ui-sheet-header", 240],
  ] as const)(
    "a %s opens with the focus on its close button and unmounts $4 ms after closing",
    (kind, overlayClass, panelClass, headerClass, delay) => {
      renderPage(<Harness kind={kind} />);
      expect(overlay()).toBeNull();
      const opener = screen.getByRole("button", { name: "Open" });
      opener.focus();

      fireEvent.click(opener);
      const layer = overlay()!;
      expect(layer.className).toBe(overlayClass);
      expect(layer.getAttribute("role")).toBe("presentation");
      expect(layer.dataset.state).toBe("open");
      const panel = screen.getByRole("dialog", { name: "Settings" });
      expect(panel.className).toBe(panelClass);
      expect(panel.getAttribute("aria-modal")).toBe("true");
      expect(panel.querySelector("header")!.className).toBe(headerClass);
      // The focus moves in on the next turn of the event loop.
      expect(document.activeElement).toBe(opener);
      advance(0);
      const close = panel.querySelector("header .ui-button")!;
      expect(close.getAttribute("aria-label")).toBe("Close");
      expect(close.className).toBe("ui-button ui-button-ghost ui-button-icon");
      expect(document.activeElement).toBe(close);

      fireEvent.click(close);
      expect(layer.dataset.state).toBe("closed");
      expect(layer.hasAttribute("inert")).toBe(true);
      expect(layer.getAttribute("aria-hidden")).toBe("true");
      advance(delay - 1);
      expect(overlay()).toBe(layer);
      // No animationend ever fires here (as under reduced motion): the timer alone unmounts.
      advance(1);
      expect(overlay()).toBeNull();
      expect(document.activeElement).toBe(opener);
    },
  );

  it("a reopening within the closing delay cancels the unmount", () => {
    renderPage(<Harness />);
    openPanel();
    fireEvent.click(screen.getByRole("button", { name: "Shut" }));
    advance(150);
    fireEvent.click(screen.getByRole("button", { name: "Open" }));
    advance(1000);
    expect(overlay()?.dataset.state).toBe("open");
    expect(overlay()?.hasAttribute("inert")).toBe(false);
  });

  it("removing the whole component gives the focus back", () => {
    function Removable() {
      const [shown, setShown] = useState(false);
      return (
        <>
          <button type="button" onClick={() => setShown(true)}>
            Show
          </button>
          {shown && (
            <Dialog open title="Gone" onOpenChange={() => {}}>
              <button type="button" onClick={() => setShown(false)}>
                Remove
              </button>
            </Dialog>
          )}
        </>
      );
    }
    renderPage(<Removable />);
    const show = screen.getByRole("button", { name: "Show" });
    act(() => show.focus());
    fireEvent.click(show);
    advance(0);
    expect(document.activeElement).not.toBe(show);
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    expect(overlay()).toBeNull();
    expect(document.activeElement).toBe(show);
  });
});

describe("Dialog dismissal", () => {
  const backdrop = () => document.querySelector<HTMLElement>(".ui-overlay-backdrop")!;
  const closeButton = () => document.querySelector<HTMLElement>(".ui-dialog-header .ui-button")!;

  it.each([
    ["Escape anywhere in the window", () => fireEvent.keyDown(window, { key: "Escape" })],
    ["a press on the backdrop", () => fireEvent.click(backdrop())],
    ["a press on the close button", () => fireEvent.click(closeButton())],
  ])("%s asks to close", (_name, act) => {
    const onOpenChange = vi.fn();
    renderPage(<Dialog open title="Settings" onOpenChange={onOpenChange} />);
    act();
    expect(onOpenChange).toHaveBeenCalledExactlyOnceWith(false);
  });

  it("the backdrop and Escape do nothing while the dialog is closing", () => {
    const onOpenChange = vi.fn();
    renderPage(<Harness onOpenChange={onOpenChange} />);
    openPanel();
    fireEvent.click(screen.getByRole("button", { name: "Shut" }));
    fireEvent.click(backdrop());
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onOpenChange).not.toHaveBeenCalled();
  });

  it("the backdrop is labelled Close", () => {
    renderPage(<Dialog open title="Settings" onOpenChange={() => {}} />);
    expect(backdrop().tagName).toBe("BUTTON");
    expect(backdrop().getAttribute("aria-label")).toBe("Close");
  });

  it("shows a title icon before the title", () => {
    renderPage(<Dialog open title="Upgrade to Pro" titleIcon={<i data-testid="crown" />} onOpenChange={() => {}} />);
    const heading = screen.getByRole("heading", { level: 2, name: "Upgrade to Pro" });
    expect(heading.firstElementChild).toBe(screen.getByTestId("crown"));
    expect(screen.getByRole("dialog").getAttribute("aria-labelledby")).toBe(heading.id);
  });
});

describe("focus trap", () => {
  function Body() {
    return (
      <div>
        <input aria-label="Name" />
        <button type="button">Middle</button>
        <button type="button">Last</button>
        <button type="button" disabled>
          Disabled
        </button>
        <button type="button" tabIndex={-1}>
          Untabbable
        </button>
      </div>
    );
  }

  it.each([
    ["Tab on the last element goes to the first", "Last", false, "Close"],
    ["Shift+Tab on the first element goes to the last", "Close", true, "Last"],
    ["Tab in the middle goes to the next", "Name", false, "Middle"],
    ["Shift+Tab in the middle goes to the previous", "Middle", true, "Name"],
    ["Tab from outside the panel goes to the first", null, false, "Close"],
    ["Shift+Tab from outside the panel goes to the last", null, true, "Last"],
  ])("%s", (_name, from, shiftKey, to) => {
    renderPage(<Harness>{<Body />}</Harness>);
    openPanel();
    const panel = screen.getByRole("dialog");
    if (from === null) {
      act(() => (document.activeElement as HTMLElement).blur());
    } else {
      act(() =>
        (
          panel.querySelector<HTMLElement>(`[aria-label="${from}"]`) ?? screen.getByRole("button", { name: from })
        ).focus(),
      );
    }
    press("Tab", { shiftKey });
    const active = document.activeElement as HTMLElement;
    expect(active.getAttribute("aria-label") ?? active.textContent).toBe(to);
  });

  it("a panel without anything to focus keeps the focus on itself", () => {
    function Bare() {
      return (
        <Sheet open title="Nodes" className="nodes-sheet" onOpenChange={() => {}}>
          <p>Nothing here</p>
        </Sheet>
      );
    }
    renderPage(<Bare />);
    const panel = screen.getByRole("dialog");
    const close = panel.querySelector<HTMLButtonElement>("header .ui-button")!;
    close.disabled = true;
    advance(0);
    expect(document.activeElement).toBe(panel);
    press("Tab");
    expect(document.activeElement).toBe(panel);
  });

  describe("with a select whose list is portalled to the body", () => {
    function WithSelect({ last }: { last: boolean }) {
      const [value, setValue] = useState("a");
      return (
        <div>
          <button type="button">Before</button>
          <Select
            aria-label="Language"
            value={value}
            onValueChange={setValue}
            options={[
              { value: "a", label: "Alpha" },
              { value: "b", label: "Beta" },
            ]}
          />
          {!last && <button type="button">After</button>}
        </div>
      );
    }

    it.each([
      ["moves on to the control after the select", false, "After"],
      ["wraps to the first control when the select is last", true, "Close"],
    ])("Tab in the open list closes it and %s", (_name, last, expected) => {
      renderPage(<Harness>{<WithSelect last={last} />}</Harness>);
      openPanel();
      fireEvent.click(screen.getByRole("button", { name: "Language" }));
      const menu = screen.getByRole("listbox");
      expect(screen.getByRole("dialog").contains(menu)).toBe(false);
      expect(document.activeElement).toBe(menu);

      press("Tab");
      expect(screen.queryByRole("listbox")).toBeNull();
      const active = document.activeElement as HTMLElement;
      expect(active.getAttribute("aria-label") ?? active.textContent).toBe(expected);
    });

    it("Escape in the list closes only the list; a second Escape closes the dialog", () => {
      const onOpenChange = vi.fn();
      renderPage(<Harness onOpenChange={onOpenChange}>{<WithSelect last />}</Harness>);
      openPanel();
      const trigger = screen.getByRole("button", { name: "Language" });
      fireEvent.click(trigger);
      press("Escape");
      expect(screen.queryByRole("listbox")).toBeNull();
      expect(document.activeElement).toBe(trigger);
      expect(onOpenChange).not.toHaveBeenCalled();

      press("Escape");
      expect(onOpenChange).toHaveBeenCalledExactlyOnceWith(false);
    });
  });
});

describe("stacked panels", () => {
  function Stack({ onSheet, onDialog }: { onSheet: (open: boolean) => void; onDialog: (open: boolean) => void }) {
    const [sheet, setSheet] = useState(true);
    const [dialog, setDialog] = useState(false);
    return (
      <Sheet
        open={sheet}
        title="Nodes"
        onOpenChange={(open) => {
          onSheet(open);
          setSheet(open);
        }}
      >
        <button type="button" onClick={() => setDialog(true)}>
          Provider
        </button>
        <Dialog
          open={dialog}
          title="Visit Provider"
          onOpenChange={(open) => {
            onDialog(open);
            setDialog(open);
          }}
        >
          <button type="button">Go</button>
        </Dialog>
      </Sheet>
    );
  }

  it("Escape closes the dialog above the sheet first, then the sheet", () => {
    const onSheet = vi.fn();
    const onDialog = vi.fn();
    renderPage(<Stack onSheet={onSheet} onDialog={onDialog} />);
    advance(0);
    const provider = screen.getByRole("button", { name: "Provider" });
    act(() => provider.focus());
    fireEvent.click(provider);
    advance(0);

    press("Escape");
    expect(onDialog).toHaveBeenCalledExactlyOnceWith(false);
    expect(onSheet).not.toHaveBeenCalled();
    advance(200);
    expect(document.activeElement).toBe(provider);

    press("Escape");
    expect(onSheet).toHaveBeenCalledExactlyOnceWith(false);
  });

  it("Tab stays inside the dialog above the sheet", () => {
    renderPage(<Stack onSheet={() => {}} onDialog={() => {}} />);
    advance(0);
    fireEvent.click(screen.getByRole("button", { name: "Provider" }));
    advance(0);
    act(() => screen.getByRole("button", { name: "Go" }).focus());
    press("Tab");
    expect(document.activeElement).toBe(
      screen.getByRole("dialog", { name: "Visit Provider" }).querySelector("header .ui-button"),
    );
  });
});

describe("one panel taking the place of another", () => {
  function Swap() {
    const [panel, setPanel] = useState<"none" | "settings" | "replace">("none");
    const close = (open: boolean) => {
      if (!open) setPanel("none");
    };
    return (
      <>
        <button type="button" onClick={() => setPanel("settings")}>
          Settings
        </button>
        <Dialog open={panel === "settings"} title="Settings" onOpenChange={close}>
          <button type="button" onClick={() => setPanel("replace")}>
            Replace Key
          </button>
        </Dialog>
        <Dialog open={panel === "replace"} title="Replace" onOpenChange={close}>
          <input aria-label="Key" />
        </Dialog>
      </>
    );
  }

  it("keeps the focus in the new panel and returns it to the page's control at the end", () => {
    renderPage(<Swap />);
    const opener = screen.getByRole("button", { name: "Settings" });
    act(() => opener.focus());
    fireEvent.click(opener);
    advance(0);
    const replace = screen.getByRole("button", { name: "Replace Key" });
    act(() => replace.focus());
    fireEvent.click(replace);
    advance(0);
    const replaceDialog = screen.getByRole("dialog", { name: "Replace" });
    expect(replaceDialog.contains(document.activeElement)).toBe(true);

    // The settings dialog unmounts without taking the focus back.
    advance(200);
    expect(screen.queryByRole("dialog", { name: "Settings" })).toBeNull();
    expect(replaceDialog.contains(document.activeElement)).toBe(true);

    press("Escape");
    advance(200);
    expect(document.activeElement).toBe(opener);
  });
});
