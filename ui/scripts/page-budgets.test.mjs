// @vitest-environment node
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterEach, describe, expect, test } from "vitest";
import { checkPageBudgets, entryFiles } from "./page-budgets.mjs";

const made = [];
afterEach(() => {
  for (const dir of made.splice(0)) rmSync(dir, { recursive: true, force: true });
});

// A built page: index.html loading /assets/index-a.js and /assets/index-a.css
// of the given sizes, and one more asset that no budget counts.
function page(scriptBytes, styleBytes) {
  const dir = mkdtempSync(path.join(tmpdir(), "vesk-budget-"));
  made.push(dir);
  mkdirSync(path.join(dir, "assets"));
  writeFileSync(
    path.join(dir, "index.html"),
    '<!doctype html><html lang="en"><head><script type="module" crossorigin src="/assets/index-a.js"></script>' +
      '<link rel="stylesheet" crossorigin href="/assets/index-a.css"></head><body><div id="app"></div></body></html>',
  );
  writeFileSync(path.join(dir, "assets", "index-a.js"), "x".repeat(scriptBytes));
  writeFileSync(path.join(dir, "assets", "index-a.css"), "y".repeat(styleBytes));
  writeFileSync(path.join(dir, "assets", "de-a.svg"), "z".repeat(400_000));
  return dir;
}

describe("checkPageBudgets", () => {
  test.each([
    [320_000, 30_000, []],
    [320_001, 30_000, ["script /assets/index-a.js is 320001 bytes, over its budget of 320000"]],
    [1000, 30_001, ["stylesheet /assets/index-a.css is 30001 bytes, over its budget of 30000"]],
  ])("script %i bytes, stylesheet %i bytes", (scriptBytes, styleBytes, failures) => {
    const report = checkPageBudgets(page(scriptBytes, styleBytes));
    expect(report.failures).toEqual(failures);
    expect(report.lines).toHaveLength(2);
  });

  test("prints each file with its size and budget", () => {
    const report = checkPageBudgets(page(307_417, 25_111));
    expect(report.lines).toEqual([
      "page script /assets/index-a.js: 307.4 KB of 320.0 KB",
      "page stylesheet /assets/index-a.css: 25.1 KB of 30.0 KB",
    ]);
    expect(report.fileCount).toBe(4);
  });

  test("a host document that loads no script or stylesheet fails", () => {
    const dir = page(10, 10);
    writeFileSync(path.join(dir, "index.html"), "<!doctype html><div id=app></div>");
    expect(checkPageBudgets(dir).failures).toEqual(["index.html loads no script", "index.html loads no stylesheet"]);
  });
});

describe("entryFiles", () => {
  test("finds module scripts and stylesheets, whatever the quoting", () => {
    const html =
      "<script type=module src=/a.js></script><script>inline()</script><link rel='stylesheet' href='/b.css'>" +
      '<link rel="icon" href="/c.svg"><LINK REL="preload stylesheet" HREF="/d.css">';
    expect(entryFiles(html)).toEqual({ scripts: ["/a.js"], stylesheets: ["/b.css", "/d.css"] });
  });
});
