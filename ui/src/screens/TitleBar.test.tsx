import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeShell, installShell, loadWithShell } from "../test/fakeShell";

// Each test loads the page's modules afresh; on a busy machine that alone can take seconds.
vi.setConfig({ testTimeout: 30_000 });

async function load(shell: FakeShell | undefined) {
  return loadWithShell(shell, async () => ({ bar: await import("./TitleBar"), i18n: await import("../i18n") }));
}

function agent(userAgent: string): void {
  vi.spyOn(navigator, "userAgent", "get").mockReturnValue(userAgent);
}

afterEach(() => {
  cleanup();
  installShell(undefined);
});

describe("detectPlatform", () => {
  it.each([
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15", "macos"],
    ["something MAC OS X something", "macos"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36", "windows"],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15", "linux"],
    ["", "linux"],
  ])("%j is %s", async (userAgent, platform) => {
    agent(userAgent);
    const { bar } = await load(undefined);
    expect(bar.detectPlatform()).toBe(platform);
  });
});

describe("TitleBar", () => {
  const show = async (shell: FakeShell | undefined) => {
    const { bar, i18n } = await load(shell);
    render(
      <i18n.I18nProvider>
        <bar.TitleBar />
      </i18n.I18nProvider>,
    );
  };

  it("on macOS is an empty drag strip", async () => {
    agent("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)");
    await show(undefined);
    const header = document.querySelector("header") as HTMLElement;
    expect(header.className).toBe("window-titlebar window-titlebar--macos");
    expect(header.hasAttribute("data-vesk-drag-region")).toBe(true);
    expect(header.childElementCount).toBe(0);
  });

  it("on Linux is a drag region with a title, and its controls act on the real window", async () => {
    agent("Mozilla/5.0 (X11; Linux x86_64)");
    const shell = new FakeShell();
    await show(shell);
    const header = document.querySelector("header") as HTMLElement;
    expect(header.className).toBe("window-titlebar window-titlebar--linux");
    expect(header.hasAttribute("data-vesk-drag-region")).toBe(true);
    expect(document.querySelector(".window-titlebar-title")?.hasAttribute("data-vesk-drag-region")).toBe(true);
    const group = screen.getByRole("group", { name: "Window controls" });
    expect(group.hasAttribute("data-vesk-drag-region")).toBe(false);
    const buttons = Array.from(group.querySelectorAll<HTMLButtonElement>("button.window-control"));
    expect(buttons.map((button) => [button.getAttribute("aria-label"), button.disabled])).toEqual([
      ["Minimize", false],
      ["Maximize unavailable", true],
      ["Close", false],
    ]);
    fireEvent.click(screen.getByRole("button", { name: "Minimize" }));
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(shell.calls).toEqual([
      { command: "plugin:window|minimize", args: { label: "main" } },
      { command: "plugin:window|close", args: { label: "main" } },
    ]);
  });

  it("a refused window action is logged and resolves", async () => {
    const shell = new FakeShell();
    shell.respond = () => Promise.reject(new Error("refused"));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { bar } = await load(shell);
    await expect(bar.runWindowAction("minimize")).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalledWith("Window minimize failed", new Error("refused"));
  });

  it("outside the shell the controls do nothing", async () => {
    agent("Mozilla/5.0 (Windows NT 10.0)");
    await show(undefined);
    expect(document.querySelector("header")?.className).toBe("window-titlebar window-titlebar--windows");
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    const { bar } = await load(undefined);
    await expect(bar.runWindowAction("close")).resolves.toBeUndefined();
  });
});
