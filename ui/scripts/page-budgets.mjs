// Size budgets of the built page: the script bundle and the stylesheet that
// the host document loads, measured uncompressed. (The budget of the whole
// embedded table, stored compressed, is checked where the table is made.)
import { readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";

export const BUDGETS = { script: 320_000, stylesheet: 30_000 };

export function formatSize(bytes) {
  return `${(bytes / 1000).toFixed(1)} KB`;
}

function attribute(tag, name) {
  const match = new RegExp(`\\s${name}\\s*=\\s*("([^"]*)"|'([^']*)'|([^\\s>]+))`, "i").exec(tag);
  return match ? (match[2] ?? match[3] ?? match[4]) : undefined;
}

// The files the host document loads: its module scripts and stylesheets.
export function entryFiles(html) {
  const scripts = [];
  const stylesheets = [];
  for (const [tag] of html.matchAll(/<script\b[^>]*>/gi)) {
    const src = attribute(tag, "src");
    if (src) scripts.push(src);
  }
  for (const [tag] of html.matchAll(/<link\b[^>]*>/gi)) {
    const href = attribute(tag, "href");
    if (href && /(^|\s)stylesheet(\s|$)/i.test(attribute(tag, "rel") ?? "")) stylesheets.push(href);
  }
  return { scripts, stylesheets };
}

function walk(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    return entry.isDirectory() ? walk(full) : [full];
  });
}

export function checkPageBudgets(outDir, budgets = BUDGETS) {
  const html = readFileSync(path.join(outDir, "index.html"), "utf8");
  const { scripts, stylesheets } = entryFiles(html);
  const lines = [];
  const failures = [];
  const measure = (kind, references, limit) => {
    if (references.length === 0) failures.push(`index.html loads no ${kind}`);
    for (const reference of references) {
      const file = path.join(outDir, reference.replace(/^\//, ""));
      const size = statSync(file).size;
      lines.push(`page ${kind} ${reference}: ${formatSize(size)} of ${formatSize(limit)}`);
      if (size > limit) failures.push(`${kind} ${reference} is ${size} bytes, over its budget of ${limit}`);
    }
  };
  measure("script", scripts, budgets.script);
  measure("stylesheet", stylesheets, budgets.stylesheet);
  const files = walk(outDir);
  const totalBytes = files.reduce((sum, file) => sum + statSync(file).size, 0);
  return { lines, failures, totalBytes, fileCount: files.length };
}
