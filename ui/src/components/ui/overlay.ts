// Shared keyboard rules of dialogs and sheets. Open panels form a stack:
// Escape and the Tab trap act on the topmost one only, so a dialog opened
// above a sheet closes first and Tab stays inside it.

export const focusableSelector = "button, [href], input, select, textarea, [tabindex]:not([tabindex='-1'])";

export interface OverlayEntry {
  panel(): HTMLElement | null;
  // What Escape does while this panel is on top.
  escape(): void;
}

const openStack: OverlayEntry[] = [];

/** Adds an open panel on top; the returned function takes it off again. */
export function pushOverlay(entry: OverlayEntry): () => void {
  if (openStack.length === 0) {
    window.addEventListener("keydown", handleKeyDown);
  }
  openStack.push(entry);
  return () => {
    const index = openStack.lastIndexOf(entry);
    if (index >= 0) {
      openStack.splice(index, 1);
    }
    if (openStack.length === 0) {
      window.removeEventListener("keydown", handleKeyDown);
    }
  };
}

function handleKeyDown(event: KeyboardEvent): void {
  const top = openStack[openStack.length - 1];
  if (top === undefined || event.defaultPrevented || event.isComposing) {
    return;
  }
  if (event.key === "Escape") {
    top.escape();
  } else if (event.key === "Tab") {
    const panel = top.panel();
    if (panel !== null) {
      trapTab(event, panel);
    }
  }
}

function isTabbable(element: HTMLElement): boolean {
  if ("disabled" in element && (element as HTMLButtonElement).disabled) return false;
  if (element.getAttribute("tabindex") === "-1") return false;
  if (element.closest("[inert]") !== null) return false;
  if (typeof element.checkVisibility === "function" && !element.checkVisibility()) return false;
  return true;
}

/** The elements of the panel that Tab can reach, in document order. */
export function tabbableElements(panel: HTMLElement): HTMLElement[] {
  return Array.from(panel.querySelectorAll<HTMLElement>(focusableSelector)).filter(isTabbable);
}

/** Focuses the first element of the list that takes the focus. */
export function focusFirstOf(elements: readonly HTMLElement[]): boolean {
  for (const element of elements) {
    element.focus();
    if (element.ownerDocument.activeElement === element) {
      return true;
    }
  }
  return false;
}

// A list portalled out of the panel (a select's menu) belongs to the control
// inside the panel that names it with aria-controls.
function ownerInPanel(panel: HTMLElement, element: Element): HTMLElement | null {
  const controllers = panel.querySelectorAll<HTMLElement>("[aria-controls]");
  for (let node: Element | null = element; node !== null; node = node.parentElement) {
    if (node.id === "") continue;
    for (const controller of controllers) {
      if (controller.getAttribute("aria-controls") === node.id) {
        return controller;
      }
    }
  }
  return null;
}

// Every Tab is placed by hand, so focus never leaves the panel: not past its
// ends, not from a portalled list, not from the panel itself or the body.
function trapTab(event: KeyboardEvent, panel: HTMLElement): void {
  event.preventDefault();
  const items = tabbableElements(panel);
  if (items.length === 0) {
    if (!panel.contains(document.activeElement)) {
      panel.focus();
    }
    return;
  }
  const active = document.activeElement;
  let from: Element | null = null;
  if (active !== null && panel.contains(active)) {
    from = active;
  } else if (active !== null) {
    from = ownerInPanel(panel, active);
  }
  const forward = !event.shiftKey;
  let start: number;
  if (from === null || from === panel) {
    start = forward ? 0 : items.length - 1;
  } else if (forward) {
    const next = items.findIndex(
      (item) => (from.compareDocumentPosition(item) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0 && !item.contains(from),
    );
    start = next === -1 ? 0 : next;
  } else {
    let previous = -1;
    for (let index = items.length - 1; index >= 0; index -= 1) {
      const item = items[index]!;
      if ((from.compareDocumentPosition(item) & Node.DOCUMENT_POSITION_PRECEDING) !== 0 && !item.contains(from)) {
        previous = index;
        break;
      }
    }
    start = previous === -1 ? items.length - 1 : previous;
  }
  // Walk on in the same direction past anything that refuses the focus.
  const ordered: HTMLElement[] = [];
  for (let step = 0; step < items.length; step += 1) {
    const index = forward ? (start + step) % items.length : (start - step + items.length) % items.length;
    ordered.push(items[index]!);
  }
  focusFirstOf(ordered);
}
