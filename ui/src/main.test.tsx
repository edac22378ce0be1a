import { act } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell, installShell, loadWithShell } from "./test/fakeShell";

// Each test loads the page's modules afresh; on a busy machine that alone can take seconds.
vi.setConfig({ testTimeout: 30_000 });

// Animation frames run only when the test says so.
let frames: FrameRequestCallback[] = [];
function runFrame(): void {
  const due = frames;
  frames = [];
  for (const callback of due) callback(performance.now());
}

// The window requests only; the page's own start-up talks to the shell too.
const windowCalls = (fake: FakeShell) => fake.calls.filter((call) => call.command.startsWith("plugin:window|"));

async function startPage(shell: FakeShell | undefined): Promise<void> {
  await act(() => loadWithShell(shell, () => import("./main")));
}

beforeEach(() => {
  frames = [];
  vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
  document.body.innerHTML = '<div id="app"></div>';
});

afterEach(() => {
  installShell(undefined);
  document.body.innerHTML = "";
});

describe("page start-up", () => {
  it("mounts, then shows and focuses the window after two animation frames", async () => {
    const fake = new FakeShell();
    await startPage(fake);
    expect(document.querySelector("#app .app-window-shell .window-titlebar-title")?.textContent).toBe("Vesk");

    expect(windowCalls(fake)).toEqual([]);
    runFrame();
    expect(windowCalls(fake)).toEqual([]);
    runFrame();
    expect(windowCalls(fake)).toEqual([
      { command: "plugin:window|show", args: { label: "main" } },
      { command: "plugin:window|set_focus", args: { label: "main" } },
    ]);
  });

  it("asks for focus without waiting for the show, and logs each failure", async () => {
    const fake = new FakeShell();
    // The show is refused; the focus never settles.
    fake.respond = ({ command }) =>
      command === "plugin:window|show" ? Promise.reject("show refused") : new Promise(() => {});
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await startPage(fake);
    runFrame();
    runFrame();
    await vi.waitFor(() => expect(warn).toHaveBeenCalledWith("Failed to show the window", "show refused"));
    expect(windowCalls(fake).map((call) => call.command)).toEqual(["plugin:window|show", "plugin:window|set_focus"]);
  });

  it("while the window is hidden, two short timers stand in for the frames", async () => {
    vi.useFakeTimers();
    const visibility = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    try {
      const fake = new FakeShell();
      await startPage(fake);
      vi.advanceTimersByTime(16);
      expect(windowCalls(fake)).toEqual([]);
      vi.advanceTimersByTime(16);
      expect(windowCalls(fake).map((call) => call.command)).toEqual(["plugin:window|show", "plugin:window|set_focus"]);
      expect(frames).toEqual([]);
    } finally {
      visibility.mockRestore();
      vi.useRealTimers();
    }
  });

  it("outside the shell mounts the page and requests no frames", async () => {
    await startPage(undefined);
    expect(document.querySelector("#app .app-window-shell")).not.toBeNull();
    expect(frames).toEqual([]);
  });

  it("stops with an error when the document has no #app", async () => {
    document.body.innerHTML = "";
    await expect(loadWithShell(new FakeShell(), () => import("./main"))).rejects.toThrow("Missing #app root");
  });
});
