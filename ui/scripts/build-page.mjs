// Builds the page into a directory outside the source tree, after type
// checking it, and checks the size budgets of the script bundle and the
// stylesheet. The CMake build runs it; every build tree has its own output
// and type-check state, so two trees never write the same files.
//
//   node scripts/build-page.mjs --out-dir DIR --cache-dir DIR
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { build } from "vite";
import { checkPageBudgets, formatSize } from "./page-budgets.mjs";

const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const { values } = parseArgs({
  options: { "out-dir": { type: "string" }, "cache-dir": { type: "string" } },
});
if (!values["out-dir"] || !values["cache-dir"]) {
  console.error("usage: node scripts/build-page.mjs --out-dir DIR --cache-dir DIR");
  process.exit(2);
}
const outDir = path.resolve(values["out-dir"]);
const cacheDir = path.resolve(values["cache-dir"]);
mkdirSync(cacheDir, { recursive: true });

const tsc = path.join(uiDir, "node_modules", "typescript", "bin", "tsc");
for (const project of ["tsconfig.app.json", "tsconfig.node.json", "tsconfig.browser.json"]) {
  const info = path.join(cacheDir, project.replace(/\.json$/, ".tsbuildinfo"));
  try {
    execFileSync(process.execPath, [tsc, "-p", project, "--noEmit", "--incremental", "--tsBuildInfoFile", info], {
      cwd: uiDir,
      stdio: "inherit",
    });
  } catch {
    console.error(`build-page: type check of ${project} failed`);
    process.exit(1);
  }
}

await build({
  root: uiDir,
  logLevel: "warn",
  build: { outDir, emptyOutDir: true },
});

const report = checkPageBudgets(outDir);
for (const line of report.lines) console.log(line);
if (report.failures.length > 0) {
  for (const failure of report.failures) console.error(`build-page: ${failure}`);
  process.exit(1);
}
console.log(`build-page: the page is in ${outDir} (${formatSize(report.totalBytes)} in ${report.fileCount} files)`);
