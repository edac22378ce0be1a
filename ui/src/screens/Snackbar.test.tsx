// The snackbar is one live region from its first message until its exit
// animation has run: a screen reader hears each message once, and the
// notice never blinks out before it fades.

import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { Snackbar } from "./Home";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

// Every insertion and removal of a snackbar element below `root`, in order.
function watchSnackbars(root: Node) {
  const seen: string[] = [];
  const note = (records: MutationRecord[]) => {
    for (const record of records) {
      for (const node of record.addedNodes)
        if (node instanceof Element && node.matches(".snackbar")) seen.push("added");
      for (const node of record.removedNodes)
        if (node instanceof Element && node.matches(".snackbar")) seen.push("removed");
    }
  };
  const observer = new MutationObserver(note);
  observer.observe(root, { childList: true, subtree: true });
  return {
    seen: () => {
      note(observer.takeRecords());
      return seen;
    },
    stop: () => observer.disconnect(),
  };
}

const snackbar = () => document.querySelector(".snackbar");
const shown = () => [snackbar()?.getAttribute("data-state") ?? null, snackbar()?.textContent ?? null];

it("a cleared message fades out in the same element, which goes once the 200 ms have passed", async () => {
  const { container, rerender } = render(<Snackbar message={null} />);
  const watch = watchSnackbars(container);
  rerender(<Snackbar message="Refresh successful" />);
  const element = snackbar();
  expect(element?.getAttribute("role")).toBe("status");
  expect(shown()).toEqual(["open", "Refresh successful"]);

  rerender(<Snackbar message={null} />);
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(snackbar()).toBe(element);
  expect(shown()).toEqual(["closed", "Refresh successful"]);
  await act(() => vi.advanceTimersByTimeAsync(199));
  expect(snackbar()).toBe(element);
  await act(() => vi.advanceTimersByTimeAsync(1));
  expect(snackbar()).toBeNull();
  expect(watch.seen()).toEqual(["added", "removed"]);
  watch.stop();
});

it("a new message during the exit shows at once in the same element, and a later one reuses nothing stale", async () => {
  const { container, rerender } = render(<Snackbar message="First" />);
  const watch = watchSnackbars(container);
  const element = snackbar();
  rerender(<Snackbar message={null} />);
  await act(() => vi.advanceTimersByTimeAsync(100));
  rerender(<Snackbar message="Second" />);
  expect(snackbar()).toBe(element);
  expect(shown()).toEqual(["open", "Second"]);
  // The exit that was under way is called off.
  await act(() => vi.advanceTimersByTimeAsync(400));
  expect(shown()).toEqual(["open", "Second"]);

  rerender(<Snackbar message={null} />);
  await act(() => vi.advanceTimersByTimeAsync(200));
  expect(snackbar()).toBeNull();
  rerender(<Snackbar message="Third" />);
  expect(shown()).toEqual(["open", "Third"]);
  expect(watch.seen()).toEqual(["removed", "added"]);
  watch.stop();
});
