// Reading the node sheet's list, which draws only the rows in and near view:
// it is scrolled from its top to its end a view at a time and read at each
// step, once the view shows drawn rows only.
import type { Page } from "playwright-core";

export interface ListedRow {
  name: string;
  latency: string | null;
}

// Every row of the open sheet, in the order of the list: its node's name and
// the text of its latency badge, if it has one.
export function everyRow(page: Page): Promise<ListedRow[]> {
  return page.evaluate(async () => {
    const list = document.querySelector<HTMLElement>(".nodes-sheet .node-list")!;
    const rows = new Map<string, string | null>();
    // The space that stands in for the rows not drawn lies outside the view.
    const covered = () => {
      const view = list.getBoundingClientRect();
      const above = list.firstElementChild!.getBoundingClientRect();
      const below = list.lastElementChild!.getBoundingClientRect();
      return (above.height === 0 || above.bottom <= view.top) && (below.height === 0 || below.top >= view.bottom);
    };
    list.scrollTop = 0;
    for (;;) {
      for (let frames = 0; !covered(); frames += 1) {
        if (frames === 100) throw new Error(`no rows drawn in view at ${list.scrollTop} px`);
        await new Promise(requestAnimationFrame);
      }
      for (const row of list.querySelectorAll(".node-row")) {
        rows.set(
          row.querySelector(".summary-title")!.textContent!,
          row.querySelector(".delay-badge")?.textContent ?? null,
        );
      }
      if (list.scrollTop + list.clientHeight >= list.scrollHeight - 1) {
        return Array.from(rows, ([name, latency]) => ({ name, latency }));
      }
      list.scrollTop += list.clientHeight;
      await new Promise(requestAnimationFrame);
    }
  });
}
